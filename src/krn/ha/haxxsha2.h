// SHA-256 (FIPS 180-4) over a caller-owned context. Same life cycle and
// codes as SHA-1 (haxxsha1.h); the bit count is 64 bits wide here too.
#ifndef KRN_HA_HAXXSHA2_H
#define KRN_HA_HAXXSHA2_H

#include "krn/ha/haxxdefs.h"

#define haSHA256HashSize 32
#define haSHA256BlockSize 64

typedef struct haSHA256Context {
  QOR_UINT Intermediate_Hash[8];
  QOR_UINT Length_Low;
  QOR_UINT Length_High;
  int Message_Block_Index;
  QOR_RAW Message_Block[64];
  int Computed;
  int Corrupted;
} haSHA256_CTX;

#ifdef __cplusplus
extern "C" {
#endif

int haSHA256Reset(haSHA256Context* context);
int haSHA256Input(haSHA256Context* context, const QOR_RAW* message, unsigned length);
// Writes the 32-byte digest.
int haSHA256Result(haSHA256Context* context, QOR_RAW* digest);

#ifdef __cplusplus
}
#endif

#endif
