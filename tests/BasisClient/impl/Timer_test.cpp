// The runtime's clock and the time-stamp text.
#include "BasisClient/Timer.hpp"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <string>

#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/support/basis_test_support.h"
#include "support/child.h"

namespace {

using Basis::Timer;
using basis_test::ScopedTimeZone;

const uint64_t kStamp = 1765375509123456ull;  // 2025-12-10 14:05:09.123456 UTC

// Fills the buffer with '#' first, so a missing terminator would show. size may be less than the
// buffer, to test cutting.
std::string format(uint64_t usec, int flags, size_t size = 64) {
  char buf[64];
  memset(buf, '#', sizeof buf);
  return Timer::formatTimestamp(usec, buf, size, flags);
}

// Both timers are bracketed by gettimeofday readings, so they count wall-clock microseconds. Ticks
// are already microseconds, so converting them is the identity, and getTimer counts seconds.
TEST(Timer, ClocksRunOnTheWallClock) {
  struct timeval before, after;
  ::gettimeofday(&before, nullptr);
  const uint64_t micro = Timer::getMicroTimer();
  const uint64_t ticks = Timer::getHiPerfTimer();
  ::gettimeofday(&after, nullptr);
  EXPECT_GE(micro, uint64_t(before.tv_sec) * 1000000 + uint64_t(before.tv_usec));
  EXPECT_LE(ticks, uint64_t(after.tv_sec) * 1000000 + uint64_t(after.tv_usec));
  EXPECT_LE(micro, ticks);
  EXPECT_EQ(Timer::convertTickCountToUs(12345), 12345u);
  EXPECT_LE(Timer::getTimer(), uint64_t(::time(nullptr)));
}

// Ticks convert to microseconds also before the first timer read: checked
// in a fresh run of this program, where nothing has read a timer yet.
TEST(TimerDeathTest, TicksConvertBeforeAnyTimerRead) {
  // The threadsafe style runs the check in a new run of the binary, where no timer has been read
  // yet. The old style is set back afterwards, so later death tests keep theirs.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VELDRA_EXPECT_IN_CHILD(([] {
    // Values past 32 bits and the largest value show that ticks are neither scaled nor cut.
    for (uint64_t ticks : {uint64_t(0), uint64_t(1), uint64_t(12345), uint64_t(0x100000007ull), ~uint64_t(0)})
      EXPECT_EQ(Timer::convertTickCountToUs(ticks), ticks);
    const uint64_t t0 = Timer::getHiPerfTimer();
    EXPECT_EQ(Timer::convertTickCountToUs(t0), t0);
  }()));
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(TimestampText, EveryFlagCombination) {
  // In POSIX TZ syntax "UTC-01:00" is one hour east of UTC, so the local text is one hour ahead
  // and the offset prints as +01:00.
  ScopedTimeZone tz("UTC-01:00");
  // TF_ZONE_UTC gives UTC with a Z, and the precision flags cut to milliseconds or seconds.
  // TF_FORM_LONG adds the offset, and TF_FORM_ISO also puts a T between the date and the time.
  const struct {
    int flags;
    const char* text;
  } cases[] = {
      {0, "2025-12-10 15:05:09.123456"},
      {Timer::TF_ZONE_UTC, "2025-12-10 14:05:09.123456Z"},
      {Timer::TF_PREC_MSEC, "2025-12-10 15:05:09.123"},
      {Timer::TF_PREC_SEC, "2025-12-10 15:05:09"},
      {Timer::TF_ZONE_UTC | Timer::TF_PREC_MSEC, "2025-12-10 14:05:09.123Z"},
      {Timer::TF_ZONE_UTC | Timer::TF_PREC_SEC, "2025-12-10 14:05:09Z"},
      {Timer::TF_FORM_LONG, "2025-12-10 15:05:09.123456+01:00"},
      {Timer::TF_FORM_LONG | Timer::TF_PREC_MSEC, "2025-12-10 15:05:09.123+01:00"},
      {Timer::TF_FORM_LONG | Timer::TF_PREC_SEC, "2025-12-10 15:05:09+01:00"},
      {Timer::TF_FORM_LONG | Timer::TF_ZONE_UTC, "2025-12-10 14:05:09.123456Z"},
      {Timer::TF_FORM_LONG | Timer::TF_ZONE_UTC | Timer::TF_PREC_SEC, "2025-12-10 14:05:09Z"},
      {Timer::TF_FORM_ISO, "2025-12-10T15:05:09.123456+01:00"},
      {Timer::TF_FORM_ISO | Timer::TF_PREC_MSEC, "2025-12-10T15:05:09.123+01:00"},
      {Timer::TF_FORM_ISO | Timer::TF_PREC_SEC, "2025-12-10T15:05:09+01:00"},
      {Timer::TF_FORM_ISO | Timer::TF_ZONE_UTC, "2025-12-10T14:05:09.123456Z"},
      {Timer::TF_FORM_ISO | Timer::TF_ZONE_UTC | Timer::TF_PREC_MSEC, "2025-12-10T14:05:09.123Z"},
      // A zone field other than 0 and 1: UTC, but the short form adds no Z.
      {2, "2025-12-10 14:05:09.123456"},
      {2 | Timer::TF_FORM_LONG, "2025-12-10 14:05:09.123456Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format(kStamp, c.flags), c.text) << c.flags;
}

TEST(TimestampText, ZeroShortBuffersAndNegativeZones) {
  for (int flags : {0, int(Timer::TF_ZONE_UTC | Timer::TF_FORM_ISO), int(Timer::TF_PREC_SEC)})
    EXPECT_EQ(format(0, flags), "<none>");
  // A size of 11 fits the ten date characters and the terminator; a size of 1 leaves an empty
  // string.
  EXPECT_EQ(format(kStamp, Timer::TF_ZONE_UTC, 11), "2025-12-10");
  EXPECT_EQ(format(kStamp, Timer::TF_ZONE_UTC, 1), "");
  EXPECT_EQ(format(0, 0, 4), "<no");
  // "UTC+05:30" is west of UTC, so the offset prints negative, and the stamp one second after the
  // epoch falls on the local day before.
  ScopedTimeZone tz("UTC+05:30");
  EXPECT_EQ(format(kStamp, Timer::TF_FORM_ISO | Timer::TF_PREC_SEC), "2025-12-10T08:35:09-05:30");
  // Local time before 1970.
  EXPECT_EQ(format(1000000, Timer::TF_FORM_LONG | Timer::TF_PREC_SEC), "1969-12-31 18:30:01-05:30");
}

TEST(TimestampText, EachStampCarriesTheOffsetOfItsOwnInstant) {
  // Each stamp gets the offset of its own instant, so the winter and summer stamps differ by an
  // hour in their offset.
  ScopedTimeZone tz("Europe/Berlin");
  const uint64_t summer = 1752152709000000ull;  // 2025-07-10 13:05:09 UTC
  const int iso = Timer::TF_FORM_ISO | Timer::TF_PREC_SEC;
  EXPECT_EQ(format(kStamp, iso), "2025-12-10T15:05:09+01:00");
  EXPECT_EQ(format(summer, iso), "2025-07-10T15:05:09+02:00");
  // Both sides of the change of 2025-03-30 01:00 UTC, in one hour's cache.
  EXPECT_EQ(format(1743296399000000ull, iso), "2025-03-30T01:59:59+01:00");
  // The later second already has the summer offset. Reading the earlier second again after it
  // shows the cached hour does not carry that offset back.
  EXPECT_EQ(format(1743296400000000ull, iso), "2025-03-30T03:00:00+02:00");
  EXPECT_EQ(format(1743296399000000ull, iso), "2025-03-30T01:59:59+01:00");
  // At the autumn change the local clock goes back an hour, so one second later the text reads an
  // hour earlier, with +01:00.
  EXPECT_EQ(format(1761440399000000ull, iso), "2025-10-26T02:59:59+02:00");
  EXPECT_EQ(format(1761440400000000ull, iso), "2025-10-26T02:00:00+01:00");
}

uint64_t parse(const char* text) { return Timer::parseTimestamp(text); }

TEST(TimestampParse, Forms) {
  // Offsets are subtracted to reach UTC: +01:00 takes 3600 s off and -05:30 adds 19800 s. Compact
  // offsets such as "+1", "+130" and "-0530" are read as hours, then minutes.
  const uint64_t midnight = 1765324800000000ull;  // 2025-12-10 00:00 UTC
  // hms is 14:05:09 on that day: (14·3600 + 5·60 + 9) s = 50709 s past midnight.
  const uint64_t hms = midnight + (14 * 3600 + 5 * 60 + 9) * 1000000ull;
  // Date parts may be split by ':' as well as '-', and the fraction by ',' as well as '.'. Missing
  // minutes or seconds count as 0, and hour 25 is not refused but runs into the next day.
  const struct {
    const char* text;
    uint64_t expected;
  } cases[] = {
      {"2025-12-10", midnight},
      {"2025:12:10", midnight},
      {"2025-12-10T14:05:09.5Z", hms + 500000},
      {"2025-12-10 14:05:09,123456", hms + 123456},
      {"2025-12-10 14:05:09.1", hms + 100000},
      {"2025-12-10 14:05:09+01:00", hms - 3600000000ull},
      {"2025-12-10 14:05:09-05:30", hms + 19800000000ull},
      {"2025-12-10 14:05:09-00:30", hms + 1800000000ull},
      {"2025-12-10 14:05:09+00:30Z", hms - 1800000000ull},
      {"2025-12-10 14:05:09+1", hms - 3600000000ull},
      {"2025-12-10 14:05:09+130", hms - 5400000000ull},
      {"2025-12-10 14:05:09-0530", hms + 19800000000ull},
      {"2025-12-10 14:05:09-05", hms + 18000000000ull},
      {"2025-12-10 140509Z", hms},
      {"2025-12-10 1405Z", hms - 9000000},
      {"2025-12-10 14Z", midnight + 14 * 3600000000ull},
      {"2025-12-10 140509.25Z", hms + 250000},
      {"2025-12-10 14", midnight + 14 * 3600000000ull},
      {"2025-12-10 14:05", hms - 9000000},
      {"2025-12-10T25:00:00Z", midnight + 25 * 3600000000ull},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
  // Six digits before a T are YYMMDD; a two-digit year counts from 1900.
  EXPECT_EQ(parse("991210T14:05:09"), parse("1999-12-10 14:05:09"));
  EXPECT_EQ(parse("991210T140509Z"), parse("1999-12-10 14:05:09"));
}

TEST(TimestampParse, BadTextsRaiseTheTimestampError) {
  // Each text raises ERR_BASE_TIMESTAMP with the text quoted in the message. The texts have seven
  // fraction digits, trailing characters, a three-digit compact time, '/' separators, a missing
  // day, a trailing space, no characters at all, or an offset that puts the stamp before the
  // epoch.
  const char* bad[] = {"2025-12-10 14:05:09.1234567",
                       "2025-12-10x",
                       "2025-12-10 140Z",
                       "2025/12/10",
                       "2025-12",
                       "12345T10:00",
                       "2025-12-10 14:05:09Zx",
                       "2025-12-10 14:05:09+123456",
                       "2025-12-10 14:05:09+01:00x",
                       "2025-12-10 14x",
                       "2025-12-10 14:05:09 ",
                       "1970-01-01 00:00:00+01:00",
                       "2025-99999999999-10",
                       ""};
  for (const char* text : bad) {
    try {
      parse(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const duz::exception& e) {
      EXPECT_TRUE(e.is_identified_by(Basis::ERR_BASE_TIMESTAMP)) << text;
      EXPECT_EQ(basis_test::messageOf(e),
                std::string("Invaild or unknown timestamp format: ") + text);
    }
  }
  // An impossible date is the date's own error.
  EXPECT_THROW(parse("2025-13-10"), duz::overflow_error);
}

TEST(TimestampParse, FormattedTextParsesBack) {
  // ISO text in UTC parses back to the exact stamp, microseconds included.
  const int iso = Timer::TF_FORM_ISO | Timer::TF_ZONE_UTC;
  for (uint64_t stamp : {uint64_t(kStamp), uint64_t(1000001), uint64_t(253402300799999999ull), uint64_t(951782400000001ull)}) {
    char buf[64];
    EXPECT_EQ(parse(Timer::formatTimestamp(stamp, buf, sizeof buf, iso)), stamp) << buf;
  }
  // The long form, carrying the local offset of a zone west of UTC, also parses back to the exact
  // stamp.
  ScopedTimeZone tz("America/New_York");
  char buf[64];
  EXPECT_EQ(parse(Timer::formatTimestamp(kStamp, buf, sizeof buf, Timer::TF_FORM_LONG)), kStamp)
      << buf;
}

TEST(Timer, MicroTimeZone) {
  ScopedTimeZone tz("UTC-02:00");
  // getMicroTimeZone gives a zone east of UTC as positive: "UTC-02:00" is two hours east, which is
  // 7200 s in microseconds.
  Timer::initializeTimezone();
  EXPECT_EQ(Timer::getMicroTimeZone(), 7200000000ll);
}

}  // namespace
