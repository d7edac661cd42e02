// Accessor of the character support's error definition.
#include "Interfaces/VELDRA/impl/support/char_error_registry.hpp"

#define SUPPORT_DEFINE_ERROR(NAME, NUMBER, TEXT) DUZ_DEFINE_ERROR(support, NAME, NUMBER, TEXT)
SUPPORT_ERROR_LIST(SUPPORT_DEFINE_ERROR)
#undef SUPPORT_DEFINE_ERROR
