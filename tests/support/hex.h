// Bytes as lower-case hexadecimal text and back, for the tests' known answers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace veldra_test {

inline std::string hex(const void* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  const uint8_t* p = static_cast<const uint8_t*>(data);
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

inline std::string hex(const std::vector<uint8_t>& b) { return hex(b.data(), b.size()); }
inline std::string hex(const std::string& b) { return hex(b.data(), b.size()); }

// Pairs of hexadecimal digits (either case); a last lone digit is ignored.
inline std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace veldra_test
