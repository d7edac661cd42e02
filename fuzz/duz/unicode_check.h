// Checks shared by the duz::UC fuzz targets.
#ifndef FUZZ_DUZ_UNICODE_CHECK_H
#define FUZZ_DUZ_UNICODE_CHECK_H

#include "duz/unicode"
#include "support/check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzzcheck {

// Every sequence in [p, end) is complete and in its shortest form for its
// value (the writers never produce an overlong form), judged by the bit
// layout alone; returns the number of characters.
inline std::size_t requireShortestForms(const std::uint8_t* p, const std::uint8_t* end) {
  std::size_t chars = 0;
  while (p < end) {
    std::uint8_t b = *p;
    unsigned len = b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
    require(len != 0, "written text has a stray continuation byte");
    require(static_cast<std::size_t>(end - p) >= len, "written text ends inside a sequence");
    std::uint32_t c = len == 1 ? b : (b & (0x7Fu >> len));
    for (unsigned i = 1; i < len; ++i) {
      require((p[i] & 0xC0) == 0x80, "written continuation byte is not 10xxxxxx");
      c = (c << 6) | (p[i] & 0x3F);
    }
    static const std::uint32_t least[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    require(c >= least[len], "written sequence is overlong");
    p += len;
    ++chars;
  }
  return chars;
}

}  // namespace fuzzcheck

#endif
