// Scalar types of the kernel support library. Every character type is 8 bits
// in this build; the widths below are the same on i386 and x86-64.
#ifndef FLAT_QORTYPES_H
#define FLAT_QORTYPES_H

#include <stdint.h>

typedef uint8_t QOR_RAW;       // an unsigned byte
typedef char QOR_UC;           // a character of a text string
typedef char QOR_CHAR;         // a character of a fixed field
typedef char QOR_A7;           // a 7-bit ASCII character
typedef char QOR_B8;           // an 8-bit character
typedef uint16_t QOR_USHORT;
typedef uint16_t QOR_UTF16;   // a UTF-16 code unit; 16-bit strings end with 0
typedef int32_t QOR_INT;
typedef uint32_t QOR_UINT;
typedef uint64_t QOR_ULLONG;
typedef unsigned char QOR_BOOL; // 1 true, 0 false
typedef int QORRETURN;          // 0 = success

#ifdef __cplusplus
static_assert(sizeof(QOR_USHORT) == 2 && sizeof(QOR_UTF16) == 2 && sizeof(QOR_UINT) == 4 && sizeof(QOR_ULLONG) == 8,
              "kernel scalar widths are fixed");
static_assert(sizeof(QOR_BOOL) == 1 && sizeof(QOR_UC) == 1, "one-byte types");
#endif

#endif
