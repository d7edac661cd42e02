// Test seams of the random generators for a scope: the deterministic source
// of password_model.py in place of the kernel's bytes (call c gives the bytes
// (7 i + 13 c + 1) mod 256, calls counted from the scope's start), and
// generator types whose reads fail. Everything is put back when the scope
// ends.
#pragma once

#include <cstdint>
#include <string>

#include "Crypto/Primitive/RNG.hpp"

namespace auth_test {

inline int& sourceCalls() {
  static int calls = 0;
  return calls;
}

// What the model's source gives at call c.
inline std::string sourceBytes(int call, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(uint8_t(7 * i + 13 * call + 1));
  return s;
}

inline void modelSource(void* data, unsigned int length) {
  const std::string bytes = sourceBytes(sourceCalls()++, length);
  bytes.copy(static_cast<char*>(data), length);
}

class DeterministicRandom {
 public:
  DeterministicRandom() {
    sourceCalls() = 0;
    previous_ = Crypto::Primitive::RNG::setSysSource(&modelSource);
  }
  ~DeterministicRandom() { Crypto::Primitive::RNG::setSysSource(previous_); }
  DeterministicRandom(const DeterministicRandom&) = delete;
  DeterministicRandom& operator=(const DeterministicRandom&) = delete;

  int calls() const { return sourceCalls(); }

 private:
  Crypto::Primitive::RNG::Source previous_;
};

class FailingRandom {
 public:
  explicit FailingRandom(Crypto::Primitive::RNG::Type type) : type_(type) {
    Crypto::Primitive::RNG::setFailing(type_, true);
  }
  ~FailingRandom() { Crypto::Primitive::RNG::setFailing(type_, false); }
  FailingRandom(const FailingRandom&) = delete;
  FailingRandom& operator=(const FailingRandom&) = delete;

 private:
  Crypto::Primitive::RNG::Type type_;
};

}  // namespace auth_test
