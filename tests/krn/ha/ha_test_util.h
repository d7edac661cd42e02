// Helpers shared by the hash module's tests.
#ifndef TESTS_KRN_HA_HA_TEST_UTIL_H
#define TESTS_KRN_HA_HA_TEST_UTIL_H

#include <string>
#include <vector>

#include "krn/ha/haxx.h"

namespace ha_test {

inline std::string toHex(const QOR_RAW* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

inline std::vector<QOR_RAW> fromHex(const std::string& hex) {
  std::vector<QOR_RAW> v;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) v.push_back(QOR_RAW(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return v;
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
