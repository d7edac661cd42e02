/*
 * Tests the legacy vsp81 helpers against hand-traced expectations: the UCS-2 string helpers, the
 * code page tables, fill, and case mapping. U16 builds a terminated two-byte string at an even or
 * odd offset inside a byte vector padded with 0xEE. The parameterized suite runs the string
 * helpers for both offsets and pairs buffers of opposite parity. The code page tests build a table
 * with latinWithEuro and pass it in explicitly. The test of the process-wide setter puts the
 * previous table back before it ends. The case tables are checked as counts over all 65536 units,
 * as single entries, and through the in-place string converters in each byte order.
 */
#include "Interfaces/VELDRA/impl/support/legacy_vsp81.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Interfaces/VELDRA/impl/support/test_bytes.h"

using namespace support::legacy;

namespace {

// A native UCS-2 string of ASCII letters, placed at an odd address when
// asked so the byte-wise path runs too.
struct U16 {
  // Bytes past the terminator keep the 0xEE fill, so a write beyond the string shows up as changed
  // fill.
  std::vector<unsigned char> store;
  // Start of the string inside store. It is one byte in when odd is set, so it may be misaligned
  // for tsp81_UCS2Char.
  tsp81_UCS2Char* p;
  // Room for the letters, extra spare units and two more bytes. With extra 4 and an odd start,
  // 2*extra-1 = 7 bytes of 0xEE stay after the terminator, which is room for three units.
  U16(const char* ascii, bool odd = false, unsigned extra = 4) : store(2 * (std::strlen(ascii) + extra) + 2, 0xEE) {
    p = reinterpret_cast<tsp81_UCS2Char*>(store.data() + (odd ? 1 : 0));
    unsigned n = 0;
    for (; ascii[n]; ++n) {
      // Each letter is stored low byte first with a zero high byte, the same order that at() reads
      // back.
      store[(odd ? 1 : 0) + 2 * n] = static_cast<unsigned char>(ascii[n]);
      store[(odd ? 1 : 0) + 2 * n + 1] = 0;
    }
    // Two zero bytes end the string, and everything after them is still 0xEE.
    store[(odd ? 1 : 0) + 2 * n] = store[(odd ? 1 : 0) + 2 * n + 1] = 0;
  }
  // Reads unit i byte by byte, so it works at odd addresses; b[0] is the low byte.
  std::uint16_t at(unsigned i) const {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p) + 2 * i;
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
  }
};

class Ucs2Strings : public ::testing::TestWithParam<bool> {};

TEST_P(Ucs2Strings, CompareSearchCopyAtAnyAddress) {
  bool odd = GetParam();
  // The parities alternate (ab odd, ac not, e1 and e2 opposite), so each comparison mixes an
  // aligned and an unaligned operand for either parameter value.
  U16 ab("ab", odd), ac("ac", !odd), a("a", odd), e1("", odd), e2("", !odd), abca("abca", odd);
  EXPECT_EQ(-1, sp81UCS2strcmp(ab.p, ac.p));
  // The result is the difference of the first differing units. 'b' (0x62) in ab against the
  // terminator 0 of a gives 0x62, and 'b' against 'c' above gives -1.
  EXPECT_EQ(0x62, sp81UCS2strcmp(ab.p, a.p));
  EXPECT_EQ(0, sp81UCS2strcmp(e1.p, e2.p));
  EXPECT_EQ(0, sp81UCS2strncmp(ab.p, ac.p, 1));
  EXPECT_EQ(0, sp81UCS2strncmp(ab.p, ac.p, 0));
  EXPECT_EQ(4u, sp81UCS2strlen(abca.p));
  // The expectations fit a search of only the last n units. With n=1 only the final 'a' at index 3
  // is seen; with n=2 the units 'c','a' are seen, so the 'b' at index 1 is missed.
  EXPECT_EQ(abca.p + 3, sp81UCS2strnrchr(abca.p, 'a', 1));
  EXPECT_EQ(nullptr, sp81UCS2strnrchr(abca.p, 'a', 0));
  EXPECT_EQ(nullptr, sp81UCS2strnrchr(abca.p, 'b', 2));
  EXPECT_EQ(abca.p + 3, sp81UCS2strrchr(abca.p, 'a'));
  EXPECT_EQ(abca.p, sp81UCS2strchr(abca.p, 'a'));
  // Unlike C strchr, a search for the terminator finds nothing.
  EXPECT_EQ(nullptr, sp81UCS2strchr(abca.p, 0));
  // strnchr looks at the first n units: 'c' sits at index 2, outside n=2 and inside n=3.
  EXPECT_EQ(nullptr, sp81UCS2strnchr(abca.p, 'c', 2));
  EXPECT_EQ(abca.p + 2, sp81UCS2strnchr(abca.p, 'c', 3));

  U16 dest("wxyzq", !odd);
  // As with C strncpy, copying a 2-unit source into n=4 pads units 2 and 3 with zeros and leaves
  // the fifth unit 'q' alone.
  sp81UCS2strncpy(dest.p, ab.p, 4);
  EXPECT_EQ((std::vector<int>{'a', 'b', 0, 0, 'q'}),
            (std::vector<int>{dest.at(0), dest.at(1), dest.at(2), dest.at(3), dest.at(4)}));
  U16 d2("wxyz", odd);
  sp81UCS2strncpy(d2.p, ab.p, 2);
  EXPECT_EQ('y', d2.at(2));  // no terminator when src has n units

  // With extra 8 the store has 22 bytes. "abacab" plus its terminator is 7 units, or 14 bytes,
  // after an offset of at most 1, so it fits.
  U16 cat("ab", odd, 8);
  sp81UCS2strcat(cat.p, ac.p);
  // The U16 temporaries live to the end of the full expression, so their pointers stay valid
  // during the call.
  EXPECT_EQ(0, sp81UCS2strcmp(cat.p, U16("abac").p));
  sp81UCS2strncat(cat.p, abca.p, 2);
  EXPECT_EQ(0, sp81UCS2strcmp(cat.p, U16("abacab").p));
  // n=0 appends nothing, so the length stays 6.
  sp81UCS2strncat(cat.p, abca.p, 0);
  EXPECT_EQ(6u, sp81UCS2strlen(cat.p));
  U16 cp("zzzzzz", !odd);
  sp81UCS2strcpy(cp.p, ab.p);
  EXPECT_EQ(0, sp81UCS2strcmp(cp.p, ab.p));
}

// Runs the suite once with odd false and once with odd true.
INSTANTIATE_TEST_SUITE_P(Alignment, Ucs2Strings, ::testing::Bool());

TEST(Ucs2ToAscii, StopsAtTheFirstUnitAboveFF) {
  std::string src = support_test::hex("00 41 20 AC 00 42");
  unsigned char dest[3] = {0, 0, 0};
  unsigned out = 99;
  // With last argument 0 the units are read high byte first: 0041, 20AC, 0042. Conversion stops at
  // 20AC after one byte is written.
  EXPECT_EQ(2u, sp81UCS2toASCII(dest, 3, &out, reinterpret_cast<const tsp81_UCS2Char*>(src.data()), 3, 0));
  EXPECT_EQ(1u, out);
  EXPECT_EQ(0x41, dest[0]);
  std::string ok = support_test::hex("41 00 E9 00");
  // Both calls return 2, so only out tells the stop at 20AC (1 byte) apart from the full run (2
  // bytes). With last argument 1, the bytes 41 00 read as 0041.
  EXPECT_EQ(2u, sp81UCS2toASCII(dest, 3, &out, reinterpret_cast<const tsp81_UCS2Char*>(ok.data()), 2, 1));
  EXPECT_EQ(2u, out);
  EXPECT_EQ(0xE9, dest[1]);
}

// Builds an identity code page for bytes 0..255, except that 0x80 maps to 0x20AC. mapchar is
// written for unmapped units; with 0 the conversion stops instead, as MapBytesBothWays shows.
tsp81_CodePage latinWithEuro(unsigned char mapchar) {
  tsp81_CodePage cp;
  // Zeroing first leaves the rest of name, and every field not set below, at zero.
  std::memset(&cp, 0, sizeof cp);
  std::strcpy(cp.name, "test");
  for (unsigned i = 0; i < 256; ++i) cp.map[i] = static_cast<std::uint16_t>(i);
  cp.map[0x80] = 0x20AC;
  cp.mapchar = mapchar;
  return cp;
}

TEST(CodePages, MapBytesBothWays) {
  tsp81_CodePage cp = latinWithEuro(0);
  unsigned char byte = 0;
  // A reverse lookup through map finds the byte whose entry is 0x20AC.
  EXPECT_TRUE(sp81IsUCS2MappedIntoCodePage(&cp, 0x20AC, &byte));
  EXPECT_EQ(0x80, byte);
  EXPECT_FALSE(sp81IsUCS2MappedIntoCodePage(&cp, 0x4E00, &byte));

  tsp81_UCS4Char wide[1];
  unsigned out = 0;
  const unsigned char a = 0x41;
  // With third argument 0 the output is high byte first, so 'A' becomes 00 00 00 41.
  sp81AnyASCIItoUCS4(wide, 1, 0, &out, &a, 1, &cp);
  EXPECT_EQ(support_test::hex("00 00 00 41"), std::string(reinterpret_cast<char*>(wide), 4));
  const unsigned char euro = 0x80;
  tsp81_UCS2Char u[1];
  sp81AnyASCIItoUCS2(u, 1, 0, &out, &euro, 1, &cp);
  EXPECT_EQ(support_test::hex("20 AC"), std::string(reinterpret_cast<char*>(u), 2));

  // Read low byte first, these are the units 20AC, 4E00 and 0041, and no map entry holds 4E00.
  std::string src = support_test::hex("AC 20 00 4E 41 00");  // little-endian
  const tsp81_UCS2Char* s = reinterpret_cast<const tsp81_UCS2Char*>(src.data());
  unsigned char dest[3] = {0, 0, 0};
  EXPECT_EQ(2u, sp81AnyUCS2toASCII(dest, 3, &out, s, 3, 1, &cp));  // stops at 4E00, no mapchar
  EXPECT_EQ(1u, out);
  EXPECT_EQ(2u, sp81TestAnyUCS2toASCII(s, 3, 1, &cp));
  tsp81_CodePage withQ = latinWithEuro('?');
  // With '?' as mapchar, 4E00 is replaced and all three units are written as 0x80, '?' and 'A'.
  EXPECT_EQ(3u, sp81AnyUCS2toASCII(dest, 3, &out, s, 3, 1, &withQ));
  EXPECT_EQ(std::string("\x80?A"), std::string(reinterpret_cast<char*>(dest), 3));
  EXPECT_EQ(1u, sp81TestAnyUCS2toASCII(s, 3, 1, &withQ));
  EXPECT_EQ(0u, sp81TestAnyUCS2toASCII(s, 3, 1, nullptr));
}

TEST(CodePages, ProcessWideSetterReturnsThePrevious) {
  tsp81_CodePage cp = latinWithEuro(0);
  // The setter returns the table in effect before the call. The test restores it so later tests
  // see the process-wide table unchanged.
  tsp81_CodePage* before = sp81SetCodePage(&cp);
  EXPECT_EQ(&cp, sp81GetCodePage());
  EXPECT_EQ(&cp, sp81SetCodePage(before));
  EXPECT_EQ(before, sp81GetCodePage());
}

TEST(Fill, WritesWhatFitsInTheGivenOrder) {
  unsigned char buf[7];
  std::memset(buf, 0xEE, sizeof buf);
  void* t = buf;
  unsigned remaining = 5;
  // Three units of 0x20 are asked for, but only whole units are written. Five bytes hold 2 units,
  // so 4 bytes are written high byte first (last argument 0), t moves 4 and 1 byte remains.
  sp81UCS2FillString(&t, &remaining, 3, 0x20, 0);
  EXPECT_EQ(support_test::hex("00 20 00 20 EE"), std::string(reinterpret_cast<char*>(buf), 5));
  EXPECT_EQ(1u, remaining);
  EXPECT_EQ(buf + 4, t);
  // One remaining byte is less than a unit, so neither the buffer nor the count changes.
  sp81UCS2FillString(&t, &remaining, 3, 0x20, 0);  // no unit fits
  EXPECT_EQ(1u, remaining);
  t = buf;
  remaining = 7;
  // Nine 4-byte units are asked for and 7 bytes hold one. With last argument 1 it is written low
  // byte first, and 3 bytes remain.
  sp81UCS4FillString(&t, &remaining, 9, 0x41, 1);
  EXPECT_EQ(support_test::hex("41 00 00 00"), std::string(reinterpret_cast<char*>(buf), 4));
  EXPECT_EQ(3u, remaining);
}

// The counts of changed entries are those of the Unicode 3.0.0 data.
TEST(CaseMaps, CountsAndPagesOfTheUnicodeData) {
  unsigned upper = 0, lower = 0, pages = 0;
  // Walks every unit hi<<8|lo. Upper and lower tables must be present for the same high bytes, and
  // each such high byte counts as one page.
  for (unsigned hi = 0; hi < 256; ++hi) {
    EXPECT_EQ(sp81UCS2UpperCaseMap[hi] != nullptr, sp81UCS2LowerCaseMap[hi] != nullptr) << hi;
    if (sp81UCS2UpperCaseMap[hi]) ++pages;
    for (unsigned lo = 0; lo < 256; ++lo) {
      std::uint16_t u = static_cast<std::uint16_t>(hi << 8 | lo);
      upper += sp81UCS2ToUpper(u) != u;
      lower += sp81UCS2ToLower(u) != u;
    }
  }
  EXPECT_EQ(706u, upper);
  EXPECT_EQ(696u, lower);
  EXPECT_EQ(11u, pages);
}

TEST(CaseMaps, TellingEntries) {
  const std::uint16_t up[][2] = {{0x00B5, 0x039C}, {0x00FF, 0x0178}, {0x0131, 0x0049}, {0x017F, 0x0053},
                                 {0x01C5, 0x01C4}, {0x0345, 0x0399}, {0x03C2, 0x03A3}, {0x03F2, 0x03A3},
                                 {0x1E9B, 0x1E60}, {0x1FBE, 0x0399}, {0x2170, 0x2160}, {0x24D0, 0x24B6},
                                 {0xFF41, 0xFF21}, {0x4E00, 0x4E00}, {0x0061, 0x0041}};
  // The entries include maps across pages (0x00B5 to 0x039C, 0x1FBE to 0x0399) and a unit left
  // unchanged (0x4E00).
  for (auto& e : up) EXPECT_EQ(e[1], sp81UCS2ToUpper(e[0])) << std::hex << e[0];
  const std::uint16_t low[][2] = {{0x0130, 0x0069}, {0x01C5, 0x01C6}, {0x2126, 0x03C9},
                                  {0x212A, 0x006B}, {0x212B, 0x00E5}, {0x03F4, 0x03F4}};
  for (auto& e : low) EXPECT_EQ(e[1], sp81UCS2ToLower(e[0])) << std::hex << e[0];
}

TEST(CaseMaps, StringsInBothOrdersAndQuotedParts) {
  std::string be = support_test::hex("00 61 00 E9 03 C2 4E 00");
  // The length is in bytes here: 8 bytes are four high-byte-first units, and 03C2 uppercases to
  // 03A3.
  sp81UCS2StringToupper(&be[0], 8);
  EXPECT_EQ("00 41 00 C9 03 A3 4E 00", support_test::show(be));
  // 03A3 lowercases to 03C3, not back to 03C2, so the round trip changes that unit.
  sp81UCS2StringTolower(&be[0], 7);  // the odd byte is not a unit
  EXPECT_EQ("00 61 00 E9 03 C3 4E 00", support_test::show(be));
  std::string le = support_test::hex("41 00 C9 00");
  // The Swapped variants read units low byte first, so 41 00 is 0041.
  sp81UCS2SwappedStringTolower(&le[0], 4);
  EXPECT_EQ("61 00 E9 00", support_test::show(le));
  sp81UCS2SwappedStringToupper(&le[0], 4);
  EXPECT_EQ("41 00 C9 00", support_test::show(le));

  // Builds UCS-2 text from ASCII in either byte order and uppercases it outside quotes. It then
  // takes back the byte holding each letter: even offsets for low byte first, odd offsets
  // otherwise.
  auto quoted = [](const char* text, bool littleEndian) {
    std::string b;
    for (const char* p = text; *p; ++p) {
      if (littleEndian) b += std::string{*p, '\0'};
      else b += std::string{'\0', *p};
    }
    if (littleEndian) sp81UCS2QuotesContainingSwappedStringToupper(&b[0], static_cast<unsigned>(b.size()));
    else sp81UCS2QuotesContainingStringToupper(&b[0], static_cast<unsigned>(b.size()));
    std::string r;
    for (std::size_t i = littleEndian ? 0 : 1; i < b.size(); i += 2) r += b[i];
    return r;
  };
  for (bool le2 : {false, true}) {
    // Text inside single or double quotes is kept as it is. A single quote inside double quotes
    // opens nothing, an unclosed quote keeps the rest of the text, and a doubled quote stays
    // inside its quoted part.
    EXPECT_EQ("ABC 'def' GHI", quoted("abc 'def' ghi", le2));
    EXPECT_EQ("A \"b'c\" D", quoted("a \"b'c\" d", le2));
    EXPECT_EQ("AB 'cd ef", quoted("ab 'cd ef", le2));
    EXPECT_EQ("'it''s' X", quoted("'it''s' x", le2));
  }
  std::string any = support_test::hex("61 00 27 00 62 00 27 00 63 00");
  // Here 5 counts units for 10 bytes. The result shows them read low byte first with last argument
  // 0: a and c are raised and the quoted b is not.
  sp81AnyUCS2QuotedStringToupper(&any[0], 5, 0);
  EXPECT_EQ("41 00 27 00 62 00 27 00 43 00", support_test::show(any));
}

}  // namespace
