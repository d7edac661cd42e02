// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320) over a
// caller-owned context.
//
// Hash always holds the finished CRC of every byte added so far, so updates
// chain across calls and Final may be followed by further updates. Final
// writes the value most significant byte first. No error path: null
// pointers and empty input are ignored.
#ifndef KRN_HA_HAXXCRC32_H
#define KRN_HA_HAXXCRC32_H

#include "krn/ha/haxxdefs.h"

#define haCRC32HashSize 4
#define haCRC32BlockSize 4

typedef struct haCRC32Context {
  QOR_UINT Hash;  // the CRC as published (already complemented)
  int Computed;
} haCRC32_CTX;

#ifdef __cplusplus
extern "C" {
#endif

void haCRC32Init(haCRC32Context* context);
// Costs one table look-up per byte, sixteen bytes per step.
void haCRC32Update(haCRC32Context* context, const QOR_RAW* input, unsigned length);
void haCRC32Final(haCRC32Context* context, QOR_RAW* digest);

#ifdef __cplusplus
}
#endif

#endif
