// The numeric input facet: integers with overflow and grouping checks,
// truth values by number or name, pointers, and floating-point text handed
// to the library's own string-to-number conversions.
#include "duz/num_get"

#include <cstdint>
#include <limits>
#include <type_traits>
#include <typeinfo>

#include "duz/conversion"
#include "duz/ctype"
#include "duz/numpunct"
#include "duz/string"

namespace duz {

// Each character type gets its own facet id, built from its own constant.
template <>
locale::id num_get<char>::id(impl::kNumGetChar);
template <>
locale::id num_get<wchar_t>::id(impl::kNumGetWchar);

namespace impl {

namespace {

// Maps a character code below 128 to its digit value: '0' to '9' give 0 to 9, and 'A' to 'F' or
// 'a' to 'f' give 10 to 15. Everything else gives 0xFF, which is not below any base and so ends a
// number.
struct DigitTable {
  unsigned char v[128];
  constexpr DigitTable() : v() {
    for (unsigned int i = 0; i < 128; ++i) v[i] = 0xFF;
    for (unsigned int i = 0; i < 10; ++i) v['0' + i] = static_cast<unsigned char>(i);
    for (unsigned int i = 0; i < 6; ++i) {
      v['A' + i] = static_cast<unsigned char>(10 + i);
      v['a' + i] = static_cast<unsigned char>(10 + i);
    }
  }
};
constexpr DigitTable digit_table;

// The table looks up only the codes 0 to 127; a wide character is compared
// unsigned, so negative values are outside too.
inline unsigned int digitOf(char c) {
  // Going through unsigned char makes codes from 128 upward compare as large whatever the
  // signedness of char, never as a negative index.
  unsigned int const u = static_cast<unsigned char>(c);
  return u < 128 ? digit_table.v[u] : 0xFF;
}
inline unsigned int digitOf(wchar_t c) {
  unsigned int const u = static_cast<unsigned int>(c);
  return u < 128 ? digit_table.v[u] : 0xFF;
}

// Sizes of the digit groups read under a grouping, left to right. The
// record holds 64 groups: input with more separators fails the grouping
// check instead of writing past it. A group longer than 127 digits counts
// as 127, which no grouping entry accepts as a full group.
class GroupRecord {
 public:
  // Counts saturate at 127 to stay inside int8_t.
  void digit() {
    if (current_group_size_ < 127) ++current_group_size_;
  }
  // Closes the current group even when it is empty, so two separators in a row record a group of
  // 0.
  void separator() {
    push_();
    current_group_size_ = 0;
    seen_ = true;
  }
  // At the end of the digits: the last group, when separators came.
  void finish() {
    if (seen_) push_();
  }
  // Input without separators passes any grouping; a record that overflowed fails.
  bool fits(const string& grouping) const {
    if (!seen_) return true;
    if (full_) return false;
    const char* sizes = reinterpret_cast<const char*>(group_sizes_);
    return validGrouping(sizes, sizes + (group_sizes_end_ - group_sizes_), grouping.data(),
                         grouping.data() + grouping.size());
  }

 private:
  void push_() {
    if (group_sizes_end_ == group_sizes_ + 64)
      full_ = true;
    else
      *group_sizes_end_++ = current_group_size_;
  }

  // Group sizes in reading order, starting from the leftmost group.
  int8_t group_sizes_[64];
  int8_t* group_sizes_end_ = group_sizes_;
  int8_t current_group_size_ = 0;
  bool seen_ = false;
  bool full_ = false;
};

template <class C>
using InIt = istreambuf_iterator<C>;

// Sign and base, as the base-and-sign word: base * 4, + 2 after '-', + 1
// when a zero digit was consumed with the prefix.
template <class C>
int getBaseOrZero(InIt<C>& it, InIt<C>& end, IosFmtflags flags, const ctype<C>& ct) {
  // The atoms are '+', '-', '0', 'x' and 'X', widened through the stream's ctype.
  const char* const narrow = narrowAtoms();
  C atoms[5];
  for (int i = 0; i < 5; ++i) atoms[i] = ct.widen(narrow[i]);
  int is_negative = 0;
  if (it != end) {
    C const c = *it;
    // At most one sign is taken; '+' is dropped and '-' adds 2 to the result.
    if (c == atoms[1]) {
      is_negative = 2;
      ++it;
    } else if (c == atoms[0]) {
      ++it;
    }
  }
  int valid_zero = 0;
  int int_base;
  IosFmtflags const base_field = flags & _S_basefield;
  // In hex mode a "0x" or "0X" prefix is skipped. A '0' without the x counts as a digit already
  // read, so "0" alone is a valid zero.
  if (base_field == _S_hex) {
    int_base = 16;
    if (it != end && *it == atoms[2]) {
      ++it;
      if (it != end && (*it == atoms[3] || *it == atoms[4]))
        ++it;
      else
        valid_zero = 1;
    }
  } else if (base_field == _S_oct) {
    int_base = 8;
  } else if (base_field == _S_dec) {
    int_base = 10;
  } else if (it == end || *it != atoms[2]) {
    int_base = 10;
  } else {
    ++it;
    if (it != end && (*it == atoms[3] || *it == atoms[4])) {
      ++it;
      int_base = 16;
    } else {
      int_base = 8;
      valid_zero = 1;
    }
  }
  // With no base set, "-0x1F" returns 16 * 4 + 2 = 66 with the iterator on '1'. "07" returns 8 * 4
  // + 1 = 33 with the iterator on '7'.
  return int_base * 4 + is_negative + valid_zero;
}

// Accumulates digits of int_base into val. Signed types accumulate
// downwards so that the minimum is readable; every step is done in the
// unsigned type and wrapping is how overflow shows.
template <class C, class T>
bool getInteger(InIt<C>& it, InIt<C>& end, int int_base, T& val, int got, bool is_negative,
                C sep_sgn, const string& grouping) {
  typedef std::make_unsigned_t<T> U;
  typedef std::numeric_limits<T> L;
  bool const is_group = !grouping.empty();
  GroupRecord groups;
  bool over_flow = false;
  T result = 0;
  U const base = static_cast<U>(int_base);
  // Bound for the next multiply. For a 32-bit signed type in base 10 it is -2147483648 / 10 =
  // -214748364; for a 32-bit unsigned type it is 4294967295 / 10 = 429496729.
  T const over_base = std::is_signed<T>::value ? static_cast<T>(L::min() / int_base)
                                               : static_cast<T>(L::max() / base);
  auto accumulate = [&](unsigned int nd) {
    groups.digit();
    ++got;
    if (over_flow) return;
    if (std::is_signed<T>::value) {
      if (result < over_base) {
        over_flow = true;
      } else {
        // Multiply, then subtract the digit. For a 32-bit type, -214748364 with digit 9 gives
        // -2147483649, which wraps to 2147483647; a step that does not go down flags overflow.
        T const next_itr = static_cast<T>(static_cast<U>(static_cast<U>(result) * base - nd));
        if (result != 0 && next_itr >= result) over_flow = true;
        result = next_itr;
      }
    } else {
      if (result > over_base) {
        over_flow = true;
      } else {
        // For 32 bits, 429496729 with digit 6 gives 4294967296, which wraps to 0; a step that does
        // not go up flags overflow.
        T const next_itr = static_cast<T>(static_cast<U>(result) * base + nd);
        if (result != 0 && next_itr <= result) over_flow = true;
        result = next_itr;
      }
    }
  };
  // Without grouping, the digits are read straight from the buffer's get
  // area, a run at a time; stepping over a run consumes it as the iterator
  // would, and the loop below goes on where the run ends.
  if (!is_group) {
    while (it != end) {
      basic_streambuf<C>* const sb = it.rdbuf();
      const C* const run = sb->in_run_();
      streamsize const n = sb->in_run_size_();
      streamsize k = 0;
      // This path runs only while result is still 0. For a 32-bit int, digits10 is 9, so
      // "1234567890" in one run takes 9 digits here and the last through accumulate.
      if (int_base == 10 && result == 0 && !over_flow) {
        // The first digits10 decimal digits cannot overflow: no checks.
        streamsize const safe = n < L::digits10 ? n : streamsize(L::digits10);
        U acc = 0;
        for (unsigned int nd; k < safe && (nd = digitOf(run[k])) < 10; ++k) acc = acc * 10 + nd;
        got += int(k);
        // Signed values are kept negative, as accumulate expects.
        result = std::is_signed<T>::value ? static_cast<T>(U(0) - acc) : static_cast<T>(acc);
      }
      for (; k < n; ++k) {
        unsigned int const nd = digitOf(run[k]);
        if (nd >= static_cast<unsigned int>(int_base)) break;
        accumulate(nd);
      }
      // A run that starts with a non-digit, or an empty get area, leaves the character to the loop
      // below, which reads through the iterator.
      if (k == 0) break;
      sb->in_skip_(k - 1);
      ++it;  // the last digit of the run, and the iterator's cached character with it
      // Stopping inside the run means a non-digit follows; a run that is used up may continue in
      // the next one.
      if (k < n) break;
    }
  }
  // Reads every character under grouping and whatever the run loop left; the grouping separator is
  // recorded, not accumulated.
  for (; it != end; ++it) {
    C const c = *it;
    if (is_group && c == sep_sgn) {
      groups.separator();
      continue;
    }
    unsigned int const nd = digitOf(c);
    if (nd >= static_cast<unsigned int>(int_base)) break;
    accumulate(nd);
  }
  if (is_group) groups.finish();
  // got also counts a zero taken with the prefix; with no digit at all, val is left unchanged and
  // reading fails.
  if (got == 0) return false;
  if (std::is_signed<T>::value) {
    // Overflow stores the limit on the sign's side and fails. A positive value equal to the
    // minimum is one past the maximum: "2147483648" into a 32-bit signed type accumulates the
    // minimum and is clamped to 2147483647.
    if (over_flow || (!is_negative && result == L::min())) {
      val = is_negative ? L::min() : L::max();
      return false;
    }
    val = is_negative ? result : static_cast<T>(U(0) - static_cast<U>(result));
  } else {
    if (over_flow) {
      val = L::max();
      return false;
    }
    // A '-' on an unsigned type wraps the magnitude, so "-1" gives the maximum.
    val = is_negative ? static_cast<T>(U(0) - static_cast<U>(result)) : result;
  }
  // A grouping mismatch fails after val has already been stored.
  return !is_group || groups.fits(grouping);
}

template <class C, class T>
InIt<C> doGetInteger(allocator& ma, InIt<C>& it, InIt<C>& end, ios_base& io, IosIostate& err,
                     T& val) {
  const locale loc = io.getloc();
  const ctype<C>& ct = use_facet<ctype<C> >(loc);
  int const base_or_zero = getBaseOrZero(it, end, io.flags(), ct);
  IosIostate state;
  // Nothing is left after sign and prefix. Only a prefix that consumed a '0' makes this a valid 0;
  // a bare sign fails and val is unchanged.
  if (it == end) {
    if (base_or_zero & 1) {
      val = 0;
      state = _S_goodbit;
    } else {
      state = _S_failbit;
    }
  } else {
    const numpunct<C>& np = use_facet<numpunct<C> >(loc);
    string grouping(ma);
    C sep_sgn = C();
    // The classic facet itself (not a class derived from it) groups
    // nothing, and without grouping the separator is not read.
    if (typeid(np) != typeid(numpunct<C>)) {
      np.grouping(grouping);
      sep_sgn = np.thousands_sep();
    }
    // Unpacks the base-and-sign word: the base sits in the bits above 2, bit 0 marks the consumed
    // zero, and bit 1 marks the sign.
    state = getInteger(it, end, base_or_zero >> 2, val, base_or_zero & 1, (base_or_zero & 2) != 0,
                       sep_sgn, grouping)
                ? _S_goodbit
                : _S_failbit;
  }
  // End of input sets eofbit on success and failure alike.
  if (it == end) state |= _S_eofbit;
  err = state;
  return it;
}

// Matches the input against both names at once, one character at a time. It stops as soon as one
// name is complete or neither can still match, and the character that broke the last match is
// consumed too. When one name is a prefix of the other, the shorter one wins.
template <class C>
InIt<C> doGetAlphabool(allocator& ma, InIt<C>& it, InIt<C>& end, ios_base& io, IosIostate& err,
                       bool& val) {
  const numpunct<C>& np = use_facet<numpunct<C> >(io.getloc());
  basic_string<C> tname(ma);
  basic_string<C> fname(ma);
  np.truename(tname);
  np.falsename(fname);
  bool true_ok = true;
  bool false_ok = true;
  size_t nd = 0;
  while (it != end) {
    C const c = *it;
    true_ok = true_ok && nd < tname.size() && tname[nd] == c;
    false_ok = false_ok && nd < fname.size() && fname[nd] == c;
    ++nd;
    ++it;
    if ((!true_ok && !false_ok) || (true_ok && nd == tname.size()) ||
        (false_ok && nd == fname.size()))
      break;
  }
  // Input ending inside a name does not match it: with names "true" and "false", input "fals" at
  // end of input fails.
  if (true_ok && nd < tname.size()) true_ok = false;
  if (false_ok && nd < fname.size()) false_ok = false;
  IosIostate state = _S_goodbit;
  if (true_ok || false_ok)
    val = true_ok;
  else
    state = _S_failbit;
  if (it == end) state |= _S_eofbit;
  err = state;
  return it;
}

// Digits of the floating-point reader; the collected text is always
// narrow.
struct NarrowDigits {
  explicit NarrowDigits(const ctype<char>&) {}
  bool getFdigit(char& c) const { return c >= '0' && c <= '9'; }
};

struct WideDigits {
  // The ten wide digits are computed once; getFdigit searches them and rewrites a match as its
  // narrow digit.
  explicit WideDigits(const ctype<wchar_t>& ct) { ct.widen("0123456789", "0123456789" + 10, digits); }
  // A wide digit becomes its narrow digit.
  bool getFdigit(wchar_t& c) const {
    for (int i = 0; i < 10; ++i) {
      if (c == digits[i]) {
        c = static_cast<wchar_t>('0' + i);
        return true;
      }
    }
    return false;
  }
  wchar_t digits[10];
};

template <class C>
struct DigitsOf;
template <>
struct DigitsOf<char> {
  typedef NarrowDigits type;
};
template <>
struct DigitsOf<wchar_t> {
  typedef WideDigits type;
};

// '-' is copied to the narrow text; '+' is only skipped.
template <class C>
InIt<C> copySign(InIt<C> it, InIt<C> end, string& buf, C xplus, C xminus) {
  if (it != end) {
    C const c = *it;
    if (c == xminus) {
      buf += '-';
      ++it;
    } else if (c == xplus) {
      ++it;
    }
  }
  return it;
}

template <class C, class D>
bool copyDigits(InIt<C>& it, InIt<C> end, string& buf, const D& digits) {
  bool any = false;
  for (; it != end; ++it) {
    C c = *it;
    if (!digits.getFdigit(c)) break;
    buf += static_cast<char>(c);
    any = true;
  }
  return any;
}

// Separators are recorded for the grouping check but not copied, so the converter sees plain
// digits.
template <class C, class D>
bool copyGroupedDigits(InIt<C>& it, InIt<C> end, string& buf, const D& digits, C sep,
                       const string& grouping, bool& grouping_ok) {
  GroupRecord groups;
  bool any = false;
  for (; it != end; ++it) {
    C c = *it;
    if (c == sep) {
      groups.separator();
      continue;
    }
    if (!digits.getFdigit(c)) break;
    buf += static_cast<char>(c);
    groups.digit();
    any = true;
  }
  groups.finish();
  grouping_ok = groups.fits(grouping);
  return any;
}

// Builds narrow text of the form [-]digits[.digits][e[-]digits], writing the locale's decimal
// point as '.' and either exponent letter as 'e'. Only digits before the point may be grouped.
// Returns false when the text cannot form a number.
template <class C>
bool readFloat(allocator& ma, string& buf, InIt<C>& it, InIt<C>& end, const ctype<C>& ct,
               const numpunct<C>& np) {
  string grouping(ma);
  np.grouping(grouping);
  C const dot_sgn = np.decimal_point();
  C const sep_sgn = np.thousands_sep();
  C const xplus = ct.widen('+');
  C const xminus = ct.widen('-');
  C const pow_e = ct.widen('e');
  C const pow_E = ct.widen('E');
  typename DigitsOf<C>::type const digits(ct);

  it = copySign(it, end, buf, xplus, xminus);
  bool grouping_ok = true;
  bool const digits_before_dot =
      grouping.empty() ? copyDigits(it, end, buf, digits)
                       : copyGroupedDigits(it, end, buf, digits, sep_sgn, grouping, grouping_ok);
  bool digits_after_dot = false;
  if (it != end && *it == dot_sgn) {
    buf += '.';
    ++it;
    digits_after_dot = copyDigits(it, end, buf, digits);
  }
  // At least one digit is needed on one side of the point: ".5" and "5." pass, "." fails. A
  // grouping mismatch fails before any exponent is read.
  if (!(digits_before_dot || digits_after_dot) || !grouping_ok) return false;
  if (it != end && (*it == pow_e || *it == pow_E)) {
    buf += 'e';
    ++it;
    it = copySign(it, end, buf, xplus, xminus);
    // The exponent needs digits of its own: "1e" fails after consuming the 'e'.
    return copyDigits(it, end, buf, digits);
  }
  return true;
}

inline void convertFloat(const string& text, float& v) { v = duz::strtof(text.c_str()); }
inline void convertFloat(const string& text, double& v) { v = duz::strtod(text.c_str()); }
inline void convertFloat(const string& text, long double& v) { v = duz::strtold(text.c_str()); }

template <class C, class F>
InIt<C> doGetFloat(allocator& ma, InIt<C>& it, InIt<C>& end, ios_base& io, IosIostate& err,
                   F& val) {
  const locale loc = io.getloc();
  const ctype<C>& ct = use_facet<ctype<C> >(loc);
  const numpunct<C>& np = use_facet<numpunct<C> >(loc);
  string text(ma);
  IosIostate state = _S_goodbit;
  // On failure val is left as it was.
  if (readFloat(ma, text, it, end, ct, np))
    convertFloat(text, val);
  else
    state = _S_failbit;
  if (it == end) state |= _S_eofbit;
  err = state;
  return it;
}

}  // namespace

// c must be below 128, the size of the table.
unsigned char digitValTable(unsigned int c) { return digit_table.v[c]; }

const char* narrowAtoms() { return "+-0xX"; }

// first1 to last1 are the recorded group sizes, leftmost first; first2 to last2 is the grouping,
// whose first entry is the rightmost group and whose last entry repeats. Every group but the
// leftmost must equal its entry, and the leftmost may be shorter. With a grouping of a single
// entry 3, "1,234,567" records 1, 3, 3 and passes, while "12,34" records 2, 2 and fails. An empty
// side passes.
bool validGrouping(const char* first1, const char* last1, const char* first2, const char* last2) {
  if (first1 == last1 || first2 == last2) return true;
  const char* g = first2;
  for (const char* p = last1 - 1; p != first1; --p) {
    if (*p != *g) return false;
    if (g != last2 - 1) ++g;
  }
  return static_cast<unsigned char>(*first1) <= static_cast<unsigned char>(*g);
}

}  // namespace impl

// Each use defines do_get for one integer type through doGetInteger, with the facet's allocator.
#define DUZ_NUM_GET_INTEGER(T)                                                                \
  template <class C, class InIt>                                                            \
  InIt num_get<C, InIt>::do_get(InIt in, InIt end, ios_base& io, iostate& err, T& v) const { \
    return impl::doGetInteger<C, T>(*this->p_ma_, in, end, io, err, v);                     \
  }
DUZ_NUM_GET_INTEGER(long)
DUZ_NUM_GET_INTEGER(unsigned short)
DUZ_NUM_GET_INTEGER(unsigned int)
DUZ_NUM_GET_INTEGER(unsigned long)
DUZ_NUM_GET_INTEGER(long long)
DUZ_NUM_GET_INTEGER(unsigned long long)
#undef DUZ_NUM_GET_INTEGER

#define DUZ_NUM_GET_FLOAT(T)                                                                  \
  template <class C, class InIt>                                                            \
  InIt num_get<C, InIt>::do_get(InIt in, InIt end, ios_base& io, iostate& err, T& v) const { \
    return impl::doGetFloat<C, T>(*this->p_ma_, in, end, io, err, v);                       \
  }
DUZ_NUM_GET_FLOAT(float)
DUZ_NUM_GET_FLOAT(double)
DUZ_NUM_GET_FLOAT(long double)
#undef DUZ_NUM_GET_FLOAT

template <class C, class InIt>
InIt num_get<C, InIt>::do_get(InIt in, InIt end, ios_base& io, iostate& err, bool& v) const {
  // With boolalpha the names are read; otherwise a long is read in the stream's base, and only 0
  // and 1 are accepted.
  if (io.flags() & impl::_S_boolalpha) return impl::doGetAlphabool(*this->p_ma_, in, end, io, err, v);
  long n = 0;
  in = impl::doGetInteger<C, long>(*this->p_ma_, in, end, io, err, n);
  // Any other value, such as 2, sets failbit and leaves v unchanged.
  if (!(err & impl::_S_failbit)) {
    if (n == 0)
      v = false;
    else if (n == 1)
      v = true;
    else
      err |= impl::_S_failbit;
  }
  return in;
}

template <class C, class InIt>
InIt num_get<C, InIt>::do_get(InIt in, InIt end, ios_base& io, iostate& err, void*& v) const {
  // The address is read as an unsigned integer of pointer width in the stream's base; v changes
  // only on success.
  uintptr_t n = 0;
  in = impl::doGetInteger<C, uintptr_t>(*this->p_ma_, in, end, io, err, n);
  if (!(err & impl::_S_failbit)) v = reinterpret_cast<void*>(n);
  return in;
}

// Explicit instantiations for both character types.
template class num_get_base<char>;
template class num_get_base<wchar_t>;
template class num_get<char>;
template class num_get<wchar_t>;

}  // namespace duz
