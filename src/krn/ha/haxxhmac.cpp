/*
 * Computes HMAC over the algorithm-neutral haxx context and derives PBKDF2 keys with HMAC as the
 * pseudo-random function. The streaming path is haHMACInit, then haHMACUpdate, then haHMACFinal.
 * It keeps K0 in ctx->hmacKey0 between those calls. It feeds K0 XOR 0x36 at the start and restarts
 * the same context with K0 XOR 0x5C at the end. haHMACAll chains the three calls, and the
 * fixed-size wrappers copy its digest out. PBKDF2 instead keys two pad states once and restores
 * them into a work context for every MAC, so no MAC recompresses the key.
 */
#include "krn/ha/haxxhmac.h"

#include <string.h>

#include "krn/ha/haxxbytes.h"

namespace {

using krn_ha::wipe;

// Starts `ctx` for `alg` and feeds K0 XOR `padByte`.
int startPad(haxx_CTX* ctx, haHashAlgorithm_et alg, const QOR_RAW* key0, QOR_RAW padByte) {
  int rc = haInit(ctx, alg);
  if (rc != haSuccess) return rc;
  QOR_RAW pad[HA_MAX_BLOCK_SIZE];
  // The pad spans exactly blocksize bytes, the length K0 was built to, so the first compression
  // takes the whole keyed block.
  for (QOR_UINT i = 0; i < ctx->blocksize; ++i) pad[i] = key0[i] ^ padByte;
  rc = haUpdate(ctx, pad, ctx->blocksize);
  // The pad is key material, so it is cleared even when haUpdate failed.
  wipe(pad, sizeof pad);
  return rc;
}

// Runs the streaming HMAC in a local context with both text flags off and copies only macLength
// bytes, the hash size the wrapper passes (48 for SHA-384). mac is written only on success, and
// the context, which held K0 and the digest, is wiped on every path.
int hmacFixed(haHashAlgorithm_et alg, QOR_UINT macLength, const QOR_RAW* text,
              QOR_UINT textLength, const QOR_RAW* key, QOR_UINT keyLength, QOR_RAW* mac) {
  if (mac == nullptr) return haNull;
  haxx_CTX ctx;
  int rc = haHMACAll(alg, text, textLength, key, keyLength, 0, 0, &ctx);
  if (rc == haSuccess) memcpy(mac, ctx.digest.generic, macLength);
  wipe(&ctx, sizeof ctx);
  return rc;
}

// The keyed inner and outer states of one HMAC key, computed once and
// copied for every MAC under that key.
struct PadStates {
  // Hash state after absorbing K0 XOR 0x36; only read, never advanced.
  haxx_CTX inner;
  // Hash state after absorbing K0 XOR 0x5C; only read, never advanced.
  haxx_CTX outer;
  // Scratch whose alg_ctx is overwritten from inner or outer for each MAC; haInit gives it
  // hashsize and blocksize.
  haxx_CTX work;
};

// Builds K0 from the password and absorbs one pad block into each keyed state. Each step runs only
// if the previous one succeeded, and K0 is wiped either way.
int preparePads(PadStates* s, haHashAlgorithm_et alg, const QOR_RAW* key, QOR_UINT keyLength) {
  QOR_RAW key0[HA_MAX_BLOCK_SIZE];
  int rc = haIHMAC_DetermineKey0(alg, key, keyLength, key0);
  if (rc == haSuccess) rc = startPad(&s->inner, alg, key0, 0x36);
  if (rc == haSuccess) rc = startPad(&s->outer, alg, key0, 0x5C);
  if (rc == haSuccess) rc = haInit(&s->work, alg);
  wipe(key0, sizeof key0);
  return rc;
}

// MAC of the concatenation of two parts into `mac` (hashsize bytes).
int macFromPads(PadStates* s, const QOR_RAW* a, QOR_UINT aLength, const QOR_RAW* b,
                QOR_UINT bLength, QOR_RAW* mac) {
  haxx_CTX* w = &s->work;
  // Restoring the inner state resumes the hash just after the K0 XOR 0x36 block, so the MAC costs
  // only the message compressions.
  w->alg_ctx = s->inner.alg_ctx;
  int rc = haUpdate(w, const_cast<QOR_RAW*>(a), aLength);
  if (rc == haSuccess) rc = haUpdate(w, const_cast<QOR_RAW*>(b), bLength);
  if (rc == haSuccess) rc = haFinal(w);
  if (rc != haSuccess) return rc;
  QOR_RAW innerDigest[HA_MAX_HASH_SIZE];
  // The inner digest is copied out because the outer haFinal writes the same work->digest again.
  memcpy(innerDigest, w->digest.generic, w->hashsize);
  w->alg_ctx = s->outer.alg_ctx;
  rc = haUpdate(w, innerDigest, w->hashsize);
  if (rc == haSuccess) rc = haFinal(w);
  // mac may alias a, since PBKDF2 passes u as both. a was fully absorbed before this copy, so the
  // overlap is harmless.
  if (rc == haSuccess) memcpy(mac, w->digest.generic, w->hashsize);
  return rc;
}

}  // namespace

// With SHA-256 (block 64, digest 32), a 100-byte key is hashed and K0 is the 32-byte digest plus
// 32 zeros. A 10-byte key is copied and followed by 54 zeros, and an empty key gives 64 zeros.
extern "C" int haIHMAC_DetermineKey0(haHashAlgorithm_et alg, const QOR_RAW* key,
                                     QOR_UINT keyLength, QOR_RAW* key0) {
  haxx_CTX scratch;
  int rc = haInit(&scratch, alg);
  if (rc != haSuccess) return rc;
  // Checked after haInit, so an unknown algorithm reports its own code before any null pointer is
  // seen. A null key is accepted when keyLength is 0.
  if (key0 == nullptr || (key == nullptr && keyLength > 0)) return haNull;
  const QOR_UINT b = scratch.blocksize;
  if (keyLength > b) {
    // Refused because the hashed key plus its zero padding must fit in b bytes.
    if (b < scratch.hashsize) return haHashBiggerThanBlock;
    rc = haUpdate(&scratch, const_cast<QOR_RAW*>(key), keyLength);
    if (rc == haSuccess) rc = haFinal(&scratch);
    if (rc == haSuccess) {
      memcpy(key0, scratch.digest.generic, scratch.hashsize);
      memset(key0 + scratch.hashsize, 0, b - scratch.hashsize);
    }
    // scratch absorbed the whole long key, so it is wiped. The short path never puts key bytes
    // into it.
    wipe(&scratch, sizeof scratch);
    return rc;
  }
  if (keyLength > 0) memcpy(key0, key, keyLength);
  memset(key0 + keyLength, 0, b - keyLength);
  return haSuccess;
}

// Stricter than haIHMAC_DetermineKey0, which takes an empty key: here keyLength 0 gives haNull. On
// success ctx has absorbed K0 XOR 0x36 and is ready for text.
extern "C" int haHMACInit(haHashAlgorithm_et alg, const QOR_RAW* key, QOR_UINT keyLength,
                          haxx_CTX* ctx) {
  if (key == nullptr || ctx == nullptr || keyLength == 0) return haNull;
  int rc = haInit(ctx, alg);
  if (rc != haSuccess) return rc;
  rc = haIHMAC_DetermineKey0(alg, key, keyLength, ctx->hmacKey0);
  if (rc != haSuccess) return rc;
  QOR_RAW pad[HA_MAX_BLOCK_SIZE];
  for (QOR_UINT i = 0; i < ctx->blocksize; ++i) pad[i] = ctx->hmacKey0[i] ^ 0x36;
  rc = haUpdate(ctx, pad, ctx->blocksize);
  wipe(pad, sizeof pad);
  return rc;
}

extern "C" int haHMACUpdate(const QOR_RAW* text, QOR_UINT textLength, haxx_CTX* ctx) {
  if (text == nullptr || ctx == nullptr || textLength == 0) return haNull;
  return haUpdate(ctx, const_cast<QOR_RAW*>(text), textLength);
}

// Finishes the inner hash, then computes H((K0 XOR 0x5C) || inner digest) in the same context,
// leaving the MAC in ctx->digest. The inner digest, K0 and hashsize go to locals first because
// startPad calls haInit on this very context.
extern "C" int haHMACFinal(QOR_BOOL hexOutput, QOR_BOOL base64Output, haxx_CTX* ctx) {
  if (ctx == nullptr) return haNull;
  QOR_RAW innerDigest[HA_MAX_HASH_SIZE];
  QOR_RAW key0[HA_MAX_BLOCK_SIZE];
  int rc = haFinal(ctx);
  if (rc == haSuccess) {
    memcpy(innerDigest, ctx->digest.generic, ctx->hashsize);
    memcpy(key0, ctx->hmacKey0, sizeof key0);
    const QOR_UINT hashsize = ctx->hashsize;
    // startPad re-initialises the context, which also clears hmacKey0.
    rc = startPad(ctx, ctx->alg, key0, 0x5C);
    if (rc == haSuccess) rc = haUpdate(ctx, innerDigest, hashsize);
    if (rc == haSuccess) rc = haFinal(ctx);
  }
  // Encoding runs only after a successful MAC. A flag of any value other than 1, such as 2, is
  // ignored.
  if (rc == haSuccess && hexOutput == 1) rc = haHexEncodeDigest(ctx);
  if (rc == haSuccess && base64Output == 1) rc = haBase64EncodeDigest(ctx);
  // Cleared on every path: a failed MAC must not leave the key behind.
  wipe(innerDigest, sizeof innerDigest);
  wipe(key0, sizeof key0);
  wipe(ctx->hmacKey0, sizeof ctx->hmacKey0);
  return rc;
}

// Empty text or key returns haNull before ctx is touched. After that, each step runs only if the
// previous one succeeded.
extern "C" int haHMACAll(haHashAlgorithm_et alg, const QOR_RAW* text, QOR_UINT textLength,
                         const QOR_RAW* key, QOR_UINT keyLength, QOR_BOOL hexOutput,
                         QOR_BOOL base64Output, haxx_CTX* ctx) {
  if (text == nullptr || key == nullptr || ctx == nullptr || textLength == 0 || keyLength == 0)
    return haNull;
  int rc = haHMACInit(alg, key, keyLength, ctx);
  if (rc == haSuccess) rc = haHMACUpdate(text, textLength, ctx);
  if (rc == haSuccess) rc = haHMACFinal(hexOutput, base64Output, ctx);
  return rc;
}

// Each wrapper passes its own digest size as macLength, so exactly that many bytes land in mac.
extern "C" int haHMACAll_MD5(const QOR_RAW* text, QOR_UINT textLength, const QOR_RAW* key,
                             QOR_UINT keyLength, QOR_RAW* mac) {
  return hmacFixed(HA_ALG_MD5, haMD5HashSize, text, textLength, key, keyLength, mac);
}

extern "C" int haHMACAll_SHA1(const QOR_RAW* text, QOR_UINT textLength, const QOR_RAW* key,
                              QOR_UINT keyLength, QOR_RAW* mac) {
  return hmacFixed(HA_ALG_SHA1, haSHA1HashSize, text, textLength, key, keyLength, mac);
}

extern "C" int haHMACAll_SHA256(const QOR_RAW* text, QOR_UINT textLength, const QOR_RAW* key,
                                QOR_UINT keyLength, QOR_RAW* mac) {
  return hmacFixed(HA_ALG_SHA256, haSHA256HashSize, text, textLength, key, keyLength, mac);
}

extern "C" int haHMACAll_SHA384(const QOR_RAW* text, QOR_UINT textLength, const QOR_RAW* key,
                                QOR_UINT keyLength, QOR_RAW* mac) {
  return hmacFixed(HA_ALG_SHA384, haSHA384HashSize, text, textLength, key, keyLength, mac);
}

extern "C" int haHMACAll_SHA512(const QOR_RAW* text, QOR_UINT textLength, const QOR_RAW* key,
                                QOR_UINT keyLength, QOR_RAW* mac) {
  return hmacFixed(HA_ALG_SHA512, haSHA512HashSize, text, textLength, key, keyLength, mac);
}

// For block i, U1 = HMAC(P, salt || i as 4 big-endian bytes) and each later Uj = HMAC(P, U(j-1)).
// T is the XOR of all the U values. Blocks are written one after another, and the last is cut to
// lastLength. iterations 0 and 1 both give T = U1.
extern "C" int haPBKDF2(haHashAlgorithm_et alg, const QOR_RAW* password, QOR_UINT passwordLength,
                        const QOR_RAW* salt, QOR_UINT saltLength, QOR_UINT iterations,
                        QOR_UINT derivedLength, QOR_RAW* derivedKey) {
  haxx_CTX scratch;
  int rc = haInit(&scratch, alg);
  if (rc != haSuccess) return rc;
  const QOR_UINT hlen = scratch.hashsize;
  // Unsigned 32-bit on purpose: a derived length of 0 wraps to a huge count.
  const QOR_UINT blocks = (derivedLength - 1) / hlen + 1;
  // With hlen 32 and derivedLength 70: blocks = 69/32 + 1 = 3 and lastLength = 69%32 + 1 = 6, so
  // 32 + 32 + 6 bytes are written. An exact multiple such as 64 gives lastLength 32, not 0.
  const QOR_UINT lastLength = (derivedLength - 1) % hlen + 1;
  // The cap keeps i within 16 bits, which is all the index bytes encode; their upper two bytes
  // stay 0. Since the cap is tested before the null checks, derivedLength 0 reports haInputTooLong
  // even with null pointers.
  if (blocks > 65535) return haInputTooLong;
  if (password == nullptr || passwordLength == 0 || salt == nullptr || saltLength == 0 ||
      derivedKey == nullptr)
    return haNull;

  PadStates s;
  // A failure here skips the loop and falls through to the wipes.
  rc = preparePads(&s, alg, password, passwordLength);
  QOR_RAW u[HA_MAX_HASH_SIZE];
  QOR_RAW t[HA_MAX_HASH_SIZE];
  for (QOR_UINT i = 1; rc == haSuccess && i <= blocks; ++i) {
    QOR_RAW index[4] = {0, 0, QOR_RAW(i >> 8), QOR_RAW(i)};
    rc = macFromPads(&s, salt, saltLength, index, 4, u);
    memcpy(t, u, hlen);
    for (QOR_UINT j = 2; rc == haSuccess && j <= iterations; ++j) {
      // u is both input and output. macFromPads absorbs it before overwriting it.
      rc = macFromPads(&s, u, hlen, nullptr, 0, u);
      for (QOR_UINT k = 0; k < hlen; ++k) t[k] ^= u[k];
    }
    // Block i starts at byte (i-1)*hlen, e.g. the third 32-byte block starts at byte 64.
    if (rc == haSuccess) memcpy(derivedKey + (i - 1) * hlen, t, i == blocks ? lastLength : hlen);
  }
  // s holds states keyed by the password, and u and t hold derived output. They are cleared on
  // success and failure alike.
  wipe(&s, sizeof s);
  wipe(u, sizeof u);
  wipe(t, sizeof t);
  return rc;
}
