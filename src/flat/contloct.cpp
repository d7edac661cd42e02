// Continuous local time.
#include "flat/contloct.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "flat/clibcall.h"
namespace {

constexpr time_t kWindow = 7200;  // a switch back is looked for two hours around t
const char kParameter[] = "zdate/DSTswitch_contloctime";

int PPCurrent = 0;  // 0 undecided, 1 on, 2 off
int PPBuffer = 0;   // the mode as last read by a conversion
ContLoctParamGetter gparam = nullptr;

struct Interval {
  time_t start = 0, end = 0;
  bool holds(time_t t) const { return start <= t && t < end; }
};
Interval localtime_interval, mktime_interval;
struct tm localtime_result;
char ctime_buffer[27];

int read_mode() {
  if (PPCurrent == 0) {
    const char* v = gparam ? gparam(kParameter) : nullptr;
    PPCurrent = v && strcmp(v, "off") == 0 ? 2 : 1;
  }
  return PPCurrent;
}

// Local time of t; false when it cannot be converted.
bool local(time_t t, struct tm* tm) { return clib_localtime_r(&t, tm) != nullptr; }

// -1 failure, 1 daylight-saving time, 0 standard time.
int dst(time_t t) {
  struct tm tm;
  if (!local(t, &tm)) return -1;
  return tm.tm_isdst > 0 ? 1 : 0;
}

// -1 failure, 1 when the local hour and minute (and second) of a and b agree.
int same_clock(time_t a, time_t b, bool seconds) {
  struct tm x, y;
  if (!local(a, &x) || !local(b, &y)) return -1;
  return x.tm_hour == y.tm_hour && x.tm_min == y.tm_min && (!seconds || x.tm_sec == y.tm_sec) ? 1 : 0;
}

// Last daylight-saving second at or after a daylight-saving time x; -1 on failure.
time_t last_dst_second(time_t x) {
  int d;
  while ((d = dst(x + 60)) == 1) x += 60;
  if (d < 0) return -1;
  while ((d = dst(x + 1)) == 1) x += 1;
  return d < 0 ? -1 : x;
}

// The length by which the clock is set back, measured from the last
// daylight-saving second L: the first later time showing L's clock again.
time_t measured_shift(time_t dst_time) {
  const time_t L = last_dst_second(dst_time);
  if (L < 0) return -1;
  time_t y = L + 1;
  int same;
  while ((same = same_clock(y, L, false)) == 0) y += 60;
  if (same < 0) return -1;
  y -= 60;
  while ((same = same_clock(y, L, true)) == 0) y += 1;
  return same < 0 ? -1 : y - L;
}

// The switch moment of a double interval around t with shift s; -1 on failure.
time_t switch_moment(time_t t, time_t s) {
  const time_t l = t - t % s;
  if (dst(l) == 0 && dst(l - 1) == 1) return l;
  if (dst(l + s) == 0 && dst(l + s - 1) == 1) return l + s;
  int d = dst(t);
  if (d < 0) return -1;
  time_t x = d == 1 ? t + s : t;
  while ((d = dst(x)) == 0) x -= 60;
  if (d < 0) return -1;
  x += 60;
  while ((d = dst(x)) == 0) x -= 1;
  return d < 0 ? -1 : x + 1;
}

int find_interval(time_t t, time_t* start, time_t* end) {
  if (t <= kWindow) return 0;
  struct tm a, b;
  if (!local(t, &a)) return -1;
  const bool a_dst = a.tm_isdst > 0;
  if (!local(a_dst ? t + kWindow : t - kWindow, &b)) return -1;
  if (a_dst == (b.tm_isdst > 0)) return 0;
  const struct tm& d = a_dst ? a : b;
  const struct tm& st = a_dst ? b : a;
  time_t s;
  if (a.tm_min == b.tm_min) {
    s = kWindow - 3600 * (((st.tm_hour - d.tm_hour) % 24 + 24) % 24);
  } else {
    s = measured_shift(a_dst ? t : t - kWindow);
    if (s < 0) return -1;
  }
  if (s <= 0) return 0;  // a spring-forward switch
  int before = same_clock(t - s, t, false), after = same_clock(t + s, t, false);
  if (before < 0 || after < 0) return -1;
  if (!before && !after) return 0;
  const time_t moment = switch_moment(t, s);
  if (moment < 0) return -1;
  *start = moment - s;
  *end = *start + 2 * s;
  return 1;
}

// Continuous local time of t given its lookup result and interval.
struct tm* convert(time_t t, int found, const Interval& iv, struct tm* result) {
  if (found < 0) {
    errno = ERANGE;
    return nullptr;
  }
  time_t shown = t;
  if (found == 0) {
    PPBuffer = read_mode();
  } else {
    if (PPBuffer == 0) PPBuffer = read_mode();
    if (PPBuffer == 1) shown = iv.start + (t - iv.start) / 2;
  }
  if (!clib_localtime_r(&shown, result)) {
    errno = ERANGE;
    return nullptr;
  }
  return result;
}

}  // namespace

extern "C" {

void ContLoct_Init(ContLoctParamGetter getter) {
  PPCurrent = 0;
  PPBuffer = 0;
  gparam = getter;
  localtime_interval = mktime_interval = Interval();  // the zone may have changed
}

int abSet_contloctime(const char*, const char* value) {
  if (!value || strcmp(value, "on") == 0) PPCurrent = 1;
  else if (strcmp(value, "off") == 0) PPCurrent = 2;
  else return 1;
  return 0;
}

int abTest_contloctime(const char*, const char*) { return 0; }

int IsDoubleInterval_GetInterval(time_t t, time_t* start, time_t* end) {
  time_t s = 0, e = 0;
  int r = find_interval(t, &s, &e);
  if (r == 1) {
    if (start) *start = s;
    if (end) *end = e;
  }
  return r;
}

int IsDoubleInterval(time_t t) { return IsDoubleInterval_GetInterval(t, nullptr, nullptr); }

struct tm* localtime_cont(const time_t* t) {
  int found = 1;
  if (!localtime_interval.holds(*t)) {
    Interval iv;
    found = find_interval(*t, &iv.start, &iv.end);
    if (found == 1) localtime_interval = iv;
  }
  return convert(*t, found, localtime_interval, &localtime_result);
}

struct tm* localtime_cont_r(const time_t* t, struct tm* result) {
  Interval iv;
  int found = find_interval(*t, &iv.start, &iv.end);
  return convert(*t, found, iv, result);
}

char* ctime_cont(const time_t* t) {
  struct tm* tm = localtime_cont(t);
  return tm ? asctime_r(tm, ctime_buffer) : nullptr;
}

char* ctime_cont_r(const time_t* t, char* buffer) {
  struct tm tm;
  return localtime_cont_r(t, &tm) ? asctime_r(&tm, buffer) : nullptr;
}

time_t mktime_cont(struct tm* tm) {
  const struct tm copy = *tm;
  time_t t = clib_mktime(tm);
  if (!mktime_interval.holds(t)) {
    Interval iv;
    int found = find_interval(t, &iv.start, &iv.end);
    if (found < 0) {
      fprintf(stderr, "mktime_cont: got NULL from localtime(&t)\n");
      return 0;
    }
    if (found == 0) {
      PPBuffer = read_mode();
      return t;
    }
    mktime_interval = iv;
  }
  // The earlier of the two readings of a repeated local time is the
  // daylight-saving one.
  struct tm again = copy;
  t = clib_mktime(&again);
  if (again.tm_isdst <= 0) {
    again = copy;
    again.tm_isdst = 1;
    t = clib_mktime(&again);
  }
  if (PPBuffer == 0) PPBuffer = read_mode();
  return PPBuffer == 1 ? 2 * t - mktime_interval.start : t;
}

}  // extern "C"
