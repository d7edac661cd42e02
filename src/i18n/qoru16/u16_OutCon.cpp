// One %-conversion of a format: its grammar (flags, width, precision,
// length modifier, conversion character), its sign and fill, and the order
// in which its parts are written.
#include <limits.h>
#include <stdlib.h>

#include "i18n/qoru16/u16_aux.h"
#include "i18n/qoru16/u16_fmt.h"

namespace {

inline bool is_digit(CHAR_T c) { return c >= '0' && c <= '9'; }

// Decimal digits at *pos, saturating at INT_MAX.
int read_number(const CHAR_T* f, size_t* pos) {
  // Accumulates in long long and clamps at each digit, so the value cannot overflow int; e.g.
  // "99999999999" yields 2147483647.
  long long v = 0;
  while (is_digit(f[*pos])) {
    v = v * 10 + (f[(*pos)++] - '0');
    if (v > INT_MAX) v = INT_MAX;
  }
  return static_cast<int>(v);
}

// Up to four flag characters; a repeated flag other than '-' ends the list.
void OutputFlags_parse(OutputFlags* fl, const CHAR_T* f, size_t* pos) {
  // A fifth flag character stays in the format and is later read as the conversion character,
  // which is rejected; e.g. "%-----d" fails on the fifth '-'.
  for (int read = 0; read < 4; ++read) {
    u16_boolean* flag;
    switch (f[*pos]) {
      case '-': flag = &fl->leftJustified__; break;
      case '+': flag = &fl->signConversion__; break;
      case ' ': flag = &fl->space__; break;
      case '#': flag = &fl->alternativeForm__; break;
      case '0': flag = &fl->zero__; break;
      default: return;
    }
    // E.g. in "%++d" the second '+' is left unread, becomes the conversion character and makes the
    // parse fail.
    if (*flag && f[*pos] != '-') return;
    *flag = u16_true;
    ++*pos;
  }
}

void FieldWidth_parse(FieldWidth* w, const CHAR_T* f, size_t* pos, va_list* args) {
  if (f[*pos] == '*') {
    ++*pos;
    // isStatic__ stays false here; a '*' argument of -1 is the same value the ctor uses for "no
    // width", so it is treated as unset.
    w->width__ = va_arg(*args, int);  // a negative width stays: no fill
  } else if (f[*pos] >= '1' && f[*pos] <= '9') {
    w->width__ = read_number(f, pos);
    w->isStatic__ = u16_true;
  }
}

void OutputPrecision_parse(OutputPrecision* p, const CHAR_T* f, size_t* pos, va_list* args) {
  if (f[*pos] != '.') return;
  ++*pos;
  if (f[*pos] == 0) return;  // a '.' at the end leaves it undefined
  if (f[*pos] == '*') {
    ++*pos;
    const int v = va_arg(*args, int);
    p->precision__ = v < 0 ? -1 : v;  // a negative one counts as none
  } else {
    // With no digits after '.', read_number returns 0, so "%.d" has precision 0.
    p->precision__ = read_number(f, pos);
    p->isStatic__ = u16_true;
  }
}

void LengthModifier_parse(LengthModifier* lm, const CHAR_T* f, size_t* pos) {
  switch (f[*pos]) {
    case 'h':
      // This step consumes the first 'h' of "hh"; the shared ++*pos after the switch consumes the
      // second.
      if (f[*pos + 1] == 'h') {
        lm->value = LENMOD_HH;
        ++*pos;
      } else {
        lm->value = LENMOD_H;
      }
      break;
    case 'l':
      if (f[*pos + 1] == 'l') {
        lm->value = LENMOD_LL;
        ++*pos;
      } else {
        lm->value = LENMOD_L;
      }
      break;
    case 'L': lm->value = LENMOD_LD; break;
    case 'j': lm->value = LENMOD_J; break;
    case 'z': lm->value = LENMOD_Z; break;
    case 't': lm->value = LENMOD_T; break;
    // No modifier: pos is unchanged and value keeps the LENMOD_NONE set by the ctor.
    default: return;
  }
  ++*pos;
}

size_t text_length(const OutputConversionSpec* s) {
  size_t n = 0;
  // Counts at most size__ units and stops at a 0 unit, so a %c of character 0 has length 0 here
  // and the width padding is computed without it.
  if (s->convertedValue__)
    while (static_cast<int>(n) < s->size__ && s->convertedValue__[n] != 0) ++n;
  return n;
}

// '#' on a number whose text is neither empty nor "0".
bool has_alt_prefix(const OutputConversion* oc) {
  const CHAR_T sym = oc->spec__.symbol__;
  if (!oc->flags__.alternativeForm__ || (sym != 'x' && sym != 'X' && sym != 'o')) return false;
  const size_t n = text_length(&oc->spec__);
  // A text of "0" gets no prefix: %#x of 0 prints "0", not "0x0".
  return n != 0 && !(n == 1 && oc->spec__.convertedValue__[0] == '0');
}

bool precision_below_width(const OutputConversion* oc) {
  // -1 marks an unset width or precision; when precision is below width, OutputConversion_output
  // pads with spaces even if the '0' flag is set.
  return oc->width__.width__ != -1 && oc->prec__.precision__ != -1 && oc->prec__.precision__ < oc->width__.width__;
}

}  // namespace

// Must run before OutputConversion_parse: every later step tests width and precision against -1
// and relies on heapText__ starting null.
void OutputConversionCtor(OutputConversion* oc) {
  oc->flags__ = OutputFlags{u16_false, u16_false, u16_false, u16_false, u16_false};
  oc->width__ = FieldWidth{-1, u16_false, -1, -1};
  oc->prec__ = OutputPrecision{-1, u16_false, -1, -1};
  oc->lenMod__ = LengthModifier{{0, 0, 0}, LENMOD_NONE};
  oc->spec__.symbol__ = 0;
  oc->spec__.convertedValue__ = nullptr;
  oc->spec__.heapText__ = nullptr;
  oc->spec__.size__ = 0;
  oc->spec__.negativeValue__ = u16_false;
  oc->spec__.writeCountPointer = nullptr;
  oc->prefix[0] = oc->prefix[1] = 0;
  oc->prefixLength = 0;
  oc->paddingLength = 0;
}

// Only heapText__ is freed; for %s, convertedValue__ points at the caller's argument, which is
// only forgotten here.
void OutputConversionXtor(OutputConversion* oc) {
  free(oc->spec__.heapText__);
  oc->spec__.heapText__ = nullptr;
  oc->spec__.convertedValue__ = nullptr;
}

bool OutputConversion_parse(OutputConversion* oc, const CHAR_T* format, size_t* pos, va_list* args) {
  // start points back at the '%', so the error report shows the whole conversion.
  const size_t start = *pos - 1;  // the '%'
  OutputFlags_parse(&oc->flags__, format, pos);
  // Width is parsed before precision, so a '*' width argument is read from the list before a '*'
  // precision argument, in the order they appear in the format.
  FieldWidth_parse(&oc->width__, format, pos, args);
  OutputPrecision_parse(&oc->prec__, format, pos, args);
  LengthModifier_parse(&oc->lenMod__, format, pos);
  const CHAR_T sym = format[*pos];
  if (!OutputConversionSpec_isValid(sym)) {
    // On failure pos is left on the bad character; FormattedOutput_parse then stops and returns
    // -1.
    u16_unknownFormatStr(format + start, sym, __FILE__, __LINE__);
    return false;
  }
  oc->spec__.symbol__ = sym;
  ++*pos;
  return true;
}

void OutputConversion_toString(OutputConversion* oc, va_list* args) {
  // The argument is read from the list here; a sign prefix is chosen only for number conversions
  // other than u, x and X.
  OutputConversionSpec_toString(oc, args);
  const CHAR_T sym = oc->spec__.symbol__;
  const bool number = OutputConversionSpec_isNumber(sym);
  if (number && sym != 'u' && sym != 'x' && sym != 'X') {
    // A negative value takes '-' over the '+' flag, and '+' takes precedence over ' '.
    if (oc->spec__.negativeValue__) oc->prefix[0] = '-';
    else if (oc->flags__.signConversion__) oc->prefix[0] = '+';
    else if (oc->flags__.space__) oc->prefix[0] = ' ';
    oc->prefixLength = oc->prefix[0] ? 1 : 0;
  }
  if (oc->width__.width__ != -1) {
    // E.g. %8.3d of -5: the text is "005" (3 units) and the prefix is 1, so pad is 8 - 3 - 1 = 4,
    // giving "    -005".
    long long pad = static_cast<long long>(oc->width__.width__) - static_cast<long long>(text_length(&oc->spec__)) -
                    oc->prefixLength;
    // E.g. %#8x of 255: the text is "ff", there is no sign, and "0x" takes 2, so pad is 8 - 2 - 2
    // = 4, giving "    0xff".
    if (number && has_alt_prefix(oc)) pad -= sym == 'o' ? 1 : 2;
    oc->paddingLength = pad < 0 ? 0 : static_cast<int>(pad);
  }
}

int OutputConversion_output(OutputConversion* oc, OutputStream* os) {
  const CHAR_T sym = oc->spec__.symbol__;
  // %n stores the number of units written so far, narrowed to the type the length modifier names;
  // a null pointer is skipped.
  if (sym == 'n') {
    void* p = oc->spec__.writeCountPointer;
    const size_t c = os->counter;
    if (p == nullptr) return 0;
    switch (oc->lenMod__.value) {
      case LENMOD_HH: *static_cast<signed char*>(p) = static_cast<signed char>(c); break;
      case LENMOD_H: *static_cast<short*>(p) = static_cast<short>(c); break;
      case LENMOD_L: *static_cast<long*>(p) = static_cast<long>(c); break;
      case LENMOD_LL:
      case LENMOD_LD: *static_cast<long long*>(p) = static_cast<long long>(c); break;
      case LENMOD_J: *static_cast<intmax_t*>(p) = static_cast<intmax_t>(c); break;
      case LENMOD_Z: *static_cast<ssize_t*>(p) = static_cast<ssize_t>(c); break;
      case LENMOD_T: *static_cast<ptrdiff_t*>(p) = static_cast<ptrdiff_t>(c); break;
      default: *static_cast<int*>(p) = static_cast<int>(c); break;
    }
    return 0;
  }
  const bool left = oc->flags__.leftJustified__;
  const bool zero = oc->flags__.zero__;
  const bool below = precision_below_width(oc);
  const int pad = oc->paddingLength;
  int r;
  // Parts are written in this order: leading spaces, sign, '#' prefix, zeros, text, trailing
  // spaces. E.g. %06d of -42 has pad 6 - 2 - 1 = 3, giving "-00042".
  if (!left && (!zero || below) && pad > 0 && (r = OutputStream_writeMultipleChar(os, ' ', pad)) < 0) return r;
  if (oc->prefixLength && (r = OutputStream_writeString(os, oc->prefix, 1)) < 0) return r;
  if (has_alt_prefix(oc)) {
    const CHAR_T alt[2] = {'0', sym == 'o' ? static_cast<CHAR_T>(0) : sym};
    if ((r = OutputStream_writeString(os, alt, sym == 'o' ? 1 : 2)) < 0) return r;
  }
  if (zero && !left && !below && pad > 0 && (r = OutputStream_writeMultipleChar(os, '0', pad)) < 0) return r;
  if (oc->spec__.convertedValue__) {
    // A character goes through writeSingleChar because writeString drops a lone 0 unit; this way a
    // %c of 0 is still written and counted.
    if (sym == 'c') r = OutputStream_writeSingleChar(os, oc->spec__.convertedValue__[0]);
    else r = OutputStream_writeString(os, oc->spec__.convertedValue__, static_cast<size_t>(oc->spec__.size__));
    if (r < 0) return r;
  }
  // Zero padding is applied only when the value is not left-justified, so '-' overrides '0' and
  // the padding goes to the right as spaces.
  if (left && pad > 0 && (r = OutputStream_writeMultipleChar(os, ' ', pad)) < 0) return r;
  return 0;
}
