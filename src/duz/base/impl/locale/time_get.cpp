// Reading times: the format walker, the name matcher, the decimal reader
// and the five reading operations of duz::time_get.
#include "duz/time_get"

#include <cstdint>

#include "duz/num_get"

namespace duz {

template <>
locale::id time_get<char>::id(impl::kTimeGetChar);
template <>
locale::id time_get<wchar_t>::id(impl::kTimeGetWchar);

namespace impl {

namespace {

// The bookkeeping of findMatch has room for this many names.
const size_t kMaxMatchNames = 24;

// A character's code as an unsigned value, for comparing input characters
// with narrow format characters and testing digits.
inline uint32_t codeOf(char c) { return static_cast<unsigned char>(c); }
// A negative wchar_t becomes a large code here, so it fails the below-128 digit test in
// getDecimalInteger and never equals a narrow format character.
inline uint32_t codeOf(wchar_t c) { return static_cast<uint32_t>(c); }

// Field arithmetic in 32-bit two's complement: the fields may hold
// anything the caller left there, and the adjustment must not overflow.
inline int shifted(int v, int by) {
  // The sum is taken modulo 2^32 and read back as int. For example, 0 shifted by -1 gives -1, and
  // 2147483647 shifted by 12 wraps to -2147483637 instead of overflowing.
  return static_cast<int>(static_cast<uint32_t>(v) + static_cast<uint32_t>(by));
}

}  // namespace

// Returns the index of the name that completed last among name_beg..name_end, or n when none
// completed, and leaves first just past the consumed characters. For the 24 month names and the
// input "June", "Jun" completes at index 5 and "June" at index 17, so 17 is returned. For "Junx",
// "June" drops on 'x', 5 is returned and 'x' stays unread. Characters of a partial match that
// completes nothing stay consumed. An empty list, or more than kMaxMatchNames names, returns n at
// once.
template <class S>
size_t findMatch(istreambuf_iterator<typename S::value_type>& first,
                 const istreambuf_iterator<typename S::value_type>& last, const S* name_beg,
                 const S* name_end) {
  typedef typename S::value_type C;
  const size_t n = size_t(name_end - name_beg);
  if (n == 0 || n > kMaxMatchNames) return n;
  // Each name that has completed or dropped out is marked here and never compared again.
  bool do_not_check[kMaxMatchNames] = {};
  size_t start_ix = 0;
  size_t pos = 0;
  // The number of names still being compared. The match ends as soon as it reaches zero.
  size_t check_count = n;
  // Names at or past bound had all dropped out in an earlier pass, so each pass stops here.
  size_t bound = n;
  size_t result = n;
  while (first != last) {
    const C c = *first;
    size_t next_bound = bound;
    // Set when a name ends with c: c then belongs to the match and is
    // consumed even when the last candidate drops out on it.
    bool completed_here = false;
    // The names are compared column by column: pos is the index of the current input character
    // within every candidate. An empty name drops out on the first character.
    for (size_t i = start_ix; i < bound; ++i) {
      if (do_not_check[i]) {
        // start_ix advances past a leading run of finished names, so later passes skip them.
        if (i == start_ix) start_ix = i + 1;
        continue;
      }
      const S& name = name_beg[i];
      if (pos < name.size() && c == name[pos]) {
        if (pos + 1 == name.size()) {
          result = i;
          completed_here = true;
          do_not_check[i] = true;
          if (i == start_ix) start_ix = i + 1;
          // The last candidate completed on c, so c is consumed before returning its index.
          if (--check_count == 0) {
            ++first;
            return result;
          }
        }
        // This name still matches, so the next pass must reach at least this far.
        next_bound = i + 1;
      } else {
        do_not_check[i] = true;
        if (i == start_ix) start_ix = i + 1;
        if (--check_count == 0) {
          if (completed_here) ++first;
          return result;
        }
      }
    }
    bound = next_bound;
    ++first;
    ++pos;
  }
  // When the input ends, any candidates still partly matched are dropped, and the last completed
  // name, or n, is the answer.
  return result;
}

// Reads a run of ASCII digits and consumes all of it, even past an overflow. It stops at the first
// character whose table value is 10 or more. With no digit, it returns false, leaves val unchanged
// and consumes nothing. On overflow, it returns false and sets val to 2147483647.
template <class C>
bool getDecimalInteger(allocator& /*ma*/, istreambuf_iterator<C>& beg,
                       const istreambuf_iterator<C>& end, int& val) {
  // This value is 214748364. A result above it overflows on the next multiplication by 10, and a
  // result at it overflows only for a digit above 7.
  const int32_t over_base = 2147483647 / 10;
  int32_t result = 0;
  bool over_flow = false;
  int got = 0;
  for (; beg != end; ++beg) {
    const uint32_t code = codeOf(*beg);
    if (code >= 128) break;
    const uint32_t v = digitValTable(code);
    if (v >= 10) break;
    ++got;
    if (result > over_base) {
      over_flow = true;
    } else {
      // A wrapped sum shows as a value not above the previous one.
      const int32_t next = static_cast<int32_t>(static_cast<uint32_t>(result) * 10u + v);
      // With result 214748364 and digit 8, the unsigned sum 2147483648 reads back as -2147483648.
      // That is not above result, so overflow is flagged. Leading zeros skip the test because
      // result stays 0.
      if (result != 0 && !over_flow && next <= result) over_flow = true;
      result = next;
    }
  }
  if (got <= 0) return false;
  if (over_flow) {
    val = 2147483647;
    return false;
  }
  val = result;
  return true;
}

// Matches the input against the format from f and returns where it stopped: fmt_end when every
// step succeeded, otherwise the literal or directive letter that failed. Callers test for fmt_end.
// Only %d and %m set failbit themselves; other failures leave err to the caller.
template <class C, class F>
const F* getFormattedTime(allocator& ma, istreambuf_iterator<C>& inp,
                          const istreambuf_iterator<C>& end, const F* f, const F* fmt_end,
                          const C* /*tag*/, const typename TimeInfoOf<C>::type& table,
                          ios_base& /*iob*/, IosIostate& err, tm* t) {
  for (;;) {
    // Input that runs out before the format ends returns a pointer short of fmt_end, which callers
    // count as a failure.
    if (inp == end || f == fmt_end) return f;
    if (*f != F('%')) {
      // The input character is consumed before the comparison; there is no
      // skipping of white space.
      const C c = *inp;
      ++inp;
      if (codeOf(c) != codeOf(*f)) return f;
      ++f;
      continue;
    }
    const F* letter = f + 1;
    // A lone trailing '%', or "%#", counts as reaching the end of the format.
    if (letter == fmt_end) return fmt_end;
    if (*letter == F('#') && ++letter == fmt_end) return fmt_end;
    size_t k;
    switch (codeOf(*letter)) {
      case 'a':
        // findMatch returns 7 when no name matched, so any k of 7 or more is a failure.
        k = findMatch(inp, end, table.dayname_.begin(), table.dayname_.begin() + 7);
        if (k >= 7) return letter;
        t->tm_wday = int(k);
        break;
      case 'A':
        k = findMatch(inp, end, table.dayname_.begin() + 7, table.dayname_.begin() + 14);
        if (k >= 7) return letter;
        t->tm_wday = int(k);
        break;
      case 'b':
        k = findMatch(inp, end, table.monthname_.begin(), table.monthname_.begin() + 12);
        if (k >= 12) return letter;
        t->tm_mon = int(k);
        break;
      case 'B':
        k = findMatch(inp, end, table.monthname_.begin() + 12, table.monthname_.begin() + 24);
        if (k >= 12) return letter;
        t->tm_mon = int(k);
        break;
      case 'd':
        // A day of 0 or 32 fails here even though its digits were read and consumed.
        if (!getDecimalInteger(ma, inp, end, t->tm_mday) || t->tm_mday < 1 || t->tm_mday > 31) {
          err |= _S_failbit;
          return letter;
        }
        break;
      case 'H':
      case 'I':
        // The hour is stored as read, with no range check. For %I, a later %p turns it into a
        // 24-hour value.
        if (!getDecimalInteger(ma, inp, end, t->tm_hour)) return letter;
        break;
      case 'j':
        // The number is stored as read, with no shift by one.
        if (!getDecimalInteger(ma, inp, end, t->tm_yday)) return letter;
        break;
      case 'm': {
        const bool ok = getDecimalInteger(ma, inp, end, t->tm_mon);
        // The shift is applied before the check, so "01" gives 0, while "0" gives -1 and "13"
        // gives 12, and both fail. A read with no digits still lowers tm_mon by one.
        t->tm_mon = shifted(t->tm_mon, -1);
        if (!ok || t->tm_mon < 0 || t->tm_mon > 11) {
          err |= _S_failbit;
          return letter;
        }
        break;
      }
      case 'M':
        if (!getDecimalInteger(ma, inp, end, t->tm_min)) return letter;
        break;
      case 'S':
        if (!getDecimalInteger(ma, inp, end, t->tm_sec)) return letter;
        break;
      case 'p':
        k = findMatch(inp, end, table.am_pm_.begin(), table.am_pm_.begin() + 2);
        // This adjustment works only when the hour was read before %p. With "12 AM" the hour
        // becomes 0, with "3 PM" it becomes 15, and 12 PM stays 12.
        if (k == 0) {
          if (t->tm_hour == 12) t->tm_hour = 0;
        } else if (k == 1) {
          if (t->tm_hour != 12) t->tm_hour = shifted(t->tm_hour, 12);
        } else {
          return letter;
        }
        break;
      case 'y':
        // The number as it stands: no century rule.
        if (!getDecimalInteger(ma, inp, end, t->tm_year)) return letter;
        break;
      case 'Y': {
        const bool ok = getDecimalInteger(ma, inp, end, t->tm_year);
        // Applied even when the read fails. "2005" gives 105.
        t->tm_year = shifted(t->tm_year, -1900);
        if (!ok) return letter;
        break;
      }
      default:
        // c, x, X, D, T, e, '%' and the rest consume nothing.
        break;
    }
    // The walk resumes just past the directive letter, and with it past any '#'.
    f = letter + 1;
  }
}

}  // namespace impl

using impl::_S_eofbit;
using impl::_S_failbit;
using impl::_S_goodbit;

namespace {

// Walks one of the table's formats; true when it reached the format's end.
template <class C>
bool readTableFormat(allocator& ma, istreambuf_iterator<C>& first,
                     const istreambuf_iterator<C>& last, const basic_string<C>& fmt,
                     const typename impl::TimeInfoOf<C>::type& table, ios_base& ios,
                     impl::IosIostate& err, tm* t) {
  const C* fmt_end = fmt.data() + fmt.size();
  return impl::getFormattedTime(ma, first, last, fmt.data(), fmt_end,
                                static_cast<const C*>(nullptr), table, ios, err,
                                t) == fmt_end;
}

// One name of count short names followed by count full ones: the field
// gets the index modulo count.
template <class S>
void readName(istreambuf_iterator<typename S::value_type>& first,
              const istreambuf_iterator<typename S::value_type>& last, const S* names,
              size_t count, impl::IosIostate& err, int* field) {
  // Short and full names are matched together, so the longer of two matching names wins. With 12
  // months, "June" matches index 17, and 17 % 12 gives tm_mon 5.
  const size_t k = impl::findMatch(first, last, names, names + 2 * count);
  if (k < 2 * count) {
    *field = int(k % count);
    // err is overwritten, not or-ed, so bits the caller set earlier are lost.
    err = _S_goodbit;
  } else {
    err = _S_failbit;
    if (first == last) err |= _S_eofbit;
  }
}

}  // namespace

template <class C>
typename time_get<C>::iter_type time_get<C>::do_get_time(iter_type first, iter_type last,
                                                         ios_base& ios, impl::IosIostate& err,
                                                         tm* t) const {
  const bool ok = readTableFormat(*this->p_ma_, first, last, this->timeinfo_.time_format_,
                                  this->timeinfo_, ios, err, t);
  // eofbit is added whenever the input is exhausted, even after a successful read.
  err = ok ? _S_goodbit : _S_failbit;
  if (first == last) err |= _S_eofbit;
  return first;
}

template <class C>
typename time_get<C>::iter_type time_get<C>::do_get_date(iter_type first, iter_type last,
                                                         ios_base& ios, impl::IosIostate& err,
                                                         tm* t) const {
  const bool ok = readTableFormat(*this->p_ma_, first, last, this->timeinfo_.date_format_,
                                  this->timeinfo_, ios, err, t);
  // Unlike the time, a date read to its end never reports eofbit.
  if (ok) {
    err = _S_goodbit;
  } else {
    err = _S_failbit;
    if (first == last) err |= _S_eofbit;
  }
  return first;
}

template <class C>
typename time_get<C>::iter_type time_get<C>::do_get_weekday(iter_type first, iter_type last,
                                                            ios_base&, impl::IosIostate& err,
                                                            tm* t) const {
  // tm_wday receives 0 to 6, with 0 for Sunday, from either a short or a full name.
  readName(first, last, this->timeinfo_.dayname_.begin(), 7, err, &t->tm_wday);
  return first;
}

template <class C>
typename time_get<C>::iter_type time_get<C>::do_get_monthname(iter_type first, iter_type last,
                                                              ios_base&, impl::IosIostate& err,
                                                              tm* t) const {
  readName(first, last, this->timeinfo_.monthname_.begin(), 12, err, &t->tm_mon);
  return first;
}

template <class C>
typename time_get<C>::iter_type time_get<C>::do_get_year(iter_type first, iter_type last,
                                                         ios_base&, impl::IosIostate& err,
                                                         tm* t) const {
  // Empty input fails without touching tm_year.
  if (first == last) {
    err = _S_failbit | _S_eofbit;
    return first;
  }
  // A full year: "05" is the year 5, not 2005.
  const bool ok = impl::getDecimalInteger(*this->p_ma_, first, last, t->tm_year);
  // The shift is applied even when no digits were read.
  t->tm_year = impl::shifted(t->tm_year, -1900);
  err = ok ? _S_goodbit : _S_failbit;
  if (first == last) err |= _S_eofbit;
  return first;
}

namespace impl {
template size_t findMatch(istreambuf_iterator<char>&, const istreambuf_iterator<char>&,
                          const basic_string<char>*, const basic_string<char>*);
template size_t findMatch(istreambuf_iterator<wchar_t>&, const istreambuf_iterator<wchar_t>&,
                          const basic_string<wchar_t>*, const basic_string<wchar_t>*);
template bool getDecimalInteger(allocator&, istreambuf_iterator<char>&,
                                const istreambuf_iterator<char>&, int&);
template bool getDecimalInteger(allocator&, istreambuf_iterator<wchar_t>&,
                                const istreambuf_iterator<wchar_t>&, int&);
// A wide facet can walk either a narrow format or a wide one, so both kinds of format pointer are
// instantiated for wchar_t.
template const char* getFormattedTime(allocator&, istreambuf_iterator<char>&,
                                      const istreambuf_iterator<char>&, const char*, const char*,
                                      const char*, const Time_Info&, ios_base&, IosIostate&, tm*);
template const char* getFormattedTime(allocator&, istreambuf_iterator<wchar_t>&,
                                      const istreambuf_iterator<wchar_t>&, const char*,
                                      const char*, const wchar_t*, const WTime_Info&, ios_base&,
                                      IosIostate&, tm*);
template const wchar_t* getFormattedTime(allocator&, istreambuf_iterator<wchar_t>&,
                                         const istreambuf_iterator<wchar_t>&, const wchar_t*,
                                         const wchar_t*, const wchar_t*, const WTime_Info&,
                                         ios_base&, IosIostate&, tm*);
}  // namespace impl

template class time_get_base<char>;
template class time_get_base<wchar_t>;
template class time_get<char>;
template class time_get<wchar_t>;

}  // namespace duz
