// The state the time facets share: day and month names, AM/PM markers,
// the five date and time formats and the date order, with the fixed "C"
// tables the classic locale uses.
//
// Positions are fixed: weekday w (0 = Sunday) has its abbreviation at
// dayname_[w] and its full name at dayname_[7 + w]; month m (0 = January)
// at monthname_[m] and monthname_[12 + m]; hour h uses am_pm_[h / 12].
// Names and formats take the facet's character type: the literal text of a
// wide format is the locale's characters.
#ifndef DUZ_BASE_IMPL_LOCALE_TIME_INFO_H
#define DUZ_BASE_IMPL_LOCALE_TIME_INFO_H

#include <cstddef>
#include <new>

#include "duz/allocator"
#include "duz/string"

struct DuzLocale_time;

namespace duz {

class time_base {
 public:
  enum dateorder { no_order = 0, dmy = 1, mdy = 2, ymd = 3, ydm = 4 };
};

namespace impl {

// The five formats, in this order: X, x and D, c, x with '#', c with '#'.
template <class S>
class Time_Info_Base {
 public:
  explicit Time_Info_Base(allocator& ma)
      : time_format_(ma),
        date_format_(ma),
        date_time_format_(ma),
        long_date_format_(ma),
        long_date_time_format_(ma) {}
  Time_Info_Base(const Time_Info_Base&) = delete;
  Time_Info_Base& operator=(const Time_Info_Base&) = delete;

  S time_format_;
  S date_format_;
  S date_time_format_;
  S long_date_format_;
  S long_date_time_format_;
};

// Raw storage for N strings; the owner constructs and destroys each one.
template <class S, size_t N>
union FixedSizeStringArray {
  S& operator[](size_t i) { return reinterpret_cast<S*>(store_)[i]; }
  const S& operator[](size_t i) const { return reinterpret_cast<const S*>(store_)[i]; }
  S* begin() { return reinterpret_cast<S*>(store_); }
  const S* begin() const { return reinterpret_cast<const S*>(store_); }
  const S* end() const { return begin() + N; }

  void* align_;
  alignas(S) unsigned char store_[N * sizeof(S)];
};

template <class S>
class Time_InfoImpl : public Time_Info_Base<S> {
 public:
  enum { day_count = 14, month_count = 24, marker_count = 2 };

  // All 45 strings empty on ma; nothing is allocated.
  explicit Time_InfoImpl(allocator& ma) : Time_Info_Base<S>(ma) {
    for (size_t i = 0; i < day_count; ++i) new (&dayname_[i]) S(ma);
    for (size_t i = 0; i < month_count; ++i) new (&monthname_[i]) S(ma);
    for (size_t i = 0; i < marker_count; ++i) new (&am_pm_[i]) S(ma);
  }
  // Markers last to first, then the month and the day names; the base
  // then destroys the formats from the last one back.
  ~Time_InfoImpl() {
    for (size_t i = marker_count; i-- > 0;) am_pm_[i].~S();
    for (size_t i = month_count; i-- > 0;) monthname_[i].~S();
    for (size_t i = day_count; i-- > 0;) dayname_[i].~S();
  }

  FixedSizeStringArray<S, day_count> dayname_;
  FixedSizeStringArray<S, month_count> monthname_;
  FixedSizeStringArray<S, marker_count> am_pm_;
};

typedef Time_InfoImpl<basic_string<char> > Time_Info;
typedef Time_InfoImpl<basic_string<wchar_t> > WTime_Info;

template <class C>
struct TimeInfoOf;
template <>
struct TimeInfoOf<char> {
  typedef Time_Info type;
};
template <>
struct TimeInfoOf<wchar_t> {
  typedef WTime_Info type;
};

// The "C" names, one NUL-padded row per name.
extern const char default_dayname[14][14];
extern const char default_monthname[24][24];
extern const wchar_t default_wdayname[14][14];
extern const wchar_t default_wmonthname[24][24];

// The order of day, month and year in a date format, from the letters of
// its first three directives ("%m/%d/%y" gives mdy). Only the lower-case
// letters d, m and y count: "%d.%m.%Y" gives no_order.
time_base::dateorder dateOrderOfFormat(const char* fmt);

// A platform time format as the tables keep it: the two-character texts
// "%T", "%r" and "%R" become their expansions, anything else stays.
const char* expandTimeFormat(const char* fmt);

template <class C>
class time_init {
 public:
  typedef typename TimeInfoOf<C>::type info_type;

  // The "C" tables in strings of ma (short enough to allocate nothing).
  explicit time_init(allocator& ma);
  // The tables of a platform time object (copied: nothing keeps it).
  time_init(DuzLocale_time* time, allocator& ma);
  // The tables of the LC_TIME part of name, through the catalogue.
  time_init(const char* name, allocator& ma);
  ~time_init();
  time_init(const time_init&) = delete;
  time_init& operator=(const time_init&) = delete;

  info_type timeinfo_;
  time_base::dateorder dateorder_;
};

extern template class time_init<char>;
extern template class time_init<wchar_t>;

}  // namespace impl
}  // namespace duz

#endif
