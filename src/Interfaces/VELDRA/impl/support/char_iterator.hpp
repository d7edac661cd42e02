// Reading the characters of a text in one of the readable encodings.
#ifndef SUPPORT_CHAR_ITERATOR_HPP
#define SUPPORT_CHAR_ITERATOR_HPP

#include <cstdint>

#include "Interfaces/VELDRA/impl/support/char_encoding.hpp"
#include "Interfaces/VELDRA/impl/support/legacy_bytes.hpp"
#include "Interfaces/VELDRA/impl/support/legacy_vsp83.hpp"

namespace support {
namespace UC {

// Iterates over [m_pos, m_end): ASCII bytes (1), UCS-2 units (2 BE, 3 LE),
// UCS-4 units (8 BE, 9 LE), decoded UTF-8 (4) and CESU-8 with its surrogate
// pairs combined (5). A fixed-width unit is never read past the end. A
// malformed UTF-8 or CESU-8 sequence (a byte that cannot lead, a bad
// continuation byte, a sequence cut by the end, an unpaired CESU-8
// surrogate) reads as 0, and the next step moves to the end.
template <int E>
class char_iterator {
 public:
  char_iterator(const void* begin, const void* end)
      : m_pos(static_cast<const unsigned char*>(begin)), m_end(static_cast<const unsigned char*>(end)) {}

  bool atEnd() const { return m_end - m_pos < unitSize(); }

  // The value of the current character and its step (in bytes); step 0
  // means the iteration ends after this character.
  std::uint32_t read(unsigned& step) const {
    switch (E) {
      case 1: step = 1; return *m_pos;
      case 2:
      case 3: step = 2; return legacy::bytes::load16(m_pos, E == 3);
      case 8:
      case 9: step = 4; return legacy::bytes::load32(m_pos, E == 9);
      default: return readUTF8(step);
    }
  }
  std::uint32_t operator*() const {
    unsigned step;
    return read(step);
  }
  // The current value, moving on to the next character.
  std::uint32_t take() {
    unsigned step;
    std::uint32_t v = read(step);
    m_pos = step == 0 ? m_end : m_pos + step;
    return v;
  }
  char_iterator& operator++() {
    unsigned step;
    read(step);
    m_pos = step == 0 ? m_end : m_pos + step;
    return *this;
  }

  const unsigned char* m_pos;
  const unsigned char* m_end;

 private:
  static constexpr std::ptrdiff_t unitSize() { return E == 2 || E == 3 ? 2 : E == 8 || E == 9 ? 4 : 1; }

  // Length of a well-formed sequence at p, else 0.
  unsigned sequence(const unsigned char* p) const {
    unsigned len = legacy::sp83_UTF8ElementSize[*p];
    if (len == 0 || m_end - p < static_cast<std::ptrdiff_t>(len)) return 0;
    for (unsigned i = 1; i < len; ++i)
      if ((p[i] & 0xC0u) != 0x80u) return 0;
    return len;
  }

  std::uint32_t readUTF8(unsigned& step) const {
    if (*m_pos < 0x80u) return step = 1, *m_pos;
    unsigned len = sequence(m_pos);
    step = len;
    if (len == 0) return 0;
    std::uint32_t v = legacy::utf8::decode(m_pos, len);
    if (E != 5 || v - 0xD800u >= 0x800u) return v;
    // CESU-8: a high surrogate needs a three-byte low one behind it.
    if (v >= 0xDC00u || len != 3) return step = 0, 0;
    unsigned len2 = m_end - m_pos > 3 ? sequence(m_pos + 3) : 0;
    std::uint32_t low = len2 == 3 ? legacy::utf8::decode(m_pos + 3, 3) : 0;
    if (low - 0xDC00u >= 0x400u) return step = 0, 0;
    step = 6;
    return ((v - 0xD800u) << 10) + (low - 0xDC00u) + 0x10000u;
  }
};

}  // namespace UC
}  // namespace support

#endif
