// Error definitions of the character support.
#ifndef SUPPORT_CHAR_ERROR_REGISTRY_HPP
#define SUPPORT_CHAR_ERROR_REGISTRY_HPP

#include "duz/error_code"

DUZ_DECLARE_ERROR(support, ERR_SUPPORT_INVALID_CHARACTER_ENCODING)

#endif
