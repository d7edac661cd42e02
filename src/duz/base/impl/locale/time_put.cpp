// Writing times: the directive writer, the pattern walker and the output
// operations of duz::time_put.
#include "duz/time_put"

#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "duz/conversion"
#include "duz/impl/write_integer_backward.h"
#include "flat/clibcall.h"

namespace duz {

template <>
locale::id time_put<char>::id(impl::kTimePutChar);
template <>
locale::id time_put<wchar_t>::id(impl::kTimePutWchar);

namespace impl {

namespace {

// A table's format may name another table format (a date-and-time format
// holding x or X); anything nested deeper writes nothing, so a format that
// names itself neither recurses without end nor multiplies its output.
const int kMaxFormatDepth = 2;

// Room for the text of any 64-bit value.
const size_t kTmpBuf = 64;

// The texts are built in a string of the facet's allocator or, on the
// pattern path, in ShortText: room for any directive's text short of the
// names and table formats, and a mark when something did not fit.
template <class C, size_t Room = 64>
class ShortText {
 public:
  typedef C value_type;
  ShortText() : size_(0), overflow_(false) {}
  void append(const C* p, size_t n) {
    if (n > Room - size_) {
      overflow_ = true;
      return;
    }
    for (C* q = text_ + size_; n != 0; --n) *q++ = *p++, ++size_;  // a few characters
  }
  void append(size_t n, C c) {
    if (n > Room - size_) {
      overflow_ = true;
      return;
    }
    while (n-- != 0) text_[size_++] = c;
  }
  void append(const basic_string<C>& str) { append(str.data(), str.size()); }
  const C* begin() const { return text_; }
  const C* end() const { return text_ + size_; }
  size_t size() const { return size_; }
  size_t room() const { return Room - size_; }
  void clear() { size_ = 0; }
  bool overflowed() const { return overflow_; }

 private:
  C text_[Room];
  size_t size_;
  bool overflow_;
};

// Narrow characters zero-extended, in pieces of the scratch buffer.
template <class B>
void appendNarrow(B& buf, const char* p, size_t n) {
  typedef typename B::value_type C;
  if constexpr (sizeof(C) == 1) {
    buf.append(reinterpret_cast<const C*>(p), n);
  } else {
    C w[kTmpBuf];
    while (n != 0) {
      const size_t k = n < kTmpBuf ? n : kTmpBuf;
      for (size_t i = 0; i < k; ++i) w[i] = C(static_cast<unsigned char>(p[i]));
      buf.append(w, k);
      p += k;
      n -= k;
    }
  }
}

// Literal text of a pattern: a narrow one zero-extended, a wide one (a wide
// table's format) as it stands.
template <class B>
void appendLiteral(B& buf, const char* p, size_t n) {
  appendNarrow(buf, p, n);
}
template <class B>
void appendLiteral(B& buf, const wchar_t* p, size_t n) {
  buf.append(p, n);
}

// The directive letter of a pattern character; a wide character beyond
// ASCII names no directive (its low byte must not pass for a letter).
char letterOf(char c) { return c; }
char letterOf(wchar_t c) { return c >= 0 && c < 0x80 ? static_cast<char>(c) : '\0'; }

// The plain decimal text of v ending just before end: '-' for a negative
// value and nothing else.
char* decimalBackward(char* end, long long v) { return writeIntegerBackward(end, IosFmtflags(0), v); }

// "%.2ld" cut to its first two characters: 7 gives 07, 123 gives 12, -7
// gives -0.
template <class B>
void appendTwoDigits(B& buf, long long v) {
  if (v >= 0 && v < 100) {  // the usual case, straight from the pair table
    appendNarrow(buf, conv::digit_pairs + 2 * v, 2);
    return;
  }
  if (v < 0 && v > -10) {  // the zero padding comes after the sign
    appendNarrow(buf, "-0", 2);
    return;
  }
  char tmp[kTmpBuf];
  appendNarrow(buf, decimalBackward(tmp + kTmpBuf, v), 2);
}

// "%2ld" cut to its first two characters: 7 gives a blank and 7.
template <class B>
void appendTwoPlaces(B& buf, long long v) {
  char tmp[kTmpBuf];
  char* end = tmp + kTmpBuf;
  char* p = decimalBackward(end, v);
  if (end - p < 2) *--p = ' ';
  appendNarrow(buf, p, 2);
}

// "%ld" cut to one character below 10 and two otherwise: the '#' form of
// the two-digit fields.
template <class B>
void appendShortDigits(B& buf, long long v) {
  char tmp[kTmpBuf];
  const char* p = decimalBackward(tmp + kTmpBuf, v);
  appendNarrow(buf, p, v < 10 ? 1 : 2);
}

template <class B>
void appendDigits(B& buf, long long v, char modifier) {
  if (modifier == '#')
    appendShortDigits(buf, v);
  else
    appendTwoDigits(buf, v);
}

// The plain decimal text. Wider than long: the year and the seconds of %s
// are written in full also where long has 32 bits.
template <class B>
void appendPlain(B& buf, long long v) {
  char tmp[kTmpBuf];
  char* end = tmp + kTmpBuf;
  const char* p = decimalBackward(end, v);
  appendNarrow(buf, p, size_t(end - p));
}

template <class B, class S>
void appendName(B& buf, const S* names, size_t count,
                long long index) {
  if (index >= 0 && static_cast<unsigned long long>(index) < count) buf.append(names[index]);
}

bool isLeap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The ISO 8601 week-based year and the week number (1 to 53). Computed in
// 64 bits: the fields may hold anything.
void isoWeek(const tm* t, long long* iso_year, long long* week) {
  long long year = static_cast<long long>(t->tm_year) + 1900;
  const long long yd = t->tm_yday;
  const long long wd = t->tm_wday;
  // The day's number relative to the Monday that starts week 1; 382 is a
  // multiple of 7 plus 4, keeping the operand positive for real days.
  auto days = [wd](long long x) { return x - ((x - wd + 382) % 7) + 3; };
  long long d = days(yd);
  if (d < 0) {
    --year;
    d = days(yd + 365 + (isLeap(year) ? 1 : 0));
  } else {
    const long long e = days(yd - 365 - (isLeap(year) ? 1 : 0));
    if (e >= 0) {
      ++year;
      d = e;
    }
  }
  *iso_year = year;
  *week = d / 7 + 1;
}

template <class B>
void writeDirective(B& buf, const ctype<typename B::value_type>& ct, char format, char modifier,
                    const typename TimeInfoOf<typename B::value_type>::type& table, const tm* t, int depth);

// F is char for a caller's pattern, the facet's character type for a
// table's format.
template <class B, class F>
void walkPattern(B& buf, const ctype<typename B::value_type>& ct, const F* first,
                 const F* last, const typename TimeInfoOf<typename B::value_type>::type& table, const tm* t, int depth) {
  if (depth > kMaxFormatDepth) return;
  while (first != last) {
    const F* lit = first;
    while (first != last && *first != F('%')) ++first;
    if (first != lit) appendLiteral(buf, lit, size_t(first - lit));
    if (first == last) return;
    if (++first == last) return;
    char modifier = 0;
    if (*first == F('#')) {
      modifier = '#';
      if (++first == last) return;
    }
    writeDirective(buf, ct, letterOf(*first++), modifier, table, t, depth);
  }
}

template <class B, class S>
void walkFormat(B& buf, const ctype<typename B::value_type>& ct, const S& pattern,
                const typename TimeInfoOf<typename B::value_type>::type& table, const tm* t, int depth) {
  walkPattern(buf, ct, pattern.data(), pattern.data() + pattern.size(), table, t, depth + 1);
}

template <class B>
void walkText(B& buf, const ctype<typename B::value_type>& ct, const char* pattern,
              const typename TimeInfoOf<typename B::value_type>::type& table, const tm* t, int depth) {
  const char* end = pattern;
  while (*end != '\0') ++end;
  walkPattern(buf, ct, pattern, end, table, t, depth + 1);
}

template <class B>
void writeDirective(B& buf, const ctype<typename B::value_type>& ct, char format, char modifier,
                    const typename TimeInfoOf<typename B::value_type>::type& table, const tm* t, int depth) {
  typedef typename B::value_type C;
  const bool alt = modifier == '#';
  long long iso_year, week;
  switch (format) {
    case '%':
      buf.append(size_t(1), C('%'));
      break;
    case 'a':
      appendName(buf, table.dayname_.begin(), 7, t->tm_wday);
      break;
    case 'A':
      appendName(buf, table.dayname_.begin() + 7, 7, t->tm_wday);
      break;
    case 'b':
    case 'h':
      appendName(buf, table.monthname_.begin(), 12, t->tm_mon);
      break;
    case 'B':
      appendName(buf, table.monthname_.begin() + 12, 12, t->tm_mon);
      break;
    case 'c':
      walkFormat(buf, ct, alt ? table.long_date_time_format_ : table.date_time_format_, table, t,
                 depth);
      break;
    case 'C':  // the day of the month, as e: texts written so are kept
    case 'e':
      appendTwoPlaces(buf, t->tm_mday);
      break;
    case 'd':
      appendDigits(buf, t->tm_mday, modifier);
      break;
    case 'D':
      walkFormat(buf, ct, table.date_format_, table, t, depth);
      break;
    case 'G':
      isoWeek(t, &iso_year, &week);
      appendPlain(buf, iso_year);
      break;
    case 'g':
      isoWeek(t, &iso_year, &week);
      appendPlain(buf, ((iso_year % 100) + 100) % 100);
      break;
    case 'H':
      appendDigits(buf, t->tm_hour, modifier);
      break;
    case 'I': {
      long long h = t->tm_hour % 12;
      if (h == 0) h = 12;
      appendDigits(buf, h, modifier);
      break;
    }
    case 'j':
      appendPlain(buf, static_cast<long long>(t->tm_yday) + 1);
      break;
    case 'k':
      appendTwoPlaces(buf, t->tm_hour);
      break;
    case 'l':
      appendTwoPlaces(buf, t->tm_hour % 12);
      break;
    case 'm':
      appendDigits(buf, static_cast<long long>(t->tm_mon) + 1, modifier);
      break;
    case 'M':
      appendDigits(buf, t->tm_min, modifier);
      break;
    case 'n':
      buf.append(size_t(1), C('\n'));
      break;
    case 'p':
      appendName(buf, table.am_pm_.begin(), 2, t->tm_hour / 12);
      break;
    case 'r':
      walkText(buf, ct, "%I:%M:%S %p", table, t, depth);
      break;
    case 'R':
      walkText(buf, ct, "%H:%M", table, t, depth);
      break;
    case 's': {
      // mktime normalises what it is given: it works on a copy. The value
      // is written in full, also beyond 2038 on 32-bit builds.
      tm copy = *t;
      appendPlain(buf, static_cast<long long>(clib_mktime(&copy)));
      break;
    }
    case 'S':
      appendDigits(buf, t->tm_sec, modifier);
      break;
    case 't':
      buf.append(size_t(1), C('\t'));
      break;
    case 'T':
      walkText(buf, ct, "%H:%M:%S", table, t, depth);
      break;
    case 'u':
      appendPlain(buf, (static_cast<long long>(t->tm_wday) + 6) % 7 + 1);
      break;
    case 'U':
      appendPlain(buf, (static_cast<long long>(t->tm_yday) + 7 - t->tm_wday) / 7);
      break;
    case 'V':
      isoWeek(t, &iso_year, &week);
      appendPlain(buf, week);
      break;
    case 'w':
      appendPlain(buf, t->tm_wday);
      break;
    case 'W':
      if (t->tm_wday == 0)
        appendPlain(buf, (static_cast<long long>(t->tm_yday) + 1) / 7);
      else
        appendPlain(buf, (static_cast<long long>(t->tm_yday) - t->tm_wday + 8) / 7);
      break;
    case 'x':
      walkFormat(buf, ct, alt ? table.long_date_format_ : table.date_format_, table, t, depth);
      break;
    case 'X':
      walkFormat(buf, ct, table.time_format_, table, t, depth);
      break;
    case 'y':
      // Unpadded: 2005 gives 5.
      appendPlain(buf, (static_cast<long long>(t->tm_year) + 1900) % 100);
      break;
    case 'Y':
      appendPlain(buf, static_cast<long long>(t->tm_year) + 1900);
      break;
    default:
      break;
  }
}

template <class C>
ostreambuf_iterator<C> doPutTime(allocator& ma, ostreambuf_iterator<C> s, ios_base& ios,
                                 const typename TimeInfoOf<C>::type& table, const tm* t,
                                 char format, char modifier) {
  const ctype<C>& ct = use_facet<ctype<C> >(ios.getloc());
  basic_string<C> text(ma);
  writeDirective(text, ct, format, modifier, table, t, 0);
  // The iterator offers nothing more once the buffer has refused one.
  return duz::copy(text.data(), text.data() + text.size(), s);
}

// The pattern form for the facets whose do_put is doPutTime: the ctype
// facet is looked up once for the pattern, and the text is gathered on the
// stack and written in runs; a directive's text that does not fit there is
// built in a string as do_put builds it. What is written, and where a
// refused character stops it, is as through do_put.
template <class C>
ostreambuf_iterator<C> putPattern(allocator& ma, ostreambuf_iterator<C> s, ios_base& ios,
                                  const typename TimeInfoOf<C>::type& table, const tm* t,
                                  const char* p, const char* pattern_end) {
  const ctype<C>& ct = use_facet<ctype<C> >(ios.getloc());
  ShortText<C, 256> pending;
  auto flush = [&pending, &s] {
    s = duz::copy(pending.begin(), pending.end(), s);
    pending.clear();
  };
  while (p != pattern_end && !s.failed()) {
    if (*p != '%') {
      const char* literal = p;
      while (p != pattern_end && *p != '%') ++p;
      for (size_t n = size_t(p - literal); n != 0 && !s.failed();) {
        if (pending.room() == 0) flush();
        const size_t k = n < pending.room() ? n : pending.room();
        appendNarrow(pending, literal, k);
        literal += k;
        n -= k;
      }
      continue;
    }
    if (++p == pattern_end) break;
    char modifier = 0;
    if (*p == '#') {
      modifier = '#';
      if (++p == pattern_end) break;
    }
    const char format = *p++;
    if (modifier == 0) {
      // The numbers of the usual patterns in their common ranges, straight
      // from the pair table: the text writeDirective gives them.
      long long v = -1;
      size_t digits = 2;
      switch (format) {
        case 'd': v = t->tm_mday; break;
        case 'H': v = t->tm_hour; break;
        case 'M': v = t->tm_min; break;
        case 'S': v = t->tm_sec; break;
        case 'm': v = static_cast<long long>(t->tm_mon) + 1; break;
        case 'Y':
          v = static_cast<long long>(t->tm_year) + 1900;
          digits = 4;
          if (v < 1000 || v > 9999) v = -1;
          break;
        default: break;
      }
      if (v >= 0 && (digits == 4 || v < 100)) {
        const char* pair = conv::digit_pairs + 2 * (digits == 4 ? v / 100 : v);
        const char* low = conv::digit_pairs + 2 * (v % 100);
        const C text[4] = {C(pair[0]), C(pair[1]), C(low[0]), C(low[1])};
        if (digits > pending.room()) flush();
        pending.append(digits == 4 ? text : text + 2, digits);
        continue;
      }
    }
    ShortText<C> piece;
    writeDirective(piece, ct, format, modifier, table, t, 0);
    if (piece.overflowed()) {
      flush();
      if (!s.failed()) s = doPutTime(ma, s, ios, table, t, format, modifier);
      continue;
    }
    if (piece.size() > pending.room()) flush();
    pending.append(piece.begin(), piece.size());
  }
  flush();
  return s;
}

}  // namespace

char* writeInteger(char* buf, IosFmtflags flags, long value) {
  char tmp[write_integer_backward_room];
  char* end = tmp + sizeof tmp;
  const char* p = writeIntegerBackward(end, flags, value);
  const size_t n = size_t(end - p);
  std::memcpy(buf, p, n);
  return buf + n;
}

template <class C>
void writeFormattedTime(basic_string<C>& buf, const ctype<C>& ct, char format, char modifier,
                        const typename TimeInfoOf<C>::type& table, const tm* t) {
  writeDirective(buf, ct, format, modifier, table, t, 0);
}

template <class C>
void subFormat(basic_string<C>& buf, const ctype<C>& ct, const char* first, const char* last,
               const typename TimeInfoOf<C>::type& table, const tm* t) {
  walkPattern(buf, ct, first, last, table, t, 0);
}

template void writeFormattedTime(basic_string<char>&, const ctype<char>&, char, char,
                                 const Time_Info&, const tm*);
template void writeFormattedTime(basic_string<wchar_t>&, const ctype<wchar_t>&, char, char,
                                 const WTime_Info&, const tm*);
template void subFormat(basic_string<char>&, const ctype<char>&, const char*, const char*,
                        const Time_Info&, const tm*);
template void subFormat(basic_string<wchar_t>&, const ctype<wchar_t>&, const char*, const char*,
                        const WTime_Info&, const tm*);

}  // namespace impl

template <class C>
typename time_put_base<C>::iter_type time_put_base<C>::put(iter_type s, ios_base& ios, C fill,
                                                          const tm* t, const char* pattern,
                                                          const char* pattern_end) const {
  // A class that brings its own do_put gets every directive through it.
  if (typeid(*this) == typeid(time_put<C>) || typeid(*this) == typeid(time_put_byname<C>))
    return impl::putPattern(*this->p_ma_, s, ios, this->timeinfo_, t, pattern, pattern_end);
  const char* p = pattern;
  while (p != pattern_end && !s.failed()) {
    if (*p != '%') {
      s = C(static_cast<unsigned char>(*p++));
      continue;
    }
    if (++p == pattern_end) break;
    char modifier = 0;
    if (*p == '#') {
      modifier = '#';
      if (++p == pattern_end) break;
    }
    s = do_put(s, ios, fill, t, *p++, modifier);
  }
  return s;
}

template <class C>
typename time_put<C>::iter_type time_put<C>::do_put(iter_type s, ios_base& ios, C /*fill*/,
                                                    const tm* t, char format,
                                                    char modifier) const {
  return impl::doPutTime(*this->p_ma_, s, ios, this->timeinfo_, t, format, modifier);
}

template class time_put_base<char>;
template class time_put_base<wchar_t>;
template class time_put<char>;
template class time_put<wchar_t>;

}  // namespace duz
