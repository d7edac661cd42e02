// Time tables filled from a glibc time object.
#include <cstring>
#include <cwchar>

#include "duz/base/impl/locale/glibc_binding.h"
#include "duz/base/impl/locale/locale_services.h"
#include "duz/base/impl/locale/time_info.h"
#include "duz/locale"

namespace duz {
namespace impl {

namespace {

// Passed with __LINE__ to the locale's throw helpers to mark where a failure arose.
const char* const kTimeFile = "duz/base/impl/locale/time_info";

// Scratch room of one wide name.
enum { kWideRoom = 128 };

// The names go into the fixed positions: day d at d and 7 + d, month m at m and 12 + m, and AM and
// PM at 0 and 1.
void fillNames(Time_Info& info, DuzLocale_time* t) {
  for (int d = 0; d < 7; ++d) info.dayname_[size_t(d)].assign(DuzLocale_abbrev_dayofweek(t, d));
  for (int d = 0; d < 7; ++d)
    info.dayname_[size_t(7 + d)].assign(DuzLocale_full_dayofweek(t, d));
  for (int m = 0; m < 12; ++m)
    info.monthname_[size_t(m)].assign(DuzLocale_abbrev_monthname(t, m));
  for (int m = 0; m < 12; ++m)
    info.monthname_[size_t(12 + m)].assign(DuzLocale_full_monthname(t, m));
  info.am_pm_[0].assign(DuzLocale_am_str(t));
  info.am_pm_[1].assign(DuzLocale_pm_str(t));
}

void fillNames(WTime_Info& info, DuzLocale_time* t) {
  // One scratch buffer serves all 40 names, because each assign finishes before the next call
  // refills it.
  wchar_t buf[kWideRoom];
  for (int d = 0; d < 7; ++d)
    info.dayname_[size_t(d)].assign(DuzWLocale_abbrev_dayofweek(t, d, buf, kWideRoom));
  for (int d = 0; d < 7; ++d)
    info.dayname_[size_t(7 + d)].assign(DuzWLocale_full_dayofweek(t, d, buf, kWideRoom));
  for (int m = 0; m < 12; ++m)
    info.monthname_[size_t(m)].assign(DuzWLocale_abbrev_monthname(t, m, buf, kWideRoom));
  for (int m = 0; m < 12; ++m)
    info.monthname_[size_t(12 + m)].assign(DuzWLocale_full_monthname(t, m, buf, kWideRoom));
  info.am_pm_[0].assign(DuzWLocale_am_str(t, buf, kWideRoom));
  info.am_pm_[1].assign(DuzWLocale_pm_str(t, buf, kWideRoom));
}

void assignFormat(basic_string<char>& out, DuzLocale_time*, const char* text) { out.assign(text); }

// A wide format holds the characters its literal text stands for.
void assignFormat(basic_string<wchar_t>& out, DuzLocale_time* t, const char* text) {
  // The room allows one wide character for each byte of the narrow text, plus a terminator. For
  // "%H:%M", that is 6.
  const size_t room = std::strlen(text) + 1;
  out.assign(room, L'\0');
  DuzWLocale_time_text(t, text, &out[0], room);
  // The string is trimmed at the first NUL, leaving only the characters the conversion wrote.
  out.resize(std::wcslen(out.c_str()));
}

template <class Info>
void fill(Info& info, time_base::dateorder& order, DuzLocale_time* t) {
  fillNames(info, t);
  // The time format is stored expanded, so "%T" is kept as "%H:%M:%S".
  assignFormat(info.time_format_, t, expandTimeFormat(DuzLocale_t_fmt(t)));
  assignFormat(info.date_format_, t, DuzLocale_d_fmt(t));
  assignFormat(info.date_time_format_, t, DuzLocale_d_t_fmt(t));
  assignFormat(info.long_date_format_, t, DuzLocale_long_d_fmt(t));
  assignFormat(info.long_date_time_format_, t, DuzLocale_long_d_t_fmt(t));
  // The date order comes from the narrow date format, even for the wide tables.
  order = dateOrderOfFormat(DuzLocale_d_fmt(t));
}

// Releases an acquired time object when the tables are filled or fail.
struct TimeUse {
  explicit TimeUse(DuzLocale_time* t) : t_(t) {}
  ~TimeUse() { releaseTime(t_); }
  TimeUse(const TimeUse&) = delete;
  TimeUse& operator=(const TimeUse&) = delete;
  DuzLocale_time* t_;
};

// Throws when the name is null or the time object cannot be acquired. The err that acquireTime
// fills in is passed on to the thrower.
DuzLocale_time* acquireOrThrow(const char* name) {
  if (name == nullptr) locale::throwOnNullName(kTimeFile, __LINE__);
  char buf[locale_name_buffer_size];
  int err = 0;
  DuzLocale_time* t = acquireTime(name, buf, nullptr, &err);
  if (t == nullptr) locale::throwOnCreationFailure(kTimeFile, __LINE__, err, name, "time");
  return t;
}

}  // namespace

template <class C>
time_init<C>::time_init(DuzLocale_time* time, allocator& ma)
    : timeinfo_(ma), dateorder_(time_base::no_order) {
  // The time object is only read here. The caller keeps it and releases it.
  fill(timeinfo_, dateorder_, time);
}

template <class C>
time_init<C>::time_init(const char* name, allocator& ma)
    : timeinfo_(ma), dateorder_(time_base::no_order) {
  // The object is acquired before any filling and released when use leaves scope, on success or on
  // a throw.
  TimeUse use(acquireOrThrow(name));
  fill(timeinfo_, dateorder_, use.t_);
}

template time_init<char>::time_init(DuzLocale_time*, allocator&);
template time_init<wchar_t>::time_init(DuzLocale_time*, allocator&);
template time_init<char>::time_init(const char*, allocator&);
template time_init<wchar_t>::time_init(const char*, allocator&);

}  // namespace impl
}  // namespace duz
