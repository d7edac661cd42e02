// Crypto::Primitive::RNG: the random generators of the crypto library, from
// the rest of the client library.
//
//   TypeSysRNG      the kernel's random source (EntropyPool, getrandom)
//   TypeSHA1PRNG    SHA-1 over a 20-byte key and a 64-bit block counter; the
//                   key comes from the kernel's source when the generator is
//                   made and is replaced by a digest of itself after every
//                   read, so earlier output cannot be recomputed from a later
//                   state
//   TypeSimplePRNG  the kernel support library's entropy-pool generator
//
// read fills the whole range or answers false; nothing else is promised of
// a failed read. One generator serves one thread at a time; generators of
// any type may run on several threads at once.
//
// Test seams (process-wide, for tests only; each test puts them back):
// setFailing makes every read of one type fail, setSysSource replaces the
// kernel's bytes of TypeSysRNG by a source of the test's.
#ifndef PLATFORM_CRYPTO_PRIMITIVE_RNG_HPP
#define PLATFORM_CRYPTO_PRIMITIVE_RNG_HPP

#include "duz/allocator"

namespace Crypto {
namespace Primitive {

class RNG {
 public:
  enum Type { TypeSysRNG = 1, TypeSHA1PRNG = 2, TypeSimplePRNG = 3 };

  // A generator of the type from the allocator; null for another type, and
  // for a TypeSHA1PRNG that cannot get its key. Out of memory: the
  // allocator's duz::bad_alloc, with nothing left allocated.
  static RNG* create(Type type, duz::allocator& allocator);
  // Destroys the generator, returns its memory and nulls the pointer; null
  // is left alone.
  static void destroy(RNG*& rng);

  // Fills length bytes; false when the generator cannot.
  virtual bool read(void* data, unsigned int length) = 0;
  virtual ~RNG() {}

  Type getType() const { return m_Type; }

  // While failing is set, every read of that type answers false.
  static void setFailing(Type type, bool failing);
  // Where TypeSysRNG takes its bytes (null: the kernel); returns the
  // previous source. A source fills the whole range.
  typedef void (*Source)(void* data, unsigned int length);
  static Source setSysSource(Source source);

 protected:
  RNG(Type type, duz::allocator& allocator) : m_Type(type), m_Allocator(allocator) {}
  // Whether the test seam fails reads of this generator's type.
  bool isFailing() const;

 private:
  RNG(const RNG&) = delete;
  RNG& operator=(const RNG&) = delete;

  Type m_Type;
  duz::allocator& m_Allocator;
};

}  // namespace Primitive
}  // namespace Crypto

#endif
