// The legacy formatting engine.
#include "Interfaces/VELDRA/impl/support/legacy_vsp77.hpp"

#include <cmath>
#include <cstring>

#include "Interfaces/VELDRA/impl/support/legacy_vsp78_0.hpp"

namespace support {
namespace legacy {

// Indexed by a digit value, and every base used here (8, 10 and 16) keeps it below 16, so the
// letter at index 16 is never read by these lookups.
const char lowDigits[18] = "0123456789abcdefx";
const char upDigits[18] = "0123456789ABCDEFx";
// Printed in place of a null text argument for %s, %S, %U, %r and %R; it is ASCII, so the input
// encoding is switched to ASCII together with it.
const char c_nullString[7] = "(null)";

// State of one formatting run: the output descriptor, where the next byte goes, how much room is
// left, the byte count that %n stores and the result reports, and the argument list that
// conversions consume strictly in format order.
struct tsp77_printfState {
  const tsp77encoding* out;
  void* pos;           // next byte of the output
  // Shrinks as output is written and run stops when it reaches 0; the terminating forms leave the
  // terminator's bytes out of it from the start.
  unsigned remaining;  // bytes left for output
  // Kept in step with pos and remaining only through Mark::done, so every write path must finish a
  // Mark.
  unsigned written;
  va_list* args;
};

namespace {

// Error result of a conversion, the 0xFFFF named for tjk_convFunctionStruct; run stops at the
// first one.
const int kError = 0xFFFF;
// sp77_parseFormat sets this before looking for '.', so every format without a precision carries
// this value.
const unsigned kNoPrecision = 0xFFFF;
// Number bodies are built in buffers of kMaxItem + 8 bytes, and putNumber refuses a lead plus body
// longer than this.
const unsigned kMaxItem = 249;  // longest number item, sign included

// Updates the written count after the output position moved.
struct Mark {
  tsp77_printfState& s;
  unsigned before;
  explicit Mark(tsp77_printfState& st) : s(st), before(st.remaining) {}
  int done() {
    // Example: remaining 100 at construction and 94 now gives 6, added to written. A second call
    // would count the same bytes again, so each Mark is finished once.
    unsigned n = before - s.remaining;
    s.written += n;
    return static_cast<int>(n);
  }
};

bool copyAscii(tsp77_printfState& s, const char* text, unsigned n) {
  // asciiCopy writes n 7-bit bytes in the output encoding and moves pos and remaining itself; this
  // reports success only for a 0 return.
  return s.out->asciiCopy(&s.pos, &s.remaining, text, n) == 0;
}

// Pads and converts an item of `bytes` bytes in the format's input encoding.
int putPadded(tsp77_printfState& s, tsp77_printfFormat& f, const void* item, unsigned bytes) {
  const tsp77encoding* in = f.flags.inputEncoding;
  unsigned chars = 0, len = 0;
  int term = 0, corrupt = 0, incomplete = 0;
  // Measures the item in the input encoding: its characters for the width and whether it is
  // corrupt.
  in->stringInfo(item, bytes, 1, &chars, &len, &term, &corrupt, &incomplete);
  // A corrupt item writes nothing and counts as a conversion of 0 bytes, not as an error.
  if (corrupt) return 0;
  // The width counts bytes under the ' flag and characters otherwise.
  unsigned length = f.flags.byteScale ? bytes : chars;
  // pad = width - min(width, length), so an item longer than the width gets no padding and is not
  // cut; e.g. width 5 and a 3-character item pad 2.
  unsigned pad = f.width - (f.width < length ? f.width : length);
  char fill = f.flags.zeros ? '0' : ' ';
  Mark m(s);
  // Right justification pads first; fillString writes the fill character in the output encoding
  // and moves pos and remaining.
  if (!f.flags.justifyLeft) s.out->fillString(&s.pos, &s.remaining, pad, fill);
  unsigned out = 0, parsed = 0;
  if (bytes != 0) {
    // An empty item skips conversion; otherwise a full buffer is an error, and done() still counts
    // any padding already written.
    if (s.remaining == 0) return m.done(), kError;
    // No terminator here; any result other than sp78_Ok, a target cut short included, ends the run
    // with an error.
    tsp78ConversionResult r =
        sp78convertString(s.out, s.pos, s.remaining, &out, false, in, item, bytes, &parsed);
    if (r != sp78_Ok) return m.done(), kError;
    // sp78convertString only reports the bytes written, so pos and remaining are advanced here.
    s.pos = static_cast<char*>(s.pos) + out;
    s.remaining -= out;
  }
  if (f.flags.justifyLeft) s.out->fillString(&s.pos, &s.remaining, pad, fill);
  return m.done();
}

// Writes a sign or prefix ahead of zero padding. False when it did not fit
// (the conversion then ends without output or error).
bool putLead(tsp77_printfState& s, tsp77_printfFormat& f, const char* lead, unsigned n) {
  if (n == 0) return true;
  // The lead is 7-bit: one unit per character in every output encoding.
  unsigned unit = s.out->fixedCharacterSize > 1 ? static_cast<unsigned>(s.out->fixedCharacterSize) : 1;
  // The whole lead must fit at once: n units of fixedCharacterSize bytes, or 1 byte each for
  // variable-width encodings; e.g. "0x" in UCS-2 needs 4 bytes.
  if (s.remaining < n * unit) return false;
  Mark m(s);
  copyAscii(s, lead, n);
  m.done();
  // The lead counts against the width, so the zero padding that follows fills only the rest; e.g.
  // width 6 with "-" leaves 5 for the padded digits.
  f.width = f.width > n ? f.width - n : 0;
  return true;
}

// An ASCII item with an optional lead (sign or prefix).
int putNumber(tsp77_printfState& s, tsp77_printfFormat& f, const char* lead, unsigned leadLen, const char* body,
              unsigned bodyLen) {
  // Sign, prefix and digits are always built in ASCII, so the item is read as ASCII whatever '='
  // or the letter chose.
  f.flags.inputEncoding = sp77encodingAscii;
  char item[kMaxItem + 8];
  // An item that is too long writes nothing and is not an error.
  if (leadLen + bodyLen > kMaxItem) return 0;
  // The result is measured through written, so a lead written by putLead is counted together with
  // the padded body.
  unsigned start = s.written;
  // With '0' and right justification the lead goes ahead of the zero padding ("-0042", not
  // "00-42") and is then left out of the item; otherwise it stays in the item and the padding lies
  // outside it.
  if (f.flags.zeros && !f.flags.justifyLeft) {
    // A lead that does not fit ends the conversion with 0 bytes and no error.
    if (!putLead(s, f, lead, leadLen)) return static_cast<int>(s.written - start);
    leadLen = 0;
  }
  std::memcpy(item, lead, leadLen);
  std::memcpy(item + leadLen, body, bodyLen);
  int r = putPadded(s, f, item, leadLen + bodyLen);
  return r == kError ? kError : static_cast<int>(s.written - start);
}

// ---- integers ------------------------------------------------------------
template <class U>
unsigned digitsOf(U v, unsigned base, const char* table, char* end) {
  // Writes digits backwards so that they end just before end, and returns their count. Example:
  // 255 in base 16 writes "ff" and returns 2; 0 writes nothing.
  char* p = end;
  while (v != 0) {
    *--p = table[v % base];
    v /= base;
  }
  return static_cast<unsigned>(end - p);
}

// Digits with at least `precision` of them (1 when not given).
unsigned integerBody(unsigned long long v, unsigned base, const char* table, unsigned precision, char* out,
                     unsigned room) {
  // Room for any 64-bit value in the bases used here (at most 22 octal digits).
  char tmp[72];
  unsigned n = digitsOf(v, base, table, tmp + sizeof tmp);
  // Without a precision at least one digit is written, so 0 prints "0".
  unsigned want = precision == kNoPrecision ? 1 : precision;
  // Capped at the caller's room; e.g. %.300d pads only to 250 digits, which putNumber then refuses
  // as longer than kMaxItem.
  if (want > room) want = room;
  // Example: 42 with precision 5 gives 3 zeros, "00042".
  unsigned zeros = want > n ? want - n : 0;
  std::memset(out, '0', zeros);
  std::memcpy(out + zeros, tmp + sizeof tmp - n, n);
  return zeros + n;
}

unsigned long long readUnsigned(tsp77_printfState& s, const tsp77_printfFormat& f) {
  // The size letter picks the promoted va_arg type: 'q' 64-bit, 'l' long, anything else (h and L
  // included) int.
  if (f.argSize == 'q') return va_arg(*s.args, unsigned long long);
  if (f.argSize == 'l') return va_arg(*s.args, unsigned long);
  return va_arg(*s.args, unsigned int);
}

long long readSigned(tsp77_printfState& s, const tsp77_printfFormat& f) {
  if (f.argSize == 'q') return va_arg(*s.args, long long);
  if (f.argSize == 'l') return va_arg(*s.args, long);
  return va_arg(*s.args, int);
}

int convSigned(tsp77_printfState& s, tsp77_printfFormat& f) {
  long long v = readSigned(s, f);
  // The magnitude is computed in unsigned arithmetic, so the most negative long long negates
  // without overflow.
  unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  // '-' for negatives, else '+' with the + flag, else a space with the space flag, else no lead
  // (0, passed with length 0).
  char lead = v < 0 ? '-' : f.flags.sign ? '+' : f.flags.space ? ' ' : 0;
  char body[kMaxItem + 8];
  // Zero with precision 0 prints no digits, only the lead and any padding.
  if (u == 0 && f.precision == 0) return putNumber(s, f, &lead, lead ? 1 : 0, body, 0);
  unsigned n = integerBody(u, 10, lowDigits, f.precision, body, kMaxItem + 1);
  return putNumber(s, f, &lead, lead ? 1 : 0, body, n);
}

int unsignedIn(tsp77_printfState& s, tsp77_printfFormat& f, unsigned long long v, unsigned base, bool upper) {
  const char* table = upper ? upDigits : lowDigits;
  char body[kMaxItem + 8];
  unsigned n = v == 0 && f.precision == 0 ? 0 : integerBody(v, base, table, f.precision, body, kMaxItem + 1);
  const char* lead = "";
  unsigned leadLen = 0;
  // With '#', base 16 always gets the lower-case prefix "0x", for X and for zero as well.
  if (f.flags.alternate && base == 16) {
    lead = "0x";
    leadLen = 2;
  } else if (f.flags.alternate && base == 8 && (n == 0 || body[0] != '0')) {
    lead = "0";
    leadLen = 1;
  }
  return putNumber(s, f, lead, leadLen, body, n);
}

int convUnsigned(tsp77_printfState& s, tsp77_printfFormat& f) {
  unsigned long long v = readUnsigned(s, f);
  switch (f.argChar) {
    case 'o': return unsignedIn(s, f, v, 8, false);
    case 'x': return unsignedIn(s, f, v, 16, false);
    case 'X': return unsignedIn(s, f, v, 16, true);
    // 'u' and any other letter routed here print in decimal.
    default: return unsignedIn(s, f, v, 10, false);
  }
}

int convPointer(tsp77_printfState& s, tsp77_printfFormat& f) {
  const void* p = va_arg(*s.args, const void*);
  // The pointer's bits print like %x with no prefix unless '#'; 'P' chooses upper-case digits.
  return unsignedIn(s, f, reinterpret_cast<std::uintptr_t>(p), 16, f.argChar == 'P');
}

int convChar(tsp77_printfState& s, tsp77_printfFormat& f) {
  // The char arrives promoted to int; its low byte becomes a one-byte ASCII item.
  char c = static_cast<char>(va_arg(*s.args, int));
  f.flags.inputEncoding = sp77encodingAscii;
  return putPadded(s, f, &c, 1);
}

// ---- texts -------------------------------------------------------------
int convString(tsp77_printfState& s, tsp77_printfFormat& f) {
  const void* text = va_arg(*s.args, const void*);
  // A null text prints "(null)" in ASCII, overriding '=' and the %S or %U default.
  if (text == nullptr) {
    text = c_nullString;
    f.flags.inputEncoding = sp77encodingAscii;
  }
  const tsp77encoding* in = f.flags.inputEncoding;
  unsigned chars = 0, bytes = 0;
  int t = 0, c = 0, i = 0;
  // With a precision the measure stops at that limit, counted in bytes under the ' flag; without
  // one the text is measured with the largest limit.
  if (f.precision != kNoPrecision)
    in->stringInfo(text, f.precision, f.flags.byteScale ? 1 : 0, &chars, &bytes, &t, &c, &i);
  else
    in->stringInfo(text, 0xFFFFFFFFu, 1, &chars, &bytes, &t, &c, &i);
  if (f.width == 0) f.width = chars;
  // Only the measured bytes are converted, so a precision cuts the text itself rather than the
  // output.
  return putPadded(s, f, text, bytes);
}

int convHex(tsp77_printfState& s, tsp77_printfFormat& f) {
  const unsigned char* p = va_arg(*s.args, const unsigned char*);
  const tsp77encoding* in = f.flags.inputEncoding;
  // A null pointer dumps the bytes of "(null)", read as ASCII.
  if (p == nullptr) p = reinterpret_cast<const unsigned char*>(c_nullString), in = sp77encodingAscii;
  // Input unit size: the fixed character size for wide encodings, else 1.
  unsigned size = in->fixedCharacterSize >= 2 ? static_cast<unsigned>(in->fixedCharacterSize) : 1;
  unsigned bytes;
  if (f.precision != kNoPrecision) {
    // For wide input sp77_parseFormat has already turned a ' byte count into characters, so the
    // precision is scaled back here: UCS-2 with precision 3, or with ' and 6, dumps 6 bytes.
    bytes = size >= 2 && !f.flags.byteScale ? f.precision * size : f.precision;
  } else {
    unsigned c = 0;
    int t = 0, x = 0, i = 0;
    // Without a precision the length comes from stringInfo, as for %s.
    in->stringInfo(p, 0xFFFFFFFFu, 1, &c, &bytes, &t, &x, &i);
  }
  unsigned chars = bytes / size;
  // Two spaces pad each missing character, matching two hex digits per byte; e.g. width 4 over 3
  // ASCII bytes gives 2 spaces and 6 digits.
  unsigned missing = f.width > chars ? f.width - chars : 0;
  const char* table = f.argChar == 'R' ? upDigits : lowDigits;
  Mark m(s);
  // Written in pieces through a small buffer: nothing is allocated.
  char chunk[256];
  unsigned fill = 0;
  bool first = true;
  // Sends the buffered ASCII to the output; when it does not fit, the loops stop and m.done()
  // still counts what asciiCopy managed.
  auto flush = [&]() {
    if (fill == 0) return true;
    bool ok = copyAscii(s, chunk, fill);
    fill = 0;
    if (!ok) return false;
    first = false;
    return true;
  };
  // Buffers one character and flushes only when the 256-byte chunk is full, so no chunk overflows.
  auto put = [&](char c) {
    chunk[fill++] = c;
    return fill < sizeof chunk || flush();
  };
  bool ok = true;
  if (!f.flags.justifyLeft)
    for (unsigned k = 0; ok && k < 2 * missing; ++k) ok = put(' ');
  // High nibble first: byte 0xA5 prints "a5", or "A5" for %R.
  for (unsigned k = 0; ok && k < bytes; ++k) ok = put(table[p[k] >> 4]) && put(table[p[k] & 15]);
  if (f.flags.justifyLeft)
    for (unsigned k = 0; ok && k < 2 * missing; ++k) ok = put(' ');
  // The last partial chunk; a failure here is not an error, the returned count shows what was
  // written.
  if (ok) flush();
  (void)first;
  return m.done();
}

// ---- floating point ----------------------------------------------------
long double pow10l_(int k) {
  // Exponentiation by squaring; a negative k gives the reciprocal. Example: k = 5 multiplies in 10
  // and 10^4 to give 100000.
  long double r = 1.0L, b = 10.0L;
  unsigned e = static_cast<unsigned>(k < 0 ? -k : k);
  while (e) {
    if (e & 1) r *= b;
    b *= b;
    e >>= 1;
  }
  return k < 0 ? 1.0L / r : r;
}

// Decimal digits of the integral value n (n >= 0), by repeated division by
// 10 rounding down; at least `min` digits. Returns the count, or 0 when more
// than `room` are needed.
unsigned integerDigits(long double n, unsigned min, char* out, unsigned room) {
  char tmp[5000];
  unsigned k = 0;
  // Stops at 5000 digits even if n is larger; the check against room then returns 0.
  while ((n >= 1.0L || k < min) && k < sizeof tmp) {
    // Splits off the last digit as n - 10 * floor(n / 10); the clamp to 0..9 keeps long double
    // rounding error from giving a non-digit.
    long double q = floorl(n / 10.0L);
    int d = static_cast<int>(n - q * 10.0L);
    if (d < 0) d = 0;
    if (d > 9) d = 9;
    tmp[k++] = static_cast<char>('0' + d);
    n = q;
  }
  if (k > room) return 0;
  for (unsigned i = 0; i < k; ++i) out[i] = tmp[k - 1 - i];
  return k;
}

// Fixed form: returns the length, 0 when too long.
unsigned fixedForm(long double v, unsigned prec, bool alt, char* out, unsigned room) {
  // A precision larger than the room can never fit.
  if (prec > room) return 0;
  // Scales and rounds half up: 0.125 with prec 2 gives floor(12.5 + 0.5) = 13.
  long double n = floorl(v * pow10l_(static_cast<int>(prec)) + 0.5L);
  char digits[kMaxItem + 8];
  // At least prec + 1 digits, so one integral digit always exists: 13 with prec 2 becomes "013",
  // printed "0.13".
  unsigned k = integerDigits(n, prec + 1, digits, kMaxItem);
  if (k == 0) return 0;
  unsigned intLen = k - prec, len = 0;
  // All digits plus a point must fit in room.
  if (k + 1 > room) return 0;
  std::memcpy(out, digits, intLen);
  len = intLen;
  // '#' keeps the point even with precision 0.
  if (prec > 0 || alt) out[len++] = '.';
  std::memcpy(out + len, digits + intLen, prec);
  return len + prec;
}

int decimalExponent(long double v) {
  if (v == 0.0L) return 0;
  // The log10l estimate can be off by one near exact powers of ten; the two checks below make 10^x
  // <= v < 10^(x+1) hold.
  int x = static_cast<int>(floorl(log10l(v)));
  if (v < pow10l_(x)) --x;
  if (v >= pow10l_(x + 1)) ++x;
  return x;
}

// Exponent form with `prec` fraction digits.
unsigned exponentForm(long double v, unsigned prec, bool alt, char letter, char* out, unsigned room) {
  int x = decimalExponent(v);
  // prec + 8 covers the leading digit, point, letter, sign and up to four exponent digits.
  if (prec + 8 > room) return 0;
  long double m = v == 0.0L ? 0.0L : v / pow10l_(x);
  long double n = floorl(m * pow10l_(static_cast<int>(prec)) + 0.5L);
  // Rounding can carry into a new digit: 9.996 with prec 2 rounds to 1000, so the exponent goes up
  // and the mantissa is rounded again, giving 1.00e+01.
  if (v != 0.0L && n >= pow10l_(static_cast<int>(prec) + 1)) {
    ++x;
    n = floorl(v / pow10l_(x) * pow10l_(static_cast<int>(prec)) + 0.5L);
  }
  char digits[kMaxItem + 8];
  unsigned k = integerDigits(n, prec + 1, digits, kMaxItem);
  if (k == 0) return 0;
  unsigned len = 0;
  out[len++] = digits[0];
  if (prec > 0 || alt) out[len++] = '.';
  std::memcpy(out + len, digits + 1, prec);
  len += prec;
  out[len++] = letter;
  out[len++] = x < 0 ? '-' : '+';
  unsigned ax = static_cast<unsigned>(x < 0 ? -x : x);
  char e[8];
  unsigned en = digitsOf(ax, 10, lowDigits, e + 8);
  // The exponent has at least two digits: 5 prints "05", and 0, for which digitsOf writes nothing,
  // prints "00".
  if (en < 2) out[len++] = '0';
  if (ax == 0) out[len++] = '0';
  std::memcpy(out + len, e + 8 - en, en);
  return len + en;
}

int convDouble(tsp77_printfState& s, tsp77_printfFormat& f) {
  long double v;
  int cls;
  // 'L' reads a long double; otherwise a double, classified before widening so that a subnormal
  // double is still found.
  if (f.argSize == 'L') {
    v = va_arg(*s.args, long double);
    cls = std::fpclassify(v);
  } else {
    double d = va_arg(*s.args, double);
    v = d;
    cls = std::fpclassify(d);
  }
  const char* special = nullptr;
  switch (cls) {
    // Special values are fixed four-character ASCII items, padded like text; precision and sign
    // flags do not touch them.
    case FP_NAN: special = "NaNQ"; break;
    case FP_INFINITE: special = "+Inf"; break;
    case FP_SUBNORMAL: special = "+Den"; break;
    default: break;
  }
  if (special) {
    f.flags.inputEncoding = sp77encodingAscii;
    return putPadded(s, f, special, 4);
  }
  // Negative zero fails v != 0 and gets no '-'; every other negative prints '-'.
  char lead = std::signbit(v) && v != 0.0L ? '-' : f.flags.sign ? '+' : f.flags.space ? ' ' : 0;
  if (v < 0) v = -v;
  char body[kMaxItem + 8];
  // Keeps a byte for the lead, so lead plus body stay within kMaxItem.
  unsigned room = kMaxItem - (lead ? 1 : 0), n = 0;
  bool alt = f.flags.alternate != 0;
  switch (f.argChar) {
    case 'f':
    case 'F': n = fixedForm(v, f.precision, alt, body, room); break;
    case 'e':
    case 'E': n = exponentForm(v, f.precision, alt, f.argChar, body, room); break;
    default: {
      // For %g the precision counts significant digits, 0 counting as 1; sp77_parseFormat made a
      // missing one 6.
      unsigned p = f.precision == 0 ? 1 : f.precision;
      int x = decimalExponent(v);
      // The exponent is taken after rounding to p digits: 9.9999 with p = 3 rounds to 10.0, so x
      // becomes 1.
      if (v != 0.0L && floorl(v / pow10l_(x) * pow10l_(static_cast<int>(p)) + 0.5L) >= pow10l_(static_cast<int>(p) + 1))
        ++x;
      // Exponent form when x < -4 or x >= p, else fixed form with p - 1 - x fraction digits:
      // 123.456 with p 6 has x 2 and prints "123.456". Trailing zeros are kept.
      if (x < -4 || x >= static_cast<int>(p))
        n = exponentForm(v, p - 1, alt, f.argChar == 'G' ? 'E' : 'e', body, room);
      else
        n = fixedForm(v, static_cast<unsigned>(static_cast<int>(p) - 1 - x), alt, body, room);
    }
  }
  // A number too long for the buffer writes nothing and is not an error.
  if (n == 0) return 0;  // too long: no output, no error
  return putNumber(s, f, &lead, lead ? 1 : 0, body, n);
}

// Letters without a conversion stop the run with an error.
int convInvalid(tsp77_printfState&, tsp77_printfFormat&) { return kError; }

// ---- directives --------------------------------------------------------
unsigned readNumber(const char*& p) {
  // Accumulates only while below 2^32 - 1 and then just skips digits, so a huge number saturates
  // at 0xFFFFFFFF.
  unsigned long long v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v < 0xFFFFFFFFull) v = v * 10 + static_cast<unsigned>(*p - '0');
    ++p;
  }
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(v);
}

// Parses after the '%'; p ends on the conversion letter (or the end).
void sp77_parseFormat(const char*& p, tsp77_printfFormat& f, tsp77_printfState& s) {
  // Flags may come in any order and repeat; '=' takes its int argument at once, ahead of any '*'
  // arguments for width or precision.
  for (;; ++p) {
    switch (*p) {
      case ' ': f.flags.space = 1; continue;
      case '#': f.flags.alternate = 1; continue;
      case '\'': f.flags.byteScale = 1; continue;
      case '+': f.flags.sign = 1; continue;
      case '-': f.flags.justifyLeft = 1; continue;
      case '0': f.flags.zeros = 1; continue;
      case '=':
        f.flags.inputEncoding = get_legacy_encoding(static_cast<UC::char_encoding>(va_arg(*s.args, int)));
        continue;
      default: break;
    }
    break;
  }
  if (*p == '*') {
    int w = va_arg(*s.args, int);
    // A negative '*' width becomes 0.
    f.width = w < 0 ? 0 : static_cast<unsigned>(w);
    ++p;
  } else {
    f.width = readNumber(p);
  }
  f.precision = kNoPrecision;
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      int v = va_arg(*s.args, int);
      // A negative '*' precision becomes 0, not "not given".
      f.precision = v < 0 ? 0 : static_cast<unsigned>(v);
      ++p;
    } else {
      f.precision = readNumber(p);
    }
  }
  // At most one size letter is taken; a second one, as in "ll", becomes the conversion letter.
  if (*p == 'L' || *p == 'h' || *p == 'l' || *p == 'q') f.argSize = *p++;
  f.argChar = *p;
  // Without '=' the input encoding comes from the letter: UCS-2 swapped (little-endian) for %S,
  // UTF-8 for %U, ASCII for all others.
  if (f.flags.inputEncoding == nullptr)
    f.flags.inputEncoding = f.argChar == 'S' ? sp77encodingUCS2Swapped
                            : f.argChar == 'U' ? sp77encodingUTF8
                                               : sp77encodingAscii;
  // The argChar check is needed because strchr also finds the terminating NUL when the format
  // ended.
  bool isFloat = std::strchr("efgEFG", f.argChar) != nullptr && f.argChar != 0;
  if (isFloat) {
    if (f.precision == kNoPrecision) f.precision = 6;
  } else if (f.flags.byteScale && f.flags.inputEncoding->fixedCharacterSize >= 2) {
    unsigned size = static_cast<unsigned>(f.flags.inputEncoding->fixedCharacterSize);
    f.width /= size;
    if (f.precision != kNoPrecision) f.precision /= size;
    f.flags.byteScale = 0;
  }
}

int storeCount(tsp77_printfState& s, const tsp77_printfFormat& f) {
  // 'h' and 'L' are refused; 'q' stores a long long, any other size a 32-bit count.
  if (f.argSize == 'h' || f.argSize == 'L') return kError;
  if (f.argSize == 'q')
    *va_arg(*s.args, long long*) = s.written;
  else
    *va_arg(*s.args, std::int32_t*) = static_cast<std::int32_t>(s.written);
  return 0;
}

// Runs the format; returns the conversions that succeeded, negated after an
// error (-0 cannot be told apart: `failed` tells).
int run(tsp77_printfState& s, const char* fmt, bool& failed) {
  int conversions = 0;
  failed = false;
  // Ends at the end of the format or when the output is full; a full buffer ends quietly with the
  // conversions done so far.
  while (*fmt && s.remaining != 0) {
    if (*fmt != '%') {
      // Literal text up to the next '%' is copied in one call.
      const char* end = std::strchr(fmt, '%');
      unsigned n = static_cast<unsigned>(end ? end - fmt : std::strlen(fmt));
      Mark m(s);
      bool ok = copyAscii(s, fmt, n);
      m.done();
      if (!ok) return failed = true, -conversions;
      fmt += n;
      continue;
    }
    ++fmt;
    if (*fmt == '%') {
      Mark m(s);
      bool ok = copyAscii(s, "%", 1);
      m.done();
      if (!ok) return failed = true, -conversions;
      ++fmt;
      continue;
    }
    tsp77_printfFormat f;
    // Every conversion starts from a zeroed format: no flags, no size and no input encoding.
    std::memset(&f, 0, sizeof f);
    f.encoding = s.out;
    sp77_parseFormat(fmt, f, s);
    char c = f.argChar;
    int r;
    if (c == 'n') {
      r = storeCount(s, f);
    } else if (c >= 'a' && c <= 'z') {
      // %n is handled before the tables since it writes nothing; letters index sp77_convLower or
      // sp77_convUpper by their distance from 'a' or 'A'.
      r = f.flags.inputEncoding ? sp77_convLower[c - 'a'].f(s, f) : kError;
    } else if (c >= 'A' && c <= 'Z') {
      r = f.flags.inputEncoding ? sp77_convUpper[c - 'A'].f(s, f) : kError;
    } else {
      r = kError;  // another character or the end of the format
    }
    if (r == kError) return failed = true, -conversions;
    // %n does not count as a conversion.
    if (c != 'n') ++conversions;
    // sp77_parseFormat leaves fmt on the conversion letter; this steps past it.
    ++fmt;
  }
  return conversions;
}

int sp77_vsprintfCommon(const tsp77encoding* enc, void* buffer, int length, const char* fmt, va_list args) {
  // An invalid descriptor returns -1 before anything is written.
  if (!sp77isValidEncoding(enc)) return -1;
  if (length <= 0) return 0;
  // The terminator's bytes are held back from remaining, so it always has a place: length 10 with
  // a 2-byte terminator leaves 8 for output.
  unsigned t = static_cast<unsigned>(enc->charTable->terminator.byteCount);
  unsigned len = static_cast<unsigned>(length);
  va_list ap;
  // The engine reads a copy, so the caller's va_list is left untouched.
  va_copy(ap, args);
  tsp77_printfState s = {enc, buffer, len > t ? len - t : 0, 0, &ap};
  bool failed = false;
  run(s, fmt, failed);
  va_end(ap);
  // The terminator goes right after the output; a buffer smaller than the terminator gets only len
  // zero bytes.
  unsigned at = s.written + t <= len ? s.written : (len >= t ? len - t : 0);
  std::memset(static_cast<char*>(buffer) + at, 0, len - at < t ? len - at : t);
  // The output is terminated even after an error, but the result is then -1.
  return failed ? -1 : static_cast<int>(s.written);
}

int sp77_vsprintfCommonBuffer(const tsp77encoding* enc, void* buffer, int length, const char* fmt, va_list args) {
  if (!sp77isValidEncoding(enc)) return -1;
  if (length <= 0) return 0;
  va_list ap;
  va_copy(ap, args);
  // No terminator: the whole length is room for output and nothing is zeroed.
  tsp77_printfState s = {enc, buffer, static_cast<unsigned>(length), 0, &ap};
  bool failed = false;
  int conversions = run(s, fmt, failed);
  va_end(ap);
  // After an error, run's negated count of conversions that succeeded; otherwise the bytes
  // written.
  return failed ? conversions : static_cast<int>(s.written);
}

// Lengths above INT_MAX are clamped so the int length stays positive.
inline int clampLength(unsigned long n) { return n > 0x7FFFFFFFul ? 0x7FFFFFFF : static_cast<int>(n); }

}  // namespace

#define CONV(F) {F}
// Indexed by letter - 'a': c, d, e, f, g, i, o, p, r, s, u and x convert; every other letter, n
// included, is invalid here.
const tjk_convFunctionStruct sp77_convLower[26] = {
    CONV(convInvalid), CONV(convInvalid), CONV(convChar),    CONV(convSigned),  CONV(convDouble),
    CONV(convDouble),  CONV(convDouble),  CONV(convInvalid), CONV(convSigned),  CONV(convInvalid),
    CONV(convInvalid), CONV(convInvalid), CONV(convInvalid), CONV(convInvalid), CONV(convUnsigned),
    CONV(convPointer), CONV(convInvalid), CONV(convHex),     CONV(convString),  CONV(convInvalid),
    CONV(convUnsigned), CONV(convInvalid), CONV(convInvalid), CONV(convUnsigned), CONV(convInvalid),
    CONV(convInvalid)};
// Indexed by letter - 'A': E, F, G, P, R, S, U and X convert; U reads text like S with UTF-8 as
// its default encoding.
const tjk_convFunctionStruct sp77_convUpper[26] = {
    CONV(convInvalid), CONV(convInvalid), CONV(convInvalid), CONV(convInvalid), CONV(convDouble),
    CONV(convDouble),  CONV(convDouble),  CONV(convInvalid), CONV(convInvalid), CONV(convInvalid),
    CONV(convInvalid), CONV(convInvalid), CONV(convInvalid), CONV(convInvalid), CONV(convInvalid),
    CONV(convPointer), CONV(convInvalid), CONV(convHex),     CONV(convString),  CONV(convInvalid),
    CONV(convString),  CONV(convInvalid), CONV(convInvalid), CONV(convUnsigned), CONV(convInvalid),
    CONV(convInvalid)};
#undef CONV

int sp77vsprintf(char* buffer, int bufferLength, const char* format, va_list args) {
  return sp77_vsprintfCommon(sp77encodingAscii, buffer, bufferLength, format, args);
}

int sp77sprintf(char* buffer, unsigned long bufferLength, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // clampLength adapts the unsigned long size to the engine's int length.
  int r = sp77_vsprintfCommon(sp77encodingAscii, buffer, clampLength(bufferLength), format, ap);
  va_end(ap);
  return r;
}

int sp77vsprintfUnicode(const tsp77encoding* encoding, void* buffer, int bufferLength, const char* format,
                        va_list args) {
  return sp77_vsprintfCommon(encoding, buffer, bufferLength, format, args);
}

int sp77sprintfUnicode(const tsp77encoding* encoding, void* buffer, int bufferLength, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = sp77_vsprintfCommon(encoding, buffer, bufferLength, format, ap);
  va_end(ap);
  return r;
}

int sp77vsprintfUnicodeBuffer(const tsp77encoding* encoding, void* buffer, int bufferLength, const char* format,
                              va_list args) {
  return sp77_vsprintfCommon(encoding, buffer, bufferLength, format, args);
}

int sp77vsprintfBuffer(char* buffer, int bufferLength, const char* format, va_list args) {
  return sp77_vsprintfCommonBuffer(sp77encodingAscii, buffer, bufferLength, format, args);
}

int sp77sprintfBuffer(char* buffer, unsigned long bufferLength, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // Non-terminating ASCII form; its error result is the negated conversion count.
  int r = sp77_vsprintfCommonBuffer(sp77encodingAscii, buffer, clampLength(bufferLength), format, ap);
  va_end(ap);
  return r;
}

int sp77sprintfUnicodeBuffer(const tsp77encoding* encoding, void* buffer, int bufferLength, const char* format,
                             ...) {
  va_list ap;
  va_start(ap, format);
  int r = sp77_vsprintfCommonBuffer(encoding, buffer, bufferLength, format, ap);
  va_end(ap);
  return r;
}

}  // namespace legacy
}  // namespace support
