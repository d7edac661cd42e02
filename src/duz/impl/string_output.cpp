// Strings and wide strings written into narrow streams.
#include "duz/ostream"

#include "duz/conversion"

namespace duz {

ostream& operator<<(ostream& os, const basic_string<char>& s) {
  impl::ostreamWrite(os, s.data(), streamsize(s.size()));
  return os;
}

ostream& operator<<(ostream& os, const basic_string<wchar_t>& s) {
  const char* digits = impl::hexCharTable(true);
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t u = uint32_t(s[i]) & 0xFFFFu;
    char b[3];
    streamsize n;
    if (u < 0x80) {
      b[0] = char(u);
      n = 1;
    } else if (u < 0x800) {
      b[0] = char(0xC0 | (u >> 6));
      b[1] = char(0x80 | (u & 0x3F));
      n = 2;
    } else if (u >= 0xD800 && u <= 0xDBFF) {
      // A first half needs the unit after it; each unit converts alone.
      const char mark[7] = {'@', digits[u >> 12], digits[(u >> 8) & 15], ' ',
                            digits[(u >> 4) & 15], digits[u & 15], '@'};
      for (char c : mark) impl::ostreamInsert(os, &c, 1);
      continue;
    } else {
      b[0] = char(0xE0 | (u >> 12));
      b[1] = char(0x80 | ((u >> 6) & 0x3F));
      b[2] = char(0x80 | (u & 0x3F));
      n = 3;
    }
    impl::ostreamWrite(os, b, n);
  }
  return os;
}

}  // namespace duz
