// Local calendar time, zone offset, milliseconds and the process id.
#include "BasisClient/System/DateTime.hpp"

#include <sys/time.h>
#include <time.h>

#include "BasisClient/System/UX.hpp"
#include "duz/ostream"
#include "flat/clibcall.h"

namespace System {

// Fills every field from one time() reading, converted to local time; tm_year counts from 1900 and
// tm_mon from 0, hence the adjustments. Milliseconds is always 0 because time() has whole-second
// resolution.
void DateTime::getLocalDateTime(DateTime& now) {
  const time_t t = ::time(nullptr);
  struct tm local;
  clib_localtime_r(&t, &local);
  now.Year = uint16_t(1900 + local.tm_year);
  now.Month = uint16_t(local.tm_mon + 1);
  now.DayOfWeek = uint16_t(local.tm_wday);
  now.Day = uint16_t(local.tm_mday);
  now.Hour = uint16_t(local.tm_hour);
  now.Minute = uint16_t(local.tm_min);
  now.Second = uint16_t(local.tm_sec);
  now.Milliseconds = 0;
}

namespace {

// Day difference by (local weekday - UTC weekday + 6); -2 marks a difference
// no zone can produce.
const int32_t kDayDifference[13] = {1, -2, -2, -2, -2, -1, 0, 1, -2, -2, -2, -2, -1};

}  // namespace

namespace impl {
int32_t timeZoneDeltaAt(int64_t utcSeconds) {
  const time_t now = time_t(utcSeconds);
  struct tm local, utc;
  clib_localtime_r(&now, &local);
  clib_gmtime_r(&now, &utc);
  // The weekday difference plus 6 lies in 0..12. For local Sunday (0) and UTC Saturday (6), the
  // index is 0, giving +1 day. For local Saturday (6) and UTC Sunday (0), it is 12, giving -1. The
  // same weekday gives index 6, or 0 days.
  const int32_t days = kDayDifference[local.tm_wday - utc.tm_wday + 6];
  if (days == -2) return 0;
  // With days 0, local 14:30 and UTC 12:00, the result is ((0*24+2)*60+30)*60000 = 9,000,000 ms.
  // Seconds are ignored, so only whole-minute offsets are returned.
  return ((days * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min) * 60000;
}
}  // namespace impl

int32_t timeZoneDelta() {
  duz::initializeTimeGlobalData();
  return impl::timeZoneDeltaAt(::time(nullptr));
}

namespace {
// Computed once at start-up; the call builds the time tables early.
const int32_t s_StartupTimeZoneDelta = timeZoneDelta();
}  // namespace

uint64_t getSystemMilliTimeUTC() {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  // Microseconds are truncated, not rounded, so 1 s plus 999999 us gives 1999 ms.
  return uint64_t(tv.tv_sec) * 1000u + uint64_t(tv.tv_usec) / 1000u;
}

uint64_t getSystemMilliTimeLocal() {
  DateTime now;
  DateTime::getLocalDateTime(now);
  // getLocalDateTime leaves Milliseconds at 0, so this value is always a whole number of seconds
  // in local time.
  const uint64_t days = duz::time_date(now.Year, now.Month, now.Day).days();
  return days * 86400000u +
         (uint64_t(now.Hour) * 3600u + uint64_t(now.Minute) * 60u + now.Second) * 1000u +
         now.Milliseconds;
}

namespace {
duz::time_stamp stampOfMillis(uint64_t ms) {
  // Splits milliseconds into seconds and microseconds; 1234 ms becomes 1 s plus 234000 us.
  duz::time_stamp ts(uint64_t(ms / 1000u));
  ts.add_micros((ms % 1000u) * 1000u);
  return ts;
}
}  // namespace

duz::time_stamp getSystemTimeUTC() { return stampOfMillis(getSystemMilliTimeUTC()); }
duz::time_stamp getSystemTimeLocal() { return stampOfMillis(getSystemMilliTimeLocal()); }

int ProcessInformation::getProcessID() { return int(UX::getpid()); }

}  // namespace System

namespace duz {

ostream& operator<<(ostream& os, const System::DateTime& dt) {
  // Entry 7 repeats Sunday, so DayOfWeek % 8 always indexes a name, even for the value 7.
  static const char* const kWeekDays[8] = {"Sun", "Mon", "Tue", "Wed",
                                           "Thu", "Fri", "Sat", "Sun"};
  ostream::stream_guard guard(os, os.exceptions());
  os.fill('0');
  // Prints DD.MM.YYYY hh:mm:ss mmm, zero-padded, followed by the weekday abbreviation.
  os << setw(2) << unsigned(dt.Day) << '.' << setw(2) << unsigned(dt.Month) << '.' << setw(4)
     << unsigned(dt.Year) << ' ' << setw(2) << unsigned(dt.Hour) << ':' << setw(2)
     << unsigned(dt.Minute) << ':' << setw(2) << unsigned(dt.Second) << ' ' << setw(3)
     << unsigned(dt.Milliseconds) << ' ' << kWeekDays[dt.DayOfWeek % 8];
  return os;
}

}  // namespace duz
