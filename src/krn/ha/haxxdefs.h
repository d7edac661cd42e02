// Scalar types and return codes shared by the hash module of the kernel
// support library. Everything here is plain data usable from C and C++.
#ifndef KRN_HA_HAXXDEFS_H
#define KRN_HA_HAXXDEFS_H

#include <stdint.h>

// The kernel library's scalar types, spelled as the plain C types their
// names say, so that another kernel unit repeating the same typedef (legal
// in C11 and C++) agrees on both builds.
#ifndef QOR_SCALAR_TYPES_DEFINED
#define QOR_SCALAR_TYPES_DEFINED
typedef unsigned char QOR_RAW;       // unsigned byte
typedef unsigned char QOR_UC;        // text character (8 bits in this build)
typedef char QOR_CHAR;               // character of a fixed field
typedef unsigned char QOR_A7;        // 7-bit ASCII character
typedef unsigned char QOR_B8;        // 8-bit byte character
typedef unsigned short QOR_USHORT;
typedef int QOR_INT;
typedef unsigned int QOR_UINT;
typedef unsigned long long QOR_ULLONG;
typedef unsigned char QOR_BOOL;      // 1 true, 0 false
typedef int QORRETURN;               // 0 success, negative failure
#endif

#ifdef __cplusplus
static_assert(sizeof(QOR_USHORT) == 2 && sizeof(QOR_UINT) == 4 && sizeof(QOR_ULLONG) == 8,
              "fixed widths on both builds");
static_assert(sizeof(QOR_BOOL) == 1, "one-byte boolean");
#endif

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
