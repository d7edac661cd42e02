// Error definitions of the character support.
#include "Interfaces/VELDRA/impl/support/char_error_registry.hpp"

DUZ_DEFINE_ERROR(support, ERR_SUPPORT_INVALID_CHARACTER_ENCODING, 200901, "Invalid character encoding")
