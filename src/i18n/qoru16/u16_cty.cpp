// 16-bit character classes and case maps. Each class test is one table load
// and one bit test; the case maps take the ASCII path first and search the
// sorted mapping pairs for everything else.
#include "i18n/qoru16/u16_cty.h"

#include "i18n/qoru16/u16_cty_data.h"

namespace {

// The tables cover 0 to 0xFFFF only; anything else is in no class.
inline int bit(const uint32_t* table, int c) {
  const unsigned u = static_cast<unsigned>(c);
  if (u > 0xFFFFu) return 0;
  return static_cast<int>((table[u >> 5] >> (u & 31)) & 1u);
}

int map_case(const u16_cty::CasePair* pairs, size_t count, int c) {
  const unsigned u = static_cast<unsigned>(c);
  if (u > 0xFFFFu) return c;
  size_t lo = 0, hi = count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (pairs[mid].from < u) lo = mid + 1;
    else hi = mid;
  }
  return lo < count && pairs[lo].from == u ? pairs[lo].to : c;
}

}  // namespace

extern "C" {

int isupperU16(int c) { return bit(u16_cty::upper_bits, c); }
int islowerU16(int c) { return bit(u16_cty::lower_bits, c); }
int isalphaU16(int c) { return bit(u16_cty::alpha_bits, c); }
int isalnumU16(int c) { return bit(u16_cty::alnum_bits, c); }
int isprintU16(int c) { return bit(u16_cty::print_bits, c); }
int isgraphU16(int c) { return c != 0x20 && isprintU16(c); }
int ispunctU16(int c) { return c != 0x20 && isprintU16(c) && !isalnumU16(c); }

int isxdigitU16(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int isspaceU16(int c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x3000;
}

// The Cc, Cf, Zl and Zp code points of Unicode 3.1.
int iscntrlU16(int c) {
  return (c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || c == 0x70F || (c >= 0x180B && c <= 0x180E) ||
         (c >= 0x200C && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x206A && c <= 0x206F) ||
         c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

int tolowerU16(int c) {
  if (c >= 0 && c <= 127) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return map_case(u16_cty::lower_pairs, u16_cty::lower_pair_count, c);
}

int toupperU16(int c) {
  if (c >= 0 && c <= 127) return c >= 'a' && c <= 'z' ? c - 32 : c;
  return map_case(u16_cty::upper_pairs, u16_cty::upper_pair_count, c);
}

}  // extern "C"
