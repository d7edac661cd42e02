// SHA-512 (FIPS 180-4) over a caller-owned context. Same life cycle and
// codes as SHA-1 (haxxsha1.h) with 128-byte blocks and a 128-bit bit count.
// SHA-384 (haxxsha3.h) uses the same record and compression function.
#ifndef KRN_HA_HAXXSHA5_H
#define KRN_HA_HAXXSHA5_H

#include "krn/ha/haxxdefs.h"

#define haSHA512HashSize 64
#define haSHA512BlockSize 128

typedef struct haSHA512Context {
  QOR_ULLONG Intermediate_Hash[8];
  QOR_ULLONG Length_Low;
  QOR_ULLONG Length_High;
  int Message_Block_Index;
  QOR_RAW Message_Block[128];
  int Computed;
  int Corrupted;
} haSHA512_CTX;

#ifdef __cplusplus
extern "C" {
#endif

int haSHA512Reset(haSHA512Context* context);
int haSHA512Input(haSHA512Context* context, const QOR_RAW* message, unsigned length);
// Writes the 64-byte digest.
int haSHA512Result(haSHA512Context* context, QOR_RAW* digest);

#ifdef __cplusplus
}
#endif

#endif
