/*
 * Fills bytes from the system generator and falls back to a SHA-1 based generator; each generator
 * is made for one fill and destroyed right after it.
 */
#include "Authentication/Manager/Random.hpp"

#include "Crypto/Primitive/RNG.hpp"

namespace Authentication {

namespace {

using Crypto::Primitive::RNG;

// A generator for the length of one fill.
class Generator {
 public:
  Generator(RNG::Type type, duz::allocator& allocator) : m_pRNG(RNG::create(type, allocator)) {}
  ~Generator() { RNG::destroy(m_pRNG); }
  Generator(const Generator&) = delete;
  Generator& operator=(const Generator&) = delete;

  // A generator that could not be made reads nothing and answers false, which sends fillRandom on
  // to its fallback.
  bool read(void* data, Length length) { return m_pRNG != nullptr && m_pRNG->read(data, length); }

 private:
  RNG* m_pRNG;
};

}  // namespace

bool fillRandom(void* data, Length length, duz::allocator& allocator) {
  if (Generator(RNG::TypeSysRNG, allocator).read(data, length)) return true;
  return Generator(RNG::TypeSHA1PRNG, allocator).read(data, length);
}

}  // namespace Authentication
