// MD5 (RFC 1321) over a caller-owned context.
//
// There is no error path: null pointers and empty input are ignored.
// haMD5Final clears the whole context, so a finished context must be
// started again with haMD5Init before reuse. Note the argument order of
// haMD5Final: digest first.
#ifndef KRN_HA_HAXXMD5_H
#define KRN_HA_HAXXMD5_H

#include "krn/ha/haxxdefs.h"

#define haMD5HashSize 16
#define haMD5BlockSize 64

typedef struct haMD5_CTX {
  QOR_UINT state[4];   // chaining words A..D
  QOR_UINT count[2];   // bit count, low word first
  QOR_RAW buffer[64];  // partial block
} haMD5_CTX;

#ifdef __cplusplus
extern "C" {
#endif

void haMD5Init(haMD5_CTX* context);
void haMD5Update(haMD5_CTX* context, QOR_RAW* input, unsigned length);
// Writes the 16-byte digest and clears the context.
void haMD5Final(QOR_RAW* digest, haMD5_CTX* context);

#ifdef __cplusplus
}
#endif

#endif
