/*
 * Tests the legacy formatting engine sp77sprintf with its buffer and Unicode variants, and the
 * encoding descriptors with their per-character primitives. fmt runs a format into a pre-filled
 * 512-byte buffer and keeps exactly the returned count of bytes, and glibc runs the same format
 * through snprintf, so a conversion both support can be compared byte for byte. The tests pin down
 * buffer ends and return values, the conversions that match glibc, the ones specified to differ,
 * text arguments and output in other encodings, and the descriptor tables.
 */
#include "Interfaces/VELDRA/impl/support/legacy_vsp77.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "Interfaces/VELDRA/impl/support/test_bytes.h"

using namespace support::legacy;
using support_test::show;

namespace {

template <class... A>
std::string fmt(const char* format, A... args) {
  // The buffer is filled with 0x7F first, so stale bytes cannot pass as output; only the first r
  // bytes are kept.
  char buf[512];
  std::memset(buf, 0x7F, sizeof buf);
  int r = sp77sprintf(buf, sizeof buf, format, args...);
  EXPECT_GE(r, 0) << format;
  // A negative result has already failed the expectation, and "<error>" then fails the caller's
  // comparison too, instead of building a string from a negative length.
  return r < 0 ? std::string("<error>") : std::string(buf, static_cast<std::size_t>(r));
}

template <class... A>
std::string glibc(const char* format, A... args) {
  char buf[512];
  // The reference text: every format used with it here fits the 512 bytes, so n is the length
  // actually written.
  int n = std::snprintf(buf, sizeof buf, format, args...);
  return std::string(buf, static_cast<std::size_t>(n));
}

TEST(Sprintf, BufferEndsAndResults) {
  char b[16];
  std::memset(b, 'Z', sizeof b);
  // The returned count leaves out the terminator: with size 11 all ten characters and the zero
  // fit, while with size 10 the last '|' gives way to the zero and the result is 9.
  EXPECT_EQ(10, sp77sprintf(b, 11, "%5d|%-3s|", 42, "ab"));
  EXPECT_EQ(std::string("   42|ab |\0", 11), std::string(b, 11));
  EXPECT_EQ(9, sp77sprintf(b, 10, "%5d|%-3s|", 42, "ab"));
  EXPECT_EQ(std::string("   42|ab \0", 10), std::string(b, 10));
  EXPECT_EQ(3, sp77sprintf(b, 4, "abcdef"));
  EXPECT_STREQ("abc", b);
  // A size of 0 writes nothing and returns 0.
  EXPECT_EQ(0, sp77sprintf(b, 0, "abc"));
  // An unknown conversion or a lone trailing '%' is an error; sp77sprintfBuffer returns 0 for "%k"
  // on its own but -1 once "%d" has written something before it.
  EXPECT_EQ(-1, sp77sprintf(b, sizeof b, "a%kb"));
  EXPECT_EQ(0, sp77sprintfBuffer(b, sizeof b, "%k"));
  EXPECT_EQ(-1, sp77sprintfBuffer(b, sizeof b, "%d%k", 1));
  EXPECT_EQ(3, sp77sprintfBuffer(b, sizeof b, "x%dy", 5));
  EXPECT_EQ(-1, sp77sprintf(b, sizeof b, "abc%"));
  std::int32_t n = -1;
  long long q = -1;
  // %n stores the count so far as a 32-bit int and %qn as a long long, 2 after "ab" and 5 at the
  // end; the h modifier on %n is refused.
  EXPECT_EQ(5, sp77sprintf(b, sizeof b, "ab%ncde%qn", &n, &q));
  EXPECT_EQ(2, n);
  EXPECT_EQ(5, q);
  EXPECT_EQ(-1, sp77sprintf(b, sizeof b, "ab%hn", &n));
  // The Unicode variant with a null encoding fails with -1.
  EXPECT_EQ(-1, sp77sprintfUnicode(nullptr, b, 16, "x"));
  // A sign or prefix ahead of zero padding that does not fit ends that
  // conversion quietly.
  EXPECT_EQ(1, sp77sprintf(b, 3, "a%#08x", 255u));
  EXPECT_STREQ("a", b);
  EXPECT_EQ(-1, sp77sprintf(b, 3, "a%08x", 255u));  // an item that does not fit is an error
  // "a" and five more characters in 4 bytes: a string item that does not fit fails like the
  // zero-padded number above.
  EXPECT_EQ(-1, sp77sprintf(b, 4, "a%s", "bcdef"));
}

// Conversions where the engine and glibc agree.
TEST(Sprintf, AgreesWithGlibc) {
  // Widths, flags, precision and %i with ints; each format here gives the same text in the engine
  // and in glibc.
  EXPECT_EQ(glibc("%d|%5d|%-5d|%05d|%+d|% d|%.3d|%i", 42, -42, 7, -42, 5, 5, 7, -8),
            fmt("%d|%5d|%-5d|%05d|%+d|% d|%.3d|%i", 42, -42, 7, -42, 5, 5, 7, -8));
  EXPECT_EQ(glibc("%u|%o|%#o|%x|%X|%#x|%08x", 4000000000u, 8u, 8u, 255u, 255u, 255u, 0xABCu),
            fmt("%u|%o|%#o|%x|%X|%#x|%08x", 4000000000u, 8u, 8u, 255u, 255u, 255u, 0xABCu));
  EXPECT_EQ(glibc("%ld|%lu|%lx", -123456789L, 123456789UL, 0xDEADBEEFUL), fmt("%ld|%lu|%lx", -123456789L, 123456789UL, 0xDEADBEEFUL));
  // Each argument is read as the type its conversion names: a long where
  // "l" is given, a pointer for %p (64 bits on x86-64), so the arguments
  // after them stay in step.
  EXPECT_EQ(glibc("%ld|%d|%lx|%d|%lu", LONG_MIN, 7, ULONG_MAX, 8, ULONG_MAX),
            fmt("%ld|%d|%lx|%d|%lu", LONG_MIN, 7, ULONG_MAX, 8, ULONG_MAX));
  // The engine's %p is compared with %lx of the same address.
  EXPECT_EQ(glibc("%lx|%d", reinterpret_cast<unsigned long>(&sp77sprintf), 9),
            fmt("%p|%d", reinterpret_cast<void*>(&sp77sprintf), 9));
  // q is the engine's 64-bit modifier, checked against glibc's ll.
  EXPECT_EQ(glibc("%lld|%llx", -1234567890123LL, 0x123456789ABCULL), fmt("%qd|%qx", -1234567890123LL, 0x123456789ABCULL));
  EXPECT_EQ(glibc("%s|%8s|%-8s|%.2s|%c|%3c", "abc", "abc", "abc", "abc", 'x', 'y'),
            fmt("%s|%8s|%-8s|%.2s|%c|%3c", "abc", "abc", "abc", "abc", 'x', 'y'));
  EXPECT_EQ(glibc("%*d|%-*d|%.*s", 6, 1, 4, 2, 1, "xyz"), fmt("%*d|%-*d|%.*s", 6, 1, 4, 2, 1, "xyz"));
  EXPECT_EQ(glibc("%%|%.0d|", 0), fmt("%%|%.0d|", 0));
  // Ten values in eleven formats each; %g is left out because its output differs, see
  // SpecifiedDifferences.
  const double values[] = {12345.678, 0.0001, 1e20, 3.14159, -2.25, 0.75, 1.0, 999999.3, 123.456, 1e-10};
  for (double v : values) {
    for (const char* f : {"%e", "%E", "%.2e", "%f", "%.0f", "%.3f", "%#.0f", "%12.4f", "%-12.2e|", "%+f", "%010.2f"})
      EXPECT_EQ(glibc(f, v), fmt(f, v)) << f << " " << v;
  }
  // L reads a long double in both.
  EXPECT_EQ(glibc("%Lf|%.3Le", 2.5L, 12345.678L), fmt("%Lf|%.3Le", 2.5L, 12345.678L));
}

// Where the engine is specified to differ from printf.
TEST(Sprintf, SpecifiedDifferences) {
  // %#X gives a lowercase "0x" with uppercase digits, and %#x of zero still carries the prefix.
  EXPECT_EQ("0xFF", fmt("%#X", 255u));
  EXPECT_EQ("010", fmt("%#o", 8u));
  EXPECT_EQ("0x0", fmt("%#x", 0u));
  EXPECT_EQ("", fmt("%.0d", 0));
  EXPECT_EQ("+5", fmt("%+d", 5));
  EXPECT_EQ("-0042", fmt("%05d", -42));
  EXPECT_EQ("1.234568e+04", fmt("%e", 12345.678));
  // %g keeps its trailing zeros, e.g. 100.0 gives "100.000".
  EXPECT_EQ("0.000100000", fmt("%g", 0.0001));
  EXPECT_EQ("1.00000E+20", fmt("%G", 1e20));
  EXPECT_EQ("100.000", fmt("%g", 100.0));
  EXPECT_EQ("1|3|-3", fmt("%.0f|%.0f|%.0f", 0.5, 2.5, -2.5));  // half up, not to even
  EXPECT_EQ("+Inf", fmt("%f", std::numeric_limits<double>::infinity()));
  EXPECT_EQ("+Inf", fmt("%f", -std::numeric_limits<double>::infinity()));
  EXPECT_EQ("NaNQ", fmt("%e", std::nan("")));
  // A denormal prints as "Den" with a sign, padded on the left to width 6.
  EXPECT_EQ("  +Den", fmt("%6g", std::numeric_limits<double>::denorm_min()));
  EXPECT_EQ("(null)", fmt("%s", static_cast<const char*>(nullptr)));
  EXPECT_EQ("", fmt("%f", 1e300));  // longer than 249 characters: no output
  int x = 0;
  char want[32];
  // The expected text is built at run time from the stack address as %lx.
  std::snprintf(want, sizeof want, "%lx", reinterpret_cast<unsigned long>(&x));
  EXPECT_EQ(want, fmt("%p", static_cast<void*>(&x)));
  // %r prints the bytes of a string as lowercase hex and %R as uppercase; width and precision
  // count bytes, each two hex digits wide: "%4.2R" dumps 2 bytes (4 digits) and pads the missing 2
  // bytes of width with 4 spaces, and "%-3.1r" dumps 1 byte and pads 2 bytes' worth on the right.
  EXPECT_EQ("6162ff", fmt("%r", "ab\xFF"));
  EXPECT_EQ("    6162", fmt("%4.2R", "abc"));
  EXPECT_EQ("61    ", fmt("%-3.1r", "abc"));
}

TEST(Sprintf, TextArgumentsInOtherEncodings) {
  // Two native UCS-2 characters and a zero unit that ends the %S text.
  const char ucs2[] = "a\0\xE9\0\0";  // native UCS-2: a, e-acute
  EXPECT_EQ("61 E9", show(fmt("%S", ucs2)));
  const char euro[] = "\xAC\x20\0";
  char b[16];
  // A UCS-2 character that has no single-byte form makes %S fail, where %U below writes '?'
  // instead.
  EXPECT_EQ(-1, sp77sprintf(b, sizeof b, "%S", euro));
  EXPECT_EQ("E9 3F", show(fmt("%U", "\xC3\xA9\xE2\x82\xAC")));  // into ASCII: '?' above U+00FF
  // %= reads an int before the text pointer; with 4, these three bytes come out as one '?' in
  // ASCII output but pass unchanged into UTF-8 output, while the plain %s byte E9 becomes two
  // bytes there.
  EXPECT_EQ("3F", show(fmt("%=s", 4, "\xE2\x82\xAC")));
  char u8[16];
  int n = sp77sprintfUnicode(sp77encodingUTF8, u8, sizeof u8, "%=s|%s", 4, "\xE2\x82\xAC", "\xE9");
  EXPECT_EQ("E2 82 AC 7C C3 A9", show(std::string(u8, static_cast<std::size_t>(n))));
  EXPECT_EQ("20 20 61 E9", show(fmt("%'8S", ucs2)));  // widths of UCS-2 texts in bytes
  // A precision of 2 bytes keeps one UCS-2 character, written as one byte.
  EXPECT_EQ("61", show(fmt("%'.2S", ucs2)));
}

TEST(Sprintf, OutputInUnicodeEncodings) {
  unsigned char b[16];
  std::memset(b, 0xEE, sizeof b);
  // Unicode output counts bytes without the terminator: two characters are 4 bytes, followed by a
  // two-byte zero, and byte 7 stays 0xEE.
  EXPECT_EQ(4, sp77sprintfUnicode(sp77encodingUCS2, b, 8, "ab"));
  EXPECT_EQ("00 61 00 62 00 00 EE", show(std::string(reinterpret_cast<char*>(b), 7)));
  // "%2d" gives a space and a digit, 8 bytes in UCS-4, and a four-byte zero follows.
  EXPECT_EQ(8, sp77sprintfUnicode(sp77encodingUCS4Swapped, b, 16, "%2d", 7));
  EXPECT_EQ("20 00 00 00 37 00 00 00 00 00 00 00", show(std::string(reinterpret_cast<char*>(b), 12)));
  std::memset(b, 0xEE, sizeof b);
  // The buffer variant writes no terminator and stops at capacity: 4 bytes hold two characters,
  // the third is dropped and the fifth byte is untouched.
  EXPECT_EQ(4, sp77sprintfUnicodeBuffer(sp77encodingUCS2Swapped, b, 4, "abc"));
  EXPECT_EQ("61 00 62 00 EE", show(std::string(reinterpret_cast<char*>(b), 5)));
  // Each E9 byte of the %s text becomes two UTF-8 bytes: 4 bytes written and a one-byte zero.
  EXPECT_EQ(4, sp77sprintfUnicode(sp77encodingUTF8, b, 8, "%s", "\xE9\xE9"));
  EXPECT_EQ("C3 A9 C3 A9 00", show(std::string(reinterpret_cast<char*>(b), 5)));
}

TEST(Descriptors, TablesAndPrimitives) {
  EXPECT_TRUE(sp77isValidEncoding(sp77encodingCESU8));
  // A copy whose encodingClass points to another string is not valid, so validity rests on that
  // field and not only on the content; null is invalid too.
  tsp77encoding copy = encodingAscii;
  const char* const other = "sp77_Encoding";
  copy.encodingClass = &other;
  EXPECT_FALSE(sp77isValidEncoding(&copy));
  EXPECT_FALSE(sp77isValidEncoding(nullptr));
  // On this platform the native Unicode encodings are the Swapped descriptors.
  EXPECT_EQ(sp77encodingUCS2Swapped, sp77nativeUnicodeEncoding());
  EXPECT_EQ(sp77encodingUCS4Swapped, sp77encodingUCS4Native);
  EXPECT_EQ(nullptr, get_legacy_encoding(support::UC::CHAR_ENCODING_UTF16_LE));
  EXPECT_EQ(&encodingCESU8, get_legacy_encoding(support::UC::CHAR_ENCODING_CESU8));
  char buf[4];
  // sp77charMove copies a table character only when it fits and returns its length: the UTF-8
  // indicator is 3 bytes, so it fits 4 bytes but not 2, and the ASCII indicator is empty and moves
  // 0 bytes.
  EXPECT_EQ(3, sp77charMove(buf, 4, &charTableUTF8.indicator));
  EXPECT_EQ(0, sp77charMove(buf, 2, &charTableUTF8.indicator));
  EXPECT_EQ(0, sp77charMove(buf, 4, &charTableAscii.indicator));
  // A comparison needs both the bytes and the length of the table character.
  EXPECT_TRUE(sp77charIsEqual(&charTableUCS2Swapped.nl, "\x0A\0", 2));
  EXPECT_FALSE(sp77charIsEqual(&charTableUCS2Swapped.nl, "\x0A", 1));
  EXPECT_TRUE(sp77charIsEqual(&charTableAscii.indicator, "", 0));

  std::string u4 = support_test::hex("00 00 00 41 00 00 00 20 00 00 00 20");
  // countPadChars counts trailing pad characters in the descriptor's byte order: read as
  // big-endian UCS-4 the text ends in two spaces, read swapped the same 12 bytes end in none.
  EXPECT_EQ(2u, encodingUCS4.countPadChars(u4.data(), 12, ' '));
  EXPECT_EQ(0u, encodingUCS4Swapped.countPadChars(u4.data(), 12, ' '));
  EXPECT_EQ(2u, encodingAscii.countPadChars("ab  ", 4, ' '));
  // Each class test reads one character in the descriptor's byte order, so the same bytes can be a
  // control character in one UCS-2 order and not in the other.
  EXPECT_TRUE(encodingUCS2.isSpace("\0\x0B"));
  EXPECT_FALSE(encodingUCS2.isControl("\x01\x7F"));
  EXPECT_TRUE(encodingUCS2Swapped.isControl("\x7F\0"));
  EXPECT_TRUE(encodingUTF8.isBlank("\t"));
  EXPECT_FALSE(encodingUCS4.isAscii7("\0\0\0\x80"));

  unsigned char out[8];
  void* t = out;
  unsigned remaining = 5;
  // asciiCopy moves ASCII into the target and lowers remaining by the bytes written: from 5 bytes
  // of UCS-2 room 1 is left and 0 is returned, and a further character, needing 2 bytes, returns
  // 1.
  EXPECT_EQ(0, encodingUCS2.asciiCopy(&t, &remaining, "abc", 3));
  EXPECT_EQ(1u, remaining);
  EXPECT_EQ(1, encodingUCS2.asciiCopy(&t, &remaining, "c", 1));
  t = out;
  remaining = 3;
  EXPECT_EQ(1, encodingUTF8.asciiCopy(&t, &remaining, "a\xE9\xE9", 3));  // does not fit whole
  EXPECT_EQ(3u, remaining);
  unsigned keep;
  // Six bytes are not whole UCS-4 characters: the result is 1 and keep is 4, the longest
  // whole-character length.
  EXPECT_EQ(1, encodingUCS4.stringComplete("abcdef", 6, &keep));
  EXPECT_EQ(4u, keep);
  unsigned chars, bytes;
  int term, cor, inc;
  // A length of 0 counts no characters and finds no terminator, whatever the text holds.
  EXPECT_EQ(0, sp77_AsciiStringInfo("abc", 0, 1, &chars, &bytes, &term, &cor, &inc));
  EXPECT_EQ(0u, chars);
  EXPECT_FALSE(term);
}

}  // namespace
