// HMAC (RFC 2104) over the algorithm-neutral context of haxx.h, one-call
// forms with fixed output sizes, and PBKDF2 (RFC 2898) with HMAC as the
// pseudo-random function.
//
// The context carries the block-size key (hmacKey0) between haHMACInit and
// haHMACFinal; haHMACFinal wipes it, also when it fails. Flags act only
// when exactly 1. Results are the haXxx codes of haxxdefs.h: 1 null
// pointer or zero length, 2 PBKDF2 output too long, 4 unknown algorithm,
// 5 digest longer than the block; hash codes pass through.
#ifndef KRN_HA_HAXXHMAC_H
#define KRN_HA_HAXXHMAC_H

#include "krn/ha/haxx.h"

#ifdef __cplusplus
extern "C" {
#endif

// K0 of RFC 2104: the key, its hash, or the key, zero-padded to the block
// size of `alg`; `key0` receives blocksize bytes (at most 128).
int haIHMAC_DetermineKey0(haHashAlgorithm_et alg, const QOR_RAW* key, QOR_UINT keyLength,
                          QOR_RAW* key0);
// Starts a MAC; key must be non-empty.
int haHMACInit(haHashAlgorithm_et alg, const QOR_RAW* key, QOR_UINT keyLength, haxx_CTX* ctx);
// Adds text; unlike haUpdate an empty text is an error (1).
int haHMACUpdate(const QOR_RAW* text, QOR_UINT textLength, haxx_CTX* ctx);
// Leaves the MAC in ctx->digest (ctx->hashsize bytes) and, per flag, its
// hex and Base64 text.
int haHMACFinal(QOR_BOOL hexOutput, QOR_BOOL base64Output, haxx_CTX* ctx);
int haHMACAll(haHashAlgorithm_et alg, const QOR_RAW* text, QOR_UINT textLength,
              const QOR_RAW* key, QOR_UINT keyLength, QOR_BOOL hexOutput,
              QOR_BOOL base64Output, haxx_CTX* ctx);

// One-call MACs into `mac` (16, 20, 32, 48 or 64 bytes); `mac` is left
// untouched on failure.
int haHMACAll_MD5(const QOR_RAW* text, QOR_UINT textLength, const QOR_RAW* key,
                  QOR_UINT keyLength, QOR_RAW* mac);
int haHMACAll_SHA1(const QOR_RAW* text, QOR_UINT textLength, const QOR_RAW* key,
                   QOR_UINT keyLength, QOR_RAW* mac);
int haHMACAll_SHA256(const QOR_RAW* text, QOR_UINT textLength, const QOR_RAW* key,
                     QOR_UINT keyLength, QOR_RAW* mac);
int haHMACAll_SHA384(const QOR_RAW* text, QOR_UINT textLength, const QOR_RAW* key,
                     QOR_UINT keyLength, QOR_RAW* mac);
int haHMACAll_SHA512(const QOR_RAW* text, QOR_UINT textLength, const QOR_RAW* key,
                     QOR_UINT keyLength, QOR_RAW* mac);

// PBKDF2-HMAC of `alg`: derivedLength bytes into `derivedKey`. Password and
// salt must be non-empty (1); derivedLength 0 or above 65535 digests gives
// 2. Cost: two compressions per iteration and output block (the keyed pad
// states are computed once).
int haPBKDF2(haHashAlgorithm_et alg, const QOR_RAW* password, QOR_UINT passwordLength,
             const QOR_RAW* salt, QOR_UINT saltLength, QOR_UINT iterations,
             QOR_UINT derivedLength, QOR_RAW* derivedKey);

#ifdef __cplusplus
}
#endif

#endif
