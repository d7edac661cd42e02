#include "duz/time_put"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "duz/bad_alloc"
#include "duz/test_allocator.h"
#include "support/environment.h"
#include "support/skip.h"

namespace {

// No put area: every character reaches overflow, which keeps it until the
// limit and refuses the rest, counting every offer.
template <class C>
class OutBuf : public duz::basic_streambuf<C> {
 public:
  explicit OutBuf(long limit = -1) : limit_(limit) {}
  std::basic_string<C> text;
  long offers = 0;

 protected:
  typename duz::basic_streambuf<C>::int_type overflow(
      typename duz::basic_streambuf<C>::int_type c) override {
    ++offers;
    if (limit_ >= 0 && long(text.size()) >= limit_) return -1;
    text += C(c);
    return c;
  }

 private:
  long limit_;
};

class TestIos : public duz::ios_base {};

// 2 January 2005 03:04:05, a Sunday, day 1 of the year.
tm jan2() {
  tm t = {};
  t.tm_year = 105;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  t.tm_wday = 0;
  t.tm_yday = 1;
  return t;
}

std::wstring widen(const std::string& s) {
  std::wstring w;
  for (unsigned char c : s) w += wchar_t(c);
  return w;
}

class TimePutTest : public ::testing::Test {
 protected:
  std::string put(const tm& t, char format, char modifier = 0) {
    OutBuf<char> out;
    put_.put(&out, ios_, ' ', &t, format, modifier);
    return out.text;
  }
  std::wstring wput(const tm& t, char format, char modifier = 0) {
    OutBuf<wchar_t> out;
    wput_.put(&out, ios_, L' ', &t, format, modifier);
    return out.text;
  }
  std::string putPattern(const tm& t, const std::string& pattern) {
    OutBuf<char> out;
    put_.put(&out, ios_, ' ', &t, pattern.data(), pattern.data() + pattern.size());
    return out.text;
  }

  test::TestAllocator ma_;
  duz::time_put<char> put_{0, ma_};
  duz::time_put<wchar_t> wput_{0, ma_};
  TestIos ios_;
};

TEST_F(TimePutTest, DirectivesOfTheCTables) {
  struct Case {
    char format;
    char modifier;
    const char* out;
  } cases[] = {
      {'a', 0, "Sun"},   {'A', 0, "Sunday"},  {'b', 0, "Jan"},   {'h', 0, "Jan"},
      {'B', 0, "January"}, {'d', 0, "02"},    {'d', '#', "2"},   {'e', 0, " 2"},
      {'C', 0, " 2"},    // the day of the month, not the century
      {'H', 0, "03"},    {'H', '#', "3"},     {'I', 0, "03"},    {'I', '#', "3"},
      {'k', 0, " 3"},    {'l', 0, " 3"},      {'m', 0, "01"},    {'m', '#', "1"},
      {'M', 0, "04"},    {'M', '#', "4"},     {'S', 0, "05"},    {'S', '#', "5"},
      {'y', 0, "5"},     {'Y', 0, "2005"},    {'j', 0, "2"},     {'U', 0, "1"},
      {'W', 0, "0"},     {'u', 0, "7"},       {'w', 0, "0"},     {'p', 0, "AM"},
      {'D', 0, "01/02/5"}, {'x', 0, "01/02/5"}, {'c', 0, "01/02/5"}, {'X', 0, "03:04:05"},
      {'r', 0, "03:04:05 AM"}, {'R', 0, "03:04"}, {'T', 0, "03:04:05"},
      {'G', 0, "2004"},  {'g', 0, "4"},       {'V', 0, "53"},    {'n', 0, "\n"},
      {'t', 0, "\t"},    {'%', 0, "%"},
      // '#' selects the long formats, empty in the "C" tables.
      {'c', '#', ""},    {'x', '#', ""},      {'X', '#', "03:04:05"},
      // Letters without a meaning, and modifiers other than '#'.
      {'Q', 0, ""},      {'v', 0, ""},        {'E', 0, ""},      {'O', 0, ""},
      {'y', 'E', "5"},   {'H', 'O', "03"},    {'\0', 0, ""},
  };
  const tm t = jan2();
  for (const auto& c : cases) {
    EXPECT_EQ(c.out, put(t, c.format, c.modifier)) << c.format << c.modifier;
    EXPECT_EQ(widen(c.out), wput(t, c.format, c.modifier)) << c.format << c.modifier;
  }
}

TEST_F(TimePutTest, MidnightAndNoonOnTheTwelveHourClock) {
  struct Case {
    int hour;
    const char* I;
    const char* I_alt;
    const char* l;
    const char* p;
  } cases[] = {
      {0, "12", "12", " 0", "AM"},  {11, "11", "11", "11", "AM"}, {12, "12", "12", " 0", "PM"},
      {13, "01", "1", " 1", "PM"},  {22, "10", "10", "10", "PM"}, {23, "11", "11", "11", "PM"},
  };
  tm t = jan2();
  for (const auto& c : cases) {
    t.tm_hour = c.hour;
    EXPECT_EQ(c.I, put(t, 'I')) << c.hour;
    EXPECT_EQ(c.I_alt, put(t, 'I', '#')) << c.hour;
    EXPECT_EQ(c.l, put(t, 'l')) << c.hour;
    EXPECT_EQ(c.p, put(t, 'p')) << c.hour;
  }
}

// The two-character fields are the first two characters of printf's "%.2ld"
// (zero-filled) and "%2ld" (blank-filled); the '#' form is "%ld" cut to one
// character below 10. glibc's snprintf gives the expected texts.
TEST_F(TimePutTest, TwoCharacterFieldsCutPrintfText) {
  const int values[] = {-2147483647 - 1, -123, -10, -9, -1, 0, 1, 9, 10, 31, 99, 100, 123,
                        2147483647};
  tm t = jan2();
  for (int v : values) {
    char zero[64], blank[64], plain[64];
    snprintf(zero, sizeof zero, "%.2ld", long(v));
    snprintf(blank, sizeof blank, "%2ld", long(v));
    snprintf(plain, sizeof plain, "%ld", long(v));
    t.tm_mday = v;
    EXPECT_EQ(std::string(zero, 2), put(t, 'd')) << v;
    EXPECT_EQ(std::string(blank, 2), put(t, 'e')) << v;
    EXPECT_EQ(std::string(plain, v < 10 ? 1 : 2), put(t, 'd', '#')) << v;
    t.tm_min = v;
    EXPECT_EQ(std::string(zero, 2), put(t, 'M')) << v;
    // The plain fields write the whole number.
    t.tm_wday = v;
    EXPECT_EQ(plain, put(t, 'w')) << v;
  }
  t = jan2();
  t.tm_hour = 123;  // outside its range: the first two characters
  EXPECT_EQ("12", put(t, 'H'));
  t.tm_year = 2147483647;  // the year is not cut to 32 bits
  EXPECT_EQ("2147485547", put(t, 'Y'));
}

TEST_F(TimePutTest, NamesOutsideTheTablesWriteNothing) {
  struct Case {
    int tm::*field;
    int value;
    char format;
  } cases[] = {
      {&tm::tm_wday, 7, 'a'},  {&tm::tm_wday, -1, 'A'}, {&tm::tm_mon, 12, 'b'},
      {&tm::tm_mon, -1, 'B'},  {&tm::tm_mon, 2147483647, 'h'}, {&tm::tm_hour, 24, 'p'},
      {&tm::tm_hour, -12, 'p'},
  };
  for (const auto& c : cases) {
    tm t = jan2();
    t.*c.field = c.value;
    EXPECT_EQ("", put(t, c.format)) << c.format << c.value;
    EXPECT_EQ(L"", wput(t, c.format)) << c.format << c.value;
  }
}

// Whatever the fields hold, every directive writes a bounded text without
// overflowing its arithmetic (the sanitizing build checks the latter).
TEST_F(TimePutTest, ExtremeFieldsStayBounded) {
  const int extremes[] = {-2147483647 - 1, -1, 2147483647};
  for (int v : extremes) {
    tm t;
    t.tm_sec = t.tm_min = t.tm_hour = t.tm_mday = t.tm_mon = t.tm_year = v;
    t.tm_wday = t.tm_yday = v;
    t.tm_isdst = 0;
    for (int c = 1; c < 128; ++c) {
      EXPECT_GE(32u, put(t, char(c)).size()) << char(c) << v;
      EXPECT_GE(32u, put(t, char(c), '#').size()) << char(c) << v;
    }
  }
}

// Directives where this writer and glibc's strftime agree in the "C"
// locale, compared over every 37 hours from 1968 to 2040 (all weekdays,
// year ends and ISO week edges come by). For j, U, W, V, g and y the
// writer drops strftime's padding: the numbers must still agree.
TEST_F(TimePutTest, AgreesWithStrftime) {
  const char same[] = "aAbBhdeHIkMSYpRTuwGnt%r";
  const char unpadded[] = "jUWVgy";
  char fmt[3] = "%?";
  char expected[128];
  int checked = 0;
  for (long long s = -63158400; s < 2208988800LL; s += 37 * 3600 + 61) {
    time_t tt = time_t(s);
    tm t;
    ASSERT_NE(nullptr, gmtime_r(&tt, &t));
    for (const char* d = same; *d; ++d) {
      fmt[1] = *d;
      size_t n = strftime(expected, sizeof expected, fmt, &t);
      ASSERT_EQ(std::string(expected, n), put(t, *d)) << fmt << " at " << s;
    }
    for (const char* d = unpadded; *d; ++d) {
      fmt[1] = *d;
      strftime(expected, sizeof expected, fmt, &t);
      ASSERT_EQ(std::to_string(strtol(expected, nullptr, 10)), put(t, *d)) << fmt << " at " << s;
    }
    ++checked;
  }
  EXPECT_GT(checked, 10000);
}

TEST_F(TimePutTest, SecondsSinceTheEpochGoThroughMktime) {
  veldra_test::EnvScope env;
  env.set("TZ", "UTC0");
  tzset();
  tm t = jan2();
  EXPECT_EQ("1104635045", put(t, 's'));
  // mktime normalises a copy; the caller's structure stays as it was.
  t.tm_mday = 32;
  EXPECT_EQ("1107227045", put(t, 's'));
  EXPECT_EQ(32, t.tm_mday);
  // Beyond 2038 the value is written in full on 32-bit builds too.
  t = jan2();
  t.tm_year = 200;
  EXPECT_EQ("4102542245", put(t, 's'));
  env.restore();
  tzset();
}

TEST_F(TimePutTest, PatternPutWalksDirectivesAndLiterals) {
  struct Case {
    const char* pattern;
    const char* out;
  } cases[] = {
      {"%Y-%m-%d %H:%M:%S", "2005-01-02 03:04:05"},
      {"[%#d.%#m.]", "[2.1.]"},
      {"%Ey", "y"},  // only '#' is a modifier: E writes nothing, y is literal
      {"100%%", "100%"},
      {"end%", "end"},
      {"end%#", "end"},
      {"", ""},
      {"%c|%x|%D", "01/02/5|01/02/5|01/02/5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, putPattern(jan2(), c.pattern)) << c.pattern;
  std::string pattern("a\0b%n", 5);  // a NUL inside a range is a literal
  EXPECT_EQ(std::string("a\0b\n", 4), putPattern(jan2(), pattern));
  // Wide output: literals and numbers zero-extended, names from the wide
  // tables.
  OutBuf<wchar_t> wout;
  const std::string wide_pattern = "%A, %B %e \xE9%%";
  const tm t = jan2();
  wput_.put(&wout, ios_, L' ', &t, wide_pattern.data(), wide_pattern.data() + wide_pattern.size());
  EXPECT_EQ(L"Sunday, January  2 \xE9%", wout.text);
}

// A wide table's format is written as it stands: characters beyond Latin-1
// whole, and one beyond ASCII after '%' names no directive (U+0164's low
// byte is 'd').
TEST_F(TimePutTest, WideTableFormatsKeepTheirCharacters) {
  struct Case {
    const wchar_t* format;
    const wchar_t* out;
  } cases[] = {
      // YEAR, MONTH, DAY
      {L"%Y\u5E74%m\u6708%d\u65E5", L"2005\u5E7401\u670802\u65E5"},
      {L"<%\u0164>", L"<>"},
      {L"%#\u0164|%d", L"|02"},
      {L"\u00E9%", L"\u00E9"},
  };
  const tm t = jan2();
  for (const auto& c : cases) {
    wput_.timeinfo_.date_format_.assign(c.format);
    EXPECT_EQ(std::wstring(c.out), wput(t, 'x')) << testing::PrintToString(std::wstring(c.format));
    OutBuf<wchar_t> wout;
    const char pattern[] = "[%x]";
    wput_.put(&wout, ios_, L' ', &t, pattern, pattern + 4);
    EXPECT_EQ(L"[" + std::wstring(c.out) + L"]", wout.text);
  }
}

// The pattern form writes what one put per directive writes, for every
// letter and both character types, also when a directive's text is long
// (a table format of 200 characters, wide literals past the scratch buffer),
// and with literals longer than what it gathers before writing.
TEST_F(TimePutTest, PatternPutMatchesOneDirectiveAtATime) {
  const std::string letters = "%aAbBcCdDeGgHIjklmMnprRsStTuUVwWxXyYQ";
  const std::string lead(300, 'z');  // a literal longer than any run the writer gathers
  std::string pattern = lead;
  for (char f : letters) pattern += std::string("%") + f + "|%#" + f + "|";
  const tm t = jan2();
  for (int long_formats = 0; long_formats < 2; ++long_formats) {
    if (long_formats) {
      const std::string lit(200, 'x');
      put_.timeinfo_.date_time_format_.assign((lit + "%Y").c_str());
      wput_.timeinfo_.date_time_format_.assign(widen(lit + "%Y").c_str());
    }
    std::string one_by_one = lead;
    std::wstring wide_one_by_one = widen(lead);
    for (char f : letters) {
      one_by_one += put(t, f) + "|" + put(t, f, '#') + "|";
      wide_one_by_one += wput(t, f) + L"|" + wput(t, f, '#') + L"|";
    }
    EXPECT_EQ(one_by_one, putPattern(t, pattern));
    OutBuf<wchar_t> wout;
    wput_.put(&wout, ios_, L' ', &t, pattern.data(), pattern.data() + pattern.size());
    EXPECT_TRUE(wide_one_by_one == wout.text);
    if (long_formats) {
      EXPECT_TRUE(widen(std::string(200, 'x') + "2005") == wput(t, 'c'));
    }
  }
}

// The numbers of the usual pattern at the edges of the ranges the pattern
// form writes from the pair table, and outside them: the same text as one
// put per directive, for both character types.
TEST_F(TimePutTest, PatternPutNumbersAtTheirRangeEdges) {
  const std::string pattern = "%Y-%m-%d %H:%M:%S|%#d";
  const int fields[] = {-2147483647 - 1, -10, -1, 0, 9, 10, 99, 100, 2147483647};
  const int years[] = {-2147483647 - 1, -1901, -1900, -901, -900, 99, 8099, 8100, 2147483647};
  for (int v : fields)
    for (int y : years) {
      tm t = jan2();
      t.tm_sec = t.tm_min = t.tm_hour = t.tm_mday = v;
      t.tm_mon = v == 2147483647 || v == -2147483647 - 1 ? v : v - 1;
      t.tm_year = y;
      std::string want;
      std::wstring wide_want;
      for (const char* f : {"Y-", "m-", "d ", "H:", "M:", "S|"}) {
        want += put(t, f[0]) + f[1];
        wide_want += wput(t, f[0]) + wchar_t(f[1]);
      }
      want += put(t, 'd', '#');
      wide_want += wput(t, 'd', '#');
      EXPECT_EQ(want, putPattern(t, pattern)) << v << " " << y;
      OutBuf<wchar_t> wout;
      wput_.put(&wout, ios_, L' ', &t, pattern.data(), pattern.data() + pattern.size());
      EXPECT_TRUE(wide_want == wout.text) << v << " " << y;
    }
}

// A facet class with a do_put of its own gets every directive of a pattern.
TEST_F(TimePutTest, PatternPutGoesThroughAnOverridingDoPut) {
  class Upper : public duz::time_put<char> {
   public:
    explicit Upper(duz::allocator& ma) : duz::time_put<char>(0, ma) {}
    mutable int calls = 0;

   protected:
    iter_type do_put(iter_type s, duz::ios_base& ios, char fill, const tm* t, char format,
                     char modifier) const override {
      ++calls;
      return duz::time_put<char>::do_put(s, ios, fill, t, format == 'a' ? 'A' : format, modifier);
    }
  } upper(ma_);
  const tm t = jan2();
  const std::string pattern = "%a %d";
  OutBuf<char> out;
  upper.put(&out, ios_, ' ', &t, pattern.data(), pattern.data() + pattern.size());
  EXPECT_EQ("Sunday 02", out.text);
  EXPECT_EQ(2, upper.calls);
}

TEST_F(TimePutTest, RefusedCharacterEndsTheWriting) {
  const tm t = jan2();
  OutBuf<char> out(3);
  duz::ostreambuf_iterator<char> it = put_.put(&out, ios_, ' ', &t, 'A');
  EXPECT_TRUE(it.failed());
  EXPECT_EQ("Sun", out.text);
  EXPECT_EQ(4, out.offers);  // the refused 'd', and nothing after it
  const std::string pattern = "%A %B";
  OutBuf<char> out2(8);
  it = put_.put(&out2, ios_, ' ', &t, pattern.data(), pattern.data() + pattern.size());
  EXPECT_TRUE(it.failed());
  EXPECT_EQ("Sunday J", out2.text);
  EXPECT_EQ(9, out2.offers);
}

TEST_F(TimePutTest, SelfNamingFormatsStopNesting) {
  const tm t = jan2();
  put_.timeinfo_.date_time_format_.assign("%c-");
  put_.timeinfo_.date_format_.assign("<%x%D>");
  put_.timeinfo_.time_format_.assign("%X");
  EXPECT_EQ("--", put(t, 'c'));
  EXPECT_EQ("<<><>>", put(t, 'x'));
  EXPECT_EQ("", put(t, 'X'));
}

TEST_F(TimePutTest, TextIsBuiltInTheFacetAllocator) {
  const tm t = jan2();
  // A long format leaves the inline buffer of the string: one block, given
  // back before do_put returns.
  std::string fmt, expected;
  for (int i = 0; i < 10; ++i) {
    fmt += "%A %B ";
    expected += "Sunday January ";
  }
  put_.timeinfo_.date_time_format_.assign(fmt.c_str());
  size_t before = ma_.allocations;
  EXPECT_EQ(expected, put(t, 'c'));
  EXPECT_LT(before, ma_.allocations);
  EXPECT_EQ(1u, ma_.outstanding());  // only the format itself
}

TEST_F(TimePutTest, AllocationFailureWritesNothing) {
  const tm t = jan2();
  std::string fmt;
  for (int i = 0; i < 10; ++i) fmt += "%A %B ";
  put_.timeinfo_.date_time_format_.assign(fmt.c_str());
  ma_.budget = 0;
  OutBuf<char> out;
  EXPECT_THROW(put_.put(&out, ios_, ' ', &t, 'c'), duz::bad_alloc);
  EXPECT_EQ(0, out.offers);
  ma_.budget = -1;
}

std::string writeInteger(duz::impl::IosFmtflags flags, long v) {
  char buf[32];
  return std::string(buf, duz::impl::writeInteger(buf, flags, v));
}

TEST(TimeWriteInteger, FlagsChooseBasePrefixAndSign) {
  using namespace duz::impl;
  struct Case {
    IosFmtflags flags;
    long value;
    const char* out;
  } cases[] = {
      {_S_hex | _S_showbase | _S_uppercase, 255, "0XFF"},
      {_S_hex | _S_showbase, 255, "0xff"},
      {_S_oct | _S_showbase, 8, "010"},
      {_S_oct | _S_showbase, 0, "00"},
      {_S_hex | _S_showbase | _S_uppercase, 0, "0X0"},
      {_S_hex, 0, "0"},
      {_S_showpos, 42, "+42"},
      {_S_showpos, 0, "+0"},
      {_S_hex | _S_showpos, 0, "0"},
      {_S_dec, -2147483647 - 1, "-2147483648"},
      {IosFmtflags(0), -7, "-7"},
      {_S_hex | _S_oct, 10, "10"},  // several base bits: decimal
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, writeInteger(c.flags, c.value)) << c.value;
}

// Nonzero values under the flags that match a printf conversion give
// glibc's text.
TEST(TimeWriteInteger, AgreesWithSnprintf) {
  using namespace duz::impl;
  const long values[] = {1, 7, 8, 9, 10, 255, 4096, 123456789, 2147483647, -1, -42, -2147483647 - 1};
  struct Form {
    IosFmtflags flags;
    const char* printf_format;
    bool unsigned_only;
  } forms[] = {
      {_S_dec, "%ld", false},           {_S_showpos, "%+ld", false},
      {_S_hex, "%lx", true},            {_S_hex | _S_showbase, "%#lx", true},
      {_S_hex | _S_uppercase, "%lX", true}, {_S_oct, "%lo", true},
      {_S_oct | _S_showbase, "%#lo", true},
  };
  for (long v : values) {
    for (const Form& f : forms) {
      char expected[64];
      snprintf(expected, sizeof expected, f.printf_format, v);
      EXPECT_EQ(expected, writeInteger(f.flags, v)) << f.printf_format << " " << v;
    }
  }
}

TEST(TimeWriteInteger, NegativeHexShowsThirtyTwoBitsI386Only) {
  if (sizeof(long) != 4) VELDRA_SKIP_BY_DESIGN("long is not 32 bits here");
  EXPECT_EQ("ffffffff", writeInteger(duz::impl::_S_hex, -1));
  EXPECT_EQ("37777777777", writeInteger(duz::impl::_S_oct, -1));
}

TEST_F(TimePutTest, DirectiveWritersAppendToAString) {
  const tm t = jan2();
  const duz::ctype<char>& ct = duz::use_facet<duz::ctype<char> >(ios_.getloc());
  duz::basic_string<char> buf("<", ma_);
  duz::impl::writeFormattedTime(buf, ct, 'T', 0, put_.timeinfo_, &t);
  const char pattern[] = " %a %";
  duz::impl::subFormat(buf, ct, pattern, pattern + 5, put_.timeinfo_, &t);
  EXPECT_STREQ("<03:04:05 Sun ", buf.c_str());
}

}  // namespace
