/*
 * Checks the 16-bit printf engine against glibc. Each ASCII format is widened unit by unit, run
 * through vsnprintfU16 into a shared buffer, narrowed to UTF-8, and compared by the SAME macro
 * with what vsnprintf produces. Where the engine departs from C on purpose, the expected text is
 * written out instead. Other tests cover %n counts, malformed formats and their traced
 * diagnostics, errno on bad arguments, and truncation by the bounded and _s variants, both 16-bit
 * and byte. They also cover stream output, where results count units rather than bytes.
 */
#include "i18n/qoru16/u16_prnt.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "flat/nlsui1.h"
#include "flat/nlsui5.h"
#include "i18n/qoru16/u16_trace_capture.h"

namespace {

using U16 = std::basic_string<QOR_UTF16>;
using u16_test::TraceCapture;

// Each byte becomes one unit through unsigned char, so bytes from 0x80 up map to U+0080..U+00FF
// instead of sign-extending. For example, "\xC3" becomes the unit 0x00C3, which narrow later
// prints as two UTF-8 bytes.
U16 w(const char* s) {
  U16 r;
  for (; *s; ++s) r.push_back(static_cast<unsigned char>(*s));
  return r;
}

// The first call, with no buffer and size 0, gives the byte count, and one more byte holds the
// terminator. The second call's result then trims the string to the text actually produced.
std::string narrow(const QOR_UTF16* s) {
  std::string out(U2sToUtf8s(nullptr, s, 0) + 1, '\0');
  out.resize(U2sToUtf8s(&out[0], s, out.size()));
  return out;
}

// The engine's text for an ASCII format, or "<r>" for a negative result.
std::string f16(const char* format, ...) {
  const U16 wf = w(format);
  // Every call shares this one static buffer, so the text is copied into a std::string before the
  // next call overwrites it.
  static QOR_UTF16 buf[8192];
  va_list ap;
  va_start(ap, format);
  const int r = vsnprintfU16(buf, sizeof buf / sizeof buf[0], wf.c_str(), ap);
  va_end(ap);
  // A negative result is shown with its value, so a failing SAME prints the exact code the engine
  // returned.
  if (r < 0) return "<" + std::to_string(r) + ">";
  const std::string text = narrow(buf);
  // When the returned count differs from the length up to the first 0 unit, the count is appended
  // so the mismatch shows. For example, "a%cb" with 0 returns 3 but stops after "a", giving "a
  // (result 3)".
  return static_cast<size_t>(r) == U16(buf).size() ? text : text + " (result " + std::to_string(r) + ")";
}

// This is the reference side: glibc's vsnprintf into its own static byte buffer, with every
// negative result folded into "<-1>".
std::string fc(const char* format, ...) {
  static char buf[8192];
  va_list ap;
  va_start(ap, format);
  const int r = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return r < 0 ? "<-1>" : std::string(buf);
}

// Where glibc's printf and the engine agree.
#define SAME(...) EXPECT_EQ(f16(__VA_ARGS__), fc(__VA_ARGS__)) << #__VA_ARGS__

TEST(U16Printf, IntegersAgreeWithGlibc) {
  SAME("%d|%i|%u|%x|%X|%o", 42, -42, 42u, 0xBEEFu, 0xBEEFu, 8u);
  SAME("%d %d", INT_MIN, INT_MAX);
  SAME("%u %x", UINT_MAX, UINT_MAX);
  SAME("%5.3d|%-5d|%05d|%+d|% d|%+d", 7, 7, -7, 7, 7, -7);
  // C prints %#x of 0 without the 0x prefix and %#o of 0 as a single 0, so both edge cases are
  // pinned.
  SAME("%#x|%#X|%#x|%#o|%#o", 255u, 255u, 0u, 8u, 0u);
  // Precision 0 with value 0 gives no digits for %d and %x, while %#.0o still prints one 0.
  SAME("%.0d|%.0x|%#.0o|%.3x|%08.3x", 0, 0u, 0u, 10u, 10u);
  SAME("%*d|%-*d|%.*d", 6, 12, 6, 12, 4, 12);
  SAME("%#10x|%#-10x|%#010x", 0xABu, 0xABu, 0xABu);
  SAME("%010d|%-010d|%+05d|% 05d", -123, -123, 5, 5);
  SAME("%%|%c%c", 'a', 'Z');
  // Letters right after a conversion are literal, so "%ud" prints the number followed by d.
  SAME("a%dbc%ud", 1, 2u);
}

// Each argument is read as the type its modifier names, on both builds.
TEST(U16Printf, LengthModifiersReadTheirOwnTypes) {
  SAME("%lld %lld %llu %llx", -1LL, LLONG_MIN, ULLONG_MAX, 0x123456789ABCDEFULL);
  // A %d after each run of wide arguments checks that the argument list advanced by the right
  // size. Had %ld read only an int, the 99 would come out wrong.
  SAME("%ld %lu %lx %d", LONG_MIN, ULONG_MAX, static_cast<unsigned long>(LONG_MAX), 99);
  SAME("%jd %ju %d", INTMAX_MIN, UINTMAX_MAX, 7);
  SAME("%zu %zd %zx %d", SIZE_MAX, static_cast<ssize_t>(-3), SIZE_MAX, 8);
  SAME("%td %tu %d", static_cast<ptrdiff_t>(PTRDIFF_MIN), static_cast<ptrdiff_t>(-1), 9);
  // The h and hh modifiers truncate after promotion. 65537 becomes 1, and 385 (0x181) becomes -127
  // as signed char and 129 as unsigned char; 0x12345 prints as 2345 and 0x1FF as ff.
  SAME("%hd %hu %hhd %hhu %hx %hhx", 65537, 65537u, 385, 385u, 0x12345u, 0x1FFu);
  SAME("%hd %hhd", -32768, -128);
  SAME("%Lf %d", 2.5L, 3);
}

TEST(U16Printf, FloatsAgreeWithGlibc) {
  SAME("%f|%e|%E|%g|%G|%.3a|%.0A", 3.14159, 314.159, 0.000314, 1e-5, 1e20, 1.0, -0.5);
  SAME("%.3f|%10.2e|%-12.4g|%+.1f|% .2f", 2.71828, -12345.678, 0.00012345, 9.95, 1.005);
  SAME("%#.0f|%#g|%#.3e|%.0e", 3.0, 1.5, 2.0, 15.0);
  SAME("%f|%e|%g", -1e-7, 1e300, 123456789.0);
  SAME("%f|%F|%f|%e", HUGE_VAL, HUGE_VAL, -HUGE_VAL, NAN);
  SAME("%.20f|%.40e", 0.1, 1.0 / 3);
  SAME("%f", 1e308);
  SAME("%.300f", 1e-300);
  // This asks for more digits than a double carries, so the digits of its exact binary value must
  // match glibc far past the 17th.
  SAME("%.330e", 2.0 / 3);
  SAME("%Le|%.30Lf|%Lg", 1.0L / 3, 2.0L / 3, 1e4000L);
  SAME("%010f|%-10.3f|%+010e", 3.14159, -3.14159, 2.5);
  SAME("%05f", -1.5);
}

// Fixed notation of ordinary doubles takes a short path of its own: its
// digits and its rounding of exact ties must be printf's.
TEST(U16Printf, FixedNotationMatchesGlibcDigitForDigit) {
  // 0.5, 1.5, 2.5 and 0.125 are exact binary ties, which glibc rounds to even under the default
  // rounding mode, so 2.5 at precision 0 gives 2. 2.675 is stored slightly below its decimal value
  // and so rounds down to 2.67.
  const double ties[] = {0.5, 1.5, 2.5, 0.125, 0.375, 2.675, 1e-9, 999999999.99999988, 0.0000000015, 5e-10};
  for (double v : ties)
    for (int p = 0; p <= 9; ++p) EXPECT_EQ(f16("%.*f", p, v), fc("%.*f", p, v)) << v << " " << p;
  // The fixed seed keeps the 20000 random cases the same on every run.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    const int p = static_cast<int>(rng() % 11);
    // rng() % 22 - 11 gives exponents -11 to 10, so magnitudes run from 1e-11 to 1e10.
    const double magnitude = std::pow(10.0, static_cast<int>(rng() % 22) - 11);
    const double v = magnitude * (static_cast<double>(rng() % 1000000007) / 1000000007.0);
    // The same call also prints -v with %F at the default precision 6, covering the sign and
    // uppercase path.
    const std::string got = f16("%.*f|%F", p, v, -v), expected = fc("%.*f|%F", p, v, -v);
    // ASSERT ends the loop at the first mismatch instead of reporting thousands.
    ASSERT_EQ(got, expected) << v << " " << p;
  }
}

// Long double values whose fixed form is longer than the sizes of the usual
// print buffers come out whole.
TEST(U16Printf, HugeLongDoublesInFixedNotation) {
  // 1e700L has 701 digits before the point.
  SAME("%.2Lf", 1e700L);
  SAME("%Lf", -1.5e4000L);
  SAME("%.700Lf", 1e700L);
}

struct Spec {
  std::string got, expected, why;
};

// Where the engine differs from C's printf on purpose.
TEST(U16Printf, SpecifiedDifferences) {
  const Spec cases[] = {
      {f16("%05.3d", 7), "  007", "precision below width: spaces (C agrees for integers)"},
      {f16("%.5o|%#.5o|%+o|% o", 8u, 8u, 8u, 8u), "10|00010|+10| 10", "octal precision only with #; signs on %o"},
      {f16("%08.3f", 3.14159), "   3.142", "float: precision below width fills with spaces"},
      {f16("%*d|", -5, 7), "7|", "negative * width: no fill, no left adjustment"},
      {f16("%p", reinterpret_cast<void*>(0xBEEF)), "beef", "%p: no 0x"},
      {f16("%#p", reinterpret_cast<void*>(0xBEEF)), "beef", "%p: no 0x with # either"},
      {f16("%p", static_cast<void*>(nullptr)), "(nil)", "null pointer"},
      {f16("%5p|", static_cast<void*>(nullptr)), "(nil)|", "width on a pointer"},
      {f16("%05s|", w("ab").c_str()), "000ab|", "0 flag fills strings with zeros"},
      {f16("%5%|%-3%|"), "    %|%  |", "width applies to %%"},
      {f16("%a|%A", 1.0, -0.5), "0x1.000000p+0|-0X1.000000P-1", "%a: precision 6 by default"},
      {f16("%f|%+g", -0.0, -0.0), "0.000000|+0", "negative zero prints without sign"},
      {f16("%+010.2e", 2.5), " +2.50e+00", "precision below width: spaces"},
  };
  for (const Spec& k : cases) EXPECT_EQ(k.got, k.expected) << k.why;
  // A full-width pointer: every hex digit of the real width.
  void* high = reinterpret_cast<void*>(~static_cast<uintptr_t>(0) - 0xF);
  // The pointer is all ones except its last hex digit, so with 8-byte pointers the expected text
  // is 15 f's and a 0. A narrower print or a dropped digit would fail.
  EXPECT_EQ(f16("%p", high), std::string(2 * sizeof(void*) - 1, 'f') + "0");
}

TEST(U16Printf, StringsAndCharacters) {
  const U16 text{'a', 0xE9, 0x20AC, 'z'};
  // %s takes 16-bit units, and narrow turns 0xE9 into two bytes and 0x20AC into three.
  EXPECT_EQ(f16("[%s]", text.c_str()), "[a\xC3\xA9\xE2\x82\xACz]");
  EXPECT_EQ(f16("[%.2s]", text.c_str()), "[a\xC3\xA9]");
  // Width counts units too: four units in width 6 get two spaces, although the narrowed text is
  // seven bytes.
  EXPECT_EQ(f16("[%6s][%-6.1s]", text.c_str(), text.c_str()), "[  a\xC3\xA9\xE2\x82\xACz][a     ]");
  EXPECT_EQ(f16("[%5s]", U16().c_str()), "[     ]");
  EXPECT_EQ(f16("[%s]", static_cast<const QOR_UTF16*>(nullptr)), "[(null)]");
  // %c keeps only the low 16 bits of its int, so 0x10041 prints as 0x0041, 'A'.
  EXPECT_EQ(f16("[%c][%3c][%-3c]", 0x20AC, 'x', 0x1'0041), "[\xE2\x82\xAC][  x][A  ]");
  QOR_UTF16 buf[8];
  // %c with 0 stores a 0 unit and writing goes on after it. As a result 'b' lands at index 2 and
  // the result counts all three units.
  EXPECT_EQ(snprintfU16(buf, 8, w("a%cb").c_str(), 0), 3);  // a 0 unit is written and counted
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(buf[2], 'b');
}

TEST(U16Printf, CountStoresUnitsSoFar) {
  int n = -1;
  signed char hh = -1;
  long long ll = -1;
  size_t z = 0;
  // Each %n stores the units written so far: 2 after "ab", 4 after "cd", and 5 after the widened
  // "\xC3", which is one unit though narrow shows two bytes.
  EXPECT_EQ(f16("ab%ncd%hhn\xC3%lln%zn", &n, &hh, &ll, &z), "abcd\xC3\x83");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(hh, 4);
  EXPECT_EQ(ll, 5);
  EXPECT_EQ(z, 5u);
}

TEST(U16Printf, InvalidFormatsGiveMinusOne) {
  TraceCapture t(NLSUI_TRACE_MEDIUM);
  // Each format is malformed in its own way. The spare arguments 1 and 2 mean none fails merely
  // for want of an argument.
  for (const char* bad : {"%++d", "%-+ #0d", "%1$d", "%b", "abc%", "%hq", "%.*"}) {
    QOR_UTF16 buf[16];
    EXPECT_EQ(snprintfU16(buf, 16, w(bad).c_str(), 1, 2), -1) << bad;
  }
  EXPECT_EQ(t.lines().size(), 7u);  // one diagnostic each
  // Message 3 belongs to "%b"; text() drops its header line.
  EXPECT_THAT(t.text(3), testing::StartsWith("Error in format string at or near 'b':\n%b"));
  QOR_UTF16 buf[16];
  // The failure comes at %y after "ok 5 " was written, and that prefix stays in the buffer,
  // terminated.
  EXPECT_EQ(snprintfU16(buf, 16, w("ok %d %y").c_str(), 5), -1);
  EXPECT_EQ(narrow(buf), "ok 5 ");  // what came before stays, terminated
  t.clear();
  // Lowering the level suppresses the diagnostic. TraceCapture's destructor restores the earlier
  // level.
  u16_trace_level = NLSUI_TRACE_LOW;
  EXPECT_EQ(snprintfU16(buf, 16, w("%y").c_str()), -1);
  EXPECT_TRUE(t.lines().empty());
}

TEST(U16Printf, ArgumentChecks) {
  QOR_UTF16 buf[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
  size_t cap = 0;
  // With a capacity of 0 nothing is formatted, and the buffer keeps its marker.
  EXPECT_EQ(vvfprintf_sU16(nullptr, buf, &cap, w("x").c_str(), 0, nullptr), 0);
  EXPECT_EQ(buf[0], 0xAAAA);
  errno = 0;
  // A null buffer with room claimed fails with EBADF. A null buffer with size 0 returns 0, not the
  // length the text would need.
  EXPECT_EQ(snprintfU16(nullptr, 3, w("x").c_str()), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(snprintfU16(nullptr, 0, w("x").c_str()), 0);
  errno = 0;
  EXPECT_EQ(snprintfU16(buf, 3, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(fprintfU16(stdout, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(U16Printf, BoundedResults) {
  std::vector<QOR_UTF16> buf(8, 0xAAAA);
  // A cut returns the capacity 5, not the 8 units needed. Four units plus the terminator fill the
  // space, and buf[5] keeps its marker.
  EXPECT_EQ(snprintfU16(buf.data(), 5, w("abcdefgh").c_str()), 5);
  EXPECT_EQ(U16(buf.data()), w("abcd"));
  EXPECT_EQ(buf[5], 0xAAAA);
  EXPECT_EQ(snprintfU16(buf.data(), 5, w("%d%d").c_str(), 123, 456789), 5);
  EXPECT_EQ(U16(buf.data()), w("1234"));
  // The field "    1" is cut like literal text, leaving "ab" and two spaces.
  EXPECT_EQ(snprintfU16(buf.data(), 5, w("ab%5d").c_str(), 1), 5);  // fill cut too
  EXPECT_EQ(U16(buf.data()), w("ab  "));
  // A cut inside %c gives -1, unlike a cut in literal text. "a" and its terminator remain.
  EXPECT_EQ(snprintfU16(buf.data(), 2, w("ab%c").c_str(), 'c'), -1);  // no slot for a character
  EXPECT_EQ(U16(buf.data()), w("a"));
  EXPECT_EQ(sprintfU16(buf.data(), w("%s-%d").c_str(), w("xy").c_str(), 5), 4);
  EXPECT_EQ(U16(buf.data()), w("xy-5"));

  buf.assign(8, 0xAAAA);
  // sprintf_sU16 reports a cut as -1 but still leaves the cut, terminated text.
  EXPECT_EQ(sprintf_sU16(buf.data(), 5, w("abcdefgh").c_str()), -1);
  EXPECT_EQ(U16(buf.data()), w("abcd"));
  EXPECT_EQ(sprintf_sU16(buf.data(), 5, w("abcd").c_str()), 4);
  EXPECT_EQ(sprintf_sU16(buf.data(), 0, w("a").c_str()), -1);
  EXPECT_EQ(snprintf_sU16(buf.data(), 5, w("abcdefgh").c_str()), 5);
  EXPECT_EQ(U16(buf.data()), w("abcd"));
  buf.assign(8, 0xAAAA);
  // Capacity 0 returns 0 and writes nothing, not even a terminator.
  EXPECT_EQ(snprintf_sU16(buf.data(), 0, w("abc").c_str()), 0);
  EXPECT_EQ(buf[0], 0xAAAA);
  EXPECT_EQ(snprintf_sU16(buf.data(), 4, w("%q").c_str()), -1);
  EXPECT_EQ(buf[0], 0);
}

TEST(BoundedBytePrintf, CutAndTerminate) {
  char b[8];
  memset(b, 'x', sizeof b);
  // The byte variants keep the same rules. snprintf_sRFB returns the capacity when it cuts and the
  // length when the text fits, while sprintf_sRFB returns -1 on a cut.
  EXPECT_EQ(snprintf_sRFB(b, 5, "abcdefgh"), 5);
  EXPECT_STREQ(b, "abcd");
  EXPECT_EQ(snprintf_sRFB(b, 5, "%d", 42), 2);
  EXPECT_STREQ(b, "42");
  memset(b, 'x', sizeof b);
  EXPECT_EQ(snprintf_sRFB(b, 0, "abc"), 0);
  EXPECT_EQ(b[0], 'x');
  EXPECT_EQ(sprintf_sRFB(b, 5, "abcdefgh"), -1);
  EXPECT_STREQ(b, "abcd");
  EXPECT_EQ(sprintf_sRFB(b, 5, "%s", "abcd"), 4);
  EXPECT_EQ(sprintf_sRFB(b, 0, "a"), -1);
}

TEST(U16Printf, StreamsGetUtf8) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  ASSERT_NE(f, nullptr);
  // The result 8 counts units: one each for 0xE9, '=' and 0x20AC, and five for the field. The
  // stream receives eleven bytes of UTF-8.
  EXPECT_EQ(fprintfU16(f, w("%s=%5d%c").c_str(), U16{0xE9, 0}.c_str(), 42, 0x20AC), 8);
  fclose(f);
  EXPECT_EQ(std::string(data, size), "\xC3\xA9=   42\xE2\x82\xAC");
  free(data);
  // Writes to /dev/full fail, and unbuffered mode makes each failure show inside the call rather
  // than at a later flush.
  FILE* full = fopen("/dev/full", "w");
  if (full == nullptr) return;
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(fprintfU16(full, w("abc").c_str()), -1);
  EXPECT_EQ(fprintfU16(full, w("%c").c_str(), 'x'), -1);
  fclose(full);
}

}  // namespace
