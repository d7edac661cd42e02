// SHA-1 (FIPS 180-4) over a caller-owned context.
//
// Reset, any number of Input calls, then Result (repeatable: it writes the
// same digest again). Input after Result poisons the context with
// haStateError until the next Reset. Results are the haXxx codes of
// haxxdefs.h; haNull also reports a message longer than 2^64 - 1 bits.
// Cost: about one compression per 64 input bytes; nothing allocates.
#ifndef KRN_HA_HAXXSHA1_H
#define KRN_HA_HAXXSHA1_H

#include "krn/ha/haxxdefs.h"

#define haSHA1HashSize 20
#define haSHA1BlockSize 64

typedef struct haSHA1Context {
  QOR_UINT Intermediate_Hash[5];  // chaining value H0..H4
  QOR_UINT Length_Low;            // message length in bits, low word
  QOR_UINT Length_High;           // and high word
  int Message_Block_Index;        // bytes held in Message_Block
  QOR_RAW Message_Block[64];
  int Computed;                   // 1 once the digest was produced
  int Corrupted;                  // 0 or the code that poisons the context
} haSHA1_CTX;

#ifdef __cplusplus
extern "C" {
#endif

// 1 for a null context, else 0.
int haSHA1Reset(haSHA1Context* context);
// 0 at once for length 0 (even with null pointers); 1 for a null context or
// message; 3 after Result; else the poisoning code or 0.
int haSHA1Input(haSHA1Context* context, const QOR_RAW* message, unsigned length);
// Writes the 20-byte digest. 1 for a null pointer; else the poisoning code or 0.
int haSHA1Result(haSHA1Context* context, QOR_RAW* digest);

#ifdef __cplusplus
}
#endif

#endif
