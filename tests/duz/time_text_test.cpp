// Time and date text: the writers against glibc's gmtime_r and snprintf, the
// buffer limits, and the parsers' layouts and errors.
#include "duz/time"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <cstring>
#include <ctime>
#include <string>
#include "exception_test_util.h"

namespace {

using duz::time_formats;

using duz_test::expanded;

// Runs f; gives "class: message" of what it threw, or "ok".
template <class F>
std::string outcome(F f) {
  // Each handler calls mark_processed on the caught exception before building the text. An
  // exception of any other type is not caught here and reaches the test framework as an unexpected
  // throw.
  try {
    f();
  } catch (const duz::time_overflow_error& e) {
    e.mark_processed();
    return "time_overflow_error: " + expanded(e);
  } catch (const duz::time_conversion_error& e) {
    e.mark_processed();
    return "time_conversion_error: " + expanded(e);
  } catch (const duz::overflow_error& e) {
    e.mark_processed();
    return "overflow_error: " + expanded(e);
  } catch (const duz::null_pointer& e) {
    e.mark_processed();
    return "null_pointer: " + expanded(e);
  }
  return "ok";
}

// The last entry is a value outside the named layouts; the tests expect the writers to treat it
// like EUR, which is why reference's default branch also builds the EUR text.
const time_formats all_formats[] = {duz::ISO, duz::USA, duz::EUR, duz::JIS, duz::WEUR, duz::MERU,
                                    static_cast<time_formats>(9)};

// The expected text of a stamp, built from gmtime_r fields with snprintf.
std::string reference(uint64_t seconds, uint32_t micros, time_formats f) {
  // gmtime_r gives UTC fields, so the expected text carries no local time-zone offset. tm_year
  // counts from 1900 and tm_mon from 0, hence the corrections on the next line.
  time_t t = static_cast<time_t>(seconds);
  struct tm c;
  gmtime_r(&t, &c);
  int y = c.tm_year + 1900, mo = c.tm_mon + 1, d = c.tm_mday, h = c.tm_hour, mi = c.tm_min, s = c.tm_sec;
  // Sunday first, because tm_wday is 0 on Sunday; for example, 1970-01-01 has tm_wday 4 and gets
  // "Do".
  static const char* const names[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};  // by tm_wday
  char b[96];
  switch (f) {
    case duz::ISO: snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s); break;
    case duz::USA: snprintf(b, sizeof b, "%02d/%02d/%04d-%02d.%02d.%02d", mo, d, y, h, mi, s); break;
    case duz::JIS: snprintf(b, sizeof b, "%04d-%02d-%02d-%02d.%02d.%02d", y, mo, d, h, mi, s); break;
    case duz::WEUR:
      // WEUR puts the week-day name in front and an h after the seconds; any fraction follows the
      // h, as in "Do01.01.1970-00.00.00h.500000".
      snprintf(b, sizeof b, "%s%02d.%02d.%04d-%02d.%02d.%02dh", names[c.tm_wday], d, mo, y, h, mi, s);
      break;
    case duz::MERU: snprintf(b, sizeof b, "%04d%02d%02d-%02d%02d%02d", y, mo, d, h, mi, s); break;
    default: snprintf(b, sizeof b, "%02d.%02d.%04d-%02d.%02d.%02d", d, mo, y, h, mi, s); break;
  }
  std::string r = b;
  // A zero microsecond count adds no fraction at all, not ".000000", so a 24-bit fraction below
  // one microsecond prints like a whole second.
  if (micros) {
    snprintf(b, sizeof b, ".%06u", micros);
    r += b;
  }
  return r;
}

// An xorshift step, so every run draws the same repeatable sequence. x is updated in place and
// must not start at zero, or it stays zero.
uint64_t next(uint64_t& x) {
  x ^= x << 13, x ^= x >> 7, x ^= x << 17;
  return x;
}

// ---- writers ------------------------------------------------------------------

TEST(TimeTextWriters, DateLayouts) {
  // Days count from 1970-01-01 as day 0. The rows check every layout for day 0, the week-day names
  // for a Sunday and a Monday, and the last day, 9999-12-31.
  struct {
    uint32_t day;
    time_formats f;
    const char* text;
  } cases[] = {
      {0, duz::ISO, "1970-01-01"},   {0, duz::JIS, "1970-01-01"},  {0, duz::USA, "01/01/1970"},
      {0, duz::EUR, "01.01.1970"},   {0, static_cast<time_formats>(9), "01.01.1970"},
      {0, duz::WEUR, "Do01.01.1970"}, {0, duz::MERU, "19700101"},  {3, duz::WEUR, "So04.01.1970"},
      {4, duz::WEUR, "Mo05.01.1970"}, {17901, duz::USA, "01/05/2019"}, {2932896, duz::ISO, "9999-12-31"},
  };
  for (const auto& c : cases) {
    char buf[32];
    EXPECT_STREQ(duz::time_date(c.day).c_str(buf, sizeof buf, c.f), c.text) << c.day << " " << c.f;
    // The low-level writer returns a pointer to the terminating NUL, not to the start, so the
    // check below compares it with buf plus the text length.
    char* end = duz::impl::date2string(c.day, buf, sizeof buf, c.f);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end, buf + std::strlen(c.text));
  }
  // One past 9999-12-31 would need a fifth year digit.
  char buf[32];
  EXPECT_EQ(duz::time_date(duz::DATE_max).c_str(buf, sizeof buf), nullptr);
}

// Compares 3000 stamps in every layout with the gmtime_r and snprintf text, so the writers'
// calendar arithmetic is checked against the C library.
TEST(TimeTextWriters, StampsMatchGmtimeInEveryLayout) {
  uint64_t x = 0x2545F4914F6CDD1DULL;
  for (int i = 0; i < 3000; ++i) {
    // Iteration 0 and 1 pin both ends of the range; the rest are drawn modulo TIME_max_sec + 1, so
    // TIME_max_sec itself can also be drawn.
    uint64_t s = i == 0 ? 0 : i == 1 ? duz::TIME_max_sec : next(x) % (duz::TIME_max_sec + 1);
    // Every third stamp has no fraction, to cover the path that prints none; the others take the
    // low 24 bits of a draw.
    uint32_t frac = i % 3 == 0 ? 0 : static_cast<uint32_t>(next(x)) & 0xFFFFFF;
    duz::time_stamp stamp(s);
    stamp.set_fraction(frac);
    // The fraction is in units of 2^-24 s, and this product rounds down. For example, 0xFFFFFF
    // gives 16777215 * 1000000 >> 24 = 999999, never 1000000.
    uint32_t micros = static_cast<uint32_t>((uint64_t(frac) * 1000000) >> 24);
    for (time_formats f : all_formats) {
      char buf[40];
      const char* got = stamp.c_str(buf, sizeof buf, f);
      ASSERT_NE(got, nullptr) << s << " " << f;
      ASSERT_EQ(std::string(got), reference(s, micros, f)) << s << " " << f;
    }
  }
}

// With a 24-bit fraction, 0x800000 is half a second (500000 µs). 1 is about 0.06 µs and prints no
// fraction, while 17 is about 1.01 µs and prints ".000001".
TEST(TimeTextWriters, FractionOfAStamp) {
  struct {
    uint32_t frac;
    time_formats f;
    const char* text;
  } cases[] = {
      {0x800000, duz::ISO, "1970-01-01 00:00:00.500000"},
      {0x800000, duz::MERU, "19700101-000000.500000"},
      {0x800000, duz::WEUR, "Do01.01.1970-00.00.00h.500000"},
      {0, duz::ISO, "1970-01-01 00:00:00"},
      {1, duz::ISO, "1970-01-01 00:00:00"},  // below one microsecond
      {17, duz::ISO, "1970-01-01 00:00:00.000001"},
  };
  for (const auto& c : cases) {
    duz::time_stamp s(0u);
    s.set_fraction(c.frac);
    char buf[40];
    EXPECT_STREQ(s.c_str(buf, sizeof buf, c.f), c.text);
  }
}

// Every writer succeeds with exactly the room it needs, gives null with one
// character less and writes nothing at or beyond the length it was given.
TEST(TimeTextWriters, ExactBufferLengths) {
  // The last second of 2019, with half a second of fraction, gives the longest stamp texts in this
  // list.
  duz::time_stamp frac(1577836799u);
  frac.set_fraction(0x800000);
  duz::time_diff negative_long;
  // The duration's direct value is seconds shifted left by 24, so this is -360000 s, minus 100
  // hours, which needs a three-digit hour field.
  negative_long.set_direct(-(int64_t(360000) << 24));
  struct Writer {
    const char* name;
    std::function<char*(char*, unsigned)> write;
    const char* text;
  } writers[] = {
      {"stamp ISO", [](char* b, unsigned n) { return duz::time_stamp(0u).c_str(b, n, duz::ISO); }, "1970-01-01 00:00:00"},
      {"stamp WEUR", [](char* b, unsigned n) { return duz::time_stamp(0u).c_str(b, n, duz::WEUR); }, "Do01.01.1970-00.00.00h"},
      {"stamp MERU", [](char* b, unsigned n) { return duz::time_stamp(0u).c_str(b, n, duz::MERU); }, "19700101-000000"},
      {"stamp fraction", [&](char* b, unsigned n) { return frac.c_str(b, n, duz::ISO); }, "2019-12-31 23:59:59.500000"},
      {"stamp fraction MERU", [&](char* b, unsigned n) { return frac.c_str(b, n, duz::MERU); }, "20191231-235959.500000"},
      {"infinite", [](char* b, unsigned n) { return duz::time_stamp::infinity().c_str(b, n); }, "infinite-time"},
      {"duration_min", [](char* b, unsigned n) { return duz::time_diff(duz::duration_min).c_str(b, n); }, "duration_min"},
      {"duration", [&](char* b, unsigned n) { return negative_long.c_str(b, n, duz::ISO); }, "-100:00:00"},
      {"duration WEUR", [](char* b, unsigned n) { return duz::time_diff(61).c_str(b, n, duz::WEUR); }, "+00.01.01h"},
      {"date ISO", [](char* b, unsigned n) { return duz::time_date(0u).c_str(b, n, duz::ISO); }, "1970-01-01"},
      {"date WEUR", [](char* b, unsigned n) { return duz::time_date(0u).c_str(b, n, duz::WEUR); }, "Do01.01.1970"},
      {"date MERU", [](char* b, unsigned n) { return duz::time_date(0u).c_str(b, n, duz::MERU); }, "19700101"},
      {"day ISO", [](char* b, unsigned n) { return duz::time_day(3723).c_str(b, n, duz::ISO); }, "01:02:03"},
      {"day WEUR", [](char* b, unsigned n) { return duz::time_day(3723).c_str(b, n, duz::WEUR); }, "01.02.03h"},
      {"day MERU", [](char* b, unsigned n) { return duz::time_day(3723).c_str(b, n, duz::MERU); }, "010203"},
  };
  for (const auto& w : writers) {
    // The room needed counts the terminating NUL, so a text of 19 characters needs a length of 20.
    const unsigned need = static_cast<unsigned>(std::strlen(w.text)) + 1;
    for (unsigned n = 0; n <= need; ++n) {
      char buf[64];
      // Filling with '#' makes any byte written at or past the given length visible to the check
      // at the end of this loop.
      std::memset(buf, '#', sizeof buf);
      char* r = w.write(buf, n);
      if (n == need) {
        EXPECT_EQ(r, buf) << w.name;
        EXPECT_STREQ(buf, w.text) << w.name;
      } else {
        EXPECT_EQ(r, nullptr) << w.name << " length " << n;
      }
      // Runs for every length, including 0 and the lengths that fail, so a writer that gives up
      // must still not write past n.
      for (unsigned i = n; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << w.name << " length " << n << " at " << i;
    }
  }
}

// Direct values are signed seconds times 2^24. The whole-second part truncates toward zero, so
// -0.5 s prints as "00:00:00" and -1.5 s as "-00:00:01". Only WEUR shows a plus sign.
// TIMEDIF_min_val prints the fixed text "duration_min", while one second above it prints as
// digits.
TEST(TimeTextWriters, Durations) {
  struct {
    int64_t direct;
    time_formats f;
    const char* text;
  } cases[] = {
      {-(1LL << 24), duz::ISO, "-00:00:01"},
      {0, duz::WEUR, "+00.00.00h"},
      {0, duz::ISO, "00:00:00"},
      {360000LL << 24, duz::ISO, "100:00:00"},
      {-0x800000, duz::ISO, "00:00:00"},        // -0.5 s truncates to zero, no sign
      {-0x1800000, duz::ISO, "-00:00:01"},      // -1.5 s
      {(3723LL << 24) + 5, duz::MERU, "010203"},
      {3723LL << 24, duz::USA, "01.02.03"},
      {-(3723LL << 24), duz::WEUR, "-01.02.03h"},
      {duz::TIMEDIF_max_val, duz::ISO, "76354974:09:03"},
      {duz::TIMEDIF_min_val, duz::ISO, "duration_min"},
      {duz::TIMEDIF_min_val + (1LL << 24), duz::EUR, "-76354974.09.03"},
  };
  for (const auto& c : cases) {
    duz::time_diff d;
    // set_direct stores the raw fixed-point value, so the rows can hold fractions that no
    // constructor taking whole seconds could give.
    d.set_direct(c.direct);
    char buf[32];
    EXPECT_STREQ(d.c_str(buf, sizeof buf, c.f), c.text) << c.direct;
  }
}

// 1000 hours is 3600000 s and prints as "1000:00:00", which needs 11 bytes with the NUL.
TEST(TimeTextWriters, LongHourCountCutToTheBuffer) {
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(duz::impl::time2string(1000LL * 3600, buf, 3, duz::ISO), nullptr);
  // On failure, this writer leaves a NUL-terminated prefix that fits the length: 3 bytes hold
  // "10".
  EXPECT_STREQ(buf, "10");
  EXPECT_EQ(duz::impl::time2string(1000LL * 3600 + 61, buf, 10, duz::ISO), nullptr);
  // With 11 bytes, the text "1000:01:01" fits, and the returned pointer is its NUL, at buf + 10.
  char* end = duz::impl::time2string(1000LL * 3600 + 61, buf, 11, duz::ISO);
  ASSERT_NE(end, nullptr);
  EXPECT_STREQ(buf, "1000:01:01");
  EXPECT_EQ(end, buf + 10);
  // A negative second count gives null, even with room for the text.
  EXPECT_EQ(duz::impl::time2string(-1, buf, 11, duz::ISO), nullptr);
}

// ---- parsers ------------------------------------------------------------------

const char* const time_error = "time_conversion_error: Time conversion \"str2time: unknown format for a time\": ";
// Each expected message is the prefix of the parser that rejected the text. The rows append a
// number, and the whole message is compared as a string.
const char* const date_error = "time_conversion_error: Time conversion \"str2date: unknown format for a date\": ";
const char* const stamp_error = "time_conversion_error: Time conversion \"str2datetime: unknown format for a date\": ";

// Two-digit minutes are not range-checked, so "12:75" is 12 h plus 75 min = 47700 s. The upper
// limit is 24:00:00 = 86400; one second more throws a time_overflow_error. Digits without
// separators are read as seconds up to four digits ("1234" is 1234) and as hhmmss at six digits.
TEST(TimeTextParsers, TimeOfDay) {
  struct {
    const char* text;
    uint32_t seconds;
  } ok[] = {
      {"235959", 86399}, {"000000", 0},     {"24:00:00", 86400}, {"12", 12},         {"1234", 1234},
      {"12:30", 45000},  {"12:75", 47700},  {"1:30", 5400},      {"1:02:03", 3723},  {"01.02.03", 3723},
      {"01-02-03", 3723}, {"01/02/03", 3723}, {"23:59:59", 86399}, {"00:00", 0},
      {"23.59.59h", 86399}, {"24.00.00h", 86400},
  };
  for (const auto& c : ok) {
    uint32_t got = 0;
    // outcome wraps the parse, so an unexpected throw fails with its message instead of aborting
    // the loop.
    ASSERT_EQ(outcome([&] { got = duz::time_day(c.text).seconds(); }), "ok") << c.text;
    EXPECT_EQ(got, c.seconds) << c.text;
  }

  struct {
    const char* text;
    std::string error;
  } bad[] = {
      {"24:00:01", "time_overflow_error: Time overflow \"time_day::time_day(const char*)\": 86401"},
      {"-01:00:00", "time_overflow_error: Time overflow \"time_day::time_day(const char*)\": -3600"},
      {"1:2:3", time_error + std::string("58")},      // seconds would be dropped
      {"", time_error + std::string("0")},
      {"a", time_error + std::string("97")},
      {"5", time_error + std::string("0")},
      {"12345", time_error + std::string("53")},
      {"12:3", time_error + std::string("0")},
      {"12.", time_error + std::string("0")},
      {"12:30x", time_error + std::string("120")},
      {"12:30:00 ", time_error + std::string("32")},
      {"12:30:00:00", time_error + std::string("58")},
      {"23:59:59h", time_error + std::string("104")},
      {"23.59.59hh", time_error + std::string("104")},
      {"23.59.59.500000", time_error + std::string("46")},
      {"12 30", time_error + std::string("32")},
      {"+12:00", time_error + std::string("43")},
      {nullptr, "null_pointer: Null pointer dereference"},
  };
  // A null pointer throws null_pointer, the same as in the date, stamp and duration parsers.
  for (const auto& c : bad) EXPECT_EQ(outcome([&] { duz::time_day t(c.text); }), c.error) << (c.text ? c.text : "null");
}

// Two-digit years are taken as 19xx, so "31.12.70" is day 364 and "05.01.19" (1919) overflows. A
// day up to 31 is accepted in any month: "2019-02-30" is 17901 + 56 = 17957, 2019-03-02. A day of
// 0 or 32 throws a time_conversion_error. A leading week-day name must match the date and is
// accepted only with the dotted layout.
TEST(TimeTextParsers, Dates) {
  struct {
    const char* text;
    uint32_t day;
  } ok[] = {
      {"2019-1-5", 17901},   {"2019-01-05", 17901}, {"20190105", 17901},  {"05.01.2019", 17901},
      {"Sa05.01.2019", 17901}, {"Do01.01.1970", 0},
      {"01/05/2019", 17901}, {"5.1.2019", 17901},   {"2019-1x5", 17901},  {"31.12.70", 364},
      {"31.12.1970", 364},   {"2019-02-30", 17957}, {"30.02.2019", 17957}, {"1970-1-1", 0},
      {"9999-12-31", 2932896},
  };
  // days() gives the count since 1970-01-01 that the writers' tests use, so 17901 here matches the
  // USA row of DateLayouts.
  for (const auto& c : ok) EXPECT_EQ(duz::time_date(c.text).days(), c.day) << c.text;

  struct {
    const char* text;
    std::string error;
  } bad[] = {
      {"05.01.19", "overflow_error: Integer overflow"},  // 1919
      {"05.01.10000", "overflow_error: Integer overflow"},  // year field of four: 1000
      {"2019-13-01", "overflow_error: Integer overflow"},
      {"13/01/2019", "overflow_error: Integer overflow"},
      {"2019-1-0", "time_conversion_error: Time conversion 0:0:0 0.1.2019"},
      {"32.01.2019", "time_conversion_error: Time conversion 0:0:0 32.1.2019"},
      {"05.01.-2019", "overflow_error: Integer overflow"},
      {"05-01-2019", date_error + std::string("45")},
      {"2019.12.31", date_error + std::string("46")},
      {"2019", date_error + std::string("0")},
      {"201901", date_error + std::string("0")},
      {"2019010x", date_error + std::string("120")},
      {"201901051", date_error + std::string("49")},
      {"2019-01", date_error + std::string("0")},
      {"2019-01-05 10:00", date_error + std::string("32")},
      {"05.01", date_error + std::string("0")},
      {"05.01.20191", date_error + std::string("49")},
      {"05.01.2019x", date_error + std::string("120")},
      {"Mo05.01.2019", date_error + std::string("77")},  // a Saturday
      {"Sa2019-01-05", date_error + std::string("50")},
      {"", date_error + std::string("0")},
      {"x", date_error + std::string("120")},
      {nullptr, "null_pointer: Null pointer dereference"},
  };
  for (const auto& c : bad) EXPECT_EQ(outcome([&] { duz::time_date d(c.text); }), c.error) << (c.text ? c.text : "null");
}

// The date part follows the Dates rules; the time part may be missing, hours only, or hours and
// minutes. A fraction of exactly six digits is accepted and dropped, so the stamp holds whole
// seconds. Other fraction lengths or trailing text are rejected. Errors from the time-of-day part
// carry the time parser's prefix.
TEST(TimeTextParsers, Stamps) {
  const uint64_t end_2019 = 1577836799;  // 2019-12-31 23:59:59
  struct {
    const char* text;
    uint64_t seconds;
  } ok[] = {
      {"2019-12-31 23:59:59", end_2019}, {"20191231235959", end_2019}, {"20191231-235959", end_2019},
      {"31.12.2019 23:59:59", end_2019}, {"31.12.2019-23.59.59", end_2019}, {"12/31/2019-23.59.59", end_2019},
      {"2019-12-31T23:59:59", end_2019}, {"2019-12-31-23.59.59", end_2019}, {"31.12.2019 235959", end_2019},
      {"31.12.2019", end_2019 - 86399},  {"2019-12-31", end_2019 - 86399}, {"2019-12-31 23", end_2019 - 3599},
      {"2019-12-31 23:59", end_2019 - 59}, {"31.12.70 10:00:00", 364 * 86400 + 36000},
      // The writers' fractions, WEUR's week-day name and h; readers keep whole seconds.
      {"2019-12-31 23:59:59.500000", end_2019}, {"2019-12-31-23.59.59.000001", end_2019},
      {"20191231-235959.999999", end_2019},     {"12/31/2019-23.59.59.500000", end_2019},
      {"Di31.12.2019-23.59.59h", end_2019},     {"Di31.12.2019-23.59.59h.500000", end_2019},
      {"Di31.12.2019", end_2019 - 86399},
      {"1970-01-01 00:00:00", 0},          {"9999-12-31 23:59:59", duz::TIME_max_sec},
  };
  // get_direct is seconds shifted left by 24; an exact match also proves the fraction bits are
  // zero.
  for (const auto& c : ok) EXPECT_EQ(duz::time_stamp(c.text).get_direct(), c.seconds << 24) << c.text;

  struct {
    const char* text;
    std::string error;
  } bad[] = {
      {"2019.12.31", stamp_error + std::string("46")},
      {"2019-12-31 23:59:59.5", stamp_error + std::string("46")},
      {"2019-12-31 23:59:59.5000000", stamp_error + std::string("46")},
      {"2019-12-31 23:59:59.500000 ", stamp_error + std::string("46")},
      {"20191231-235959.50000x", stamp_error + std::string("46")},
      {"31.12.2019-23.59.59h.5", time_error + std::string("46")},
      {"Mo31.12.2019-23.59.59h", stamp_error + std::string("77")},  // 2019-12-31 is a Tuesday
      {"Di2019-12-31 23:59:59", stamp_error + std::string("50")},
      {"Xy31.12.2019", stamp_error + std::string("88")},
      {"2019-12-31 ", stamp_error + std::string("0")},
      {"2019-12-31 x", stamp_error + std::string("120")},
      {"201912312359", stamp_error + std::string("0")},
      {"2019123123595", stamp_error + std::string("0")},
      {"20191231235959 ", stamp_error + std::string("32")},
      {"20191231x235959", stamp_error + std::string("120")},
      {"05-01-2019 10:00:00", stamp_error + std::string("45")},
      {"31.12.2019 1:2:3", time_error + std::string("58")},
      {"31.12.20191 00:00:00", stamp_error + std::string("49")},
      {"9999-12-31 24:00:00", "time_overflow_error: Time overflow \"time_stamp::time_stamp(const char*)\": 253402300800"},
      {"1970-01-01 -1", "time_overflow_error: Time overflow \"time_stamp::time_stamp(const char*)\": -3600"},
      {nullptr, "null_pointer: Null pointer dereference"},
  };
  for (const auto& c : bad) EXPECT_EQ(outcome([&] { duz::time_stamp s(c.text); }), c.error) << (c.text ? c.text : "null");

  // The two-argument constructor parses a date text and a time text separately and adds them;
  // either pointer being null throws null_pointer.
  EXPECT_EQ(duz::time_stamp("31.12.2019", "23:59:59").get_direct(), end_2019 << 24);
  EXPECT_EQ(duz::time_stamp("2019-12-31", "235959").get_direct(), end_2019 << 24);
  EXPECT_EQ(outcome([] { duz::time_stamp s("31.12.2019", nullptr); }), "null_pointer: Null pointer dereference");
  EXPECT_EQ(outcome([] { duz::time_stamp s(nullptr, "00:00:00"); }), "null_pointer: Null pointer dereference");
  // The overflow value is the second count one past 9999-12-31 23:59:59, which is the single-text
  // case shown above, here reported under the two-argument constructor's name.
  EXPECT_EQ(outcome([] { duz::time_stamp s("9999-12-31", "24:00:00"); }),
            "time_overflow_error: Time overflow \"time_stamp::time_stamp(const char*, const char*)\": 253402300800");
  EXPECT_EQ(outcome([] { duz::time_stamp s("2019-12-31", "1:2:3"); }), time_error + std::string("58"));
}

// A sign may be "+", "-" or "+-", the last taken as negative. Unseparated digits are read as hours
// followed by two-digit minutes and seconds ("1234506" is 123 h 45 min 6 s = 445506). The fixed
// text "duration_min" gives TIMEDIF_min_sec, which lies one second below the negated maximum.
TEST(TimeTextParsers, Durations) {
  struct {
    const char* text;
    int64_t seconds;
  } ok[] = {
      {"-01:00:00", -3600},       {"+100:00:00", 360000}, {"00:00:00", 0},   {"1:30", 5400},
      {"76354974:09:03", duz::TIMEDIF_max_sec},           {"-76354974:09:04", duz::TIMEDIF_min_sec},
      {"-12", -12},               {"+-01:00:00", -3600},      {"+-12345", -2175},
      {"+00.00.00h", 0},          {"-123.45.06h", -445506},   {"1234506", 445506},
      {"-1234506", -445506},      {"duration_min", duz::TIMEDIF_min_sec},
  };
  // The expected value is scaled by 2^24 because get_direct returns the fixed-point value.
  for (const auto& c : ok) EXPECT_EQ(duz::time_diff(c.text).get_direct(), c.seconds * (1LL << 24)) << c.text;
  struct {
    const char* text;
    std::string error;
  } bad[] = {
      {"76354974:09:04", "time_overflow_error: Time overflow \"time_diff::time_diff( const char*)\": 274877906944"},
      {"99999999999999999999:00:00", "time_overflow_error: Time overflow \"time_diff::time_diff( const char*)\": 3958241859993600"},
      {"-", time_error + std::string("0")},
      {"-1:2:3", time_error + std::string("58")},
      {"duration_max", time_error + std::string("100")},
      {"+00:00:00h", time_error + std::string("104")},  // the h only after points
      {"00.00.00.500000", time_error + std::string("46")},  // no fraction in a duration
      {"12345", time_error + std::string("53")},
      {nullptr, "null_pointer: Null pointer dereference"},
  };
  // Hour counts too large for the range throw time_overflow_error with the computed seconds, not a
  // conversion error.
  for (const auto& c : bad) EXPECT_EQ(outcome([&] { duz::time_diff d(c.text); }), c.error) << (c.text ? c.text : "null");
}

// Every text a writer produces reads back as the value written, in whole
// seconds: every layout, stamps with and without a fraction, signed
// durations with 100 hours or more, the fixed texts.
TEST(TimeTextParsers, ReadWhatTheWritersWrite) {
  // Round-trips 3000 random values of each kind through every layout, then the fixed texts for
  // infinity, 24:00:00 and the least duration.
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  char buf[48];
  for (int i = 0; i < 3000; ++i) {
    // The range is taken modulo TIME_max_sec + 1 so that every stamp fits a four-digit year.
    const uint64_t sec = next(x) % (duz::TIME_max_sec + 1);
    duz::time_stamp s;
    // Odd iterations add random fraction bits below the seconds. whole on the next line is the
    // same second without them, and that is what the parser must return.
    s.set_direct(sec << duz::TIME_mnt_bit_sz | (i % 2 ? next(x) & duz::TIME_mnt_bit_msk : 0));
    const duz::time_stamp whole(sec);
    // Short durations too: two-digit hours and the sign of small values.
    const int64_t span = int64_t(next(x) % (i % 3 == 0 ? 720000 : uint64_t(duz::TIMEDIF_max_sec)));
    duz::time_diff d;
    // The signs are split evenly over the four cases of i % 4. Random low bits add a sub-second
    // part that the writer drops.
    d.set_direct((i % 4 < 2 ? -span : span) * int64_t(duz::TIME_one_def) + int64_t(next(x) & 0xFFFFFF));
    // C++ integer division truncates toward zero, matching the writer. For example, -1.5 s (direct
    // -0x1800000) becomes -1 s, not -2.
    const duz::time_diff want(int64_t(d.get_direct() / int64_t(duz::TIME_one_def)));  // toward zero
    for (time_formats f : all_formats) {
      ASSERT_NE(s.c_str(buf, sizeof buf, f), nullptr);
      // The date and time-of-day of whole are written and read back in the same layout, so each
      // parser is checked against its own writer.
      ASSERT_EQ(outcome([&] { EXPECT_EQ(duz::time_stamp(buf), whole) << buf; }), "ok") << buf;
      ASSERT_NE(duz::time_date(whole).c_str(buf, sizeof buf, f), nullptr);
      ASSERT_EQ(outcome([&] { EXPECT_EQ(duz::time_date(buf), duz::time_date(whole)) << buf; }), "ok") << buf;
      ASSERT_NE(duz::time_day(whole).c_str(buf, sizeof buf, f), nullptr);
      ASSERT_EQ(outcome([&] { EXPECT_EQ(duz::time_day(buf), duz::time_day(whole)) << buf; }), "ok") << buf;
      ASSERT_NE(d.c_str(buf, sizeof buf, f), nullptr);
      ASSERT_EQ(outcome([&] { EXPECT_EQ(duz::time_diff(buf), want) << buf; }), "ok") << buf;
    }
    // Stops after the first iteration with a failure, so one fault does not produce thousands of
    // repeated messages.
    if (HasFailure()) return;
  }
  duz::time_stamp inf;
  // TIME_inf_val and TIMEDIF_min_val print as fixed texts, not digits; the loop checks that each
  // parses back to the same raw value in every layout.
  inf.set_direct(duz::TIME_inf_val);
  duz::time_diff least;
  least.set_direct(duz::TIMEDIF_min_val);
  for (time_formats f : all_formats) {
    // 86400 s is the top of the time-of-day range and prints with hour 24; reading it back must
    // give 86400, not 0.
    ASSERT_NE(duz::time_day(int32_t(86400)).c_str(buf, sizeof buf, f), nullptr);
    EXPECT_EQ(duz::time_day(buf).seconds(), 86400u) << buf;
    ASSERT_NE(inf.c_str(buf, sizeof buf, f), nullptr);
    EXPECT_EQ(duz::time_stamp(buf).get_direct(), duz::TIME_inf_val) << buf;
    ASSERT_NE(least.c_str(buf, sizeof buf, f), nullptr);
    EXPECT_EQ(duz::time_diff(buf).get_direct(), duz::TIMEDIF_min_val) << buf;
  }
}

}  // namespace
