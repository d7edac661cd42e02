/*
 * Drives one of six hash algorithms through a single context. haInit zeroes the context, takes the
 * algorithm's block and digest sizes from the table, and starts the matching algorithm state.
 * haUpdate feeds data into that state, and haFinal writes the digest into the context's digest
 * union. These calls must run in that order on a context that haInit prepared, because each one
 * dispatches on the algorithm stored there. haHashAll chains all three and can then run the hex
 * and Base64 encoders, which read the digest and hashsize back from the same context.
 */
#include "krn/ha/haxx.h"

#include <string.h>

#include "krn/ha/haxxenc.h"

namespace {

struct AlgInfo {
  haHashAlgorithm_et id;
  QOR_UINT blocksize;
  QOR_UINT hashsize;
  const char* name;
  const char* letters;  // upper-case letters of the name
  const char* digits;   // the digits that follow them
};

// Sizes are in bytes; MD5's 16-byte digest is 128 bits.
const AlgInfo kAlgs[] = {
    {HA_ALG_MD5, 64, 16, "MD5", "MD", "5"},
    {HA_ALG_SHA1, 64, 20, "SHA1", "SHA", "1"},
    {HA_ALG_SHA256, 64, 32, "SHA256", "SHA", "256"},
    {HA_ALG_SHA384, 128, 48, "SHA384", "SHA", "384"},
    {HA_ALG_SHA512, 128, 64, "SHA512", "SHA", "512"},
    {HA_ALG_CRC32, 4, 4, "CRC32", "CRC", "32"},
};

const AlgInfo* findAlg(haHashAlgorithm_et id) {
  for (const AlgInfo& a : kAlgs)
    if (a.id == id) return &a;
  return nullptr;
}

bool setSizes(haxx_CTX* ctx) {
  const AlgInfo* a = findAlg(ctx->alg);
  if (a == nullptr) return false;
  ctx->blocksize = a->blocksize;
  ctx->hashsize = a->hashsize;
  return true;
}

}  // namespace

// An unknown code leaves the context zeroed with alg set to HA_ALG_INVALID, so haUpdate and
// haFinal on it return haAlgorithmUnknown rather than touching an unstarted state.
extern "C" int haInit(haxx_CTX* ctx, haHashAlgorithm_et alg) {
  if (ctx == nullptr) return haNull;
  memset(ctx, 0, sizeof *ctx);
  ctx->alg = alg;
  if (!setSizes(ctx)) {
    ctx->alg = HA_ALG_INVALID;
    return haAlgorithmUnknown;
  }
  // The MD5 and CRC32 starts return nothing, so they report success; the SHA resets pass their own
  // result code through.
  switch (alg) {
    case HA_ALG_MD5:
      haMD5Init(&ctx->alg_ctx.md5);
      return haSuccess;
    case HA_ALG_CRC32:
      haCRC32Init(&ctx->alg_ctx.crc32);
      return haSuccess;
    case HA_ALG_SHA1:
      return haSHA1Reset(&ctx->alg_ctx.sha1);
    case HA_ALG_SHA256:
      return haSHA256Reset(&ctx->alg_ctx.sha256);
    case HA_ALG_SHA384:
      return haSHA384Reset(&ctx->alg_ctx.sha384);
    case HA_ALG_SHA512:
      return haSHA512Reset(&ctx->alg_ctx.sha512);
    default:
      return haAlgorithmUnknown;
  }
}

extern "C" int haUpdate(haxx_CTX* ctx, QOR_RAW* data, unsigned length) {
  // A zero length succeeds before any other check, even with a null context or null data.
  if (length == 0) return haSuccess;
  if (ctx == nullptr || data == nullptr) return haNull;
  switch (ctx->alg) {
    case HA_ALG_MD5:
      haMD5Update(&ctx->alg_ctx.md5, data, length);
      return haSuccess;
    case HA_ALG_CRC32:
      haCRC32Update(&ctx->alg_ctx.crc32, data, length);
      return haSuccess;
    case HA_ALG_SHA1:
      return haSHA1Input(&ctx->alg_ctx.sha1, data, length);
    case HA_ALG_SHA256:
      return haSHA256Input(&ctx->alg_ctx.sha256, data, length);
    case HA_ALG_SHA384:
      return haSHA384Input(&ctx->alg_ctx.sha384, data, length);
    case HA_ALG_SHA512:
      return haSHA512Input(&ctx->alg_ctx.sha512, data, length);
    default:
      return haAlgorithmUnknown;
  }
}

extern "C" int haFinal(haxx_CTX* ctx) {
  if (ctx == nullptr) return haNull;
  int rc = haSuccess;
  switch (ctx->alg) {
    case HA_ALG_MD5:
      haMD5Final(ctx->digest.md5, &ctx->alg_ctx.md5);
      break;
    case HA_ALG_CRC32:
      haCRC32Final(&ctx->alg_ctx.crc32, ctx->digest.crc32);
      break;
    case HA_ALG_SHA1:
      rc = haSHA1Result(&ctx->alg_ctx.sha1, ctx->digest.sha1);
      break;
    case HA_ALG_SHA256:
      rc = haSHA256Result(&ctx->alg_ctx.sha256, ctx->digest.sha256);
      break;
    case HA_ALG_SHA384:
      rc = haSHA384Result(&ctx->alg_ctx.sha384, ctx->digest.sha384);
      break;
    case HA_ALG_SHA512:
      rc = haSHA512Result(&ctx->alg_ctx.sha512, ctx->digest.sha512);
      break;
    default:
      return haAlgorithmUnknown;
  }
  // Sizes are set again here because haBase64EncodeDigest takes hashsize from the context without
  // looking it up.
  setSizes(ctx);
  return rc;
}

extern "C" int haHashAll(haxx_CTX* ctx, QOR_RAW* data, unsigned length, haHashAlgorithm_et alg,
                         QOR_BOOL hexOutput, QOR_BOOL base64Output) {
  int rc = haInit(ctx, alg);
  if (rc == haSuccess) rc = haUpdate(ctx, data, length);
  if (rc == haSuccess) rc = haFinal(ctx);
  // Only the value 1 asks for an encoding. Each step runs only after the previous one succeeded,
  // so the first failing code is the one returned.
  if (rc == haSuccess && hexOutput == 1) rc = haHexEncodeDigest(ctx);
  if (rc == haSuccess && base64Output == 1) rc = haBase64EncodeDigest(ctx);
  return rc;
}

extern "C" int haHexEncodeDigest(haxx_CTX* ctx) {
  if (ctx == nullptr) return haNull;
  if (!setSizes(ctx)) return haAlgorithmUnknown;
  // SHA1's 20 digest bytes give 40 hex characters and the terminator goes at index 40, so
  // hex_encoded_digest must hold twice the largest hashsize plus one.
  unsigned n = haHexEncodeBlob(ctx->digest.generic, ctx->hashsize, ctx->hex_encoded_digest, 0);
  ctx->hex_encoded_digest[n] = 0;
  ctx->hex_encoded_len = n;
  return haSuccess;
}

extern "C" int haBase64EncodeDigest(haxx_CTX* ctx) {
  if (ctx == nullptr) return haNull;
  // Cleared first, so a failed encoding leaves an empty string and a zero length.
  memset(ctx->base64_encoded_digest, 0, sizeof ctx->base64_encoded_digest);
  ctx->base64_encoded_len = 0;
  QOR_UINT len = 0;
  // A hashsize beyond the digest area (a context never started) fails in
  // the encoder's room check rather than reading past `digest`.
  QOR_UINT n = ctx->hashsize <= sizeof ctx->digest ? ctx->hashsize : ~QOR_UINT(0);
  if (haEncBase64UC(ctx->digest.generic, n, ALPHABET_UC_BASE64, 0, nullptr,
                    ctx->base64_encoded_digest, sizeof ctx->base64_encoded_digest,
                    &len) != HA_ENC_OK)
    return haBase64EncodingError;
  ctx->base64_encoded_len = len;
  return haSuccess;
}

extern "C" unsigned haHexEncodeBlob(QOR_RAW* source, unsigned length, QOR_UC* destination,
                                    unsigned spacing) {
  static const char kHex[] = "0123456789ABCDEF";
  if (source == nullptr || destination == nullptr) return 0;
  unsigned out = 0;
  // Writes upper-case digits, high nibble first, with no terminator. With spacing s, a blank
  // follows every s source bytes, including the last: {0xAB, 0x01} with spacing 1 gives "AB 01 ",
  // six characters.
  for (unsigned i = 0; i < length; ++i) {
    destination[out++] = QOR_UC(kHex[source[i] >> 4]);
    destination[out++] = QOR_UC(kHex[source[i] & 0x0F]);
    if (spacing > 0 && (i + 1) % spacing == 0) destination[out++] = ' ';
  }
  return out;
}

extern "C" const char* haGetAlgorithmName(haHashAlgorithm_et alg) {
  const AlgInfo* a = findAlg(alg);
  return a != nullptr ? a->name : nullptr;
}

// Letters in either case, then an optional "-", then exactly the digits of
// one name; `length` must cover the whole name and nothing past it is read.
extern "C" haHashAlgorithm_et haGetAlgorithm(const QOR_UC* name, unsigned length) {
  // Every name in the table has at least three characters, so shorter input cannot match.
  if (name == nullptr || length < 3) return HA_ALG_INVALID;
  for (const AlgInfo& a : kAlgs) {
    unsigned i = 0;
    const char* l = a.letters;
    while (*l != 0 && i < length) {
      QOR_UC c = name[i];
      if (c >= 'a' && c <= 'z') c = QOR_UC(c - 'a' + 'A');
      if (c != QOR_UC(*l)) break;
      ++i;
      ++l;
    }
    if (*l != 0) continue;
    if (i < length && name[i] == '-') ++i;
    size_t digits = strlen(a.digits);
    // For "sha-256" with length 7, the letters match up to i = 3 and the dash moves i to 4. The
    // remaining 3 characters equal "256", giving HA_ALG_SHA256. Against the SHA1 entry, the
    // remaining count 3 differs from 1, so that entry is skipped.
    if (length - i == digits && memcmp(name + i, a.digits, digits) == 0) return a.id;
  }
  return HA_ALG_INVALID;
}
