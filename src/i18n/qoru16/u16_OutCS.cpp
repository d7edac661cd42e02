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

const char kValid[] = "%csdiuoxXpneEfFgGaA";

CHAR_T* alloc_text(size_t units) {
  CHAR_T* t = static_cast<CHAR_T*>(malloc((units + 1) * sizeof(CHAR_T)));
  if (t == nullptr) u16_malloc_error("vvfprintfU16", __FILE__, __LINE__);
  return t;
}

void set_text(OutputConversionSpec* spec, CHAR_T* text, size_t n) {
  text[n] = 0;
  spec->convertedValue__ = text;
  spec->size__ = static_cast<int>(n);
}

void set_ascii(OutputConversionSpec* spec, const char* s, size_t n) {
  CHAR_T* t = alloc_text(n);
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
void OutputConversionSpec_itoa__(OutputConversion* oc, unsigned long long v, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const CHAR_T sym = oc->spec__.symbol__;
  const int prec = oc->prec__.precision__;
  const bool alt = oc->flags__.alternativeForm__;
  char buf[24];
  size_t n = 0;
  if (!(v == 0 && prec == 0)) {
    do {
      buf[sizeof buf - 1 - n++] = digits[v % base];
      v /= base;
    } while (v != 0);
  } else if (sym == 'o' && alt) {
    buf[sizeof buf - 1 - n++] = '0';
  }
  size_t zeros = 0;
  if (prec > 0 && static_cast<size_t>(prec) > n) {
    if (sym != 'o') zeros = static_cast<size_t>(prec) - n;
    else if (alt) zeros = static_cast<size_t>(prec) - n - 1;
  }
  CHAR_T* t = alloc_text(zeros + n);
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
  const int prec = oc->prec__.precision__;
  const size_t n = prec >= 0 ? strnlenU16(s, static_cast<size_t>(prec)) : strlenU16(s);
  CHAR_T* t = alloc_text(n);
  if (t == nullptr) return;
  memcpy(t, s, n * sizeof(CHAR_T));
  set_text(&oc->spec__, t, n);
}

// Print buffer of a float conversion: 336 bytes on the stack unless the
// text may be longer. Fixed notation of a long double beyond the sizes below
// (from about 1e640) gets what it needs, so it is never cut.
size_t float_buffer_size(CHAR_T sym, int prec, long double v, bool is_long) {
  const size_t p = static_cast<size_t>(prec);
  if (sym == 'f' || sym == 'F') {
    if ((prec <= 16 && v <= 1e305L) || (prec <= 40 && v < 1e280L) || (prec <= 291 && v < 1e40L)) return 336;
    const size_t base = p + 640;
    if (is_long && v > 1e600L && !__builtin_isinf(v)) {
      const int need = snprintf(nullptr, 0, "%.*Lf", prec, v);
      if (need > 0 && static_cast<size_t>(need) + 1 > base) return static_cast<size_t>(need) + 1;
    }
    return base;
  }
  return prec > 320 ? p + 16 : 336;
}

void float_text(OutputConversion* oc, va_list* args) {
  const CHAR_T sym = oc->spec__.symbol__;
  const bool is_long = oc->lenMod__.value == LENMOD_LD;
  long double v = is_long ? va_arg(*args, long double) : va_arg(*args, double);
  if (v < 0) {
    oc->spec__.negativeValue__ = u16_true;
    v = -v;
  } else if (v == 0) {
    v = 0;  // a negative zero prints without sign
  }
  const int prec = oc->prec__.precision__ < 0 ? 6 : oc->prec__.precision__;
  char fmt[8];
  size_t k = 0;
  fmt[k++] = '%';
  if (oc->flags__.alternativeForm__) fmt[k++] = '#';
  fmt[k++] = '.';
  fmt[k++] = '*';
  if (is_long) fmt[k++] = 'L';
  fmt[k++] = static_cast<char>(sym);
  fmt[k] = 0;

  const size_t size = float_buffer_size(sym, prec, v, is_long);
  char stack_buf[336];
  char* buf = stack_buf;
  if (size > sizeof stack_buf) {
    buf = static_cast<char*>(malloc(size));
    if (buf == nullptr) {
      u16_malloc_error("vvfprintfU16", __FILE__, __LINE__);
      return;
    }
  }
  const int n = is_long ? snprintf(buf, size, fmt, prec, v) : snprintf(buf, size, fmt, prec, static_cast<double>(v));
  size_t len = n < 0 ? 0 : static_cast<size_t>(n);
  if (len >= size) {
    len = size - 1;
    if (u16_trace_level != NLSUI_TRACE_NONE) u16_traceMsg("Buffer overflow (floating point output)", __FILE__, __LINE__, 1);
  }
  set_ascii(&oc->spec__, buf, len);
  if (buf != stack_buf) free(buf);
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
  return symbol != 0 && symbol < 0x80 && strchr(kValid, static_cast<char>(symbol)) ? u16_true : u16_false;
}

u16_boolean OutputConversionSpec_isNumber(CHAR_T symbol) {
  return symbol != 0 && symbol < 0x80 && strchr("diuoxXeEfFgGaA", static_cast<char>(symbol)) ? u16_true : u16_false;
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
      CHAR_T* t = alloc_text(1);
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
