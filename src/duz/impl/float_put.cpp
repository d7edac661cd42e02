// Floating-point text in the classic form, thousands separators and money
// digits; see float_put.h.
#include "duz/impl/float_put.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "duz/conversion"

namespace duz {
namespace impl {

namespace {

// Per value type: digit limits of the conversions and the buffer that
// holds the longest digit string. fcvt_r formats through "%.*f", so the
// buffer needs the integral digits of the largest value, the point, the
// fraction digits and a NUL: 309 + 1 + 17 + 1 for double (or "0." and 324
// digits), 4933 + 1 + 20 + 1 for long double (or "0." and 4951).
template <class F>
struct FloatTraits;

template <>
struct FloatTraits<double> {
  static constexpr int fixed_small = 324;
  static constexpr int fixed_large = 17;
  static constexpr int sig_digits = 17;
  static constexpr int sci_precision_max = 15;
  static constexpr size_t buf_size = 352;
  static double max() { return DBL_MAX; }
  static bool fcvt(double x, int n, int* decpt, int* neg, char* buf, size_t len);
  static bool ecvt(double x, int n, int* decpt, int* neg, char* buf, size_t len) {
    return duz::ecvt_r(x, n, decpt, neg, buf, len) != nullptr;
  }
};

template <>
struct FloatTraits<long double> {
  static constexpr int fixed_small = 4951;
  static constexpr int fixed_large = 20;
  static constexpr int sig_digits = 20;
  static constexpr int sci_precision_max = 18;
  static constexpr size_t buf_size = 4992;
  static long double max() { return LDBL_MAX; }
  static bool fcvt(long double x, int n, int* decpt, int* neg, char* buf, size_t len) {
    return ::qfcvt_r(x, n, decpt, neg, buf, len) == 0;
  }
  static bool ecvt(long double x, int n, int* decpt, int* neg, char* buf, size_t len) {
    return ::qecvt_r(x, n, decpt, neg, buf, len) == 0;
  }
};

#ifdef __SIZEOF_INT128__
typedef unsigned __int128 u128;

// The digit string and decimal position that fcvt_r(x, p) gives, computed
// exactly in 128-bit integers instead of through printf: x = m * 2^e, so
// x * 10^p = m * 10^p / 2^-e, rounded half to even (the default rounding
// mode, which is printf's unless the caller changed it). False when the
// value is out of reach (p above 17, or x too large); the caller then asks
// fcvt_r. out needs 64 characters.
bool exactFixedDigits(double x, int p, char* out, int* decpt, int* neg) {
  if (p < 0 || p > 17) return false;
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  *neg = static_cast<int>(bits >> 63);
  int const be = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t m = bits & ((uint64_t(1) << 52) - 1);
  if (be == 0x7FF) return false;
  if (be == 0 && m == 0) {
    // fcvt_r keeps the zeros of a zero value: "0" and p more, point 1.
    std::memset(out, '0', static_cast<size_t>(p) + 1);
    out[p + 1] = '\0';
    *decpt = 1;
    return true;
  }
  int e;
  if (be == 0) {
    e = -1074;
  } else {
    m |= uint64_t(1) << 52;
    e = be - 1075;
  }
  uint64_t pow10 = 1;
  for (int i = 0; i < p; ++i) pow10 *= 10;
  u128 q;
  if (e >= 0) {
    // m < 2^53 and 10^p < 2^57: the product stays below 2^128.
    if (e > 17) return false;
    q = (static_cast<u128>(m) << e) * pow10;
  } else {
    int const sh = -e;
    u128 const prod = static_cast<u128>(m) * pow10;  // below 2^110
    if (sh >= 120) {
      q = 0;
    } else {
      q = prod >> sh;
      u128 const rem = prod - (q << sh);
      u128 const half = static_cast<u128>(1) << (sh - 1);
      if (rem > half || (rem == half && (q & 1))) ++q;
    }
  }
  char tmp[64];
  char* const end = tmp + sizeof tmp;
  char* d = end;
  uint64_t const chunk = 10000000000000000000ull;  // 10^19
  while (q >= chunk) {
    uint64_t const r = static_cast<uint64_t>(q % chunk);
    q /= chunk;
    char* const stop = d - 19;
    d = conv::dec64_backward(r, d);
    while (d > stop) *--d = '0';
  }
  uint64_t const top = static_cast<uint64_t>(q);
  if (top != 0 || d == end) d = conv::dec64_backward(top, d);
  size_t len = static_cast<size_t>(end - d);
  if (p > 0 && top == 0 && d + 1 == end) len = 0;  // rounded to zero: no digits
  // With a fraction, fcvt_r strips the zeros of "0.0..." and counts them
  // in the decimal position; without one it keeps a single "0".
  std::memcpy(out, d, len);
  out[len] = '\0';
  *decpt = static_cast<int>(len) - p;
  return true;
}
#endif

bool FloatTraits<double>::fcvt(double x, int n, int* decpt, int* neg, char* buf, size_t len) {
#ifdef __SIZEOF_INT128__
  if (exactFixedDigits(x, n, buf, decpt, neg)) return true;
#endif
  return ::fcvt_r(x, n, decpt, neg, buf, len) == 0;
}

size_t formatNanOrInf(string& buf, IosFmtflags flags, double x) {
  static const char* const nan[2] = {"nan", "NaN"};
  static const char* const inf[2] = {"inf", "Inf"};
  int const up = (flags & _S_uppercase) ? 1 : 0;
  if (std::signbit(x))
    buf += '-';
  else if (flags & _S_showpos)
    buf += '+';
  size_t const group_pos = buf.size();
  buf.append(std::isnan(x) ? nan[up] : inf[up], 3);
  return group_pos;
}

// bp: the digit string, the value being 0.bp times ten to the power decpt.
size_t formatFloatFixed(string& buf, const char* bp, int decpt, bool is_negative,
                        IosFmtflags flags, int precision) {
  size_t const len = std::strlen(bp);
  if (is_negative && decpt > -precision && len != 0)
    buf += '-';
  else if (flags & _S_showpos)
    buf += '+';
  size_t used = 0;
  if (decpt <= 0) {
    buf += '0';
  } else {
    size_t const n = static_cast<size_t>(decpt);
    used = n < len ? n : len;
    buf.append(bp, used);
    if (n > used) buf.append(n - used, '0');
  }
  size_t const group_pos = buf.size();
  if ((flags & _S_showpoint) || precision > 0) buf += '.';
  if (precision > 0) {
    // Zeros between the point and the first digit, then digits, then zeros
    // where the digit string has ended.
    int pos = decpt < 0 ? decpt : 0;
    int lead = 0;
    while (lead < precision && pos < 0) {
      ++pos;
      ++lead;
    }
    if (lead) buf.append(static_cast<size_t>(lead), '0');
    size_t const want = static_cast<size_t>(precision - lead);
    size_t const have = len - used;
    size_t const take = want < have ? want : have;
    buf.append(bp + used, take);
    if (want > take) buf.append(want - take, '0');
  }
  return group_pos;
}

size_t formatFloatScientific(string& buf, const char* bp, int decpt, bool is_negative,
                             bool is_zero, IosFmtflags flags, int precision) {
  if (is_negative)
    buf += '-';
  else if (flags & _S_showpos)
    buf += '+';
  size_t const len = std::strlen(bp);
  buf += len ? bp[0] : '0';
  size_t const group_pos = buf.size();
  if (precision != 0 || (flags & _S_showpoint)) buf += '.';
  size_t const rest = len ? len - 1 : 0;
  if (precision < 0) {
    buf.append(bp + 1, rest);
  } else {
    size_t const want = static_cast<size_t>(precision);
    size_t const take = want < rest ? want : rest;
    if (take) buf.append(bp + 1, take);
    if (want > take) buf.append(want - take, '0');
  }
  char expbuf[8];
  char* const end = expbuf + sizeof expbuf;
  int const e = is_zero ? 0 : decpt - 1;
  unsigned int const mag = static_cast<unsigned int>(e < 0 ? -e : e);
  char* p = conv::unsigned_dec_backward(mag, end);
  if (mag < 10) *--p = '0';
  *--p = (decpt > 0 || is_zero) ? '+' : '-';
  *--p = (flags & _S_uppercase) ? 'E' : 'e';
  buf.append(p, static_cast<size_t>(end - p));
  return group_pos;
}

// General notation in the manner of %g on the digit string.
size_t formatFloat(string& buf, const char* bp, int decpt, bool is_negative, bool is_zero,
                   IosFmtflags flags, int precision) {
  if (is_zero) decpt = 1;
  int d;
  if (flags & _S_showpoint) {
    d = precision;
  } else {
    int const len = static_cast<int>(std::strlen(bp));
    d = len < precision ? len : precision;
    while (d > 0 && bp[d - 1] == '0') --d;
  }
  if (decpt >= -3 && precision >= decpt)
    return formatFloatFixed(buf, bp, decpt, is_negative, flags, d - decpt);
  return formatFloatScientific(buf, bp, decpt, is_negative, is_zero, flags, d - 1);
}

template <class F>
size_t writeFloatT(string& buf, IosFmtflags flags, int precision, F x) {
  typedef FloatTraits<F> T;
  if (std::isnan(x) || x > T::max() || x < -T::max())
    return formatNanOrInf(buf, flags, static_cast<double>(x));
  IosFmtflags const field = flags & _S_floatfield;
  char cvtbuf[T::buf_size];
  int decpt = 0;
  int neg = 0;
  bool const is_zero = x == 0;
  if (field == _S_fixed) {
    // A negative precision is printf's: as if none were given.
    if (precision < 0) precision = 6;
    int const limit = (x > -1 && x < 1) ? T::fixed_small : T::fixed_large;
    int const n = precision < limit ? precision : limit;
    // The buffer holds the longest text, so the conversion cannot run out
    // of room; should it fail anyway, the value is written in scientific
    // notation rather than as made-up digits.
    if (T::fcvt(x, n, &decpt, &neg, cvtbuf, sizeof cvtbuf))
      return formatFloatFixed(buf, cvtbuf, decpt, neg != 0, flags, precision);
    if (!T::ecvt(x, T::sig_digits, &decpt, &neg, cvtbuf, sizeof cvtbuf)) cvtbuf[0] = '\0';
    return formatFloatScientific(buf, cvtbuf, decpt, neg != 0, is_zero, flags, -1);
  }
  if (field == _S_scientific) {
    int const n =
        (precision >= 0 && precision <= T::sci_precision_max) ? precision + 1 : T::sig_digits;
    if (!T::ecvt(x, n, &decpt, &neg, cvtbuf, sizeof cvtbuf)) cvtbuf[0] = '\0';
    return formatFloatScientific(buf, cvtbuf, decpt, neg != 0, is_zero, flags, precision);
  }
  // A negative precision is printf's default 6 also under showpoint, where
  // it would otherwise cut the digits of values below 1.
  if (precision < 0 || (precision == 0 && !(flags & _S_showpoint)))
    precision = 6;
  else if (precision == 0)
    precision = 1;
  int const n = (precision >= 0 && precision <= T::sig_digits) ? precision : T::sig_digits;
  if (!T::ecvt(x, n, &decpt, &neg, cvtbuf, sizeof cvtbuf)) cvtbuf[0] = '\0';
  return formatFloat(buf, cvtbuf, decpt, neg != 0, is_zero, flags, precision);
}

template <class C>
size_t insertGroupingT(C* first, C* last, const string& grouping, C separator, C plus_sgn,
                       C minus_sgn, int base_chars) {
  if (first == last) return 0;
  C* digits = first;
  if (*digits == plus_sgn || *digits == minus_sgn) ++digits;
  if (base_chars > 0) digits += base_chars;
  C* end = last;
  size_t const ng = grouping.size();
  if (ng == 0 || digits >= last) return static_cast<size_t>(end - first);
  C* cur = last;
  for (size_t gi = 0;; ++gi) {
    unsigned int const g = static_cast<unsigned char>(grouping[gi < ng ? gi : ng - 1]);
    if (g == 0 || g == 255 || g >= static_cast<size_t>(cur - digits)) break;
    C* const at = cur - g;
    std::memmove(at + 1, at, static_cast<size_t>(end - at) * sizeof(C));
    *at = separator;
    ++end;
    cur = at;
  }
  return static_cast<size_t>(end - first);
}

template <class C>
void insertGroupingAux(basic_string<C>& str, size_t group_pos, const string& grouping,
                       C separator, C plus_sgn, C minus_sgn, int base_chars) {
  size_t const ng = grouping.size();
  if (str.empty() || group_pos > str.size() || ng == 0) return;
  size_t digits = (str[0] == plus_sgn || str[0] == minus_sgn) ? 1 : 0;
  if (base_chars > 0) digits += static_cast<size_t>(base_chars);
  if (digits >= group_pos) return;
  size_t cur = group_pos;
  for (size_t gi = 0;; ++gi) {
    unsigned int const g = static_cast<unsigned char>(grouping[gi < ng ? gi : ng - 1]);
    if (g == 0 || g == 255 || g >= cur - digits) break;
    cur -= g;
    str.insert(cur, 1, separator);
  }
}

}  // namespace

size_t writeFloat(string& buf, IosFmtflags flags, int precision, double x) {
  return writeFloatT(buf, flags, precision, x);
}

size_t writeFloat(string& buf, IosFmtflags flags, int precision, long double x) {
  return writeFloatT(buf, flags, precision, x);
}

size_t insertGrouping(char* first, char* last, const string& grouping, char separator,
                      char plus_sgn, char minus_sgn, int base_chars) {
  return insertGroupingT(first, last, grouping, separator, plus_sgn, minus_sgn, base_chars);
}

size_t insertGrouping(wchar_t* first, wchar_t* last, const string& grouping, wchar_t separator,
                      wchar_t plus_sgn, wchar_t minus_sgn, int base_chars) {
  return insertGroupingT(first, last, grouping, separator, plus_sgn, minus_sgn, base_chars);
}

void insertGrouping(string& str, size_t group_pos, const string& grouping, char separator,
                    char plus_sgn, char minus_sgn, int base_chars) {
  insertGroupingAux(str, group_pos, grouping, separator, plus_sgn, minus_sgn, base_chars);
}

void insertGrouping(wstring& str, size_t group_pos, const string& grouping, wchar_t separator,
                    wchar_t plus_sgn, wchar_t minus_sgn, int base_chars) {
  insertGroupingAux(str, group_pos, grouping, separator, plus_sgn, minus_sgn, base_chars);
}

void getMoneyDigitsAux(allocator& /*ma*/, string& out, ios_base& /*io*/, long double val) {
  if (!std::isfinite(val)) return;
  // Amounts that round to a whole number of at least 1 and below 2^64 are
  // exact in a 64-bit integer: their digits need no conversion routine. The
  // rounding is the current mode's, as the conversion below does it.
  long double const units = std::nearbyint(std::fabs(val));
  if (units >= 1.0L && units < 18446744073709551616.0L) {
    char digits[20];
    char* p = digits + sizeof digits;
    for (unsigned long long u = static_cast<unsigned long long>(units); u != 0; u /= 10)
      *--p = static_cast<char>('0' + u % 10);
    if (std::signbit(val)) out += '-';
    out.append(p, static_cast<size_t>(digits + sizeof digits - p));
    return;
  }
  // The largest long double has 4933 integral digits, and the NUL.
  char cvtbuf[4960];
  int decpt = 0;
  int neg = 0;
  if (::qfcvt_r(val, 0, &decpt, &neg, cvtbuf, sizeof cvtbuf) != 0) return;
  if (neg) out += '-';
  size_t const len = std::strlen(cvtbuf);
  size_t const n = decpt <= 0 ? 0 : static_cast<size_t>(decpt);
  out.append(cvtbuf, n < len ? n : len);
}

}  // namespace impl
}  // namespace duz
