// Text forms of the time values: writers into a caller's buffer and the
// parsers of date, time, stamp and duration texts.
//
// The layouts and the parsers' rules are described in duz/time.
#include <climits>
#include <cstring>

#include "duz/conversion"
#include "duz/time"

namespace duz {
namespace impl {

namespace {

const char* const date_text_error = "str2date: unknown format for a date";
const char* const stamp_text_error = "str2datetime: unknown format for a date";
const char* const time_text_error = "str2time: unknown format for a time";
// The fixed texts of the infinite stamp and of the smallest duration.
const char infinite_text[] = "infinite-time";
const char duration_min_text[] = "duration_min";

inline void put2(char* p, uint32_t v) {
  p[0] = static_cast<char>('0' + GlbData::high_[v]);
  p[1] = static_cast<char>('0' + GlbData::low_[v]);
}

inline char* put4(char* p, uint32_t v) {
  put2(p, v / 100);
  put2(p + 2, v % 100);
  return p + 4;
}

int clampLength(unsigned int length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

// ---- reading ----------------------------------------------------------------

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Minus, point, slash, the digits and colon.
inline bool isTimeChar(char c) { return c >= 0x2D && c <= 0x3A; }
inline bool isTimeSeparator(char c) { return isTimeChar(c) && !isDigit(c); }

const long long number_cap = 1LL << 40;

struct Number {
  long long value;
  const char* end;
  unsigned digits;
};

// An optional sign and decimal digits, at most width characters in all (0:
// no limit). The magnitude saturates at 2^40, far above every valid field,
// so that no text can overflow the arithmetic that follows.
Number readNumber(const char* p, unsigned width) {
  Number n{0, p, 0};
  bool neg = false;
  unsigned room = width == 0 ? UINT_MAX : width;
  if (*p == '-' || *p == '+') {
    neg = *p == '-';
    ++p;
    --room;
  }
  long long v = 0;
  for (; room > 0 && isDigit(*p); ++p, --room, ++n.digits) {
    v = v * 10 + (*p - '0');
    if (v > number_cap) v = number_cap;
  }
  if (n.digits == 0) return n;  // a lone sign is no number
  n.value = neg ? -v : v;
  n.end = p;
  return n;
}

// Two digits at p, or -1.
inline int twoDigits(const char* p) {
  if (!isDigit(p[0]) || !isDigit(p[1])) return -1;
  return (p[0] - '0') * 10 + (p[1] - '0');
}

[[noreturn]] void unknownFormat(const char* msg, const char* at) {
  tThrow(time_conversion_error(__FILE__, __LINE__, msg, static_cast<unsigned char>(*at)));
}

// A point and six digits of microseconds ending the text at p, as the stamp
// writer puts them after the time of day.
inline bool isFraction(const char* p) {
  if (p[0] != '.') return false;
  for (int i = 1; i <= 6; ++i)
    if (!isDigit(p[i])) return false;
  return p[7] == '\0';
}

// The week-day name that starts a WEUR date ("Mo" .. "So"), as its index,
// or -1.
int weekDayPrefix(const char* text) {
  for (int i = 0; i < 7; ++i)
    if (text[0] == weekDay[i][0] && text[0] != '\0' && text[1] == weekDay[i][1]) return i;
  return -1;
}

// The day number of a WEUR date must fall on its week-day name.
void checkWeekDay(int name, uint32_t day, const char* text, const char* msg) {
  if (name >= 0 && int((day + 3) % 7) != name) unknownFormat(msg, text);
}

// A field value handed to ymd2date: anything that is no valid month or day
// stays invalid after the narrowing.
inline uint32_t field(long long v) {
  if (v < 0) return 0;
  return v > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// YYYY-M-D at text (text[4] is the minus); end is set after the day.
uint32_t minusDate(const char* text, uint32_t year, const char*& end, const char* msg) {
  Number month = readNumber(text + 5, 0);
  const char* p = month.digits ? month.end : text + 5;
  if (*p == '\0') unknownFormat(msg, p);  // no separator and day after the month
  Number day = readNumber(p + 1, 0);
  end = day.digits ? day.end : p + 1;
  return ymd2date(year, field(month.value), field(day.value));
}

// YYYYMMDD at text: the four characters after the year are digits.
bool compactDate(const char* text) { return twoDigits(text + 4) >= 0 && twoDigits(text + 6) >= 0; }

// D.M.Y or M/D/Y; end is set after the year field.
uint32_t dayFirstDate(const char* text, const Number& first, const char*& end, const char* msg) {
  const char* p = text;
  if (*p == '-' || *p == '+') ++p;
  while (isDigit(*p)) ++p;
  const char sep = *p;
  if (sep != '.' && sep != '/') unknownFormat(msg, p);
  ++p;
  long long second = 0;
  for (; isDigit(*p); ++p) {
    second = second * 10 + (*p - '0');
    if (second > number_cap) second = number_cap;
  }
  if (*p == '\0') unknownFormat(msg, p);  // no year
  Number year = readNumber(p + 1, 4);
  end = year.digits ? year.end : p + 1;
  long long y = year.value < 0 ? -year.value : year.value;
  if (y < 100) y += 1900;
  if (y < 1970 || y > 9999) throwOverflow(__FILE__, __LINE__);
  long long month = sep == '.' ? second : first.value;
  long long day = sep == '.' ? first.value : second;
  return ymd2date(static_cast<uint32_t>(y), field(month), field(day));
}

}  // namespace

// ---- writers ----------------------------------------------------------------

char* date2string(uint32_t day, char* buf, int length, time_formats fmt) {
  // A fifth year digit has no place in any layout.
  if (day > DATE_max - 1) return nullptr;
  char* p = buf;
  int need = 11;
  if (fmt == WEUR) {
    if (length < 2) return nullptr;
    std::memcpy(p, weekDay[(day + 3) % 7], 2);
    p += 2;
    need = 13;
  } else if (fmt == MERU) {
    need = 9;
  }
  if (length < need) return nullptr;
  uint32_t y, m, d;
  day2ymd(day, y, m, d);
  switch (fmt) {
    case ISO:
    case JIS:
      p = put4(p, y);
      p[0] = '-';
      put2(p + 1, m);
      p[3] = '-';
      put2(p + 4, d);
      p += 6;
      break;
    case USA:
      put2(p, m);
      p[2] = '/';
      put2(p + 3, d);
      p[5] = '/';
      p = put4(p + 6, y);
      break;
    case MERU:
      p = put4(p, y);
      put2(p, m);
      put2(p + 2, d);
      p += 4;
      break;
    default:
      put2(p, d);
      p[2] = '.';
      put2(p + 3, m);
      p[5] = '.';
      p = put4(p + 6, y);
      break;
  }
  *p = '\0';
  return p;
}

char* time2string(long long seconds, char* buf, int length, time_formats fmt) {
  if (seconds < 0 || length <= 0) return nullptr;
  const long long hours = seconds / 3600;
  char* p;
  if (hours < 100) {
    if (length < 2) return nullptr;
    put2(buf, static_cast<uint32_t>(hours));
    p = buf + 2;
  } else {
    // A short buffer keeps the first length - 1 digits and a NUL.
    if (!iToA<long long>(hours, buf, static_cast<unsigned int>(length), 10, 0)) return nullptr;
    p = buf + std::strlen(buf);
  }
  const uint32_t rest = static_cast<uint32_t>(seconds - hours * 3600);
  const uint32_t mm = rest / 60, ss = rest % 60;
  const int tail = fmt == MERU ? 4 : fmt == WEUR ? 7 : 6;
  if ((p - buf) + tail + 1 > length) return nullptr;
  if (fmt == MERU) {
    put2(p, mm);
    put2(p + 2, ss);
  } else {
    const char sep = fmt == ISO ? ':' : '.';
    p[0] = sep;
    put2(p + 1, mm);
    p[3] = sep;
    put2(p + 4, ss);
    if (fmt == WEUR) p[6] = 'h';
  }
  p += tail;
  *p = '\0';
  return p;
}

// ---- parsers ----------------------------------------------------------------

namespace {

// The time reader. A WEUR time (point separators) may end with its h; with
// fraction set, the microseconds a stamp writer adds may follow and are
// dropped.
long long readTime(const char* text, bool fraction) {
  if (text == nullptr) throwNullPointer(__FILE__, __LINE__);
  unsigned n = 0;
  while (isTimeChar(text[n])) ++n;
  if (n < 2) unknownFormat(time_text_error, text + n);
  if (n == 6 && text[6] == '\0') {
    // hhmmss; the hours may be a minus and one digit.
    int mm = twoDigits(text + 2), ss = twoDigits(text + 4);
    Number hh = readNumber(text, 2);
    if (mm >= 0 && ss >= 0 && hh.end == text + 2) return 3600 * hh.value + 60 * mm + ss;
  }
  Number hh = readNumber(text, 0);
  if (hh.digits == 0) unknownFormat(time_text_error, hh.end);
  const char* p = hh.end;
  if (*p == '\0') {
    // A bare number of up to four characters counts seconds; seven digits
    // or more are the MERU form of 100 hours or more (hours, mmss).
    if (n <= 4) return hh.value;
    if (hh.digits < 7 || hh.digits != n) unknownFormat(time_text_error, text + 4);
    Number hours = readNumber(text, hh.digits - 4);
    return 3600 * hours.value + 60 * twoDigits(p - 4) + twoDigits(p - 2);
  }
  const char sep = *p;
  if (!isTimeSeparator(sep)) unknownFormat(time_text_error, p);
  int mm = twoDigits(p + 1);
  if (mm < 0) unknownFormat(time_text_error, isDigit(p[1]) ? p + 2 : p + 1);
  p += 3;
  if (*p == '\0') return (60 * hh.value + mm) * 60;
  if (!isTimeSeparator(*p)) unknownFormat(time_text_error, p);
  const bool points = sep == '.' && *p == '.';
  int ss = twoDigits(p + 1);
  if (ss < 0) unknownFormat(time_text_error, isDigit(p[1]) ? p + 2 : p + 1);
  p += 3;
  if (*p == 'h' && points) ++p;
  if (fraction && isFraction(p)) p += 7;
  if (*p != '\0') unknownFormat(time_text_error, p);
  return 3600 * hh.value + 60 * mm + ss;
}

}  // namespace

long long str2time(const char* text) { return readTime(text, false); }

long long str2timed(const char* text) {
  if (text == nullptr) throwNullPointer(__FILE__, __LINE__);
  long long sign = 1;
  if (*text == '-' || *text == '+') {
    sign = *text == '-' ? -1 : 1;
    ++text;
  } else if (std::strcmp(text, duration_min_text) == 0) {
    return TIMEDIF_min_sec;
  }
  long long v = sign * str2time(text);
  if (v < TIMEDIF_min_sec || v > TIMEDIF_max_sec)
    timeOverflowError(__FILE__, __LINE__, "time_diff::time_diff( const char*)", v);
  return v;
}

uint32_t str2date(const char* text) {
  if (text == nullptr) throwNullPointer(__FILE__, __LINE__);
  const char* const start = text;
  const int name = weekDayPrefix(text);
  if (name >= 0) text += 2;
  Number first = readNumber(text, 4);
  const char* end;
  uint32_t day;
  if (name >= 0 && first.value >= 1970) unknownFormat(date_text_error, text);
  if (first.value >= 1970) {
    const uint32_t year = static_cast<uint32_t>(first.value);
    if (text[4] == '-') {
      day = minusDate(text, year, end, date_text_error);
    } else {
      // YYYYMMDD, nothing else: the year alone gives no date.
      if (!compactDate(text)) {
        const char* p = text + 4;
        while (isDigit(*p) && p < text + 8) ++p;
        unknownFormat(date_text_error, p);
      }
      day = ymd2date(year, static_cast<uint32_t>(twoDigits(text + 4)), static_cast<uint32_t>(twoDigits(text + 6)));
      end = text + 8;
    }
  } else {
    day = dayFirstDate(text, first, end, date_text_error);
  }
  if (*end != '\0') unknownFormat(date_text_error, end);
  checkWeekDay(name, day, start, date_text_error);
  return day;
}

long long str2datetime(const char* text) {
  if (text == nullptr) throwNullPointer(__FILE__, __LINE__);
  const char* const start = text;
  const int name = weekDayPrefix(text);
  if (name >= 0) text += 2;
  Number first = readNumber(text, 4);
  const char* p;
  if (name >= 0 && first.value >= 1970) unknownFormat(stamp_text_error, text);
  if (first.value >= 1970) {
    const uint32_t year = static_cast<uint32_t>(first.value);
    if (text[4] == '-') {
      long long day = minusDate(text, year, p, stamp_text_error);
      // Up to three more fields, each after one separator; missing ones are 0.
      long long f[3] = {0, 0, 0};
      for (int i = 0; i < 3 && *p != '\0'; ++i) {
        Number n = readNumber(p + 1, 0);
        if (n.digits == 0) unknownFormat(stamp_text_error, p + 1);
        f[i] = n.value;
        p = n.end;
        if (i == 2 && isFraction(p)) p += 7;
      }
      if (*p != '\0') unknownFormat(stamp_text_error, p);
      return 86400 * day + 3600 * f[0] + 60 * f[1] + f[2];
    }
    // YYYYMMDDhhmmss or YYYYMMDD?hhmmss with one separator after the date.
    const char* t = text + 4;
    for (int i = 0; i < 4; ++i, ++t)
      if (!isDigit(*t)) unknownFormat(stamp_text_error, t);
    if (isTimeSeparator(*t)) ++t;
    for (int i = 0; i < 6; ++i)
      if (!isDigit(t[i])) unknownFormat(stamp_text_error, t + i);
    if (t[6] != '\0' && !isFraction(t + 6)) unknownFormat(stamp_text_error, t + 6);
    long long day = ymd2date(year, static_cast<uint32_t>(twoDigits(text + 4)), static_cast<uint32_t>(twoDigits(text + 6)));
    return 86400 * day + 3600 * twoDigits(t) + 60 * twoDigits(t + 2) + twoDigits(t + 4);
  }
  long long day = dayFirstDate(text, first, p, stamp_text_error);
  checkWeekDay(name, static_cast<uint32_t>(day), start, stamp_text_error);
  if (*p == '\0') return 86400 * day;
  // One separator after the year, then a time text.
  if (isDigit(*p)) unknownFormat(stamp_text_error, p);
  return 86400 * day + readTime(p + 1, true);
}

}  // namespace impl

// ---- the types' text members ------------------------------------------------

char* time_date::c_str(char* buf, unsigned int length, time_formats fmt) const {
  return impl::date2string(sc_, buf, impl::clampLength(length), fmt) ? buf : nullptr;
}

char* time_day::c_str(char* buf, unsigned int length, time_formats fmt) const {
  return impl::time2string(sc_, buf, impl::clampLength(length), fmt) ? buf : nullptr;
}

char* time_stamp::c_str(char* buf, unsigned int length, time_formats fmt) const {
  const int len = impl::clampLength(length);
  if (is_infinite()) {
    if (len < int(sizeof impl::infinite_text)) return nullptr;
    std::memcpy(buf, impl::infinite_text, sizeof impl::infinite_text);
    return buf;
  }
  const uint64_t s = seconds();
  // ISO into a buffer with room for every form of it (28 with the
  // microseconds): the same text as the general path below, written at
  // once from the two-digit table.
  if (fmt == ISO && len >= 28 && s / SEC_PER_DAY < DATE_max) {
    uint32_t y, m, d;
    impl::day2ymd(static_cast<uint32_t>(s / SEC_PER_DAY), y, m, d);
    const uint32_t sod = static_cast<uint32_t>(s % SEC_PER_DAY);
    const uint32_t hh = sod / 3600, mm = sod / 60 % 60, ss = sod % 60;
    auto pair = [](char* at, uint32_t v) { std::memcpy(at, impl::conv::digit_pairs + 2 * v, 2); };
    pair(buf, y / 100);
    pair(buf + 2, y % 100);
    buf[4] = '-';
    pair(buf + 5, m);
    buf[7] = '-';
    pair(buf + 8, d);
    buf[10] = ' ';
    pair(buf + 11, hh);
    buf[13] = ':';
    pair(buf + 14, mm);
    buf[16] = ':';
    pair(buf + 17, ss);
    const uint32_t us = micros();
    if (us == 0) {
      buf[19] = '\0';
      return buf;
    }
    buf[19] = '.';
    pair(buf + 20, us / 10000);
    pair(buf + 22, us / 100 % 100);
    pair(buf + 24, us % 100);
    buf[26] = '\0';
    return buf;
  }
  char* p = impl::date2string(static_cast<uint32_t>(s / SEC_PER_DAY), buf, len, fmt);
  if (p == nullptr) return nullptr;
  *p++ = fmt == ISO ? ' ' : '-';
  p = impl::time2string(static_cast<long long>(s % SEC_PER_DAY), p, len - static_cast<int>(p - buf), fmt);
  if (p == nullptr) return nullptr;
  const uint32_t us = micros();
  if (us != 0) {
    if ((p - buf) + 8 > len) return nullptr;
    p[0] = '.';
    impl::put2(p + 1, us / 10000);
    impl::put2(p + 3, us / 100 % 100);
    impl::put2(p + 5, us % 100);
    p[7] = '\0';
  }
  return buf;
}

char* time_diff::c_str(char* buf, unsigned int length, time_formats fmt) const {
  const int len = impl::clampLength(length);
  if (td_ == TIMEDIF_min_val) {
    if (len < int(sizeof impl::duration_min_text)) return nullptr;
    std::memcpy(buf, impl::duration_min_text, sizeof impl::duration_min_text);
    return buf;
  }
  const int64_t s = trunc_seconds();
  char* p = buf;
  if (s < 0 || fmt == WEUR) {
    if (len < 1) return nullptr;
    *p++ = s < 0 ? '-' : '+';
  }
  return impl::time2string(static_cast<long long>(abs_seconds()), p, len - static_cast<int>(p - buf), fmt) ? buf
                                                                                                            : nullptr;
}

// ---- constructors from text ---------------------------------------------------

time_date::time_date(const char* text) : sc_(impl::str2date(text)) {
  if (sc_ > DATE_max) impl::timeOverflowError(__FILE__, __LINE__, "time_date::time_date(const char*)", sc_);
}

time_day::time_day(const char* text) {
  long long v = impl::str2time(text);
  // 86400 itself is 24:00:00; a negative time of day is no time of day.
  if (v < 0 || v > SEC_PER_DAY) impl::timeOverflowError(__FILE__, __LINE__, "time_day::time_day(const char*)", v);
  sc_ = static_cast<uint32_t>(v);
}

time_diff::time_diff(const char* text) : td_(impl::str2timed(text) * int64_t(TIME_one_def)) {}

time_stamp::time_stamp(const char* text) : tm_(0) {
  if (text != nullptr && std::strcmp(text, impl::infinite_text) == 0) {
    tm_ = TIME_inf_val;
    return;
  }
  long long v = impl::str2datetime(text);
  // Compared unsigned: a negative value is out of range too.
  if (static_cast<uint64_t>(v) > TIME_max_sec)
    impl::timeOverflowError(__FILE__, __LINE__, "time_stamp::time_stamp(const char*)", v);
  tm_ = static_cast<uint64_t>(v) << TIME_mnt_bit_sz;
}

time_stamp::time_stamp(const char* date, const char* time) : tm_(0) {
  long long day = impl::str2date(date);
  if (time == nullptr) throwNullPointer(__FILE__, __LINE__);
  long long total = 86400 * day + impl::str2time(time);
  if (static_cast<uint64_t>(total) > TIME_max_sec)
    impl::timeOverflowError(__FILE__, __LINE__, "time_stamp::time_stamp(const char*, const char*)", total);
  tm_ = static_cast<uint64_t>(total) << TIME_mnt_bit_sz;
}

}  // namespace duz
