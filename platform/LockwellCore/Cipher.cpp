// AES-256-CBC over whole blocks, and random bytes.
//
// The cipher's state lives in the caller's area (no function frees it): the
// key and the direction. Each call runs one EVP context over the blocks,
// with the chaining value the caller passes.
#include <cstdlib>
#include <cstring>

#include "LockwellCore/OpenSSL.hpp"

using namespace LockwellCoreRAW;
using lwl::fail;

namespace lwl {
namespace {

// The state aes_crypt_init2 places in the caller's area: magic marks an area that was prepared,
// decrypt fixes the direction, and key holds the copied 256-bit key.
struct AesArea {
  uint32_t magic;
  int32_t decrypt;
  unsigned char key[32];
};
static_assert(sizeof(AesArea) <= LWL_AES_AREA_SIZE, "the cipher state fits the caller's area");
constexpr uint32_t kAesMagic = 0x41455332;  // "AES2"

int32_t crypt(const char* fn, void* cipher, RIDAVIDEZLIB_OctetString* iv, RIDAVIDEZLIB_OctetString* in,
              RIDAVIDEZLIB_OctetString* out, bool decrypt) {
  AesArea* a = static_cast<AesArea*>(cipher);
  // The direction is fixed at init: an area prepared for decryption refuses aes_encrypt, and the
  // reverse.
  if (a == nullptr || a->magic != kAesMagic || (a->decrypt != 0) != decrypt)
    return fail(LWL_ERR_ARGUMENT, fn, "not a cipher prepared for this direction");
  if (iv == nullptr || iv->noctets != 16 || iv->octets == nullptr || in == nullptr || out == nullptr ||
      (in->octets == nullptr && in->noctets > 0) || (out->octets == nullptr && out->noctets > 0))
    return fail(LWL_ERR_ARGUMENT, fn, "missing argument");
  // Padding is off, so only whole 16-byte blocks are accepted: 40 bytes fail, while 48 bytes give
  // three blocks.
  if (in->noctets % 16 != 0) return fail(LWL_ERR_ARGUMENT, fn, "input is not a whole number of blocks");
  if (out->noctets < in->noctets) return fail(LWL_ERR_ARGUMENT, fn, "output capacity too small");
  // 0x7ffffff0 is the largest multiple of 16 that fits the int length EVP_CipherUpdate takes.
  if (in->noctets > 0x7ffffff0u) return fail(LWL_ERR_ARGUMENT, fn, "input too long");
  // Empty input succeeds without making a context.
  if (in->noctets == 0) {
    out->noctets = 0;
    return LWL_OK;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  // iv->octets is only read, so the chaining value a following call would need is not handed back
  // through iv.
  bool ok = ctx != nullptr &&
            EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, a->key, iv->octets, decrypt ? 0 : 1) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, out->octets, &n, in->octets, static_cast<int>(in->noctets)) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // Every cipher failure, including a missing context, is reported as a memory shortage with
  // OpenSSL's text.
  if (!ok) return fail(LWL_ERR_NOMEMORY, fn, "cipher failed: " + opensslError());
  // Without padding a single update writes exactly the input length, so n equals in->noctets;
  // out->noctets changes from capacity to result.
  out->noctets = static_cast<uint32_t>(n);
  return LWL_OK;
}

}  // namespace
}  // namespace lwl

LWL_API int32_t aes_crypt_init2(void* area, uint32_t* areaSize, RIDAVIDEZLIB_BitString* key, int32_t algorithm,
                                int32_t specialMode, int32_t mode, int32_t decrypt, void** cipher) {
  const char* fn = "aes_crypt_init2";
  if (area == nullptr || areaSize == nullptr || key == nullptr || cipher == nullptr)
    return fail(LWL_ERR_ARGUMENT, fn, "missing argument");
  // areaSize is in and out: the capacity on entry, the bytes used on success.
  if (*areaSize < sizeof(lwl::AesArea)) return fail(LWL_ERR_ARGUMENT, fn, "area too small");
  if (algorithm != LWL_ALG_AES256 || mode != LWL_MODE_CBC || specialMode != LWL_WITH_RAW_PADDING)
    return fail(LWL_ERR_ALGORITHM, fn, "only AES-256-CBC without padding");
  if (key->nbits != 256 || key->bits == nullptr) return fail(LWL_ERR_ARGUMENT, fn, "the key must have 256 bits");
  lwl::AesArea* a = static_cast<lwl::AesArea*>(area);
  a->magic = lwl::kAesMagic;
  a->decrypt = decrypt != 0 ? 1 : 0;
  // The key is copied, so the caller's key bits may be released after init; the returned cipher is
  // the area itself and lasts as long as the caller keeps that area.
  std::memcpy(a->key, key->bits, sizeof a->key);
  *areaSize = sizeof(lwl::AesArea);
  *cipher = area;
  return LWL_OK;
}

LWL_API int32_t aes_encrypt(void* cipher, RIDAVIDEZLIB_OctetString* iv, RIDAVIDEZLIB_OctetString* in,
                            RIDAVIDEZLIB_OctetString* out) {
  return lwl::crypt("aes_encrypt", cipher, iv, in, out, false);
}

LWL_API int32_t aes_decrypt(void* cipher, RIDAVIDEZLIB_OctetString* iv, RIDAVIDEZLIB_OctetString* in,
                            RIDAVIDEZLIB_OctetString* out) {
  return lwl::crypt("aes_decrypt", cipher, iv, in, out, true);
}

// The third argument is not used.
LWL_API char* sec_random(int32_t kind, uint32_t length, int32_t) {
  const char* fn = "sec_random";
  if (kind != LWL_RND_STR) {
    lwl::notSupported(fn);
    return nullptr;
  }
  // The bound keeps the length within the int RAND_bytes takes.
  if (length > 0x7fffffffu) {
    fail(LWL_ERR_ARGUMENT, fn, "length too large");
    return nullptr;
  }
  // A length of zero still allocates one byte, so success always returns a non-null pointer, with
  // nothing filled in.
  unsigned char* p = static_cast<unsigned char*>(std::malloc(length == 0 ? 1 : length));
  if (p == nullptr) {
    fail(LWL_ERR_NOMEMORY, fn, "out of memory");
    return nullptr;
  }
  if (length > 0 && RAND_bytes(p, static_cast<int>(length)) != 1) {
    std::free(p);
    fail(LWL_ERR_FAILED, fn, "no random bytes: " + lwl::opensslError());
    return nullptr;
  }
  return reinterpret_cast<char*>(p);
}
