// Accessors of the runtime's error definitions.
#include "BasisClient/Diagnose/RuntimeErrors.hpp"

#define BASIS_DEFINE_RUNTIME_ERROR(NS, NAME, NUMBER, TEXT) DUZ_DEFINE_ERROR(NS, NAME, NUMBER, TEXT)
BASIS_RUNTIME_ERROR_LIST(BASIS_DEFINE_RUNTIME_ERROR)
#undef BASIS_DEFINE_RUNTIME_ERROR
