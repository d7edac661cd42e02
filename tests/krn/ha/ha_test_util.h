// Helpers shared by the hash module's tests.
#ifndef TESTS_KRN_HA_HA_TEST_UTIL_H
#define TESTS_KRN_HA_HA_TEST_UTIL_H

#include <string>
#include <vector>

#include "krn/ha/haxx.h"
#include "support/hex.h"

namespace ha_test {

inline std::string toHex(const QOR_RAW* p, size_t n) { return veldra_test::hex(p, n); }

inline std::vector<QOR_RAW> fromHex(const std::string& hex) {
  const std::vector<uint8_t> b = veldra_test::unhex(hex);
  return std::vector<QOR_RAW>(b.begin(), b.end());
}

inline std::vector<QOR_RAW> bytes(const std::string& s) { return std::vector<QOR_RAW>(s.begin(), s.end()); }

// The deterministic message the split-point vectors were generated from.
inline std::vector<QOR_RAW> patternMessage(size_t n) {
  std::vector<QOR_RAW> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = QOR_RAW(i * 7 + 3);
  return v;
}

}  // namespace ha_test

#endif
