/*
 * Implements the three generator types behind one factory and a process-wide test seam. create
 * builds each type from the given allocator, and a SHA1PRNG is handed out only after it has taken
 * its key from the EntropyPool. Every read first tests the failure bits, indexed by the Type
 * value. SysRNG takes an installed source or the EntropyPool; SHA1PRNG expands its key into
 * counter-numbered SHA-1 blocks and replaces the key after each read.
 */
#include "Crypto/Primitive/RNG.hpp"

#include <cstdint>
#include <cstring>
#include <new>

#include <unistd.h>

#include "Crypto/Primitive/EntropyPool.hpp"
#include "Crypto/Primitive/MAC.hpp"
#include "sec/rng/rngxx.h"

namespace Crypto {
namespace Primitive {

namespace {

// Bit n set: reads of type n fail (test seam).
unsigned s_Failing = 0;
// Set with setSysSource and read atomically by each SysRNG read.
RNG::Source s_SysSource = nullptr;

class SysRNG : public RNG {
 public:
  explicit SysRNG(duz::allocator& allocator) : RNG(TypeSysRNG, allocator) {}

  bool read(void* data, unsigned int length) override {
    if (isFailing()) return false;
    // An installed source replaces the kernel completely and is taken to fill the whole range, so
    // the read answers true.
    if (RNG::Source source = __atomic_load_n(&s_SysSource, __ATOMIC_ACQUIRE)) {
      source(data, length);
      return true;
    }
    return EntropyPool::getInstance().read(data, length);
  }
};

class SHA1PRNG : public RNG {
 public:
  enum : unsigned { KEY_SIZE = 20 };

  // The digest comes from the allocator (duz::bad_alloc passes on).
  explicit SHA1PRNG(duz::allocator& allocator)
      : RNG(TypeSHA1PRNG, allocator), m_pDigest(MAC::create(MAC::TypeSHA1, allocator)), m_Counter(0) {}
  ~SHA1PRNG() override {
    MAC::destroy(m_pDigest);
    explicit_bzero(m_Key, sizeof m_Key);
  }

  bool seed() {
    if (!EntropyPool::getInstance().read(m_Key, sizeof m_Key)) return false;
    // Records which process took this key, so that read can notice when it runs in a forked child.
    m_Pid = getpid();
    return true;
  }

  bool read(void* data, unsigned int length) override {
    if (isFailing()) return false;
    // A child of a fork takes a key of its own: the parent goes on from the
    // key both had.
    if (getpid() != m_Pid && !seed()) return false;
    unsigned char* out = static_cast<unsigned char*>(data);
    unsigned char block[KEY_SIZE];
    while (length > 0) {
      // Label 0x00 marks output blocks and 0xFF the next key. A 45-byte read uses three counter
      // values, for 20, 20 and 5 bytes, and the rekey uses a fourth.
      digest(block, 0x00);
      const unsigned piece = length < KEY_SIZE ? length : KEY_SIZE;
      std::memcpy(out, block, piece);
      out += piece;
      length -= piece;
    }
    // The next key: what this read gave cannot be derived from it.
    digest(m_Key, 0xFF);
    explicit_bzero(block, sizeof block);
    return true;
  }

 private:
  // SHA-1(key, label, counter low byte first); the counter moves on.
  void digest(unsigned char* out, unsigned char label) {
    unsigned char counter[8];
    // Counter bytes are in little-endian order: counter 258 gives 02 01 00 00 00 00 00 00.
    for (int i = 0; i < 8; ++i) counter[i] = static_cast<unsigned char>(m_Counter >> (8 * i));
    ++m_Counter;
    m_pDigest->initialize();
    m_pDigest->update(m_Key, sizeof m_Key);
    m_pDigest->update(&label, 1);
    m_pDigest->update(counter, sizeof counter);
    m_pDigest->final(out, KEY_SIZE);
  }

  MAC* m_pDigest;
  uint64_t m_Counter;
  pid_t m_Pid = 0;  // the process the key was taken in
  unsigned char m_Key[KEY_SIZE];
};

class SimplePRNG : public RNG {
 public:
  explicit SimplePRNG(duz::allocator& allocator) : RNG(TypeSimplePRNG, allocator) {}

  bool read(void* data, unsigned int length) override {
    if (isFailing()) return false;
    return Rng_PseudoRandomConvenience(static_cast<QOR_RAW*>(data), length) == 0;
  }
};

}  // namespace

RNG* RNG::create(Type type, duz::allocator& allocator) {
  switch (type) {
    case TypeSysRNG: return duz::new_object<SysRNG>(allocator, allocator);
    case TypeSHA1PRNG: {
      SHA1PRNG* rng = duz::new_object<SHA1PRNG>(allocator, allocator);
      // If seeding fails, the half-made generator is destroyed through an RNG pointer, because
      // destroy takes a reference that it nulls, and create answers null.
      if (rng->seed()) return rng;
      RNG* made = rng;
      destroy(made);
      return nullptr;
    }
    case TypeSimplePRNG: return duz::new_object<SimplePRNG>(allocator, allocator);
  }
  return nullptr;
}

void RNG::destroy(RNG*& rng) {
  if (rng == nullptr) return;
  duz::allocator& allocator = rng->m_Allocator;
  // dynamic_cast to void* gives the start of the most-derived object, the address new_object
  // allocated. It must be taken before the destructor runs.
  void* memory = dynamic_cast<void*>(rng);
  rng->~RNG();
  allocator.deallocate(memory);
  rng = nullptr;
}

// Tests the bit for this generator's type: with s_Failing equal to 4, only TypeSHA1PRNG reads
// fail.
bool RNG::isFailing() const { return (__atomic_load_n(&s_Failing, __ATOMIC_ACQUIRE) >> m_Type) & 1u; }

void RNG::setFailing(Type type, bool failing) {
  if (type < TypeSysRNG || type > TypeSimplePRNG) return;
  // Types 1 to 3 map to bits 1 to 3, and bit 0 is never used; other values are ignored.
  const unsigned bit = 1u << type;
  if (failing)
    __atomic_fetch_or(&s_Failing, bit, __ATOMIC_ACQ_REL);
  else
    __atomic_fetch_and(&s_Failing, ~bit, __ATOMIC_ACQ_REL);
}

RNG::Source RNG::setSysSource(Source source) { return __atomic_exchange_n(&s_SysSource, source, __ATOMIC_ACQ_REL); }

}  // namespace Primitive
}  // namespace Crypto
