// Accessors of the client interface's error definitions.
#include "Interfaces/VELDRA/impl/ErrorDefinitions.hpp"

#define VELDRA_DEFINE_ERROR(NAME, NUMBER, TEXT) DUZ_DEFINE_ERROR(VELDRA, NAME, NUMBER, TEXT)
VELDRA_ERROR_LIST(VELDRA_DEFINE_ERROR)
#undef VELDRA_DEFINE_ERROR
