// The "C" time tables, the date-order rule and the time format expansion.
#include "duz/base/impl/locale/time_info.h"

#include <cstring>

namespace duz {
namespace impl {

// Each name sits in a fixed row of 14 characters, shorter than the row, with the rest padded by
// NULs. The first 7 rows hold the short names and the next 7 the full names.
const char default_dayname[14][14] = {"Sun",    "Mon",    "Tue",     "Wed",      "Thu",
                                      "Fri",    "Sat",    "Sunday",  "Monday",   "Tuesday",
                                      "Wednesday", "Thursday", "Friday", "Saturday"};
const char default_monthname[24][24] = {
    "Jan",     "Feb",      "Mar",   "Apr",   "May",  "Jun",    "Jul",       "Aug",
    "Sep",     "Oct",      "Nov",   "Dec",   "January", "February", "March", "April",
    "May",     "June",     "July",  "August", "September", "October", "November", "December"};
const wchar_t default_wdayname[14][14] = {L"Sun",    L"Mon",    L"Tue",     L"Wed",      L"Thu",
                                          L"Fri",    L"Sat",    L"Sunday",  L"Monday",   L"Tuesday",
                                          L"Wednesday", L"Thursday", L"Friday", L"Saturday"};
const wchar_t default_wmonthname[24][24] = {
    L"Jan",     L"Feb",      L"Mar",   L"Apr",   L"May",  L"Jun",    L"Jul",       L"Aug",
    L"Sep",     L"Oct",      L"Nov",   L"Dec",   L"January", L"February", L"March", L"April",
    L"May",     L"June",     L"July",  L"August", L"September", L"October", L"November", L"December"};

namespace {

// The letter after the '%' at p, and p moved to the '%' of the next
// directive; null when the text ends first.
const char* nextDirective(const char* p, char* letter) {
  *letter = p[1];
  // A '%' at the end of the text yields null, and dateOrderOfFormat then answers no_order.
  if (*letter == '\0') return nullptr;
  // A letter that is itself '%' serves as the next directive's '%'.
  if (*letter == '%') return p + 1;
  // Returns null when no further '%' follows.
  const char* q = std::strchr(p + 2, '%');
  return q;
}

void fillNames(Time_Info& info) {
  for (size_t i = 0; i < 14; ++i) info.dayname_[i].assign(default_dayname[i]);
  for (size_t i = 0; i < 24; ++i) info.monthname_[i].assign(default_monthname[i]);
  info.am_pm_[0].assign("AM");
  info.am_pm_[1].assign("PM");
}

void fillNames(WTime_Info& info) {
  for (size_t i = 0; i < 14; ++i) info.dayname_[i].assign(default_wdayname[i]);
  for (size_t i = 0; i < 24; ++i) info.monthname_[i].assign(default_wmonthname[i]);
  info.am_pm_[0].assign(L"AM");
  info.am_pm_[1].assign(L"PM");
}

// The "C" date-and-time format is the date format itself.
void fillFormats(Time_Info& info) {
  info.time_format_.assign("%H:%M:%S");
  // The long date and date-and-time formats are not assigned, so they stay empty for the "C"
  // tables.
  info.date_format_.assign("%m/%d/%y");
  info.date_time_format_.assign("%m/%d/%y");
}

void fillFormats(WTime_Info& info) {
  info.time_format_.assign(L"%H:%M:%S");
  info.date_format_.assign(L"%m/%d/%y");
  info.date_time_format_.assign(L"%m/%d/%y");
}

}  // namespace

// Tracing "%m/%d/%y": the first '%' gives 'm' and moves to the second '%', which gives 'd' and
// moves to the third, and the letter after that is 'y', so the answer is mdy. "%Y-%m-%d" starts
// with 'Y' and gives no_order.
time_base::dateorder dateOrderOfFormat(const char* fmt) {
  const char* p = std::strchr(fmt, '%');
  if (p == nullptr) return time_base::no_order;
  char first, second, third;
  p = nextDirective(p, &first);
  if (p == nullptr) return time_base::no_order;
  p = nextDirective(p, &second);
  if (p == nullptr) return time_base::no_order;
  // The third letter is read directly. It can be the NUL of a trailing '%', which matches no
  // order.
  third = p[1];
  if (first == 'd' && second == 'm' && third == 'y') return time_base::dmy;
  if (first == 'm' && second == 'd' && third == 'y') return time_base::mdy;
  if (first == 'y' && second == 'm' && third == 'd') return time_base::ymd;
  if (first == 'y' && second == 'd' && third == 'm') return time_base::ydm;
  return time_base::no_order;
}

const char* expandTimeFormat(const char* fmt) {
  // Only a text of exactly two characters can be one of the three short forms.
  if (std::strlen(fmt) != 2) return fmt;
  if (std::strcmp(fmt, "%T") == 0) return "%H:%M:%S";
  if (std::strcmp(fmt, "%r") == 0) return "%I:%M:%S %p";
  if (std::strcmp(fmt, "%R") == 0) return "%H:%M";
  return fmt;
}

template <class C>
time_init<C>::time_init(allocator& ma) : timeinfo_(ma), dateorder_(time_base::no_order) {
  fillNames(timeinfo_);
  fillFormats(timeinfo_);
}

template <class C>
time_init<C>::~time_init() {}

template class time_init<char>;
template class time_init<wchar_t>;

}  // namespace impl
}  // namespace duz
