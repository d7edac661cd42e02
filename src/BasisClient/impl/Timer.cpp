// The runtime's clock and time-stamp text.
#include "BasisClient/Timer.hpp"

#include <sys/time.h>
#include <time.h>

#include <cstring>
#include <new>

#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/Execution/RunOnce.hpp"
#include "BasisClient/Execution/GatedScope.hpp"
#include "BasisClient/Synchronization/SystemMutex.hpp"
#include "BasisClient/System/DateTime.hpp"
#include "duz/conversion"
#include "duz/exception"
#include "duz/time"
#include "flat/clibcall.h"

namespace Basis {

struct TimerImpl {
  static uint64_t gettimeofday_MicroTimer() {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    return uint64_t(tv.tv_sec) * 1000000u + uint64_t(tv.tv_usec);
  }
  static uint64_t identityConvert(uint64_t ticks) { return ticks; }
  static void switchTimers();
  static uint64_t initialMicroTimer() {
    switchTimers();
    return Timer::s_fMicroTimer();
  }
  static uint64_t initialHiPerfTimer() {
    switchTimers();
    Timer::s_fMicroTimer();
    return Timer::s_fHiPerfTimer();
  }
};

uint64_t (*Timer::s_fMicroTimer)() = &TimerImpl::initialMicroTimer;
uint64_t (*Timer::s_fHiPerfTimer)() = &TimerImpl::initialHiPerfTimer;
// Ticks are microseconds on this platform, so the conversion is the
// identity from the start (a call before any timer read finds it too).
uint64_t (*Timer::s_fHiPerfTimerConvert)(uint64_t) = &TimerImpl::identityConvert;
int64_t Timer::s_TimeZone = -1;

namespace {

Synchronization::SystemMutex* s_pTimerMutex = nullptr;
bool s_timerMutexCreated = false;
alignas(Synchronization::SystemMutex) unsigned char s_timerMutexStorage[sizeof(
    Synchronization::SystemMutex)];

void create_TimerMutex(void* slot) {
  auto* m = new (s_timerMutexStorage) Synchronization::SystemMutex();
  __atomic_store_n(static_cast<Synchronization::SystemMutex**>(slot), m, __ATOMIC_RELEASE);
}

Synchronization::SystemMutex& get_TimerMutex() {
  Synchronization::SystemMutex* m = __atomic_load_n(&s_pTimerMutex, __ATOMIC_ACQUIRE);
  if (m != nullptr) return *m;
  Execution::runOnceUnchecked(&create_TimerMutex, &s_pTimerMutex, s_timerMutexCreated);
  return *__atomic_load_n(&s_pTimerMutex, __ATOMIC_ACQUIRE);
}

}  // namespace

// Held inside the fork gate: the switch only stores three pointers.
void TimerImpl::switchTimers() {
  Execution::GatedScope<Synchronization::SystemMutex> guard(get_TimerMutex(), "BasisClient/Timer");
  if (__atomic_load_n(&Timer::s_fMicroTimer, __ATOMIC_ACQUIRE) == &TimerImpl::initialMicroTimer) {
    __atomic_store_n(&Timer::s_fHiPerfTimer, &TimerImpl::gettimeofday_MicroTimer,
                     __ATOMIC_RELEASE);
    __atomic_store_n(&Timer::s_fHiPerfTimerConvert, &TimerImpl::identityConvert,
                     __ATOMIC_RELEASE);
    __atomic_store_n(&Timer::s_fMicroTimer, &TimerImpl::gettimeofday_MicroTimer,
                     __ATOMIC_RELEASE);
  }
}

uint64_t Timer::getTimer() { return uint64_t(int64_t(::time(nullptr))); }

void Timer::initializeTimezone() {
  __atomic_store_n(&s_TimeZone, int64_t(System::timeZoneDelta()) * 1000, __ATOMIC_RELAXED);
}

int64_t Timer::getMicroTimeZone() {
  if (__atomic_load_n(&s_TimeZone, __ATOMIC_RELAXED) == -1) initializeTimezone();
  return __atomic_load_n(&s_TimeZone, __ATOMIC_RELAXED);
}

// ---- formatting -------------------------------------------------------------

namespace {

// The zone offset of an instant, in seconds. localtime_r answers; the
// answer is kept per thread for the hour around the instant when the offset
// is the same at both ends of that hour (zones change at most once in an
// hour), and only while the process's zone (tzset's names and offset) is the
// one it was computed for.
struct ZoneCache {
  int64_t hourStart = -1;
  long offset = 0;
  const char* name0 = nullptr;
  const char* name1 = nullptr;
  long standard = 0;
  int dst = 0;
};
thread_local ZoneCache t_zoneCache;

long offsetAt(int64_t seconds) {
  struct tm tm;
  const time_t t = time_t(seconds);
  clib_localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}

long zoneOffset(int64_t seconds) {
  ZoneCache& c = t_zoneCache;
  const int64_t hourStart = seconds - seconds % 3600;
  if (c.hourStart == hourStart && c.name0 == tzname[0] && c.name1 == tzname[1] &&
      c.standard == timezone && c.dst == daylight)
    return c.offset;
  const long offset = offsetAt(seconds);
  if (offsetAt(hourStart) == offset && offsetAt(hourStart + 3599) == offset) {
    c.hourStart = hourStart;
    c.offset = offset;
    c.name0 = tzname[0];
    c.name1 = tzname[1];
    c.standard = timezone;
    c.dst = daylight;
  }
  return offset;
}

// Writes into a buffer of a fixed capacity, dropping what does not fit.
class BoundedText {
 public:
  BoundedText(char* buffer, size_t size) : p_(buffer), end_(buffer + (size ? size - 1 : 0)) {}
  void put(char c) {
    if (p_ < end_) *p_++ = c;
  }
  void text(const char* s) {
    while (*s) put(*s++);
  }
  // value in decimal, at least width digits with leading zeros.
  void number(uint64_t value, int width) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = char('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) put('0');
    while (n > 0) put(digits[--n]);
  }
  char* position() { return p_; }

 private:
  char* p_;
  char* end_;
};

}  // namespace

const char* Timer::formatTimestamp(uint64_t usec, char* buffer, size_t bufSize, int flags) {
  if (bufSize == 0) return buffer;
  BoundedText out(buffer, bufSize);
  if (usec == 0) {
    out.text("<none>");
    *out.position() = '\0';
    return buffer;
  }
  const int zone = flags & TF_ZONE_MASK;
  const int form = flags & TF_FORM_MASK;
  const int precision = flags & TF_PREC_MASK;
  const int64_t seconds = int64_t(usec / 1000000u);
  const long offset = zone != 0 ? 0 : zoneOffset(seconds);
  const int64_t wall = seconds + offset;

  uint32_t year, month, day, hour, minute, second;
  if (wall >= 0) {
    const duz::impl::Civil c = duz::impl::civil(uint64_t(wall));
    year = c.year, month = c.month, day = c.day, hour = c.hour, minute = c.minute,
    second = c.second;
  } else {  // a local time before 1970
    struct tm tm;
    const time_t t = time_t(wall);
    clib_gmtime_r(&t, &tm);
    year = uint32_t(tm.tm_year + 1900), month = uint32_t(tm.tm_mon + 1),
    day = uint32_t(tm.tm_mday), hour = uint32_t(tm.tm_hour), minute = uint32_t(tm.tm_min),
    second = uint32_t(tm.tm_sec);
  }
  out.number(year, 4);
  out.put('-');
  out.number(month, 2);
  out.put('-');
  out.number(day, 2);
  out.put(form == TF_FORM_ISO ? 'T' : ' ');
  out.number(hour, 2);
  out.put(':');
  out.number(minute, 2);
  out.put(':');
  out.number(second, 2);
  if (precision == TF_PREC_USEC) {
    out.put('.');
    out.number(usec % 1000000u, 6);
  } else if (precision == TF_PREC_MSEC) {
    out.put('.');
    out.number((usec % 1000000u) / 1000u, 3);
  }
  if (form == TF_FORM_LONG || form == TF_FORM_ISO) {
    if (zone != 0) {
      out.put('Z');
    } else {
      out.put(offset < 0 ? '-' : '+');
      const unsigned long magnitude = offset < 0 ? 0ul - (unsigned long)offset : offset;
      out.number(magnitude / 3600, 2);
      out.put(':');
      out.number(magnitude % 3600 / 60, 2);
    }
  } else if (zone == TF_ZONE_UTC) {
    out.put('Z');
  }
  *out.position() = '\0';
  return buffer;
}

// ---- parsing ------------------------------------------------------------------

namespace {

[[noreturn]] __attribute__((noinline)) void badTimestamp(const char* timestamp, int line) {
  duz::exception e(__FILE__, line, Basis::ERR_BASE_TIMESTAMP, __builtin_return_address(0));
  e << duz::msgarg_text("timestamp", timestamp, false);
  duz::tThrow(e);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal field as duz::strtoint reads it; fields beyond 16 bits are
// refused (they would wrap in the 16-bit fields they are kept in).
struct Field {
  uint64_t value;
  const char* end;
  int digits;
};
Field readField(const char* p, const char* whole) {
  Field f;
  f.value = duz::strtoint<unsigned long long>(p, &f.end, 10);
  f.digits = 0;
  for (const char* q = f.end; q > p && isDigit(q[-1]); --q) ++f.digits;
  if (f.value > 0xFFFFu && f.digits > 6) badTimestamp(whole, __LINE__);
  return f;
}
uint64_t field16(const Field& f, const char* whole) {
  if (f.value > 0xFFFFu) badTimestamp(whole, __LINE__);
  return f.value;
}

}  // namespace

uint64_t Timer::parseTimestamp(const char* timestamp) {
  const char* const whole = timestamp;
  // Date.
  Field n = readField(timestamp, whole);
  uint64_t year, month, day;
  const char* p = n.end;
  if (*p == '-' || *p == ':') {
    year = field16(n, whole);
    Field m = readField(p + 1, whole);
    if (*m.end != '-' && *m.end != ':') badTimestamp(whole, __LINE__);
    Field d = readField(m.end + 1, whole);
    month = field16(m, whole);
    day = field16(d, whole);
    p = d.end;
  } else if (*p == 'T' && n.digits == 6) {
    day = n.value % 100;
    month = n.value / 100 % 100;
    year = n.value / 10000;
  } else {
    badTimestamp(whole, __LINE__);
  }
  int64_t result = int64_t(duz::time_date(unsigned(year), unsigned(month), unsigned(day)).days()) *
                   86400000000LL;
  if (*p == '\0') return uint64_t(result);

  // Time.
  if (*p != ' ' && *p != 'T') badTimestamp(whole, __LINE__);
  Field h = readField(p + 1, whole);
  p = h.end;
  uint64_t hour = 0, minute = 0, second = 0, fraction = 0;
  bool readFraction = true;
  if (*p == 'Z' || *p == '+' || *p == '-' || *p == ',' || *p == '.') {
    switch (h.digits) {
      case 2:
        hour = h.value;
        break;
      case 4:
        hour = h.value / 100, minute = h.value % 100;
        break;
      case 6:
        hour = h.value / 10000, minute = h.value / 100 % 100, second = h.value % 100;
        break;
      default:
        badTimestamp(whole, __LINE__);
    }
  } else {
    hour = field16(h, whole);
    if (*p == ':') {
      Field m = readField(p + 1, whole);
      minute = field16(m, whole);
      p = m.end;
      if (*p == ':') {
        Field s = readField(p + 1, whole);
        second = field16(s, whole);
        p = s.end;
      }
    } else {
      readFraction = false;
    }
  }
  if (readFraction && (*p == '.' || *p == ',')) {
    ++p;
    int digits = 0;
    for (; isDigit(*p); ++p, ++digits) {
      if (digits == 6) badTimestamp(whole, __LINE__);
      fraction = fraction * 10 + uint64_t(*p - '0');
    }
    for (; digits < 6; ++digits) fraction *= 10;
  }

  // Zone.
  int64_t zoneMinutes = 0;
  if (*p == 'Z') {
    if (p[1] != '\0') badTimestamp(whole, __LINE__);
  } else if (*p == '+' || *p == '-') {
    const int sign = *p == '-' ? -1 : 1;
    Field zh = readField(p + 1, whole);
    if (zh.digits == 0) badTimestamp(whole, __LINE__);
    uint64_t hours = field16(zh, whole), minutes = 0;
    const char* q = zh.end;
    if (*q == ':') {
      Field zm = readField(q + 1, whole);
      minutes = field16(zm, whole);
      q = zm.end;
    } else if (*q == '\0') {
      // Sign and digits alone: their count decides (sign included).
      switch (1 + zh.digits) {
        case 2:  // +h
        case 3:  // +hh
          break;
        case 4:  // +hmm
        case 5:  // +hhmm
          hours = zh.value / 100, minutes = zh.value % 100;
          break;
        default:
          badTimestamp(whole, __LINE__);
      }
    }
    if (*q == 'Z') ++q;
    if (*q != '\0') badTimestamp(whole, __LINE__);
    // The minutes carry the zone's sign also when its hours are 0 ("-00:30").
    zoneMinutes = sign * int64_t(hours * 60 + minutes);
  } else if (*p != '\0') {
    badTimestamp(whole, __LINE__);
  }
  result += int64_t((hour * 3600 + minute * 60 + second) * 1000000u + fraction) -
            zoneMinutes * 60000000LL;
  if (result < 0) badTimestamp(whole, __LINE__);
  return uint64_t(result);
}

}  // namespace Basis
