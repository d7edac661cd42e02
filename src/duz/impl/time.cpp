// Calendar arithmetic, the packed-decimal stamp and the shared time tables.
//
// Day numbers count from 1970-01-01. Dates up to 2099-12-31 take a fast path
// (one multiply and shift for the year), later ones the general Gregorian
// path on a year that begins on 1 March. No operation loops over years or
// months, and none allocates.
#include "duz/time"

namespace duz {
namespace impl {

const char* const weekDay[7] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};

// First day of each month of a year that begins on 1 March, then the day
// after February and an end marker.
const uint16_t mntTbl[14] = {0, 31, 61, 92, 122, 153, 184, 214, 245, 275, 306, 337, 367, 65535};

// Month index of each day of a March-based year (0 = March .. 11 = February).
const uint16_t mtblIdx[368] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9,
    9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 10, 10, 10, 10,
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11,
    11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 12,
};
const uint16_t minTbl[61] = {
    0, 60, 120, 180, 240, 300, 360, 420, 480, 540, 600, 660, 720, 780, 840, 900,
    960, 1020, 1080, 1140, 1200, 1260, 1320, 1380, 1440, 1500, 1560, 1620, 1680, 1740, 1800, 1860,
    1920, 1980, 2040, 2100, 2160, 2220, 2280, 2340, 2400, 2460, 2520, 2580, 2640, 2700, 2760, 2820,
    2880, 2940, 3000, 3060, 3120, 3180, 3240, 3300, 3360, 3420, 3480, 3540, 3600,
};
const uint32_t hourTbl[25] = {
    0, 3600, 7200, 10800, 14400, 18000, 21600, 25200, 28800, 32400,
    36000, 39600, 43200, 46800, 50400, 54000, 57600, 61200, 64800, 68400,
    72000, 75600, 79200, 82800, 86400,
};

namespace {

inline uint32_t fastYear(uint32_t d) {
  return 1970 + static_cast<uint32_t>(((uint64_t(4) * d + 2) * 376287347u) >> 39);
}

// The general path: the year of d, its day e in the year that begins on
// 1 March, and the month index m (0 = March).
struct MarchDay {
  uint32_t year, e, m;
};

// Valid for every day number below 2^32 - 2472632.
MarchDay marchDay(uint32_t d) {
  uint32_t a = d + 2472632;  // days since 1 March of year -4800
  uint32_t q400 = a / 146097, r = a % 146097;
  uint32_t c = r / 36524;
  if (c > 3) c = 3;
  r -= 36524 * c;
  uint32_t q4 = r / 1461;
  r %= 1461;
  uint32_t q1 = r / 365;
  if (q1 > 3) q1 = 3;
  MarchDay md;
  md.e = r - 365 * q1;
  md.m = (111 * md.e + 41) / 3395;
  // January and February belong to the following calendar year.
  md.year = 400 * q400 + 100 * c + 4 * q4 + q1 + (md.m + 3) / 13 - 4800;
  return md;
}

inline uint32_t monthOfIndex(uint32_t i) { return i <= 9 ? i + 3 : i - 9; }

}  // namespace

uint32_t day2year(uint32_t d) { return d <= year_2099_lastday ? fastYear(d) : marchDay(d).year; }

void day2ymd(uint32_t d, uint32_t& year, uint32_t& month, uint32_t& mday) {
  if (d > year_2099_lastday) {
    MarchDay md = marchDay(d);
    year = md.year;
    month = monthOfIndex(md.m);
    mday = md.e + 1 - mntTbl[md.m];
    return;
  }
  year = fastYear(d);
  uint32_t x = d - year2day(year);  // 0-based day of the calendar year
  // Move to the March-based year; every fourth year is a leap year here.
  uint32_t feb_end = (year & 3) == 0 ? 60 : 59;
  x = x < feb_end ? x + 306 : x - feb_end;
  uint32_t i = mtblIdx[x];
  month = monthOfIndex(i);
  mday = x + 1 - mntTbl[i];
}

uint32_t year2day(uint32_t y) {
  if (y < 1970) return 0;
  if (y < 2100) return (1461 * y - 2878169) >> 2;
  uint32_t c = y + 4799;
  return 146097 * (c / 400) + 36524 * ((c / 100) % 4) + 365 * ((c % 100) % 4) +
         1461 * ((c % 100) / 4) - 2472326;
}

bool isLeapYear(uint32_t y) {
  if (y % 4 != 0) return false;
  return y < 2100 || y % 100 != 0 || y % 400 == 0;
}

uint32_t ymd2date(uint32_t y, uint32_t m, uint32_t d) {
  y &= 0xFFFF;
  if (y < 100) y += 1900;
  if (y < 1970 || y > 9999) throwOverflow(__FILE__, __LINE__);
  if (m < 1 || m > 12) throwOverflow(__FILE__, __LINE__);
  // A day 0 would wrap to 65535 days later; above 31 is no day of any month.
  if (d < 1 || d > 31) tThrow(time_conversion_error(__FILE__, __LINE__, 0, 0, 0, d, m, y));
  uint32_t base = year2day(y) + (d - 1);
  if (m <= 2) return base + mntTbl[m + 9] - 306;
  return base + mntTbl[m - 3] + (isLeapYear(y) ? 60 : 59);
}

__attribute__((noinline)) void timeOverflowError(const char* file, int line, const char* msg,
                                                 long long value) {
  tThrow(time_overflow_error(file, line, msg, value));
}

Civil civil(uint64_t seconds) {
  Civil c;
  uint32_t d = static_cast<uint32_t>(seconds / SEC_PER_DAY);
  uint32_t s = static_cast<uint32_t>(seconds % SEC_PER_DAY);
  day2ymd(d, c.year, c.month, c.day);
  c.hour = s / 3600;
  s -= hourTbl[c.hour];
  c.minute = s / 60;
  c.second = s - minTbl[c.minute];
  return c;
}

}  // namespace impl

void initializeTimeGlobalData() { impl::GlbData::initialize(); }

// ---- time_date -------------------------------------------------------------

time_date::time_date(unsigned int y, unsigned int m, unsigned int d) : sc_(impl::ymd2date(y, m, d)) {
  if (sc_ > DATE_max)
    impl::timeOverflowError(__FILE__, __LINE__, "time_date::time_date(int32_t, int32_t, int32_t)", sc_);
}

uint16_t time_date::year() const { return static_cast<uint16_t>(impl::day2year(sc_)); }

uint16_t time_date::month() const {
  unsigned short y, m, d;
  year_month_day(y, m, d);
  return m;
}

uint16_t time_date::day() const {
  unsigned short y, m, d;
  year_month_day(y, m, d);
  return d;
}

void time_date::year_month_day(unsigned short& y, unsigned short& m, unsigned short& d) const {
  uint32_t year, mm, dd;
  impl::day2ymd(sc_, year, mm, dd);
  y = static_cast<unsigned short>(year);
  m = static_cast<unsigned short>(mm);
  d = static_cast<unsigned short>(dd);
}

uint16_t time_date::day_of_year() const {
  return static_cast<uint16_t>(sc_ - impl::year2day(impl::day2year(sc_)) + 1);
}

uint16_t time_date::week_day() const { return static_cast<uint16_t>((sc_ + 3) % 7 + 1); }

// ---- time_stamp calendar parts ----------------------------------------------

uint16_t time_stamp::year() const { return static_cast<uint16_t>(impl::day2year(day_number())); }
uint16_t time_stamp::month() const { return time_date(day_number()).month(); }
uint16_t time_stamp::day() const { return time_date(day_number()).day(); }
void time_stamp::year_month_day(unsigned short& y, unsigned short& m, unsigned short& d) const {
  time_date(day_number()).year_month_day(y, m, d);
}
uint16_t time_stamp::day_of_year() const {
  uint32_t d = day_number();
  return static_cast<uint16_t>(d - impl::year2day(impl::day2year(d)) + 1);
}
uint16_t time_stamp::week_day() const { return static_cast<uint16_t>((day_number() + 3) % 7 + 1); }

// ---- packed decimal ---------------------------------------------------------

time_stamp::time_stamp(const BCDTimeStamp& bcd) : tm_(0) {
  using impl::GlbData;
  const uint8_t* b = bcd.data_;
  const uint8_t* top = GlbData::top_nbl_;
  uint32_t nib[14];  // the 14 digits after the leading zero, sign not read
  nib[0] = b[0] & 15;
  for (unsigned i = 1; i < 7; ++i) {
    nib[2 * i - 1] = top[b[i]];
    nib[2 * i] = b[i] & 15;
  }
  nib[13] = top[b[7]];
  uint32_t year = 1000 * nib[0] + 100 * nib[1] + 10 * nib[2] + nib[3];
  if (year < 1970) return;
  // Nibbles above 9 are no digits: a year they push past 9999 clamps to the
  // last valid second, any other one is a conversion error.
  if (year > 9999) {
    tm_ = TIME_max_val;
    return;
  }
  uint32_t month = 10 * nib[4] + nib[5], day = 10 * nib[6] + nib[7];
  uint32_t hour = 10 * nib[8] + nib[9], minute = 10 * nib[10] + nib[11];
  uint32_t second = 10 * nib[12] + nib[13];
  bool digits = true;
  for (uint32_t n : nib) digits = digits && n <= 9;
  if (!digits || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    tThrow(time_conversion_error(__FILE__, __LINE__, second, minute, hour, day, month, year));
  uint64_t days = impl::ymd2date(year, month, day);
  tm_ = (days * SEC_PER_DAY + impl::hourTbl[hour] + impl::minTbl[minute] + second) << TIME_mnt_bit_sz;
}

time_stamp::operator BCDTimeStamp() const {
  using impl::GlbData;
  BCDTimeStamp r;
  if (is_infinite()) {
    r.undefine();
    return r;
  }
  // A stamp past the last valid second (only set_direct makes one) packs
  // as that second: the year must keep four digits.
  impl::Civil c = impl::civil((tm_ > TIME_max_val ? TIME_max_val : tm_) >> TIME_mnt_bit_sz);
  const uint8_t* high = GlbData::high_;
  const uint8_t* low4 = GlbData::low4_;
  uint32_t yh = c.year / 100, yl = c.year % 100;
  r.data_[0] = high[yh];
  r.data_[1] = static_cast<uint8_t>(low4[yh] | high[yl]);
  r.data_[2] = static_cast<uint8_t>(low4[yl] | high[c.month]);
  r.data_[3] = static_cast<uint8_t>(low4[c.month] | high[c.day]);
  r.data_[4] = static_cast<uint8_t>(low4[c.day] | high[c.hour]);
  r.data_[5] = static_cast<uint8_t>(low4[c.hour] | high[c.minute]);
  r.data_[6] = static_cast<uint8_t>(low4[c.minute] | high[c.second]);
  r.data_[7] = static_cast<uint8_t>(low4[c.second] | BCDTimeStamp::bcd_plus);
  return r;
}

}  // namespace duz
