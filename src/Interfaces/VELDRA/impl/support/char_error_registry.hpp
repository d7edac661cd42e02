// Error definitions of the client interface's character support (support).
// support__ERR_SUPPORT_INVALID_CHARACTER_ENCODING() registers its record on
// its first call; support::ERR_SUPPORT_INVALID_CHARACTER_ENCODING is its tag
// constant.
#ifndef INTERFACES_VELDRA_IMPL_SUPPORT_CHAR_ERROR_REGISTRY_HPP
#define INTERFACES_VELDRA_IMPL_SUPPORT_CHAR_ERROR_REGISTRY_HPP

#include "Interfaces/VELDRA/impl/ErrorDefinitions.hpp"

// X(name, number, message template)
#define SUPPORT_ERROR_LIST(X) \
  X(ERR_SUPPORT_INVALID_CHARACTER_ENCODING, VELDRA::ERR_VELDRA_RESERVED + 1, "Invalid character encoding")

#define SUPPORT_DECLARE_ERROR(NAME, NUMBER, TEXT) DUZ_DECLARE_ERROR(support, NAME)
SUPPORT_ERROR_LIST(SUPPORT_DECLARE_ERROR)
#undef SUPPORT_DECLARE_ERROR

#endif
