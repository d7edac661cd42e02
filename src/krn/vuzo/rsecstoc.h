// Entry points of the record cipher: three-key triple DES over the v1 mode,
// the default-key forms, and a small in-place Base64 codec.
//
// Default keys. An all-zero 24-byte key given to VUzoPEncrypt/VUzoPDecrypt,
// and the default-key forms, stand for built-in default keys that stored data
// relies on. Each may be replaced through the environment:
//   VUZO_DEFAULT_KEY24  48 hexadecimal digits, the 24-byte default key
//   VUZO_DEFAULT_KEY8   16 hexadecimal digits, the 8-byte default key
// Unset (or empty), the built-in key holds, so every build and process derives
// the same key. A value of another form is refused (see the results below)
// rather than silently falling back to the built-in key.
// The keys are built on every call in a stack buffer that is wiped afterwards.
#ifndef KRN_VUZO_RSECSTOC_H
#define KRN_VUZO_RSECSTOC_H

#include "flat/qortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results of VUzoPEncrypt and VUzoPDecrypt; on anything but VUZO_OK the
// buffer is left untouched.
enum {
    VUZO_OK = 0,
    VUZO_SHORT_KEY = 1,       // null key or key length below 24
    VUZO_NO_BUFFER = 2,       // null buffer
    VUZO_BAD_DEFAULT_KEY = 3  // all-zero key and a malformed VUZO_DEFAULT_KEY24
};

// Enciphers len bytes in place: v1 encipher under K1, v1 decipher under K2,
// v1 encipher under K3, where K1, K2, K3 are key bytes 0..7, 8..15, 16..23.
// Exactly 24 key bytes are read; key bytes beyond 24 are ignored. When all 24
// are zero the 24-byte default key is used instead. sup_info, when not null,
// is a 5-byte value whose nibbles are XORed into the three keys.
QORRETURN VUzoPEncrypt(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_USHORT len,
                       const QOR_RAW* sup_info);
// The inverse: v1 decipher K3, v1 encipher K2, v1 decipher K1.
QORRETURN VUzoPDecrypt(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_USHORT len,
                       const QOR_RAW* sup_info);

// v1 mode under the 8-byte default key. 0 done; 1 for a null buffer or a
// length below 8 (buffer untouched); 2 for a malformed VUZO_DEFAULT_KEY8.
QORRETURN rsecedv1_encode_default_v1(QOR_RAW* buf, QOR_UINT len);
QORRETURN rsecddv1_decode_default_v1(QOR_RAW* buf, QOR_UINT len);

// Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
// Encoded length 4 * ceil(n / 3): 0; 1 for n = 0; 2 for a null out pointer;
// 3 when the result does not fit 32 bits.
QORRETURN rseceb64l_encbase64_length(QOR_UINT n, QOR_UINT* out);
// Decoded length of m characters, m - m/4 less one per trailing "=" (two at
// most): 0; 1 for m < 4; 2 for null text; 3 for a null out pointer.
QORRETURN rsecdb64l_decbase64_length(QOR_UINT m, const QOR_RAW* text, QOR_UINT* out);
// Encodes the first n bytes of buf in place; size is the buffer's size. No
// terminator is written. 0 done, *out = encoded length; 1 null buffer or
// size < 4; 2 n = 0 or size < n; 3 size below the encoded length; 4 the
// encoded length cannot be computed (null out, or it overflows). Every check
// comes before any write.
QORRETURN rseceb64_encode_base64(QOR_RAW* buf, QOR_UINT n, QOR_UINT size, QOR_UINT* out);
// Decodes m characters in place, up to the first "=". 0 done, *out = number of
// bytes decoded; 1 null buffer or m < 4; 2 null out; 3 a character outside the
// alphabet (the start of the buffer may already be overwritten). *out is only
// set on success.
QORRETURN rsecdb64_decode_base64(QOR_RAW* buf, QOR_UINT m, QOR_UINT* out);

#ifdef __cplusplus
}
#endif

#endif
