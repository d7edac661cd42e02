// Stream operators of the time types and muldiv.
#include "duz/time_base"

#include <cstring>

#include "duz/istream"
#include "duz/ostream"

namespace duz {

namespace {

// The raw value of one whole second: the quotient unit in time_diff output and the scale factor
// muldiv uses for microsecond input.
constexpr uint64_t kOne = uint64_t(1) << TIME_mnt_bit_sz;

// Room for the longest text: a duration of 2^38 seconds has 8 hour digits.
constexpr unsigned kTextRoom = 48;

// Truncates to whole microseconds. For example, a fraction of kOne/2 gives 500000.
uint32_t microsOf(uint64_t fraction) { return uint32_t((fraction * 1000000u) >> TIME_mnt_bit_sz); }

ostream& putText(ostream& os, const char* text) {
  // A null text means formatting failed; the stream gets badbit and nothing is written.
  if (text == nullptr) {
    os.setstate(ios_base::badbit);
    return os;
  }
  return os << text;
}

// Appends a blank and the six digits of u to the text ending at end.
void appendMicros(char* end, uint32_t u) {
  *end++ = ' ';
  // Fills the digits from the last one back. For example, u = 42 gives " 000042".
  for (int i = 5; i >= 0; --i) {
    end[i] = char('0' + u % 10);
    u /= 10;
  }
  end[6] = '\0';
}

inline bool isDigit(int c) { return c >= '0' && c <= '9'; }
inline bool isTimeChar(int c) {
  return isDigit(c) || c == ':' || c == '-' || c == '.' || c == '/';
}

// Collects characters of a date or time into buf[have..limit): nothing
// unless the next character is a digit, then digits and separators while
// the stream stays good. The character that ends the run stays unread.
size_t collect(istream& is, char* buf, size_t have, size_t limit) {
  if (!is.good() || !isDigit(is.peek())) return have;
  // Stops at limit, leaving any further characters unread.
  while (have < limit && is.good()) {
    int c = is.peek();
    if (!is.good() || !isTimeChar(c)) break;
    buf[have++] = char(is.get());
  }
  return have;
}

// Reads the fraction after a whole stamp or duration; returns false when
// none applies. On true, micros holds the microseconds.
bool readFraction(istream& is, uint64_t& micros) {
  int sep = is.peek();
  // Only ' ' or '.' introduces a fraction. Without a digit after it, the separator is returned by
  // unget.
  if (!is.good() || (sep != ' ' && sep != '.')) return false;
  is.get();
  if (!is.good() || !isDigit(is.peek())) {
    is.unget();
    return false;
  }
  char taken[7];
  int count = 0, digits = 0;
  // Reads up to six digits. A non-digit that ends the run is stored too, at taken[count-1].
  while (digits < 6) {
    int c = is.get();
    if (is.fail()) return false;  // input ended inside the fraction
    taken[count++] = char(c);
    if (!isDigit(c)) break;
    ++digits;
  }
  uint64_t value = 0;
  for (int i = 0; i < digits; ++i) value = value * 10 + uint64_t(taken[i] - '0');
  // Exactly three digits followed by a non-digit are milliseconds, and that character goes back.
  // For example, ".250x" gives 250000.
  if (digits == 3 && count == 4) {
    is.unget();
    micros = value * 1000;
    return true;
  }
  if (digits == 6) {
    micros = value;
    // An optional "mcs" suffix is consumed; a partial "m" or "mc" is put back.
    if (is.peek() == 'm') {
      is.get();
      if (is.peek() == 'c') {
        is.get();
        if (is.peek() == 's') {
          is.get();
        } else {
          is.unget();
          is.putback('m');
        }
      } else {
        is.unget();
      }
    }
    return true;
  }
  // Any other digit count puts the taken characters back, last first. The separator read earlier
  // stays consumed.
  for (int i = count - 1; i >= 0 && is.good(); --i) is.putback(taken[i]);
  return false;
}

// The shared steps of stamp and duration input.
template <class T, class Add>
void readStampLike(istream& is, T& v, Add add) {
  char text[20];
  size_t n = collect(is, text, 0, 10);
  int next = (is.good() && n == 10) ? is.peek() : -1;
  // Unless the first field is full (10 characters) and a separator follows, the collected text
  // alone is parsed.
  if (!is.good() || n < 10 ||
      !(next == ':' || next == '-' || next == '.' || next == '/' || next == ' ')) {
    text[n] = '\0';
    v = T(text);
    return;
  }
  is.get();
  // The separator is replaced by a blank, and the whole text can reach 19 characters: 10 + blank +
  // 8.
  text[n++] = ' ';
  n = collect(is, text, n, 19);
  text[n] = '\0';
  v = T(text);
  // A fraction is read only after a full 19-character text; add applies it to v.
  if (!is.good() || n != 19) return;
  uint64_t micros;
  if (is.good() && readFraction(is, micros)) add(v, micros);
}

}  // namespace

uint64_t muldiv(uint64_t a, uint64_t m, uint64_t d) {
  uint64_t p = a * m;
  // A product that does not overflow is checked by dividing it back by a.
  if (a == 0 || p / a == m) return p / d;
  // The 128-bit product as two words, then a bit-wise long division; the
  // quotient is truncated to 64 bits.
  uint64_t aH = a >> 32, aL = a & 0xFFFFFFFFu, mH = m >> 32, mL = m & 0xFFFFFFFFu;
  uint64_t ll = aL * mL, lh = aL * mH, hl = aH * mL, hh = aH * mH;
  // Three values below 2^32 cannot overflow the sum. The sum's upper half carries into hi.
  uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  uint64_t lo = (mid << 32) | (ll & 0xFFFFFFFFu);
  uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  uint64_t q = 0, r = 0;
  for (int bit = 127; bit >= 0; --bit) {
    // The bit about to be shifted out means r exceeds d even if the compare fails; the wrapping
    // subtraction still yields the true remainder. For example, a = m = 2^32 gives hi = 1, lo = 0,
    // and d = 2^32 yields 2^32.
    bool carry = (r >> 63) != 0;
    r = (r << 1) | ((bit >= 64 ? hi >> (bit - 64) : lo >> bit) & 1);
    q <<= 1;
    if (carry || r >= d) {
      r -= d;
      q |= 1;
    }
  }
  return q;
}

ostream& operator<<(ostream& os, const time_date& v) {
  char buf[kTextRoom];
  return putText(os, v.c_str(buf, sizeof buf, EUR));
}

ostream& operator<<(ostream& os, const time_day& v) {
  char buf[kTextRoom];
  return putText(os, v.c_str(buf, sizeof buf, EUR));
}

ostream& operator<<(ostream& os, const time_stamp& v) {
  char buf[kTextRoom];
  uint32_t u = microsOf(v.fraction());
  // Whole seconds and infinite stamps print through c_str with the fraction cleared.
  if (u == 0 || v.is_infinite()) {
    time_stamp whole(v);
    if (!whole.is_infinite()) whole.set_fraction(0);
    return putText(os, whole.c_str(buf, sizeof buf, EUR));
  }
  uint64_t s = v.seconds();
  char* date = impl::date2string(uint32_t(s / SEC_PER_DAY), buf, sizeof buf, EUR);
  if (date == nullptr) return putText(os, nullptr);
  size_t n = std::strlen(buf);
  buf[n++] = '-';
  // Reserves 8 bytes for the blank, six digits and terminator.
  char* t = impl::time2string((long long)(s % SEC_PER_DAY), buf + n, int(sizeof buf - n - 8), EUR);
  if (t == nullptr) return putText(os, nullptr);
  appendMicros(buf + std::strlen(buf), u);
  return putText(os, buf);
}

ostream& operator<<(ostream& os, const time_diff& v) {
  char buf[kTextRoom];
  int64_t raw = v.get_direct();
  // Both parts share the sign of raw. For example, raw = -(kOne + kOne/2) gives whole -1 and
  // 500000 microseconds, printed as '-' followed by the magnitude.
  int64_t whole = raw / int64_t(kOne);  // toward zero
  int64_t rest = raw - whole * int64_t(kOne);
  int64_t signedMicros = (rest * 1000000) >> TIME_mnt_bit_sz;  // arithmetic shift
  uint32_t u = uint32_t(signedMicros < 0 ? -signedMicros : signedMicros);
  // The minimum value prints through c_str, so its magnitude is never negated here.
  if (u == 0 || raw == TIMEDIF_min_val) return putText(os, v.c_str(buf, sizeof buf, EUR));
  size_t n = 0;
  if (raw < 0) buf[n++] = '-';
  // Negates through unsigned arithmetic.
  uint64_t secs = whole < 0 ? uint64_t(0) - uint64_t(whole) : uint64_t(whole);
  char* t = impl::time2string((long long)secs, buf + n, int(sizeof buf - n - 8), EUR);
  if (t == nullptr) return putText(os, nullptr);
  appendMicros(buf + std::strlen(buf), u);
  return putText(os, buf);
}

istream& operator>>(istream& is, time_date& v) {
  char text[11];
  text[collect(is, text, 0, 10)] = '\0';
  v = time_date(text);
  return is;
}

istream& operator>>(istream& is, time_day& v) {
  char text[9];
  text[collect(is, text, 0, 8)] = '\0';
  v = time_day(text);
  return is;
}

istream& operator>>(istream& is, time_stamp& v) {
  readStampLike(is, v, [](time_stamp& s, uint64_t micros) {
    // Converts microseconds to raw units before adding; a sum above TIME_max_val is reported.
    uint64_t sum = s.get_direct() + muldiv(micros, kOne, 1000000);
    if (sum > TIME_max_val)
      impl::timeOverflowError(__FILE__, __LINE__, "time_stamp::add_micros(uint64_t mcs)",
                              (long long)sum);
    s.set_direct(sum);
  });
  return is;
}

istream& operator>>(istream& is, time_diff& v) {
  int sign = is.good() ? is.peek() : -1;
  bool negative = sign == '-';
  // The sign is consumed before the magnitude is parsed; the fraction is then added to the
  // positive magnitude.
  if (is.good() && (sign == '-' || sign == '+')) is.get();
  readStampLike(is, v, [](time_diff& d, uint64_t micros) {
    int64_t sum = d.get_direct() + int64_t(muldiv(micros, kOne, 1000000));
    if (sum < TIMEDIF_min_val || sum > TIMEDIF_max_val)
      impl::timeOverflowError(__FILE__, __LINE__, "time_diff::add_micros(int64_t)",
                              (long long)micros);
    d.set_direct(sum);
  });
  // The negation goes through unsigned arithmetic.
  if (negative) v.set_direct(int64_t(0 - uint64_t(v.get_direct())));
  return is;
}

}  // namespace duz
