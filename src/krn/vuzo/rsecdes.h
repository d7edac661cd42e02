// DES (FIPS 46) with the "v1" chaining mode and two-key triple DES.
//
// Every function enciphers or deciphers a buffer of any length in place and
// never changes its length: whole 8-byte blocks are chained as in CBC with a
// zero initialisation vector, and a trailing partial block of 1 to 7 bytes is
// XORed with the encryption of the last whole ciphertext block (of the
// all-zero block when the buffer is shorter than 8 bytes). Decryption restores
// every byte for every length.
//
// Keys: each DES key is at most 8 bytes taken from the key argument, padded
// with zero bytes when the key length is shorter; no byte at or beyond the key
// length is read. Parity bits are ignored. A null buffer, or a null key with a
// key length above 0, leaves everything untouched.
//
// Cost: about 16 table-driven rounds per 8 bytes and DES operation; the key
// schedule is expanded once per call. Reentrant; the lookup tables are built
// once per process, guarded by a run-once.
#ifndef KRN_VUZO_RSECDES_H
#define KRN_VUZO_RSECDES_H

#include "flat/qortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Single DES, v1 mode, under the first min(key length, 8) key bytes.
void rsecebv1__encode_block_v1(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_UINT len);
void rsecdbv1__decode_block_v1(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_UINT len);

// Two-key triple DES: K1 = key bytes 0..7, K2 = bytes 8..15 (zero-padded).
// Outer CBC: each block is chained, then E(K1) D(K2) E(K1) as one operation.
// A trailing partial block is XORed with EDE of the last ciphertext block, or
// of the all-zero block when the buffer is shorter than 8 bytes.
void rsecte__t_encryptoC(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_UINT len);
void rsectd__t_decryptoC(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_UINT len);
// Inner CBC: three whole v1 passes, encipher K1, decipher K2, encipher K1.
void rsecte__t_encryptiC(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_UINT len);
void rsectd__t_decryptiC(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_UINT len);

// Address of 24 zero bytes, against which keys are compared.
extern const QOR_RAW* const vuzo_null_block;

#ifdef __cplusplus
}
#endif

#endif
