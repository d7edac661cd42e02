// Calendar arithmetic, range checks and the packed-decimal stamp, checked
// against glibc's gmtime_r/timegm and dates computed with python3 datetime.
#include "duz/time"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <cstdio>
#include <string>
#include "exception_test_util.h"

namespace {

using ::testing::StartsWith;

using duz_test::expanded;
using duz_test::thrown;

// Converts a count of seconds since 1970 into broken-down UTC through glibc, which the tests use
// as the independent calendar the duz code must match.
struct tm utc(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm r;
  gmtime_r(&t, &r);
  return r;
}

TEST(TimeTables, MonthTablesAgree) {
  using namespace duz::impl;
  // Every x below 368 must fall in the half-open interval [mntTbl[i], mntTbl[i + 1]) of the index
  // i that mtblIdx gives, so mntTbl has to rise and mtblIdx has to agree with it entry by entry.
  for (unsigned x = 0; x < 368; ++x) {
    unsigned i = mtblIdx[x];
    ASSERT_LE(mntTbl[i], x) << x;
    ASSERT_LT(x, mntTbl[i + 1]) << x;
  }
  // Entry 13 closes the last interval, so even x = 367 still has an upper bound to compare with.
  EXPECT_EQ(mntTbl[13], 65535);
  // Both tables include their end points, 60 minutes (3600 seconds) and 24 hours (86400 seconds).
  for (unsigned m = 0; m <= 60; ++m) EXPECT_EQ(minTbl[m], 60 * m);
  for (unsigned h = 0; h <= 24; ++h) EXPECT_EQ(hourTbl[h], 3600 * h);
  // The weekday table is compared entry by entry with these seven two-letter names, index 0 first.
  const char* names[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(weekDay[i], names[i]);
}

// Built at compile time: no thread can see them half filled, and no caller
// depends on an initialiser having run first.
static_assert(duz::impl::GlbData::low_[97] == 7 && duz::impl::GlbData::high_[97] == 9 &&
                  duz::impl::GlbData::low4_[97] == 0x70 && duz::impl::GlbData::byte_[97] == 0x97 &&
                  duz::impl::GlbData::top_nbl_[0xA5] == 0xA && duz::impl::GlbData::pow8_[3] == 300000000u,
              "the time code's digit and power tables are constant expressions");


// The tables hold the digits of the decimal text: each expectation is read
// from what snprintf writes, not worked out the way the fill does it.
TEST(TimeTables, DigitTablesHoldTheDigitsOfTheText) {
  using duz::impl::GlbData;
  duz::initializeTimeGlobalData();  // changes nothing
  // For i = 97 the text is "97", which gives high_ 9, low_ 7, low4_ 0x70 and byte_ 0x97, the same
  // values the static_assert above checks.
  for (unsigned i = 0; i < 100; ++i) {
    char text[8];
    std::snprintf(text, sizeof text, "%02u", i);
    const unsigned tens = unsigned(text[0] - '0'), units = unsigned(text[1] - '0');
    EXPECT_EQ(GlbData::high_[i], tens) << text;
    EXPECT_EQ(GlbData::low_[i], units) << text;
    // low4_ is the units digit moved into the upper nibble: "7" followed by "0", read as
    // hexadecimal, is 0x70.
    EXPECT_EQ(GlbData::low4_[i], std::stoul(std::string(1, text[1]) + "0", nullptr, 16)) << text;
    EXPECT_EQ(GlbData::byte_[i], std::stoul(text, nullptr, 16)) << text;  // packed BCD
  }
  // top_nbl_ is the upper hexadecimal digit of a byte, so 0xA5 gives 0xA.
  for (unsigned b = 0; b < 256; ++b) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x", b);
    EXPECT_EQ(GlbData::top_nbl_[b], std::stoul(std::string(1, hex[0]), nullptr, 16)) << hex;
  }
  // pows[k][t] must equal t followed by k + 1 zeros, so pow1_ multiplies by 10 and pow8_[3] is
  // 300000000.
  const uint32_t* pows[] = {GlbData::pow1_, GlbData::pow2_, GlbData::pow3_, GlbData::pow4_,
                            GlbData::pow5_, GlbData::pow6_, GlbData::pow7_, GlbData::pow8_};
  for (int k = 0; k < 8; ++k)
    for (unsigned t = 0; t < 10; ++t) {
      const std::string text = std::to_string(t) + std::string(size_t(k) + 1, '0');
      EXPECT_EQ(pows[k][t], std::stoul(text)) << text;
    }
}

// Every day from 1970-01-01 to 9999-12-31, both calendar paths.
TEST(TimeCalendar, EveryDayMatchesGmtime) {
  // The bound DATE_max - 1 is day 2932896, which KnownDates lists as 9999-12-31. DATE_max itself
  // is 2932897, as the overflow message in RangeAndArithmetic shows, and it is left out of the
  // loop.
  for (uint32_t d = 0; d <= duz::DATE_max - 1; ++d) {
    struct tm t = utc(int64_t(d) * 86400);
    duz::time_date date(d);
    unsigned short y, m, md;
    date.year_month_day(y, m, md);
    ASSERT_EQ(y, t.tm_year + 1900) << d;
    ASSERT_EQ(m, t.tm_mon + 1) << d;
    ASSERT_EQ(md, t.tm_mday) << d;
    ASSERT_EQ(date.day_of_year(), t.tm_yday + 1) << d;
    // glibc counts Sunday as 0, while week_day counts Monday as 1 and Sunday as 7: (0 + 6) % 7 + 1
    // = 7 and (1 + 6) % 7 + 1 = 1.
    ASSERT_EQ(date.week_day(), (t.tm_wday + 6) % 7 + 1) << d;
    // ymd2date must invert year_month_day on every day, so the two calendar paths check each
    // other.
    ASSERT_EQ(duz::impl::ymd2date(y, m, md), d) << d;
    // This is the Gregorian rule: 2000 is a leap year and 2100 is not.
    ASSERT_EQ(duz::impl::isLeapYear(y), (y % 4 == 0 && y % 100 != 0) || y % 400 == 0) << y;
  }
}

// A day past the end of a shorter month runs on into the next, as timegm
// normalises it.
TEST(TimeCalendar, LateDaysRollLikeTimegm) {
  // A day of 31 in a 30-day month, or 29 to 31 in February, rolls into the next month. For
  // example, 2019-02-30 becomes 2019-03-02 on both sides.
  for (unsigned y = 1970; y <= 9999; ++y)
    for (unsigned m = 1; m <= 12; ++m)
      for (unsigned d : {1u, 28u, 29u, 30u, 31u}) {
        // The structure is zeroed so that hour, minute and second are 0 and timegm returns
        // midnight of the day.
        struct tm t = {};
        t.tm_year = int(y) - 1900;
        t.tm_mon = int(m) - 1;
        t.tm_mday = int(d);
        ASSERT_EQ(int64_t(duz::time_date(y, m, d).days()) * 86400, int64_t(timegm(&t))) << y << "-" << m << "-" << d;
      }
}

TEST(TimeCalendar, KnownDates) {
  // python3 datetime: day number, year, month, day, day of year, ISO week day.
  struct {
    uint32_t day;
    unsigned y, m, d, yday, wday;
  } cases[] = {
      {0, 1970, 1, 1, 1, 4},         {1, 1970, 1, 2, 2, 5},         {58, 1970, 2, 28, 59, 6},
      {59, 1970, 3, 1, 60, 7},       {365, 1971, 1, 1, 1, 5},       {789, 1972, 2, 29, 60, 2},
      {10956, 1999, 12, 31, 365, 5}, {11016, 2000, 2, 29, 60, 2},   {11017, 2000, 3, 1, 61, 3},
      {11322, 2000, 12, 31, 366, 7}, {47481, 2099, 12, 31, 365, 4}, {47482, 2100, 1, 1, 1, 5},
      {47540, 2100, 2, 28, 59, 7},   {47541, 2100, 3, 1, 60, 1},    {47846, 2100, 12, 31, 365, 5},
      {47847, 2101, 1, 1, 1, 6},     {84006, 2200, 1, 1, 1, 3},     {84065, 2200, 3, 1, 60, 6},
      {157113, 2400, 2, 29, 60, 2},  {157114, 2400, 3, 1, 61, 3},   {2932531, 9998, 12, 31, 365, 4},
      {2932896, 9999, 12, 31, 365, 5},
  };
  for (const auto& c : cases) {
    duz::time_date date(c.y, c.m, c.d);
    EXPECT_EQ(date.days(), c.day) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(date.year(), c.y);
    EXPECT_EQ(date.month(), c.m);
    EXPECT_EQ(date.day(), c.d);
    EXPECT_EQ(date.day_of_year(), c.yday);
    EXPECT_EQ(date.week_day(), c.wday);
    // Day 0 is a Thursday, and adding 3 makes weeks begin on Monday: day 4 (1970-01-05) gives 7 /
    // 7 = 1, while days 0 to 3 give week 0.
    EXPECT_EQ(date.week_since_epoch(), (c.day + 3) / 7);
    // A stamp at 86399 seconds into the day must still report that day, not the next one.
    duz::time_stamp s(uint64_t(c.day) * 86400 + 86399);
    EXPECT_EQ(s.year(), c.y);
    EXPECT_EQ(s.month(), c.m);
    EXPECT_EQ(s.day(), c.d);
    EXPECT_EQ(s.day_of_year(), c.yday);
    EXPECT_EQ(s.week_day(), c.wday);
    EXPECT_EQ(s.week_since_epoch(), (c.day + 3) / 7);
  }
  EXPECT_EQ(duz::time_date(0u).week_since_epoch(), 0u);
  EXPECT_EQ(duz::time_date(4u).week_since_epoch(), 1u);  // Monday 1970-01-05
}

TEST(TimeCalendar, YearMonthAndDayChecks) {
  // Two-digit years are read as 19xx: 70 gives day 0 and 99 gives 1999-12-31, which is day 10956.
  EXPECT_EQ(duz::time_date(70, 1, 1).days(), 0u);
  EXPECT_EQ(duz::time_date(99, 12, 31).days(), 10956u);
  EXPECT_EQ(duz::time_date(2019, 2, 30).days(), 17957u);  // 2019-03-02
  EXPECT_EQ(duz::time_date(0x10000 + 2019, 1, 5).days(), 17901u);  // low 16 bits of the year
  // 2100 is not a leap year, so only one day lies between 02-28 and 03-01. The year 2000 has a 29
  // February, which makes the gap two days.
  EXPECT_EQ((duz::time_date(2100, 3, 1) - duz::time_date(2100, 2, 28)).days(), 1u);
  EXPECT_EQ((duz::time_date(2000, 3, 1) - duz::time_date(2000, 2, 28)).days(), 2u);

  // Each of these throws overflow_error. They include year 69, while 70 above is accepted, and
  // months 0 and 13. The last case also has day 0 but still gets overflow_error, so the year and
  // month are checked before the day.
  struct {
    unsigned y, m, d;
  } overflow[] = {{69, 1, 1}, {1969, 12, 31}, {10000, 1, 1}, {2019, 13, 1}, {2019, 0, 1}, {1969, 13, 0}};
  for (const auto& c : overflow)
    EXPECT_EQ(thrown<duz::overflow_error>([&] { duz::time_date(c.y, c.m, c.d); }), "Integer overflow")
        << c.y << "-" << c.m << "-" << c.d;
  // A day of 0 would otherwise land 65535 days later.
  EXPECT_EQ(thrown<duz::time_conversion_error>([] { duz::time_date(2019, 1, 0); }),
            "Time conversion 0:0:0 0.1.2019");
  // Unlike 2019-02-30, day 32 of April is refused. The message writes the time as h:m:s and the
  // date as day.month.year.
  EXPECT_EQ(thrown<duz::time_conversion_error>([] { duz::time_date(2019, 4, 32); }),
            "Time conversion 0:0:0 32.4.2019");
  // The calendar constructor of time_stamp uses the same day check, with the third argument as the
  // day.
  EXPECT_EQ(thrown<duz::time_conversion_error>([] { duz::time_stamp(2019, 4, 4000); }),
            "Time conversion 0:0:0 4000.4.2019");
}

TEST(TimeDate, RangeAndArithmetic) {
  // DATE_max is accepted. One day more is refused, and the message carries 2932898.
  EXPECT_EQ(duz::time_date(duz::DATE_max).days(), duz::DATE_max);
  EXPECT_EQ(thrown<duz::time_overflow_error>([] { duz::time_date(duz::DATE_max + 1); }),
            "Time overflow \"time_date::time_date(uint32_t scn)\": 2932898");
  duz::time_date d(2019, 1, 5);
  // The date on the right acts as a count of days: 2019-01-05 plus 27 days is 2019-02-01.
  d += duz::time_date(27u);
  EXPECT_EQ(d, duz::time_date(2019, 2, 1));
  d -= duz::time_date(31u);
  EXPECT_EQ(d, duz::time_date(2019, 1, 1));
  EXPECT_TRUE(duz::time_date(1u) < duz::time_date(2u));
  // The difference is built through the int64_t constructor, which refuses the negative day count
  // -1.
  EXPECT_EQ(thrown<duz::time_overflow_error>([] { duz::time_date(1u) - duz::time_date(2u); }),
            "Time overflow \"time_date::time_date(int64_t)\": -1");
  EXPECT_EQ(thrown<duz::time_overflow_error>([] { duz::time_date(duz::DATE_max) + duz::time_date(1u); }),
            "Time overflow \"time_date::time_date(int64_t)\": 2932898");
  duz::time_stamp s = duz::time_date(2000, 2, 29) + duz::time_day(1, 2, 3);
  // The value is 11016 * 86400 = 951782400 seconds for 2000-02-29, plus 3723 for 01:02:03.
  EXPECT_EQ(s.seconds(), 951786123u);  // python3: 2000-02-29 01:02:03
  EXPECT_EQ(s.hour(), 1u);
  EXPECT_EQ(s.minute(), 2u);
  EXPECT_EQ(s.second(), 3u);
  EXPECT_EQ(duz::time_date(s), duz::time_date(2000, 2, 29));
  EXPECT_EQ(duz::time_day(s).seconds(), 3723u);
}

TEST(TimeStamp, RangeChecks) {
  using duz::time_stamp;
  // TIME_max_sec is 253402300799, one second below the 253402300800 in the message. That is the
  // last second of day 2932896, 9999-12-31.
  EXPECT_EQ(time_stamp(duz::TIME_max_sec).get_direct(), duz::TIME_max_val);
  EXPECT_EQ(thrown<duz::time_overflow_error>([] { time_stamp(duz::TIME_max_sec + 1); }),
            "Time overflow \"time_stamp::time_stamp(uint64_t)!\": 253402300800");
  EXPECT_EQ(time_stamp(duz::time_max).get_direct(), duz::TIME_max_val);
  EXPECT_EQ(time_stamp(duz::time_min).get_direct(), 0u);
  EXPECT_TRUE(time_stamp::infinity().is_infinite());
  EXPECT_GT(time_stamp::infinity(), time_stamp(duz::time_max));

  // The infinite stamp has no calendar day, but a year and a week day.
  time_stamp inf = time_stamp::infinity();
  // The infinite stamp lies on day 2932905, beyond DATE_max, so month and day fail in the
  // time_date constructor.
  EXPECT_EQ(thrown<duz::time_overflow_error>([&] { inf.month(); }),
            "Time overflow \"time_date::time_date(uint32_t scn)\": 2932905");
  EXPECT_EQ(thrown<duz::time_overflow_error>([&] { inf.day(); }),
            "Time overflow \"time_date::time_date(uint32_t scn)\": 2932905");
  // Day 2932905 is eight days after 2932897, the first day past 9999-12-31. That gives year 10000
  // and day of year 9.
  EXPECT_EQ(inf.year(), 10000);
  EXPECT_EQ(inf.day_of_year(), 9);
  EXPECT_EQ(inf.week_day(), (2932905 + 3) % 7 + 1);

  time_stamp s(duz::TIME_max_sec);
  // The message carries the raw value one second on, TIME_max_val + TIME_one_def.
  EXPECT_EQ(thrown<duz::time_overflow_error>([&] { s.add_micros(1000000); }),
            "Time overflow \"time_stamp::add_micros(uint64_t mcs)\": " +
                std::to_string(duz::TIME_max_val + duz::TIME_one_def));
  // Adding UINT64_MAX microseconds only has its message prefix checked.
  EXPECT_THAT(thrown<duz::time_overflow_error>([&] { s.add_micros(UINT64_MAX); }),
            StartsWith("Time overflow \"time_stamp::add_micros(uint64_t mcs)\""));
  EXPECT_EQ(s.get_direct(), duz::TIME_max_val);  // unchanged by the failed adds

  time_stamp z(0u);
  // Going below stamp 0 reports -1, the result the subtraction would have had.
  EXPECT_EQ(thrown<duz::time_overflow_error>([&] { z -= duz::time_diff(1); }),
            "Time overflow \"time_stamp::operator-= (time_diff)\": -1");
  EXPECT_EQ(thrown<duz::time_overflow_error>([&] { s += duz::time_diff(1); }),
            "Time overflow \"time_stamp::operator+= (time_diff)\": " +
                std::to_string(duz::TIME_max_val + duz::TIME_one_def));
  EXPECT_THAT(thrown<duz::time_overflow_error>([&] { z += duz::time_diff(-1); }),
            StartsWith("Time overflow \"time_stamp::operator+= (time_diff)\""));
}

TEST(TimeStamp, FractionAndArithmetic) {
  duz::time_stamp s(0u);
  // The low 24 bits hold the fraction of a second, so 0x800000, half of 2^24, is 500000
  // microseconds.
  s.set_fraction(0x800000);
  EXPECT_EQ(s.micros(), 500000u);
  // One unit is 10^6 / 2^24, about 0.06 microseconds, so it truncates to 0. Likewise 0xFFFFFF
  // gives 999999 rather than a full second.
  s.set_fraction(1);
  EXPECT_EQ(s.micros(), 0u);
  s.set_fraction(0xFFFFFF);
  EXPECT_EQ(s.micros(), 999999u);
  EXPECT_EQ(s.seconds(), 0u);

  // add_micros: mcs * 2^24 / 10^6 rounded down, carrying into the seconds.
  struct {
    // For example, 1 microsecond gives 16.77 units, truncated to 16, and 999999 gives 16777199.
    uint64_t mcs, units;
  } micros[] = {{1, 16}, {500000, 0x800000}, {999999, 16777199}, {1000000, 0x1000000},
                {3600000001ULL, (3600ULL << 24) + 16}, {123456789012ULL, 2071261215920ULL}};
  for (const auto& c : micros) {
    duz::time_stamp t(10u);
    t.add_micros(c.mcs);
    // The stamp starts at 10 seconds, so 10 << 24 is taken off before comparing.
    EXPECT_EQ(t.get_direct() - (10ULL << 24), c.units) << c.mcs;
  }
  duz::time_stamp t(10u);
  t.set_fraction(5);
  // set_micros replaces the fraction 5 instead of adding to it: 250000 microseconds is 0x400000.
  t.set_micros(250000);
  EXPECT_EQ(t.get_direct(), (10ULL << 24) + 0x400000);
  // 0x400000 + 0xC00000 = 0x1000000, which carries exactly one second and gives 11 << 24.
  t.add_fraction(0xC00000);
  EXPECT_EQ(t.get_direct(), 11ULL << 24);

  // The fourth argument is the second of the day, so a lies 86399 seconds after b.
  duz::time_stamp a(2019, 12, 31, 86399), b(2019, 12, 31);
  duz::time_diff d = a - b;
  EXPECT_EQ(d.seconds(), 86399);
  EXPECT_EQ(b + d, a);
  EXPECT_EQ(a - d, b);
  EXPECT_EQ((b - a).seconds(), -86399);
  EXPECT_TRUE(b < a && a > b && a != b && a >= a && b <= a);
}

TEST(TimeDiff, ConstructorsAndRange) {
  using duz::time_diff;
  // The message below shows TIMEDIF_max_sec + 1 as 274877906944, which is 2^38, and
  // TIMEDIF_min_sec - 1 as -2^38 - 1. So the range is -2^38 to 2^38 - 1 whole seconds.
  EXPECT_EQ(time_diff(int64_t(duz::TIMEDIF_max_sec)).get_direct(), duz::TIMEDIF_max_val);
  EXPECT_EQ(time_diff(int64_t(duz::TIMEDIF_min_sec)).get_direct(), duz::TIMEDIF_min_val);
  EXPECT_EQ(thrown<duz::time_overflow_error>([] { time_diff(int64_t(duz::TIMEDIF_max_sec) + 1); }),
            "Time overflow \"time_diff::time_diff(int64_t seconds)\": 274877906944");
  EXPECT_EQ(thrown<duz::time_overflow_error>([] { time_diff(int64_t(duz::TIMEDIF_min_sec) - 1); }),
            "Time overflow \"time_diff::time_diff(int64_t seconds)\": -274877906945");
  EXPECT_EQ(time_diff(int16_t(-5)).seconds(), -5);
  // Two arguments mean hours and minutes, three add seconds, and four put days first: -1 day plus
  // 1 second is -86399.
  EXPECT_EQ(time_diff(1, 2).seconds(), 3720);
  EXPECT_EQ(time_diff(1, 2, 3).seconds(), 3723);
  EXPECT_EQ(time_diff(-1, 0, 0, 1).seconds(), -86399);
  EXPECT_EQ(time_diff(duz::duration_min).get_direct(), duz::TIMEDIF_min_val);
  EXPECT_EQ(time_diff(duz::duration_max).get_direct(), duz::TIMEDIF_max_val);
  EXPECT_TRUE(time_diff(duz::duration_zero).is_zero());
  time_diff d;
  // init on a default-constructed diff sets whole seconds.
  d.init(-7);
  EXPECT_EQ(d.seconds(), -7);
  EXPECT_TRUE(d.is_negative());
}

TEST(TimeDiff, ArithmeticStaysInRange) {
  using duz::time_diff;
  time_diff big(int64_t(duz::TIMEDIF_max_sec));
  time_diff small(duz::duration_min);
  EXPECT_THAT(thrown<duz::time_overflow_error>([&] { big + time_diff(1); }),
            StartsWith("Time overflow \"time_diff::operator+= (time_diff)"));
  EXPECT_THAT(thrown<duz::time_overflow_error>([&] { small - time_diff(1); }),
            StartsWith("Time overflow \"time_diff::operator-= (time_diff)"));
  EXPECT_THAT(thrown<duz::time_overflow_error>([&] { -small; }),
            StartsWith("Time overflow \"time_diff::operator-()\""));
  EXPECT_THAT(thrown<duz::time_overflow_error>([&] { big * int64_t(2); }),
            StartsWith("Time overflow \"time_diff::operator*= (int64_t)"));
  EXPECT_THAT(thrown<duz::time_overflow_error>([&] { big * INT64_MIN; }),
            StartsWith("Time overflow \"time_diff::operator*= (int64_t)"));
  EXPECT_THAT(thrown<duz::time_overflow_error>([&] { big / int64_t(0); }),
            StartsWith("Time overflow \"time_diff::operator/= (int64_t)"));
  EXPECT_EQ((-big).get_direct(), -duz::TIMEDIF_max_val);
  EXPECT_EQ((time_diff(90) * int64_t(-3)).seconds(), -270);
  // Division acts on the raw value and keeps the fraction: 90 s / 4 is 22.5 s.
  EXPECT_EQ((time_diff(90) / int64_t(4)).get_direct(), (90LL << 24) / 4);
  // div returns the integer quotient, 90 / 20 truncated to 4.
  EXPECT_EQ(time_diff(90).div(time_diff(20)), 4);
  EXPECT_THAT(thrown<duz::time_overflow_error>([] { time_diff(1).div(time_diff()); }),
            StartsWith("Time overflow \"time_diff::div(time_diff)"));

  time_diff m;
  // -500000 microseconds is -0x800000 raw. It reads as -1 second plus a fraction of 0x800000,
  // which is -0.5 s.
  m.add_micros(-500000);
  EXPECT_EQ(m.get_direct(), -0x800000);
  EXPECT_EQ(m.seconds(), -1);  // rounds toward minus infinity
  EXPECT_EQ(m.fraction(), 0x800000u);
  // Adding 1.5 s to -0.5 s gives exactly 1 s, which is 0x1000000 raw.
  m.add_micros(1500000);
  EXPECT_EQ(m.get_direct(), 0x1000000);
  EXPECT_THAT(thrown<duz::time_overflow_error>([&] { m.add_micros(INT64_MAX); }),
            StartsWith("Time overflow \"time_diff::add_micros(int64_t)"));
  EXPECT_THAT(thrown<duz::time_overflow_error>([&] { m.add_micros(INT64_MIN); }),
            StartsWith("Time overflow \"time_diff::add_micros(int64_t)"));
  time_diff f(int64_t(duz::TIMEDIF_max_sec));
  // The upper bound is exactly TIMEDIF_max_sec whole seconds, so one fraction unit beyond it
  // throws.
  EXPECT_THAT(thrown<duz::time_overflow_error>([&] { f.add_fraction(1); }),
            StartsWith("Time overflow \"time_diff::add_fraction(int64_t)"));

  // Parts of the whole seconds truncated toward zero, without sign.
  time_diff p(-2, -3, -4, -5);
  // The diff is -(2 days, 3 h, 4 min, 5 s), and each part is reported as its magnitude.
  EXPECT_EQ(p.day(), 2u);
  EXPECT_EQ(p.hour(), 3u);
  EXPECT_EQ(p.minute(), 4u);
  EXPECT_EQ(p.second(), 5u);
}

TEST(TimeDay, RangeAndArithmetic) {
  using duz::time_day;
  EXPECT_EQ(time_day(23, 59, 59).seconds(), 86399u);
  // 24:00 is accepted as 86400 seconds, but one second more is refused. A stamp's time of day
  // stays below 86400.
  EXPECT_EQ(time_day(24, 0).seconds(), 86400u);
  EXPECT_EQ(time_day(duz::time_max).seconds(), 86399u);
  EXPECT_EQ(thrown<duz::time_overflow_error>([] { time_day(24, 0, 1); }),
            "Time overflow \"time_day::time_day(int32_t)\": 86401");
  EXPECT_EQ(thrown<duz::time_overflow_error>([] { time_day(-1); }),
            "Time overflow \"time_day::time_day(int32_t)\": -1");
  time_day t(1, 2, 3);
  EXPECT_EQ(t.hour(), 1u);
  EXPECT_EQ(t.minute(), 2u);
  EXPECT_EQ(t.second(), 3u);
  // 3723 * 2 = 7446 and 3723 / 3 = 1241. Results outside 0 to 86400, such as 3723 - 7200 or
  // 372300, throw from the int32_t constructor.
  EXPECT_EQ((t * 2).seconds(), 7446u);
  EXPECT_EQ((t / 3).seconds(), 1241u);
  EXPECT_EQ((t + t - t), t);
  EXPECT_THAT(thrown<duz::time_overflow_error>([&] { t - time_day(2, 0); }),
            StartsWith("Time overflow \"time_day::time_day(int32_t)"));
  EXPECT_THAT(thrown<duz::time_overflow_error>([&] { t * 100; }),
            StartsWith("Time overflow \"time_day::time_day(int32_t)"));
  EXPECT_THAT(thrown<duz::time_overflow_error>([&] { t / 0; }),
            StartsWith("Time overflow \"time_day::operator/= (int32_t)"));
}

// Packed digits of a stamp's calendar fields, built independently of the
// conversion: the hexadecimal reading of the decimal text is the packed form.
duz::BCDTimeStamp packedFromGmtime(uint64_t seconds) {
  // The reference is taken from glibc, not from the stamp conversion under test.
  struct tm t = utc(int64_t(seconds));
  char text[80];
  // The text is 16 characters. For second 0 it is "019700101000000C", which packs to the bytes 01
  // 97 00 10 10 00 00 0C.
  snprintf(text, sizeof text, "0%04d%02d%02d%02d%02d%02dC", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
           t.tm_hour, t.tm_min, t.tm_sec);
  duz::BCDTimeStamp b;
  // Each pair of characters read as hexadecimal becomes one byte, so a decimal digit pair such as
  // "97" becomes the byte 0x97.
  for (int i = 0; i < 8; ++i) b.data_[i] = static_cast<uint8_t>(std::stoul(std::string(text + 2 * i, 2), nullptr, 16));
  return b;
}

TEST(BCDTimeStamp, RoundTripsAgainstGmtime) {
  uint64_t seconds[] = {0, 59, 86399, 951786123, 1577836799, 4102444800ULL, 253402300799ULL};
  // An xorshift64 generator with a fixed seed, so every run checks the same 2000 random seconds
  // after the seven fixed ones.
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 2000 + 7; ++i) {
    uint64_t s;
    if (i < 7) {
      s = seconds[i];
    } else {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      // Taking the value modulo TIME_max_sec + 1 keeps every second a valid stamp, up to
      // 9999-12-31 23:59:59.
      s = x % (duz::TIME_max_sec + 1);
    }
    duz::time_stamp stamp(s);
    stamp.set_fraction(0x123456);  // dropped by the packing
    duz::BCDTimeStamp got = stamp, want = packedFromGmtime(s);
    ASSERT_EQ(std::memcmp(got.data_, want.data_, 8), 0) << s;
    // Unpacking gives back whole seconds with a zero fraction, s << 24.
    ASSERT_EQ(duz::time_stamp(want).get_direct(), s << 24) << s;
  }
}

TEST(BCDTimeStamp, SpecialValuesAndErrors) {
  // The infinite stamp and undefine() both give these bytes, and is_undefined recognises them.
  const uint8_t undefined[8] = {0, 0, 0, 0, 0, 0, 0, 0x0C};
  duz::BCDTimeStamp inf = duz::time_stamp::infinity();
  EXPECT_EQ(std::memcmp(inf.data_, undefined, 8), 0);
  EXPECT_TRUE(inf.is_undefined());
  duz::BCDTimeStamp u = packedFromGmtime(0);
  EXPECT_FALSE(u.is_undefined());
  u.undefine();
  EXPECT_EQ(std::memcmp(u.data_, undefined, 8), 0);
  EXPECT_EQ(duz::time_stamp(u).get_direct(), 0u);  // year 0 is below 1970

  // A stamp past the last second (set directly) packs as that second.
  duz::time_stamp past;
  // This raw value lies one second past TIME_max_val, which the uint64_t constructor refuses in
  // RangeChecks.
  past.set_direct(duz::TIME_max_val + duz::TIME_one_def);
  duz::BCDTimeStamp last = past, want = packedFromGmtime(duz::TIME_max_sec);
  EXPECT_EQ(std::memcmp(last.data_, want.data_, 8), 0);

  struct {
    uint8_t b[8];
    const char* error;  // null: no error, value below
    uint64_t seconds;
  } cases[] = {
      {{0x01, 0x96, 0x91, 0x23, 0x12, 0x35, 0x95, 0x9C}, nullptr, 0},           // 1969: stamp 0
      {{0x01, 0x96, 0x9F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, nullptr, 0},           // fields not read
      {{0x0F, 0x99, 0x91, 0x23, 0x12, 0x35, 0x95, 0x9C}, nullptr, duz::TIME_max_sec},  // year 15999 clamps
      {{0x02, 0x01, 0x90, 0x10, 0x12, 0x40, 0x00, 0x0C}, "Time conversion 0:0:24 1.1.2019", 0},
      {{0x02, 0x01, 0x91, 0x30, 0x10, 0x00, 0x00, 0x0C}, "Time conversion 0:0:0 1.13.2019", 0},
      {{0x02, 0x01, 0x90, 0x10, 0x00, 0x00, 0x00, 0x0C}, "Time conversion 0:0:0 0.1.2019", 0},
      {{0x02, 0x01, 0x90, 0x13, 0x10, 0x06, 0x02, 0x0C}, "Time conversion 20:60:0 31.1.2019", 0},
      {{0x02, 0x01, 0x90, 0x10, 0x10, 0x00, 0x00, 0xAC}, "Time conversion 10:0:0 1.1.2019", 0},
      {{0x02, 0x01, 0x90, 0x23, 0x00, 0x00, 0x00, 0x0C}, nullptr, 1551484800},  // Feb 30 = Mar 2
  };
  // Rows with a null error must unpack to seconds << 24, and the others must throw
  // time_conversion_error with exactly that text.
  for (const auto& c : cases) {
    duz::BCDTimeStamp b;
    std::memcpy(b.data_, c.b, 8);
    if (c.error) {
      EXPECT_EQ(thrown<duz::time_conversion_error>([&] { duz::time_stamp s(b); }), c.error);
    } else {
      EXPECT_EQ(duz::time_stamp(b).get_direct(), c.seconds << 24);
    }
  }
}

}  // namespace
