// Basis::Timer: the runtime's clock (microseconds of the wall clock, a tick
// counter and its conversion) and the text of microsecond time stamps.
#ifndef BASISCLIENT_TIMER_HPP
#define BASISCLIENT_TIMER_HPP

#include <cstddef>
#include <cstdint>

namespace Basis {

class Timer {
 public:
  enum {
    // zone
    TF_ZONE_MASK = 15,
    TF_ZONE_LOCAL = 0,
    TF_ZONE_UTC = 1,
    TF_ZONE_FIRST = 0,
    TF_ZONE_LAST = 1,
    TF_ZONE_DELTA = 1,
    // form
    TF_FORM_MASK = 240,
    TF_FORM_SHORT = 0,
    TF_FORM_LONG = 16,
    TF_FORM_ISO = 32,
    TF_FORM_FIRST = 0,
    TF_FORM_LAST = 16,
    TF_FORM_DELTA = 16,
    // precision
    TF_PREC_MASK = 3840,
    TF_PREC_USEC = 0,
    TF_PREC_MSEC = 256,
    TF_PREC_SEC = 512,
    TF_PREC_FIRST = 0,
    TF_PREC_LAST = 512,
    TF_PREC_DELTA = 256
  };

  // Microseconds since 1970 (gettimeofday); one indirect call after the
  // first use.
  static uint64_t getMicroTimer() { return s_fMicroTimer(); }
  // Ticks; on this platform microseconds as well.
  static uint64_t getHiPerfTimer() { return s_fHiPerfTimer(); }
  static uint64_t convertTickCountToUs(uint64_t ticks) { return s_fHiPerfTimerConvert(ticks); }
  // Seconds since 1970.
  static uint64_t getTimer();
  // The local zone's offset from UTC in microseconds, computed on first use
  // and then kept.
  static int64_t getMicroTimeZone();
  static void initializeTimezone();

  // The text of usec (microseconds since 1970 UTC) in buffer, cut to
  // bufSize - 1 characters and always terminated; returns buffer.
  //   flags 0                          2025-12-10 15:05:09.123456
  //   TF_ZONE_UTC                      2025-12-10 14:05:09.123456Z
  //   TF_FORM_ISO | TF_PREC_MSEC       2025-12-10T15:05:09.123+01:00
  //   TF_FORM_LONG|TF_ZONE_UTC|TF_PREC_SEC  2025-12-10 14:05:09Z
  // A local time carries the offset of the instant it shows (a summer stamp
  // shows the summer offset whenever it is formatted). 0 gives "<none>".
  static const char* formatTimestamp(uint64_t usec, char* buffer, size_t bufSize, int flags);
  // Microseconds since 1970 UTC of a text such as "2025-12-10",
  // "2025-12-10T14:05:09.5Z", "2025-12-10 14:05:09-05:30", "251210T1405".
  // Raises duz::exception ERR_BASE_TIMESTAMP (timestamp) for a text of no
  // known form; an impossible date raises the date's own error.
  static uint64_t parseTimestamp(const char* timestamp);

 private:
  friend struct TimerImpl;
  static uint64_t (*s_fMicroTimer)();
  static uint64_t (*s_fHiPerfTimer)();
  static uint64_t (*s_fHiPerfTimerConvert)(uint64_t);
  static int64_t s_TimeZone;
};

}  // namespace Basis

#endif
