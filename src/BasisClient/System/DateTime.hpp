// Local calendar time, the zone offset and the time in milliseconds.
#ifndef BASISCLIENT_SYSTEM_DATETIME_HPP
#define BASISCLIENT_SYSTEM_DATETIME_HPP

#include <cstdint>

#include "duz/iosfwd"
#include "duz/time"

namespace System {

// Broken-down local time, eight 16-bit fields.
struct DateTime {
  uint16_t Year;          // full year
  uint16_t Month;         // 1 .. 12
  uint16_t DayOfWeek;     // 0 = Sunday .. 6 = Saturday
  uint16_t Day;           // 1 .. 31
  uint16_t Hour;          // 0 .. 23
  uint16_t Minute;        // 0 .. 59
  uint16_t Second;        // 0 .. 60
  uint16_t Milliseconds;  // 0 .. 999; 0 from getLocalDateTime

  // Fills every field from time() and localtime_r; Milliseconds becomes 0.
  static void getLocalDateTime(DateTime& now);
  void setNow() { getLocalDateTime(*this); }
};
static_assert(sizeof(DateTime) == 16, "eight 16-bit fields");

// Local time minus UTC now, in milliseconds (positive east of Greenwich);
// seconds of the offset are ignored. Computed afresh on every call.
int32_t timeZoneDelta();

// Milliseconds since 1970-01-01 00:00 UTC (gettimeofday).
uint64_t getSystemMilliTimeUTC();
// The local wall-clock time counted in milliseconds as if it were UTC;
// always a multiple of 1000.
uint64_t getSystemMilliTimeLocal();
// The two above as time stamps; an overflow is reported by duz::time_stamp.
duz::time_stamp getSystemTimeUTC();
duz::time_stamp getSystemTimeLocal();

namespace impl {
// timeZoneDelta at the given instant.
int32_t timeZoneDeltaAt(int64_t utcSeconds);
}  // namespace impl

class ProcessInformation {
 public:
  // Never throws.
  static int getProcessID();
};

}  // namespace System

namespace duz {
// "DD.MM.YYYY hh:mm:ss mmm Www", e.g. "10.12.2025 14:05:09 000 Wed"; the
// weekday is taken modulo 8 (7 is "Sun"). The stream's fill, width,
// precision and flags are restored afterwards.
ostream& operator<<(ostream& os, const System::DateTime& dt);
}  // namespace duz

#endif
