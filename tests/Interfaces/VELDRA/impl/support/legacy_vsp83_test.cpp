/*
 * Tests the vsp83 UTF-8 helpers. They cover in-place case mapping, conversion to single bytes,
 * length measuring and trimming of incomplete tails. They also cover UCS-2 to CESU-8 and back, and
 * conversion of UCS-2 argument arrays. mapped() runs one case mapping over hex input and returns
 * the whole buffer as hex, so the zero bytes left behind when text shrinks are visible. The last
 * test checks utf8::firstBadContinuation against oneByOne, a byte-at-a-time reference, on
 * pseudo-random text with some continuation bytes overwritten.
 */
#include "Interfaces/VELDRA/impl/support/legacy_vsp83.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Interfaces/VELDRA/impl/support/test_bytes.h"

using namespace support::legacy;
using support_test::hex;
using support_test::show;

namespace {

// Copies the hex input, case-maps it in place and checks the result code. When end is given, it
// stores the distance of the returned pointer from the start. It returns the whole buffer,
// trailing zeros included.
std::string mapped(const char* in, bool upper, tsp83UTF8_ConversionResult expect = sp83UTF8Convert_Success,
                   unsigned* end = nullptr) {
  std::string b = hex(in);
  unsigned char* at = nullptr;
  unsigned char* p = reinterpret_cast<unsigned char*>(&b[0]);
  tsp83UTF8_ConversionResult r = upper ? sp83UTF8StringToUpper(p, &at, static_cast<unsigned>(b.size()))
                                       : sp83UTF8StringToLower(p, &at, static_cast<unsigned>(b.size()));
  EXPECT_EQ(expect, r) << in;
  // The cases below put at at the end of shrunk text, at the offending byte on corruption, and at
  // the start of a moved incomplete tail.
  if (end) *end = static_cast<unsigned>(at - p);
  return show(b);
}

// A mapping to a shorter character is written in its shortest form and the
// text closes up behind it: no over-long form is left in place.
TEST(Utf8CaseMapping, ShortestFormsOnly) {
  // The 2-byte é (C3 A9) maps to the 2-byte É (C3 89), so nothing moves.
  EXPECT_EQ("41 C3 89", mapped("61 C3 A9", true));
  unsigned end = 0;
  // The 3-byte sign lowers to a 1-byte k. The following a moves up two bytes, and the freed tail
  // becomes zero, leaving 2 bytes of text.
  EXPECT_EQ("6B 61 00 00", mapped("E2 84 AA 61", false, sp83UTF8Convert_Success, &end));  // Kelvin sign
  EXPECT_EQ(2u, end);
  EXPECT_EQ("49 53 00 00", mapped("C4 B1 C5 BF", true, sp83UTF8Convert_Success, &end));
  EXPECT_EQ(2u, end);
  EXPECT_EQ("F0 9F 98 80 41", mapped("F0 9F 98 80 61", true));
  // CE B1 maps to CE 91; then the lone continuation byte 80 stops the run at offset 2 and is left
  // as it is.
  EXPECT_EQ("CE 91 80", mapped("CE B1 80", true, sp83UTF8Convert_SourceCorrupted, &end));
  EXPECT_EQ(2u, end);
  // A sequence cut at the end is reported as exhausted, and its bytes are kept.
  EXPECT_EQ("41 C3", mapped("61 C3", true, sp83UTF8Convert_SourceExhausted, &end));
  EXPECT_EQ("41 C3 28", mapped("61 C3 28", true, sp83UTF8Convert_SourceCorrupted));
  // E2 84 A6 lowers to the 2-byte CF 89 and 41 lowers to 61. The cut E2 84 moves up to offset 3,
  // and one zero fills the freed byte.
  EXPECT_EQ("CF 89 61 E2 84 00", mapped("E2 84 A6 41 E2 84", false, sp83UTF8Convert_SourceExhausted, &end));
  EXPECT_EQ(3u, end);
}

TEST(Utf8ToAscii, ReplacementAndCorruption) {
  // The text is a, a 3-byte euro, a 2-byte é and a 4-byte character: 4 characters in 10 bytes.
  std::string src = hex("61 E2 82 AC C3 A9 F0 9F 98 80");
  char out[8];
  unsigned parsed, written, replaced;
  EXPECT_EQ(sp83UTF8Convert_Success, sp83UTF8toASCII(reinterpret_cast<const unsigned char*>(src.data()), 10, &parsed,
                                                     out, 8, '?', &replaced, &written));
  // é fits in one byte as E9. The euro and the 4-byte character lie above U+00FF, and each becomes
  // '?'.
  EXPECT_EQ("61 3F E9 3F", show(std::string(out, written)));
  EXPECT_EQ(2u, replaced);
  // A replacement character of 0 turns the first unmappable character into an error, after only
  // 'a' has been written.
  EXPECT_EQ(sp83UTF8Convert_SourceCorrupted, sp83UTF8toASCII(reinterpret_cast<const unsigned char*>(src.data()), 10,
                                                             &parsed, out, 8, 0, &replaced, &written));
  EXPECT_EQ(1u, written);
  // Two target bytes take 'a' and the '?' for the euro, so 4 source bytes are parsed.
  EXPECT_EQ(sp83UTF8Convert_TargetExhausted, sp83UTF8toASCII(reinterpret_cast<const unsigned char*>(src.data()), 10,
                                                             &parsed, out, 2, '?', &replaced, &written));
  EXPECT_EQ(4u, parsed);
  std::string c0 = hex("C0 80");
  // The over-long form C0 80 is rejected.
  EXPECT_EQ(sp83UTF8Convert_SourceCorrupted, sp83UTF8toASCII(reinterpret_cast<const unsigned char*>(c0.data()), 2,
                                                             &parsed, out, 8, '?', &replaced, &written));
  // A null source of length 0 succeeds.
  EXPECT_EQ(sp83UTF8Convert_Success, sp83UTF8toASCII(nullptr, 0, &parsed, out, 0, '?', &replaced, &written));
}

TEST(Utf8Measure, BytelenAndStringInfo) {
  std::string s = hex("61 C3 A9 E2 82 AC 00 62");
  unsigned chars = 0, bytes = 0;
  // Measuring stops at the zero byte: a, é and the euro are 3 characters in 6 bytes.
  EXPECT_EQ(sp83UTF8Convert_Success, sp83UTF8_Bytelen(reinterpret_cast<const unsigned char*>(s.data()), 8, &chars, &bytes));
  EXPECT_EQ(3u, chars);
  EXPECT_EQ(6u, bytes);
  // Five bytes cut the euro after its second byte, so only 2 characters are complete.
  EXPECT_EQ(sp83UTF8Convert_SourceExhausted,
            sp83UTF8_Bytelen(reinterpret_cast<const unsigned char*>(s.data()), 5, &chars, &bytes));
  EXPECT_EQ(2u, chars);
  std::string bad = hex("61 C3 28");
  // C3 needs a continuation byte but is followed by 28, so only 'a' counts.
  EXPECT_EQ(sp83UTF8Convert_SourceCorrupted,
            sp83UTF8_Bytelen(reinterpret_cast<const unsigned char*>(bad.data()), 3, &chars, &bytes));
  EXPECT_EQ(1u, chars);

  int t, c, i;
  // With third argument 1 the length is in bytes. 0xFFFFFFFF lets the scan run to the zero byte,
  // which sets t.
  EXPECT_EQ(0, sp83UTF8StringInfo(s.data(), 0xFFFFFFFFu, 1, &chars, &bytes, &t, &c, &i));
  EXPECT_EQ(3u, chars);
  EXPECT_TRUE(t);
  // With third argument 0 the length counts characters: the 2 characters a and é take 3 bytes.
  EXPECT_EQ(0, sp83UTF8StringInfo(s.data(), 2, 0, &chars, &bytes, &t, &c, &i));  // two characters
  EXPECT_EQ(3u, bytes);
  // Five bytes end inside the euro, which sets i but not c.
  EXPECT_NE(0, sp83UTF8StringInfo(s.data(), 5, 1, &chars, &bytes, &t, &c, &i));
  EXPECT_TRUE(i);
  EXPECT_FALSE(c);
  // The broken sequence sets c and leaves 1 valid byte.
  EXPECT_NE(0, sp83UTF8StringInfo(bad.data(), 3, 1, &chars, &bytes, &t, &c, &i));
  EXPECT_TRUE(c);
  EXPECT_EQ(1u, bytes);
}

TEST(Utf8Complete, CutsTrailingIncompleteSequences) {
  struct {
    const char* in;
    unsigned keep;
  } cases[] = {{"61 62", 2},      {"61 C3", 1},       {"61 E2 82", 1},  {"61 E2 82 AC", 4},
               {"61 80", 2},      {"80 80", 2},      {"C3 A9 80", 3},   {"61 C3 A9", 3},       {"61 F0 9F 98", 1}, {"", 0}};
  for (auto& c : cases) {
    std::string b = hex(c.in);
    unsigned keep = 99;
    // keep starts at 99 so a missing write shows. A lead byte short of continuations at the end is
    // cut (61 C3 keeps 1), while stray continuation bytes (61 80, C3 A9 80) stay.
    int cut = sp83UTF8StringComplete(b.data(), static_cast<unsigned>(b.size()), &keep);
    EXPECT_EQ(c.keep, keep) << c.in;
    EXPECT_EQ(keep != b.size(), cut != 0) << c.in;
  }
}

TEST(Ucs2Cesu8, EveryUnitAlone) {
  // Read high byte first, the units are 0041, D83D, DE00 and 20AC. They become 1, 3, 3 and 3
  // bytes, 10 in all, with each surrogate in its own 3-byte form.
  std::string be = hex("00 41 D8 3D DE 00 20 AC");
  unsigned char out[16];
  const tsp81_UCS2Char* s = reinterpret_cast<const tsp81_UCS2Char*>(be.data());
  const tsp81_UCS2Char* sAt;
  unsigned char* dAt;
  EXPECT_EQ(sp83UTF8Convert_Success, sp83ConvertColumnValueFromUCS2ToCESU8(s, s + 4, &sAt, out, out + 16, &dAt));
  EXPECT_EQ("41 ED A0 BD ED B8 80 E2 82 AC", show(std::string(reinterpret_cast<char*>(out), dAt - out)));
  // Six target bytes take 41 and ED A0 BD (4 bytes). The next 3-byte form does not fit, so the
  // source stops after 2 units.
  EXPECT_EQ(sp83UTF8Convert_TargetExhausted, sp83ConvertColumnValueFromUCS2ToCESU8(s, s + 4, &sAt, out, out + 6, &dAt));
  EXPECT_EQ(s + 2, sAt);
  std::string cesu = hex("41 ED A0 BD ED B8 80");
  tsp81_UCS2Char u[4];
  tsp81_UCS2Char* uAt;
  const unsigned char* cAt;
  const unsigned char* c = reinterpret_cast<const unsigned char*>(cesu.data());
  // The reverse turns each 3-byte form back into one unit and keeps the pair as two units, written
  // high byte first.
  EXPECT_EQ(sp83UTF8Convert_Success, sp83ConvertColumnValueFromCESU8ToUCS2(c, c + 7, &cAt, u, u + 4, &uAt));
  EXPECT_EQ("00 41 D8 3D DE 00", show(std::string(reinterpret_cast<char*>(u), 2 * (uAt - u))));
}

TEST(Ucs2Argv, ConvertsAndReleases) {
  // Both strings are terminated UCS-2 laid out low byte first: a followed by é, and the pair D83D
  // DE00.
  std::string a = hex("61 00 E9 00 00 00"), b = hex("3D D8 00 DE 00 00");
  tsp81_UCS2Char* argv[] = {reinterpret_cast<tsp81_UCS2Char*>(&a[0]), reinterpret_cast<tsp81_UCS2Char*>(&b[0])};
  char** out = nullptr;
  // On success the call returns 1 and an array whose slot after the last string holds nullptr. The
  // test releases each string and the array with std::free.
  ASSERT_EQ(1, sp83UTF8ArrayFromUCS2Array(2, argv, &out));
  EXPECT_EQ("61 C3 A9", show(out[0]));
  EXPECT_EQ("F0 9F 98 80", show(out[1]));
  EXPECT_EQ(nullptr, out[2]);
  for (int i = 0; i < 2; ++i) std::free(out[i]);
  std::free(out);
  std::string lone = hex("3D D8 00 00");
  tsp81_UCS2Char* bad[] = {argv[0], reinterpret_cast<tsp81_UCS2Char*>(&lone[0])};
  // The unpaired D83D makes the whole call return 0 and set out to nullptr, even though the first
  // string converts.
  EXPECT_EQ(0, sp83UTF8ArrayFromUCS2Array(2, bad, &out));
  EXPECT_EQ(nullptr, out);
}

}  // namespace

namespace {

// The block scan agrees with one sequence at a time on valid text with
// continuation bytes replaced at random, at every offset and length.
// Byte by byte: how many continuation bytes the current lead still needs.
const unsigned char* oneByOne(const unsigned char* p, const unsigned char* e) {
  // Returns the lead byte of the first sequence broken by a non-continuation byte before its
  // length is reached. A stray continuation byte, or a sequence cut off by e, returns e.
  const unsigned char* lead = p;
  unsigned need = 0;
  for (; p < e; ++p) {
    bool cont = (*p & 0xC0u) == 0x80u;
    if (need > 0) {
      if (!cont) return lead;
      --need;
    } else if (cont) {
      return e;  // no lead owns it
    } else {
      lead = p;
      // sp83_UTF8ElementSize gives the sequence length from the lead byte, and that many bytes
      // minus one must follow as continuations.
      need = sp83_UTF8ElementSize[*p] - 1u;
    }
  }
  return e;
}

TEST(Utf8Scan, BlockScanFindsTheFirstBadSequence) {
  const char* const pieces[] = {"a", "bc", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF8\x88\x80\x80\x80",
                                "\xFC\x84\x80\x80\x80\x80", "0123456789abcdef"};
  unsigned seed = 1;
  // A fixed linear congruential generator gives every run the same inputs.
  auto rnd = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 400; ++round) {
    std::string s;
    while (s.size() < 80) s += pieces[rnd() % 8];
    // In three rounds out of four, at most one continuation byte is overwritten, with 'x' (not a
    // continuation) or C3 (a new lead).
    if (round % 4 != 0) {
      for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && rnd() % 40 == 0) {
          s[i] = static_cast<char>(rnd() % 2 ? 'x' : '\xC3');
          break;
        }
    }
    const unsigned char* b = reinterpret_cast<const unsigned char*>(s.data());
    // The start is 0..7 bytes in, then moved forward past continuation bytes.
    std::size_t from = rnd() % 8;
    // Start on a sequence start so that no continuation byte lacks its lead.
    while (from < s.size() && (b[from] & 0xC0) == 0x80) ++from;
    // The end steps 1..7 bytes at a time from the start, beginning with the empty range. Both
    // scans' results are compared as offsets from b.
    for (std::size_t end = from; end <= s.size(); end += 1 + rnd() % 7)
      ASSERT_EQ(oneByOne(b + from, b + end) - b, utf8::firstBadContinuation(b + from, b + end) - b)
          << show(s) << " from " << from << " to " << end;
  }
}

}  // namespace
