// Byte strings written as hexadecimal text in the support tests.
#ifndef SUPPORT_TEST_BYTES_H
#define SUPPORT_TEST_BYTES_H

#include <cstdio>
#include <string>

namespace support_test {

// "61 C3 A9" -> the three bytes.
inline std::string hex(const char* text) {
  std::string r;
  unsigned v;
  int n;
  while (std::sscanf(text, " %2x%n", &v, &n) == 1) {
    r.push_back(static_cast<char>(v));
    text += n;
  }
  return r;
}

inline std::string show(const std::string& b) {
  std::string r;
  char buf[4];
  for (unsigned char c : b) {
    std::snprintf(buf, sizeof buf, "%s%02X", r.empty() ? "" : " ", c);
    r += buf;
  }
  return r;
}

}  // namespace support_test

#endif
