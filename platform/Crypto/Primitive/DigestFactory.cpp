// The digest and keyed-digest factories of the rest of the client library.
// The digests are the classes of Crypto/Primitive; the keyed digest is the
// kernel library's HMAC over the same compression functions.
#include <cstring>
#include <new>

#include "Crypto/Primitive/MAC.hpp"
#include "Crypto/Primitive/MD5.hpp"
#include "Crypto/Primitive/SHA1.hpp"
#include "Crypto/Primitive/SHA256.hpp"
#include "krn/ha/haxxhmac.h"

namespace Crypto {
namespace Primitive {

namespace {

// The kernel's calls take 32-bit lengths: longer input goes in pieces.
const size_t kPiece = 0x40000000u;

// HMAC built over the kernel's plain hash context: start feeds K0 XOR ipad into the inner hash,
// and haHMACFinal finishes from the context, which keeps K0. initialize or import must run first;
// until then update, final and precalc do nothing.
class KernelHMAC : public HMAC {
 public:
  KernelHMAC(Type type, duz::allocator& allocator, haHashAlgorithm_et alg)
      : HMAC(type, allocator), m_Alg(alg), m_Started(false) {
    haInit(&m_Ctx, alg);
  }
  // The context holds K0 and hash state, so it is wiped rather than left in released memory.
  ~KernelHMAC() override { explicit_bzero(&m_Ctx, sizeof m_Ctx); }

  size_t getLength() override { return m_Ctx.hashsize; }

  void initialize(void* key, size_t keyLength) override {
    QOR_RAW digest[HA_MAX_HASH_SIZE];
    const QOR_RAW* k = static_cast<const QOR_RAW*>(key);
    // Keys longer than one block are hashed first: a 100-byte key for SHA-256, whose block is 64
    // bytes, becomes its 32-byte digest.
    if (keyLength > m_Ctx.blocksize) {
      // Hashed here rather than in the kernel, whose length is 32 bits.
      haInit(&m_Ctx, m_Alg);
      feed(k, keyLength);
      haFinal(&m_Ctx);
      keyLength = m_Ctx.hashsize;
      memcpy(digest, m_Ctx.digest.generic, keyLength);
      k = digest;
    }
    QOR_RAW key0[HA_MAX_BLOCK_SIZE];
    // An empty key is passed as null with length 0.
    haIHMAC_DetermineKey0(m_Alg, keyLength == 0 ? nullptr : k, QOR_UINT(keyLength), key0);
    start(key0);
    explicit_bzero(key0, sizeof key0);
    explicit_bzero(digest, sizeof digest);
  }

  void update(const void* data, size_t length) override {
    // Null data, zero length, or no key set yet: ignored, and the running state stays as it was.
    if (data == nullptr || length == 0 || !m_Started) return;
    feed(static_cast<const QOR_RAW*>(data), length);
  }

  void final(void* out, size_t outLength) override {
    if (!m_Started) return;
    // Cleared first, so whether or not the kernel succeeds, further update or final calls are
    // ignored until initialize or import starts again. out receives min(outLength, hash size)
    // bytes, and nothing if the kernel fails.
    m_Started = false;
    if (haHMACFinal(0, 0, &m_Ctx) == haSuccess)
      memcpy(out, m_Ctx.digest.generic, outLength < m_Ctx.hashsize ? outLength : m_Ctx.hashsize);
    explicit_bzero(&m_Ctx.alg_ctx, sizeof m_Ctx.alg_ctx);
    explicit_bzero(&m_Ctx.digest, sizeof m_Ctx.digest);
  }

  void precalc(void* out, size_t outLength) override {
    // Exports K0, the state that import takes back; nothing is written unless a key is set and out
    // holds a whole block.
    if (m_Started && outLength >= m_Ctx.blocksize) memcpy(out, m_Ctx.hmacKey0, m_Ctx.blocksize);
  }

  void import(const void* state, size_t length) override {
    // Only a block-sized K0, as precalc gives it, is accepted; anything else leaves the object
    // unchanged.
    if (state == nullptr || length != m_Ctx.blocksize) return;
    QOR_RAW key0[HA_MAX_BLOCK_SIZE];
    memcpy(key0, state, length);
    start(key0);
    explicit_bzero(key0, sizeof key0);
  }

 private:
  // The inner hash started with K0 XOR ipad; K0 kept for the outer hash.
  void start(const QOR_RAW* key0) {
    haInit(&m_Ctx, m_Alg);
    memcpy(m_Ctx.hmacKey0, key0, m_Ctx.blocksize);
    QOR_RAW pad[HA_MAX_BLOCK_SIZE];
    // Inner pad: each K0 byte XOR 0x36, over one full block.
    for (QOR_UINT i = 0; i < m_Ctx.blocksize; ++i) pad[i] = QOR_RAW(key0[i] ^ 0x36);
    haUpdate(&m_Ctx, pad, m_Ctx.blocksize);
    explicit_bzero(pad, sizeof pad);
    m_Started = true;
  }

  void feed(const QOR_RAW* p, size_t n) {
    for (; n > 0;) {
      // Pieces of at most 2^30 bytes keep each length inside the kernel's 32-bit range: 3 GiB of
      // input goes in as three calls.
      size_t piece = n < kPiece ? n : kPiece;
      haUpdate(&m_Ctx, const_cast<QOR_RAW*>(p), unsigned(piece));
      p += piece;
      n -= piece;
    }
  }

  haHashAlgorithm_et m_Alg;
  bool m_Started;
  haxx_CTX m_Ctx;
};

HMAC* makeHMAC(HMAC::Type type, duz::allocator& allocator, haHashAlgorithm_et alg) {
  // Memory comes from the caller's allocator, which the HMAC base keeps so that destroy can return
  // it there.
  void* p = allocator.allocate(sizeof(KernelHMAC));
  return new (p) KernelHMAC(type, allocator, alg);
}

}  // namespace

MAC* MAC::create(Type type, duz::allocator& allocator) {
  switch (type) {
    case TypeMD5:
      // The allocator serves both as the memory source and as the constructor argument the digest
      // keeps.
      return duz::new_object<MD5>(allocator, allocator);
    case TypeSHA1:
      return duz::new_object<SHA1>(allocator, allocator);
    case TypeSHA256:
      return duz::new_object<SHA256>(allocator, allocator);
  }
  // A type outside the switch gives null.
  return nullptr;
}

void MAC::destroy(MAC* mac) {
  if (mac == nullptr) return;
  // The allocator is read before the destructor runs, because the object that holds it is gone
  // afterwards; HMAC::destroy follows the same order.
  duz::allocator& allocator = mac->getAllocator();
  mac->~MAC();
  allocator.deallocate(mac);
}

HMAC* HMAC::create(Type type, duz::allocator& allocator) {
  switch (type) {
    case TypeMD5:
      return makeHMAC(type, allocator, HA_ALG_MD5);
    case TypeSHA1:
      return makeHMAC(type, allocator, HA_ALG_SHA1);
    case TypeSHA256:
      return makeHMAC(type, allocator, HA_ALG_SHA256);
  }
  return nullptr;
}

void HMAC::destroy(HMAC* hmac) {
  if (hmac == nullptr) return;
  duz::allocator& allocator = hmac->getAllocator();
  hmac->~HMAC();
  allocator.deallocate(hmac);
}

}  // namespace Primitive
}  // namespace Crypto
