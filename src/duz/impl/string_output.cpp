// Strings and wide strings written into narrow streams.
#include "duz/ostream"

#include "duz/conversion"
#include "duz/unicode"

namespace duz {

ostream& operator<<(ostream& os, const basic_string<char>& s) {
  impl::ostreamWrite(os, s.data(), streamsize(s.size()));
  return os;
}

ostream& operator<<(ostream& os, const basic_string<wchar_t>& s) {
  const char* digits = impl::hexCharTable(true);
  for (size_t i = 0; i < s.size(); ++i) {
    // Each unit converts by itself: the halves of a pair are never joined.
    UC::utf16 u = UC::utf16(uint32_t(s[i]) & 0xFFFFu);
    const UC::utf16* at = &u;
    UC::utf8 b[6];
    UC::utf8* end = b;
    if (UC::convertFromUTF16(&u, &u + 1, at, b, b + sizeof(b), end) == UC::Success) {
      impl::ostreamWrite(os, reinterpret_cast<const char*>(b), streamsize(end - b));
      continue;
    }
    const char mark[7] = {'@', digits[u >> 12], digits[(u >> 8) & 15], ' ',
                          digits[(u >> 4) & 15], digits[u & 15], '@'};
    for (char c : mark) impl::ostreamInsert(os, &c, 1);
  }
  return os;
}

}  // namespace duz
