// What the logon method fuzz targets share: the input cut into tokens, one
// method step over a heap copy of exactly the token's size, and a random
// source that gives the same bytes on every call.
#ifndef FUZZ_AUTHENTICATION_METHOD_STEPS_H
#define FUZZ_AUTHENTICATION_METHOD_STEPS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Authentication/Manager/Method.hpp"

namespace method_fuzz {

inline void check(bool condition) {
  if (!condition) std::abort();
}

// The same bytes on every call: fast, and the run can be replayed.
inline void fixedSource(void* data, unsigned int length) { std::memset(data, 0x5A, length); }

// Up to 4 tokens, each behind a 16-bit little-endian length (cut at the
// end of the input), each in a block of its own size.
inline std::vector<std::vector<uint8_t>> tokensOf(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> tokens;
  while (size >= 2 && tokens.size() < 4) {
    size_t n = size_t(data[0]) | (size_t(data[1]) << 8);
    data += 2;
    size -= 2;
    if (n > size) n = size;
    tokens.emplace_back(data, data + n);
    data += n;
    size -= n;
  }
  return tokens;
}

// One step; with statusOnFailure a failed one must report StatusError and
// no output; a successful one's output is read to its end.
inline bool step(Authentication::Method& m, const std::vector<uint8_t>& in, bool statusOnFailure = true) {
  using Authentication::Length;
  using Authentication::Manager;
  // An empty token is passed as a null pointer; otherwise a heap copy of
  // exactly its size.
  uint8_t* copy = in.empty() ? nullptr : static_cast<uint8_t*>(std::malloc(in.size()));
  if (copy != nullptr) std::memcpy(copy, in.data(), in.size());
  void* out = nullptr;
  Length outLength = 0;
  Manager::Status status = Manager::StatusInitial;
  const bool ok = m.evaluate(copy, Length(in.size()), out, outLength, status);
  std::free(copy);
  if (!ok && statusOnFailure) check(status == Manager::StatusError && out == nullptr && outLength == 0);
  if (ok && out != nullptr) {
    volatile uint8_t sink = 0;
    for (Length i = 0; i < outLength; ++i) sink ^= static_cast<const uint8_t*>(out)[i];
    (void)sink;
  }
  return ok;
}

}  // namespace method_fuzz

#endif
