// Error definitions of the secure store (SecureStore) and of its password
// prompt (GetPassword).
//
// 91001-91008: failures of the store and its environment; 91101-91113: the
// options and arguments of the secure store's command-line tool; 91201: the
// password prompt. Each accessor registers its record on its first call;
// SecureStore::ERR_SECSTORE_<NAME> is the tag constant that converts to the
// record wherever a const duz::error_code& is expected.
#ifndef INTERFACES_SECURESTORE_IMPL_ERRORREGISTRY_HPP
#define INTERFACES_SECURESTORE_IMPL_ERRORREGISTRY_HPP

#include "duz/error_code"

// X(name, number, message template)
#define SECURESTORE_ERROR_LIST(X)                                                                \
  X(ERR_SECSTORE_SYSTEM_CALL_FAILED, 91001, "System call '$call$' failed, rc=$sysrc$:$sysmsg$")  \
  X(ERR_SECSTORE_DIRECTORY_UNAVAILABLE, 91002,                                                   \
    "File $dir$ exists and is not a directory, cannot read or store profile data")               \
  X(ERR_SECSTORE_INVALID_KEY, 91003, "Invalid secure store key")                                 \
  X(ERR_SECSTORE_GETAPI_INITIALIZATION_FAILED, 91004,                                            \
    "API initialization failed for read access of secure store")                                 \
  X(ERR_SECSTORE_SECURESTORE_CALL_FAILED, 91005, "Secure store call failed: $msg$")              \
  X(ERR_SECSTORE_MUST_BE_ADMIN, 91006, "Administrative privileges required")                     \
  X(ERR_SECSTORE_USE_SUDO_FOR_IMPERSONATION, 91007,                                              \
    "Impersonation not supported, use sudo on this platform")                                    \
  X(ERR_SECSTORE_RNG_FAILED, 91008, "Random number generator failed")                            \
  X(ERR_SECSTORE_USER_OPTION_NEEDS_VALUE, 91101, "Option -u needs an argument")                  \
  X(ERR_SECSTORE_UNKNOWN_OPTION, 91102, "Unknown option $option$")                               \
  X(ERR_SECSTORE_UNKNOWN_COMMAND, 91104, "Unknown command $command$")                            \
  X(ERR_SECSTORE_KEY_MISSING, 91105, "Profile key missing for command $command$")                \
  X(ERR_SECSTORE_ENV_MISSING, 91106, "Connection environment argument missing for command $command$") \
  X(ERR_SECSTORE_USERNAME_MISSING, 91107, "Username argument missing for command $command$")     \
  X(ERR_SECSTORE_TOO_MANY_ARGUMENTS, 91108, "Too many arguments for command $command$")          \
  X(ERR_SECSTORE_INVALID_CHAR_IN_KEY, 91109, "Invalid character in connection profile key $key$") \
  X(ERR_SECSTORE_HOST_OPTION_NEEDS_VALUE, 91111, "Option -H needs an argument")                  \
  X(ERR_SECSTORE_PASSWORD_MISSING, 91112,                                                        \
    "Password argument missing for command $command$ in non-interactive mode")                   \
  X(ERR_SECSTORE_HOST_OPTION_INVALID_WIN32, 91113, "Option -H is invalid for Windows")

#define GETPASSWORD_ERROR_LIST(X) \
  X(ERR_GETPASSWD_SYSTEM_CALL_FAILED, 91201, "System call '$call$' failed, rc=$sysrc$:$sysmsg$")

#define SECURESTORE_DECLARE_ERROR(NAME, NUMBER, TEXT) DUZ_DECLARE_ERROR(SecureStore, NAME)
SECURESTORE_ERROR_LIST(SECURESTORE_DECLARE_ERROR)
#undef SECURESTORE_DECLARE_ERROR

#define GETPASSWORD_DECLARE_ERROR(NAME, NUMBER, TEXT) DUZ_DECLARE_ERROR(GetPassword, NAME)
GETPASSWORD_ERROR_LIST(GETPASSWORD_DECLARE_ERROR)
#undef GETPASSWORD_DECLARE_ERROR

#endif
