// Hex text <-> bytes for the cipher tests.
#ifndef TESTS_KRN_VUZO_HEXBYTES_H
#define TESTS_KRN_VUZO_HEXBYTES_H

#include <stdint.h>

#include <string>
#include <vector>

namespace vuzo_test {

using Bytes = std::vector<uint8_t>;

inline Bytes unhex(const std::string& s) {
    Bytes out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string hex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

}  // namespace vuzo_test

#endif
