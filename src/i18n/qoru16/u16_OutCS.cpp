// Reading one argument and converting it to text: integers with their
// precision rules, pointers, characters, strings and floating-point values.
// Each argument is read as the type its length modifier names (hh and h
// values are narrowed to char and short), so the list stays in step on both
// word sizes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "i18n/qoru16/u16_aux.h"
#include "i18n/qoru16/u16_fmt.h"
#include "i18n/qoru16/u16_str.h"

namespace {

// Room for a text of `units` units and its terminator.
CHAR_T* alloc_text(OutputConversionSpec* spec, size_t units) {
  if (units < sizeof spec->shortText__ / sizeof spec->shortText__[0]) return spec->shortText__;
  CHAR_T* t = static_cast<CHAR_T*>(malloc((units + 1) * sizeof(CHAR_T)));
  if (t == nullptr) u16_malloc_error("vvfprintfU16", __FILE__, __LINE__);
  spec->heapText__ = t;
  return t;
}

void set_text(OutputConversionSpec* spec, CHAR_T* text, size_t n) {
  text[n] = 0;
  spec->convertedValue__ = text;
  spec->size__ = static_cast<int>(n);
}

void set_ascii(OutputConversionSpec* spec, const char* s, size_t n) {
  CHAR_T* t = alloc_text(spec, n);
  if (t == nullptr) return;
  for (size_t i = 0; i < n; ++i) t[i] = static_cast<unsigned char>(s[i]);
  set_text(spec, t, n);
}

// Signed argument of the modifier's type, widened to 64 bits.
long long read_signed(int lenmod, va_list* args) {
  switch (lenmod) {
    case LENMOD_HH: return static_cast<signed char>(va_arg(*args, int));
    case LENMOD_H: return static_cast<short>(va_arg(*args, int));
    case LENMOD_L: return va_arg(*args, long);
    case LENMOD_LL:
    case LENMOD_LD: return va_arg(*args, long long);
    case LENMOD_J: return va_arg(*args, intmax_t);
    case LENMOD_Z: return va_arg(*args, ssize_t);
    case LENMOD_T: return va_arg(*args, ptrdiff_t);
    default: return va_arg(*args, int);
  }
}

unsigned long long read_unsigned(int lenmod, va_list* args) {
  switch (lenmod) {
    case LENMOD_HH: return static_cast<unsigned char>(va_arg(*args, unsigned));
    case LENMOD_H: return static_cast<unsigned short>(va_arg(*args, unsigned));
    case LENMOD_L: return va_arg(*args, unsigned long);
    case LENMOD_LL:
    case LENMOD_LD: return va_arg(*args, unsigned long long);
    case LENMOD_J: return va_arg(*args, uintmax_t);
    case LENMOD_Z: return va_arg(*args, size_t);
    case LENMOD_T: return static_cast<size_t>(va_arg(*args, ptrdiff_t));  // same width
    default: return va_arg(*args, unsigned);
  }
}

// Digits of v in base with the precision rules: 0 with precision 0 is
// empty ("0" for '#' octal); a larger precision adds leading zeros, for
// octal only with '#' and one fewer (the '#' zero is written in front).
// Digits of v, written backwards ending at end; a constant base lets the
// compiler replace the division, and values that fit 32 bits take the
// cheaper 32-bit path.
template <unsigned Base> size_t digits_backward(unsigned long long v, const char* digits, char* end) {
  size_t n = 0;
  for (; v > 0xFFFFFFFFull; v /= Base) *--end = digits[v % Base], ++n;
  unsigned v32 = static_cast<unsigned>(v);
  do {
    *--end = digits[v32 % Base];
    ++n;
    v32 /= Base;
  } while (v32 != 0);
  return n;
}

void OutputConversionSpec_itoa__(OutputConversion* oc, unsigned long long v, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const CHAR_T sym = oc->spec__.symbol__;
  const int prec = oc->prec__.precision__;
  const bool alt = oc->flags__.alternativeForm__;
  char buf[24];
  size_t n = 0;
  if (!(v == 0 && prec == 0)) {
    char* end = buf + sizeof buf;
    n = base == 10 ? digits_backward<10>(v, digits, end)
        : base == 16 ? digits_backward<16>(v, digits, end)
                     : digits_backward<8>(v, digits, end);
  } else if (sym == 'o' && alt) {
    buf[sizeof buf - 1 - n++] = '0';
  }
  size_t zeros = 0;
  if (prec > 0 && static_cast<size_t>(prec) > n) {
    if (sym != 'o') zeros = static_cast<size_t>(prec) - n;
    else if (alt) zeros = static_cast<size_t>(prec) - n - 1;
  }
  CHAR_T* t = alloc_text(&oc->spec__, zeros + n);
  if (t == nullptr) return;
  for (size_t i = 0; i < zeros; ++i) t[i] = '0';
  for (size_t i = 0; i < n; ++i) t[zeros + i] = static_cast<unsigned char>(buf[sizeof buf - n + i]);
  set_text(&oc->spec__, t, zeros + n);
}

void pointer_text(OutputConversion* oc, const void* p) {
  if (p == nullptr) {
    set_ascii(&oc->spec__, "(nil)", 5);
    return;
  }
  char buf[2 * sizeof(void*) + 1];
  const int n = snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  set_ascii(&oc->spec__, buf, static_cast<size_t>(n));
}

void string_text(OutputConversion* oc, const CHAR_T* s) {
  if (s == nullptr) {
    set_ascii(&oc->spec__, "(null)", 6);
    return;
  }
  // The argument itself is the text: no copy.
  const int prec = oc->prec__.precision__;
  oc->spec__.convertedValue__ = s;
  oc->spec__.size__ = static_cast<int>(prec >= 0 ? strnlenU16(s, static_cast<size_t>(prec)) : strlenU16(s));
}

// Print buffer of a float conversion: 336 bytes on the stack unless the
// text may be longer. Fixed notation of a long double beyond the sizes below
// (from about 1e640) gets what it needs, so it is never cut.
template <typename Float> size_t float_buffer_size(CHAR_T sym, int prec, Float v) {
  const size_t p = static_cast<size_t>(prec);
  if (sym == 'f' || sym == 'F') {
    if ((prec <= 16 && v <= Float(1e305)) || (prec <= 40 && v < Float(1e280)) || (prec <= 291 && v < Float(1e40)))
      return 336;
    const size_t base = p + 640;
    if (sizeof(Float) > sizeof(double) && v > Float(1e600L) && !__builtin_isinf(v)) {
      const int need = snprintf(nullptr, 0, "%.*Lf", prec, static_cast<long double>(v));
      if (need > 0 && static_cast<size_t>(need) + 1 > base) return static_cast<size_t>(need) + 1;
    }
    return base;
  }
  return prec > 320 ? p + 16 : 336;
}

// The platform's text of v: strfromd/strfroml (the same digits as printf,
// without parsing a format) unless '#' asks for printf itself.
#ifdef __SIZEOF_INT128__
// %.pf of a double without the platform's multi-precision printer, for the
// common case: 1e-9 <= v < 1e9 and p <= 9. v * 10^p = m * 5^p * 2^(e+p) is
// exact in 128 bits, and the tie rule (to even) is printf's in the default
// rounding mode; tests hold it to printf's own digits. -1 when not covered.
int fixed_fast(char* buf, size_t size, int prec, double v) {
  if (prec > 9 || !(v >= 1e-9 && v < 1e9) || size < 32) return -1;
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const unsigned __int128 m = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
  const int e = biased - 1075;
  static const uint64_t pow5[] = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125};
  static const uint64_t pow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  const unsigned __int128 n = m * pow5[prec];
  const int shift = -(e + prec);
  uint64_t q;
  if (shift <= 0) {
    q = static_cast<uint64_t>(n << -shift);
  } else {
    if (shift >= 127) return -1;
    const unsigned __int128 one = 1;
    q = static_cast<uint64_t>(n >> shift);
    const unsigned __int128 r = n & ((one << shift) - 1), half = one << (shift - 1);
    if (r > half || (r == half && (q & 1))) ++q;
  }
  const uint64_t ip = q / pow10[prec], fp = q % pow10[prec];
  char tmp[32];
  size_t k = 0;
  uint64_t x = ip;
  do tmp[k++] = static_cast<char>('0' + x % 10), x /= 10;
  while (x != 0);
  size_t len = 0;
  while (k > 0) buf[len++] = tmp[--k];
  if (prec > 0) {
    buf[len++] = '.';
    uint64_t f = fp;
    for (int i = prec - 1; i >= 0; --i) buf[len + static_cast<size_t>(i)] = static_cast<char>('0' + f % 10), f /= 10;
    len += static_cast<size_t>(prec);
  }
  buf[len] = 0;
  return static_cast<int>(len);
}
#endif

template <typename Float> int print_float(char* buf, size_t size, CHAR_T sym, int prec, bool alt, Float v) {
  const bool is_long = sizeof(Float) > sizeof(double);
#ifdef __SIZEOF_INT128__
  if (!alt && !is_long && (sym == 'f' || sym == 'F')) {
    const int n = fixed_fast(buf, size, prec, static_cast<double>(v));
    if (n >= 0) return n;
  }
#endif
  if (!alt) {
    char fmt[16], digits[12];
    size_t nd = 0, k = 0;
    unsigned p = static_cast<unsigned>(prec);
    do digits[nd++] = static_cast<char>('0' + p % 10), p /= 10;
    while (p != 0);
    fmt[k++] = '%';
    fmt[k++] = '.';
    while (nd > 0) fmt[k++] = digits[--nd];
    fmt[k++] = static_cast<char>(sym);
    fmt[k] = 0;
    if (is_long) return strfroml(buf, size, fmt, static_cast<long double>(v));
    return strfromd(buf, size, fmt, static_cast<double>(v));
  }
  if (is_long) {
    const char fmt[] = {'%', '#', '.', '*', 'L', static_cast<char>(sym), 0};
    return snprintf(buf, size, fmt, prec, static_cast<long double>(v));
  }
  const char fmt[] = {'%', '#', '.', '*', static_cast<char>(sym), 0};
  return snprintf(buf, size, fmt, prec, static_cast<double>(v));
}

template <typename Float> void float_text_of(OutputConversion* oc, Float v) {
  const CHAR_T sym = oc->spec__.symbol__;
  if (v < 0) {
    oc->spec__.negativeValue__ = u16_true;
    v = -v;
  } else if (v == 0) {
    v = 0;  // a negative zero prints without sign
  }
  const int prec = oc->prec__.precision__ < 0 ? 6 : oc->prec__.precision__;
  const size_t size = float_buffer_size(sym, prec, v);
  char stack_buf[336];
  char* buf = stack_buf;
  if (size > sizeof stack_buf) {
    buf = static_cast<char*>(malloc(size));
    if (buf == nullptr) {
      u16_malloc_error("vvfprintfU16", __FILE__, __LINE__);
      return;
    }
  }
  const int n = print_float(buf, size, sym, prec, oc->flags__.alternativeForm__, v);
  size_t len = n < 0 ? 0 : static_cast<size_t>(n);
  if (len >= size) {
    len = size - 1;
    if (u16_trace_level != NLSUI_TRACE_NONE) u16_traceMsg("Buffer overflow (floating point output)", __FILE__, __LINE__, 1);
  }
  set_ascii(&oc->spec__, buf, len);
  if (buf != stack_buf) free(buf);
}

void float_text(OutputConversion* oc, va_list* args) {
  if (oc->lenMod__.value == LENMOD_LD) float_text_of(oc, va_arg(*args, long double));
  else float_text_of(oc, va_arg(*args, double));
}

// %n: where the count will go, as the pointer type the modifier names.
void* count_pointer(int lenmod, va_list* args) {
  switch (lenmod) {
    case LENMOD_HH: return va_arg(*args, signed char*);
    case LENMOD_H: return va_arg(*args, short*);
    case LENMOD_L: return va_arg(*args, long*);
    case LENMOD_LL:
    case LENMOD_LD: return va_arg(*args, long long*);
    case LENMOD_J: return va_arg(*args, intmax_t*);
    case LENMOD_Z: return va_arg(*args, ssize_t*);
    case LENMOD_T: return va_arg(*args, ptrdiff_t*);
    default: return va_arg(*args, int*);
  }
}

}  // namespace

u16_boolean OutputConversionSpec_isValid(CHAR_T symbol) {
  switch (symbol) {
    case '%': case 'c': case 's': case 'p': case 'n':
      return u16_true;
    default:
      return OutputConversionSpec_isNumber(symbol);
  }
}

u16_boolean OutputConversionSpec_isNumber(CHAR_T symbol) {
  switch (symbol) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
      return u16_true;
    default:
      return u16_false;
  }
}

void OutputConversionSpec_toString(OutputConversion* oc, va_list* args) {
  OutputConversionSpec* spec = &oc->spec__;
  const int lenmod = oc->lenMod__.value;
  switch (spec->symbol__) {
    case 'd':
    case 'i': {
      const long long v = read_signed(lenmod, args);
      if (v < 0) spec->negativeValue__ = u16_true;
      OutputConversionSpec_itoa__(oc, v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v),
                                  10, false);
      break;
    }
    case 'u': OutputConversionSpec_itoa__(oc, read_unsigned(lenmod, args), 10, false); break;
    case 'o': OutputConversionSpec_itoa__(oc, read_unsigned(lenmod, args), 8, false); break;
    case 'x': OutputConversionSpec_itoa__(oc, read_unsigned(lenmod, args), 16, false); break;
    case 'X': OutputConversionSpec_itoa__(oc, read_unsigned(lenmod, args), 16, true); break;
    case 'p': pointer_text(oc, va_arg(*args, void*)); break;
    case 'c': {
      CHAR_T* t = alloc_text(spec, 1);
      if (t == nullptr) break;
      t[0] = static_cast<CHAR_T>(va_arg(*args, int));
      set_text(spec, t, 1);
      break;
    }
    case 's': string_text(oc, va_arg(*args, const CHAR_T*)); break;
    case 'n': spec->writeCountPointer = count_pointer(lenmod, args); break;
    case '%': set_ascii(spec, "%", 1); break;
    default: float_text(oc, args); break;
  }
}
