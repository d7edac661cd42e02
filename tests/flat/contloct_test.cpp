/*
 * Tests the continuous local time functions against zones given by POSIX rules in TZ. The fixture
 * saves TZ, switches to the Berlin rule and resets the mode with ContLoct_Init(nullptr) before
 * each test, and puts both back afterwards. The tests check that the doubled interval of a switch
 * back is found, that the shown clock runs at half speed through the two real hours so it reads as
 * one local hour, that a getter or setter can turn this off, and that mktime_cont maps a repeated
 * local time back into that interval.
 */
#include "flat/contloct.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

// Zones given as POSIX rules need no time-zone database.
const char kBerlin[] = "CET-1CEST,M3.5.0,M10.5.0/3";           // back from 03:00 to 02:00
const char kLordHowe[] = "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0";  // back by half an hour
const time_t kBerlinSwitch = 1792890000;   // 2026-10-25 01:00:00 UTC, first second of CET
const time_t kBerlinSpring = 1774746000;   // 2026-03-29 01:00:00 UTC
const time_t kLordHoweSwitch = 1775314800; // 2026-04-04 15:00:00 UTC

// Value that getter hands to ContLoct_Init for the mode key; tests set it before calling
// ContLoct_Init(getter), and every other key gets null.
const char* mode_value = nullptr;
const char* getter(const char* name) { return std::string(name) == "zdate/DSTswitch_contloctime" ? mode_value : nullptr; }

class ContLoct : public ::testing::Test {
 protected:
  // ContLoct_Init(nullptr) runs after the zone is set, so each test starts undecided, which the
  // tests treat as on.
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) saved_tz_ = tz;
    use(kBerlin);
    mode_value = nullptr;
    ContLoct_Init(nullptr);
  }
  // tzset after restoring TZ makes later tests in the process see the original zone again.
  void TearDown() override {
    if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    ContLoct_Init(nullptr);
  }
  static void use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  // The suffix "S" marks tm_isdst > 0; "HH:MM:SSS" and its NUL fit the 16 bytes.
  static std::string clock_of(const struct tm* tm) {
    char buf[16];
    snprintf(buf, sizeof buf, "%02d:%02d:%02d%s", tm->tm_hour, tm->tm_min, tm->tm_sec, tm->tm_isdst > 0 ? "S" : "");
    return buf;
  }
  bool had_tz_ = false;
  std::string saved_tz_;
};

// The doubled interval spans the real hour before and the real hour after kBerlinSwitch; its start
// is inside and its end outside, and spring-forward times are never in it.
TEST_F(ContLoct, FindsTheDoubleIntervalOfASwitchBack) {
  time_t start = 0, end = 0;
  EXPECT_EQ(IsDoubleInterval_GetInterval(kBerlinSwitch, &start, &end), 1);
  EXPECT_EQ(start, kBerlinSwitch - 3600);
  EXPECT_EQ(end, kBerlinSwitch + 3600);
  struct Case {
    time_t t;
    int want;
  } const cases[] = {
      {kBerlinSwitch - 3600, 1}, {kBerlinSwitch - 3601, 0}, {kBerlinSwitch + 3599, 1}, {kBerlinSwitch + 3600, 0},
      {kBerlinSwitch - 1, 1},    {kBerlinSpring, 0},        {kBerlinSpring - 1800, 0}, {kBerlinSpring + 1800, 0},
      {7200, 0},                 {100, 0},                  {kBerlinSwitch - 86400 * 90, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDoubleInterval(c.t), c.want) << c.t;
}

// A half-hour shift gives an interval of 1800 seconds on each side of the switch.
TEST_F(ContLoct, MeasuresAShiftThatIsNotAWholeHour) {
  use(kLordHowe);
  time_t start = 0, end = 0;
  ASSERT_EQ(IsDoubleInterval_GetInterval(kLordHoweSwitch + 100, &start, &end), 1);
  EXPECT_EQ(start, kLordHoweSwitch - 1800);
  EXPECT_EQ(end, kLordHoweSwitch + 1800);
  EXPECT_EQ(IsDoubleInterval(kLordHoweSwitch - 1801), 0);
}

// 7200 real seconds are shown as 3600: at kBerlinSwitch, 3600 seconds in, the clock shows 1800
// seconds past 02:00, so 02:30:00S; one second in shows 02:00:00S because half a second is
// dropped.
TEST_F(ContLoct, RunsAtHalfSpeedThroughTheRepeatedHour) {
  struct Case {
    time_t t;
    const char* shown;
  } const cases[] = {
      {kBerlinSwitch - 3601, "01:59:59S"}, {kBerlinSwitch - 3600, "02:00:00S"}, {kBerlinSwitch - 3599, "02:00:00S"},
      {kBerlinSwitch, "02:30:00S"},        {kBerlinSwitch + 3599, "02:59:59S"}, {kBerlinSwitch + 3600, "03:00:00"},
  };
  for (const Case& c : cases) {
    struct tm* tm = localtime_cont(&c.t);
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(clock_of(tm), c.shown) << c.t;
    struct tm r;
    ASSERT_NE(localtime_cont_r(&c.t, &r), nullptr);
    EXPECT_EQ(clock_of(&r), c.shown) << c.t;
  }
  const time_t t = kBerlinSwitch + 3599;
  EXPECT_STREQ(ctime_cont(&t), "Sun Oct 25 02:59:59 2026\n");
  char buf[26];
  EXPECT_STREQ(ctime_cont_r(&t, buf), "Sun Oct 25 02:59:59 2026\n");
}

TEST_F(ContLoct, OffRepeatsTheHourAsUsual) {
  mode_value = "off";
  ContLoct_Init(getter);
  const time_t t = kBerlinSwitch + 10;
  EXPECT_EQ(clock_of(localtime_cont(&t)), "02:00:10");
  EXPECT_EQ(IsDoubleInterval(t), 1);
  mode_value = "anything";
  ContLoct_Init(getter);
  // Any value but "off" keeps the half-speed clock: 3610 real seconds into the interval show as
  // 1805, so 02:30:05S.
  EXPECT_EQ(clock_of(localtime_cont(&t)), "02:30:05S");
  EXPECT_EQ(abSet_contloctime("zdate/DSTswitch_contloctime", "off"), 0);
  ContLoct_Init(nullptr);  // undecided again: on
  EXPECT_EQ(abSet_contloctime("zdate/DSTswitch_contloctime", "off"), 0);
  EXPECT_EQ(clock_of(localtime_cont(&t)), "02:00:10");
}

TEST_F(ContLoct, SettingTheModeComparesExactly) {
  // The test expects 1 for the case variants and 0 for the exact "on" and for null.
  EXPECT_EQ(abSet_contloctime("p", "ON"), 1);
  EXPECT_EQ(abSet_contloctime("p", "Off"), 1);
  EXPECT_EQ(abSet_contloctime("p", "on"), 0);
  EXPECT_EQ(abSet_contloctime("p", nullptr), 0);
  EXPECT_EQ(abTest_contloctime("p", "whatever"), 0);
}

// tm_year 126 with tm_mon 9 is 25 October 2026, tm_mon counting from 0; tm_isdst -1 lets
// mktime_cont decide.
TEST_F(ContLoct, MktimeOfARepeatedLocalTimeMapsBack) {
  struct tm tm = {};
  tm.tm_year = 126;
  tm.tm_mon = 9;
  tm.tm_mday = 25;
  tm.tm_hour = 2;
  tm.tm_min = 30;
  tm.tm_isdst = -1;
  const time_t t = mktime_cont(&tm);
  EXPECT_GE(t, kBerlinSwitch - 3600);
  EXPECT_LT(t, kBerlinSwitch + 3600);
  // 02:30 is shown 3600 real seconds into the interval, so it maps to kBerlinSwitch itself.
  EXPECT_EQ(t, kBerlinSwitch);  // halfway through the two real hours
  EXPECT_EQ(clock_of(localtime_cont(&t)), "02:30:00S");
  struct tm plain = {};
  plain.tm_year = 126;
  plain.tm_mon = 6;
  plain.tm_mday = 1;
  plain.tm_hour = 12;
  plain.tm_isdst = -1;
  struct tm copy = plain;
  // Away from a switch, mktime_cont agrees with mktime; mktime gets a copy because it normalises
  // the struct it is given.
  EXPECT_EQ(mktime_cont(&plain), mktime(&copy));
}

}  // namespace
