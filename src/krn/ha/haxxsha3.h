// SHA-384 (FIPS 180-4): the SHA-512 record and compression function with
// its own initial hash values and a 48-byte digest.
#ifndef KRN_HA_HAXXSHA3_H
#define KRN_HA_HAXXSHA3_H

#include "krn/ha/haxxsha5.h"

#define haSHA384HashSize 48
#define haSHA384BlockSize 128

typedef haSHA512Context haSHA384Context;
typedef haSHA512Context haSHA384_CTX;

#ifdef __cplusplus
extern "C" {
#endif

int haSHA384Reset(haSHA384Context* context);
int haSHA384Input(haSHA384Context* context, const QOR_RAW* message, unsigned length);
// Writes the 48-byte digest (the first six words of the chaining value).
int haSHA384Result(haSHA384Context* context, QOR_RAW* digest);

#ifdef __cplusplus
}
#endif

#endif
