// Algorithm-neutral hashing: one caller-owned context for MD5, SHA-1,
// SHA-256, SHA-384, SHA-512 and CRC-32, with optional hexadecimal and
// Base64 text of the digest, plus name <-> id mapping and hex blobs.
//
// Results are the haXxx codes of haxxdefs.h; the algorithm's own SHA codes
// pass through. Nothing allocates.
#ifndef KRN_HA_HAXX_H
#define KRN_HA_HAXX_H

#include "krn/ha/haxxcrc32.h"
#include "krn/ha/haxxdefs.h"
#include "krn/ha/haxxmd5.h"
#include "krn/ha/haxxsha1.h"
#include "krn/ha/haxxsha2.h"
#include "krn/ha/haxxsha3.h"
#include "krn/ha/haxxsha5.h"

typedef enum haHashAlgorithm_e {
  HA_ALG_INVALID = 0,
  HA_ALG_MD5 = 42241,
  HA_ALG_SHA1 = 42242,
  HA_ALG_SHA256 = 42243,
  HA_ALG_SHA512 = 42244,
  HA_ALG_SHA384 = 42245,
  HA_ALG_CRC32 = 49952
} haHashAlgorithm_et;

#define HA_MAX_HASH_SIZE 64
#define HA_MAX_BLOCK_SIZE 128

typedef struct haxx_CTX_s {
  QOR_UINT blocksize;  // block size of the algorithm in bytes
  QOR_UINT hashsize;   // digest length in bytes
  haHashAlgorithm_et alg;
  union {
    haMD5_CTX md5;
    haCRC32_CTX crc32;
    haSHA1_CTX sha1;
    haSHA256_CTX sha256;
    haSHA384_CTX sha384;
    haSHA512_CTX sha512;
  } alg_ctx;
  union {
    QOR_RAW generic[64];
    QOR_RAW md5[16];
    QOR_RAW crc32[4];
    QOR_RAW sha1[20];
    QOR_RAW sha256[32];
    QOR_RAW sha384[48];
    QOR_RAW sha512[64];
  } digest;
  QOR_UC hex_encoded_digest[2 * HA_MAX_HASH_SIZE + 1];  // upper-case, zero-terminated
  QOR_UINT hex_encoded_len;
  QOR_RAW hmacKey0[HA_MAX_BLOCK_SIZE];  // HMAC key padded to the block (secret)
  QOR_UC base64_encoded_digest[89];     // zero-terminated
  QOR_UINT base64_encoded_len;
} haxx_CTX;

#ifdef __cplusplus
static_assert(sizeof(haHashAlgorithm_et) == 4, "the id is an int-sized enumeration");
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Clears the context and starts the algorithm. 1 null context, 4 unknown id
// (context left cleared), else the algorithm's start code.
int haInit(haxx_CTX* ctx, haHashAlgorithm_et alg);
// 0 for length 0 before any test; 1 null context or data; 4 unknown alg;
// else the algorithm's code.
int haUpdate(haxx_CTX* ctx, QOR_RAW* data, unsigned length);
// Writes the digest into ctx->digest and sets hashsize. 1, 4 or the
// algorithm's code.
int haFinal(haxx_CTX* ctx);
// Init, Update, Final, then the text forms whose flag is exactly 1. The
// first non-zero code ends the call.
int haHashAll(haxx_CTX* ctx, QOR_RAW* data, unsigned length, haHashAlgorithm_et alg,
              QOR_BOOL hexOutput, QOR_BOOL base64Output);
// Upper-case hex of the digest into hex_encoded_digest. 0, 1 or 4.
int haHexEncodeDigest(haxx_CTX* ctx);
// Base64 (standard alphabet, no line breaks) of the digest into
// base64_encoded_digest. 0, 1 or 6.
int haBase64EncodeDigest(haxx_CTX* ctx);
// Two upper-case hex digits per byte; with spacing > 0 a blank after every
// spacing-th byte (also after the last). No terminating zero. Returns the
// number of characters written: 2 * length + (spacing ? length / spacing : 0).
unsigned haHexEncodeBlob(QOR_RAW* source, unsigned length, QOR_UC* destination,
                         unsigned spacing);
// "MD5", "SHA1", "SHA256", "SHA384", "SHA512", "CRC32", or null.
const char* haGetAlgorithmName(haHashAlgorithm_et alg);
// Parses a name such as "sha-256" or "Md5" of exactly `length` characters;
// never reads past `length`. HA_ALG_INVALID when not recognised.
haHashAlgorithm_et haGetAlgorithm(const QOR_UC* name, unsigned length);

#ifdef __cplusplus
}
#endif

#endif
