// Scalar types and return codes shared by the hash module of the kernel
// support library. Everything here is plain data usable from C and C++.
#ifndef KRN_HA_HAXXDEFS_H
#define KRN_HA_HAXXDEFS_H

#include "flat/qortypes.h"

// Return codes of every function of the hash module.
enum {
  haSuccess = 0,
  haNull = 1,                // null pointer; also a bit count that overflowed
  haInputTooLong = 2,        // PBKDF2 output longer than 65535 blocks
  haStateError = 3,          // input added after the digest was computed
  haAlgorithmUnknown = 4,    // algorithm id is none of the six
  haHashBiggerThanBlock = 5, // digest longer than the HMAC block
  haBase64EncodingError = 6  // Base64 text of a digest could not be made
};

#endif
