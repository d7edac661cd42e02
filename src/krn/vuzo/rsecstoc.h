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

// Results of VUzoPEncrypt and VUzoPDecrypt. Callers must check them: on
// anything but VUZO_OK the buffer is left untouched, that is still in the
// clear (or still enciphered), and must be neither stored nor sent.
enum {
    VUZO_OK = 0,
    VUZO_NO_KEY = 1,          // null key pointer
    VUZO_SHORT_KEY = VUZO_NO_KEY,  // older name of the same result
    VUZO_NO_BUFFER = 2,       // null buffer
    VUZO_BAD_DEFAULT_KEY = 3  // all-zero key and a malformed VUZO_DEFAULT_KEY24
};

// Enciphers len bytes in place: v1 encipher under K1, v1 decipher under K2,
// v1 encipher under K3. Every key length is accepted; min(keylen, 24) key
// bytes are read, no more, and split into K1 = bytes 0..7, K2 = 8..15,
// K3 = 16..23, each filled up with zero bytes (keylen 10: K1 bytes 0..7, K2
// bytes 8, 9 and six zeros, K3 zeros). When all bytes read are zero (also for
// keylen 0) the 24-byte default key stands in, split by the same length.
// sup_info, when not null, is a 5-byte value whose nibbles are XORed into the
// three keys. Returns one of the results above: VUZO_OK, or VUZO_NO_KEY,
// VUZO_NO_BUFFER, VUZO_BAD_DEFAULT_KEY with the buffer untouched.
QORRETURN VUzoPEncrypt(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_USHORT len,
                       const QOR_RAW* sup_info);
// The inverse: v1 decipher K3, v1 encipher K2, v1 decipher K1; same keys,
// same results.
QORRETURN VUzoPDecrypt(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_USHORT len,
                       const QOR_RAW* sup_info);

// v1 mode under the 8-byte default key. 0 done; 1 for a null buffer or a
// length below 8; 2 for a malformed VUZO_DEFAULT_KEY8. On 1 and 2 the buffer
// is untouched: callers must check and fail their own operation.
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
