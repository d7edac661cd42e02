// Local time, zone offsets (python3's zoneinfo as the oracle), milliseconds
// and the DateTime text.
#include "BasisClient/System/DateTime.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "duz/ostream"
#include "BasisClient/support/basis_test_support.h"
#include "support/forked_child.h"
#include "support/skip.h"

namespace {

using basis_test::ScopedTimeZone;

struct ZoneInstant {
  const char* zone;
  int64_t utc;  // seconds since 1970
};

// Instants on both sides of DST changes and around midnight.
const ZoneInstant kInstants[] = {
    {"Asia/Kolkata", 1765368000},        // 2025-12-10 12:00 UTC
    {"Asia/Kolkata", 1765409400},        // 2025-12-10 23:30 UTC: next day locally
    {"America/New_York", 1765368000},    // winter, UTC-5
    {"America/New_York", 1752105600},    // 2025-07-10, summer, UTC-4
    {"America/New_York", 1741503599},    // 2025-03-09 06:59:59 UTC, just before the change
    {"America/New_York", 1741503600},    // just after
    {"Europe/Berlin", 1743296399},       // 2025-03-30 00:59:59 UTC, before the change
    {"Europe/Berlin", 1743296400},       // after: UTC+2
    {"Europe/Berlin", 1761440399},       // 2025-10-26 00:59:59 UTC, still summer
    {"Europe/Berlin", 1761440400},       // winter again
    {"Pacific/Kiritimati", 1765409400},  // UTC+14
    {"Pacific/Pago_Pago", 1765369800},   // UTC-11
    {"UTC", 1765368000},
};

TEST(TimeZoneDelta, AgreesWithPythonZoneinfo) {
  std::ostringstream script;
  script << "from datetime import datetime, timezone\nfrom zoneinfo import ZoneInfo\n";
  for (const ZoneInstant& z : kInstants)
    script << "print(int(datetime.fromtimestamp(" << z.utc << ", timezone.utc).astimezone(ZoneInfo('"
           << z.zone << "')).utcoffset().total_seconds()))\n";
  const std::string out = basis_test::python3(script.str());
  VELDRA_REQUIRE(!out.empty(), "python3 with zoneinfo");
  std::istringstream lines(out);
  for (const ZoneInstant& z : kInstants) {
    long long seconds = 0;
    ASSERT_TRUE(lines >> seconds);
    ScopedTimeZone tz(z.zone);
    EXPECT_EQ(System::impl::timeZoneDeltaAt(z.utc), int32_t(seconds * 1000))
        << z.zone << " at " << z.utc;
  }
}

TEST(TimeZoneDelta, PosixZonesAndTheWeekdayTable) {
  const struct {
    const char* tz;
    int64_t utc;
    int32_t expected;
  } cases[] = {
      {"UTC-01:00", 1765368000, 3600000},
      {"UTC+05:00", 1765368000, -18000000},
      {"UTC-05:30", 1765368000, 19800000},
      // Saturday 2025-12-13 23:30 UTC is Sunday locally: index 0 of the table.
      {"UTC-02:00", 1765668600, 7200000},
      // Sunday 2025-12-14 00:30 UTC is Saturday at UTC-5: index 12.
      {"UTC+05:00", 1765672200, -18000000},
      // The seconds of an offset are ignored.
      {"XXX-00:30:30", 1765368000, 1800000},
  };
  for (const auto& c : cases) {
    ScopedTimeZone tz(c.tz);
    EXPECT_EQ(System::impl::timeZoneDeltaAt(c.utc), c.expected) << c.tz;
  }
  ScopedTimeZone tz("UTC-01:00");
  EXPECT_EQ(System::timeZoneDelta(), 3600000);
}

TEST(SystemTime, MillisecondsAgreeWithTheClock) {
  struct timeval before, after;
  ::gettimeofday(&before, nullptr);
  const uint64_t ms = System::getSystemMilliTimeUTC();
  ::gettimeofday(&after, nullptr);
  EXPECT_GE(ms, uint64_t(before.tv_sec) * 1000 + uint64_t(before.tv_usec) / 1000);
  EXPECT_LE(ms, uint64_t(after.tv_sec) * 1000 + uint64_t(after.tv_usec) / 1000);

  ScopedTimeZone tz("UTC-05:30");
  const time_t t0 = ::time(nullptr);
  const uint64_t local = System::getSystemMilliTimeLocal();
  const time_t t1 = ::time(nullptr);
  EXPECT_EQ(local % 1000, 0u);
  EXPECT_GE(local, uint64_t(t0 + 19800) * 1000);
  EXPECT_LE(local, uint64_t(t1 + 19800) * 1000);

  const duz::time_stamp stamp = System::getSystemTimeLocal();
  EXPECT_GE(stamp.seconds(), uint64_t(t0 + 19800));
  EXPECT_LE(stamp.seconds(), uint64_t(::time(nullptr) + 19800));
  EXPECT_GE(System::getSystemTimeUTC().seconds(), uint64_t(t0));
}

TEST(SystemTime, LocalDateTimeHasTheFieldsOfLocaltime) {
  ScopedTimeZone tz("Asia/Kolkata");
  System::DateTime now;
  time_t t;
  struct tm expected;
  do {
    t = ::time(nullptr);
    now.setNow();
    ::localtime_r(&t, &expected);
  } while (::time(nullptr) != t);
  EXPECT_EQ(now.Year, 1900 + expected.tm_year);
  EXPECT_EQ(now.Month, expected.tm_mon + 1);
  EXPECT_EQ(now.Day, expected.tm_mday);
  EXPECT_EQ(now.DayOfWeek, expected.tm_wday);
  EXPECT_EQ(now.Hour, expected.tm_hour);
  EXPECT_EQ(now.Minute, expected.tm_min);
  EXPECT_EQ(now.Second, expected.tm_sec);
  EXPECT_EQ(now.Milliseconds, 0);
}

TEST(SystemTime, DateTimeText) {
  System::DateTime dt = {2025, 12, 3, 10, 14, 5, 9, 0};
  EXPECT_EQ(basis_test::written([&](duz::ostream& os) { os << dt; }),
            "10.12.2025 14:05:09 000 Wed");
  dt = {999, 1, 7, 1, 0, 0, 0, 7};
  EXPECT_EQ(basis_test::written([&](duz::ostream& os) { os << dt; }),
            "01.01.0999 00:00:00 007 Sun");
  dt.DayOfWeek = 13;  // modulo 8: Fri
  // The stream's own fill and width come back.
  EXPECT_EQ(basis_test::written([&](duz::ostream& os) {
              os.fill('*');
              os << dt;
              os << duz::setw(4) << 5;
            }),
            "01.01.0999 00:00:00 007 Fri***5");
}

// The library's time calls, each converting with the C library.
struct ConvertingCall {
  const char* name;
  void (*call)();
};
const ConvertingCall kConvertingCalls[] = {
    {"getLocalDateTime",
     [] {
       System::DateTime now;
       System::DateTime::getLocalDateTime(now);
     }},
    {"timeZoneDelta", [] { (void)System::timeZoneDelta(); }},
};

// Threads convert times through the library while the process forks; each
// child makes the library's time call, the C library's conversion and a
// user lookup. A child forked while another thread held the C library's
// time-zone lock would wait on it for good.
TEST(SystemTimeFork, ChildrenOfForksWhileThreadsConvertFinish) {
  constexpr int kThreads = 3, kChildren = 40;
  for (const ConvertingCall& converting : kConvertingCalls) {
    SCOPED_TRACE(converting.name);
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&] {
        ++started;
        while (!stop) converting.call();
      });
    while (started < kThreads) std::this_thread::yield();
    const std::vector<veldra_test::ForkedChild> children = veldra_test::runAtOnce(kChildren, [](int) {
      System::DateTime now;
      System::DateTime::getLocalDateTime(now);
      const time_t t = ::time(nullptr);
      struct tm local;
      if (::localtime_r(&t, &local) == nullptr) return 1;
      struct passwd entry;
      struct passwd* found = nullptr;
      char buffer[4096];
      (void)::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found);
      return 0;
    });
    stop = true;
    for (std::thread& t : threads) t.join();
    int hung = 0;
    for (const veldra_test::ForkedChild& child : children) {
      if (child.hung() && veldra_test::hangExcuse(child).empty()) ++hung;
      veldra_test::expectFinished(child);
    }
    EXPECT_EQ(hung, 0) << "of " << kChildren << " children";
  }
}

TEST(ProcessInformation, ProcessIdIsGetpid) {
  EXPECT_EQ(System::ProcessInformation::getProcessID(), int(::getpid()));
}

}  // namespace
