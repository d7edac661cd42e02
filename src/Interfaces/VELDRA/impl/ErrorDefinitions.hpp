// Error definitions of the client interface (VELDRA).
//
// Numbers are a range constant plus a small offset. Each accessor
// VELDRA__ERR_VELDRA_<NAME>() registers its record on its first call;
// VELDRA::ERR_VELDRA_<NAME> is the tag constant that converts to the record
// wherever a const duz::error_code& is expected.
#ifndef INTERFACES_VELDRA_IMPL_ERRORDEFINITIONS_HPP
#define INTERFACES_VELDRA_IMPL_ERRORDEFINITIONS_HPP

#include "duz/error_code"

namespace VELDRA {
// Bases of the number ranges, 100 apart; an error's number is its range base plus an offset, so
// ERR_VELDRA_PROTOCOL_ERROR is 200100 + 4 = 200104 and ERR_VELDRA_TRACESHM_CANNOT_OPEN_FILE is
// 200300 + 2 = 200302. Offsets in the list run from 0 to 9.
constexpr int ERR_VELDRA_BASE = 200000;
// ERR_VELDRA_INVALID_COMMUNICATIONURI is this base plus 0, 200100; its $uri$ placeholder takes the
// URI text when ConnectionURI raises it.
constexpr int ERR_VELDRA_COMMUNICATION = 200100;
constexpr int ERR_VELDRA_INTERNAL = 200200;
constexpr int ERR_VELDRA_SHM = 200300;
constexpr int ERR_VELDRA_CONVERSION_RESERVED = 200400;
constexpr int ERR_VELDRA_TRANSACTION = 200500;
constexpr int ERR_VELDRA_RESERVED = 200900;
}  // namespace VELDRA

// X(name, number, message template)
#define VELDRA_ERROR_LIST(X)                                                                        \
  X(ERR_VELDRA_INVALID_PROPKEY, VELDRA::ERR_VELDRA_BASE + 1, "Invalid argument: key is NULL or empty") \
  X(ERR_VELDRA_INVALID_COMMUNICATIONURI, VELDRA::ERR_VELDRA_COMMUNICATION + 0,                      \
    "Invalid communication URI: $uri$")                                                             \
  X(ERR_VELDRA_SESSION_ALREADY_CONNECTED, VELDRA::ERR_VELDRA_COMMUNICATION + 1,                     \
    "Session already connected")                                                                    \
  X(ERR_VELDRA_SESSION_NOT_CONNECTED, VELDRA::ERR_VELDRA_COMMUNICATION + 2, "Session not connected") \
  X(ERR_VELDRA_INVALID_SESSIONID, VELDRA::ERR_VELDRA_COMMUNICATION + 3,                             \
    "Session ID $sessionid$ is not valid")                                                          \
  X(ERR_VELDRA_PROTOCOL_ERROR, VELDRA::ERR_VELDRA_COMMUNICATION + 4, "Protocol error")              \
  X(ERR_VELDRA_TARGET_NOT_ONE_LANDSCAPE, VELDRA::ERR_VELDRA_COMMUNICATION + 5,                      \
    "Connection targets are not in one landscape")                                                  \
  X(ERR_VELDRA_PROTOCOL_ERROR_AUTHENTICATION, VELDRA::ERR_VELDRA_COMMUNICATION + 6,                 \
    "Protocol error, invalid authentication packet")                                                \
  X(ERR_VELDRA_LOGON_CREDENTIAL_MISSING, VELDRA::ERR_VELDRA_COMMUNICATION + 7,                      \
    "Missing logon credential")                                                                     \
  X(ERR_VELDRA_REPLY_TOO_LARGE, VELDRA::ERR_VELDRA_COMMUNICATION + 8, "Server reply too large")     \
  X(ERR_VELDRA_CONNECT_TIMEOUT, VELDRA::ERR_VELDRA_COMMUNICATION + 9, "Connect timeout")            \
  X(ERR_VELDRA_TRACESHM_CANNOT_OPEN_FILE, VELDRA::ERR_VELDRA_SHM + 2,                               \
    "Cannot open shared memory file $file$, rc=$sysrc$:$sysmsg$")                                   \
  X(ERR_VELDRA_TRACESHM_ALREADY_ATTACHED, VELDRA::ERR_VELDRA_SHM + 3,                               \
    "Shared memory is already attached")                                                            \
  X(ERR_VELDRA_TRANSACTION_STARTED_ON_OTHER_CONNECTION, VELDRA::ERR_VELDRA_TRANSACTION + 1,         \
    "Write transaction already started on other connection")                                        \
  X(ERR_VELDRA_NO_TRANSACTION_STARTED, VELDRA::ERR_VELDRA_TRANSACTION + 2,                          \
    "Expected started transaction")                                                                 \
  X(ERR_VELDRA_NO_PRIMARY_CONNECTION_SET, VELDRA::ERR_VELDRA_TRANSACTION + 3,                       \
    "No primary connection set")                                                                    \
  X(ERR_VELDRA_NO_XA_TRANSACTION_STARTED, VELDRA::ERR_VELDRA_TRANSACTION + 4,                       \
    "Expected started distributed transaction")                                                     \
  X(ERR_VELDRA_CONNECTION_NOT_MEMBER_OF_TRANSACTION, VELDRA::ERR_VELDRA_TRANSACTION + 5,            \
    "Connection $id$ is not member of distributed transaction")

// Turns each X(NAME, NUMBER, TEXT) of VELDRA_ERROR_LIST into DUZ_DECLARE_ERROR(VELDRA, NAME),
// dropping number and text. ErrorDefinitions.cpp expands the same list with DUZ_DEFINE_ERROR,
// which uses all three, so one new line in the list yields both the declaration and the accessor,
// and the two expansions agree on every entry.
#define VELDRA_DECLARE_ERROR(NAME, NUMBER, TEXT) DUZ_DECLARE_ERROR(VELDRA, NAME)
VELDRA_ERROR_LIST(VELDRA_DECLARE_ERROR)
#undef VELDRA_DECLARE_ERROR

#endif
