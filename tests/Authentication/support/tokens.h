// Token bytes for the authentication tests: the rows of golden_tokens.inc
// (made by tests/Authentication/Manager/token_model.py), parameters given as
// hex or as a byte pattern, and the codec's output as a std::string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Authentication/Manager/Codec.hpp"
#include "Crypto/Primitive/SHA256.hpp"
#include "support/hex.h"

namespace auth_test {

// A parameter: hex text, or (hex null) length bytes of the pattern
// byte i = i * mult + add (mod 256).
struct Param {
  const char* hex;
  uint32_t length, mult, add;
};

inline std::string pattern(uint32_t n, uint32_t mult, uint32_t add) {
  std::string s(n, '\0');
  for (uint32_t i = 0; i < n; ++i) s[i] = char(uint8_t(i * mult + add));
  return s;
}

inline std::string bytesOf(const Param& p) {
  if (p.hex != nullptr) {
    std::vector<uint8_t> b = veldra_test::unhex(p.hex);
    return std::string(b.begin(), b.end());
  }
  return pattern(p.length, p.mult, p.add);
}

inline std::string unhexString(const std::string& hex) {
  std::vector<uint8_t> b = veldra_test::unhex(hex);
  return std::string(b.begin(), b.end());
}

struct GoldenWrite {
  const char* name;
  std::vector<Param> params;
  const char* hex;  // empty for long tokens
  uint32_t length;
  const char* sha256;
};

struct Tail {
  uint32_t length, mult, add;
};

struct GoldenRead {
  const char* name;
  const char* head;  // hex
  Tail tail;         // pattern bytes behind the head
  bool accepted;
  std::vector<Param> params;
};

struct GoldenToken {
  const char* name;
  const char* hex;
};

inline std::string sha256Hex(const std::string& bytes) {
  Crypto::Primitive::SHA256 digest(duz::allocator::global_allocator());
  digest.initialize();
  digest.update(bytes.data(), bytes.size());
  uint8_t out[32];
  digest.final(out, sizeof out);
  return veldra_test::hex(out, sizeof out);
}

// The whole token the codec holds; empty when it holds none.
inline std::string tokenOf(Authentication::Codec& codec) {
  void* data = nullptr;
  Authentication::Length length = 0;
  if (!codec.get(data, length)) return std::string();
  return std::string(static_cast<const char*>(data), length);
}

// Every parameter from the read position on, read with getParameter.
inline std::vector<std::string> parametersOf(Authentication::Codec& codec) {
  std::vector<std::string> params;
  void* data = nullptr;
  Authentication::Length length = 0;
  while (codec.getParameter(data, length)) params.push_back(std::string(static_cast<const char*>(data), length));
  return params;
}

}  // namespace auth_test
