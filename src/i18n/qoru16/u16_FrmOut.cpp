// The formatting engine's main loop: literal text between the conversions,
// one OutputConversion per %-conversion, and the terminator of a string
// target.
#include "i18n/qoru16/u16_fmt.h"
#include "i18n/qoru16/u16_str.h"

// Takes a va_copy of args so the engine reads its own copy of the list; FormattedOutputXtor must
// be called afterwards to va_end it.
void FormattedOutputCtor(FormattedOutput* fo, FILE* stream, CHAR_T* string, size_t maxLength,
                         const CHAR_T* format, va_list args) {
  OutputStreamCtor(&fo->outStream, stream, string, maxLength);
  fo->formatString = format;
  va_copy(fo->args, args);
  fo->isSecureCall = u16_false;
}

void FormattedOutputXtor(FormattedOutput* fo) { va_end(fo->args); }

int FormattedOutput_parse(FormattedOutput* fo) {
  OutputStream* os = &fo->outStream;
  const CHAR_T* f = fo->formatString;
  // Only a string target with a finite maxLength can fill up; a stream target or an unlimited
  // string never stops on length.
  const bool bounded = !os->targetStream && os->maxLength != static_cast<size_t>(-1);
  const size_t len = strlenU16(f);
  int result = 0;
  size_t pos = 0;
  while (pos < len) {
    const CHAR_T* pct = memchrU16(f + pos, '%', len - pos);
    const size_t literal = (pct ? static_cast<size_t>(pct - f) : len) - pos;
    if (literal > 0) {
      const int r = OutputStream_writeString(os, f + pos, literal);
      if (r < 0) {
        result = r;
        break;
      }
      // writeString clips to the slots left, so getting back fewer units than asked means the
      // buffer is now full.
      if (bounded && static_cast<size_t>(r) < literal) break;
    }
    if (pct == nullptr) break;
    // pos now points just past the '%'; OutputConversion_parse moves it past the conversion
    // character.
    pos = static_cast<size_t>(pct - f) + 1;
    OutputConversion oc;
    OutputConversionCtor(&oc);
    if (!OutputConversion_parse(&oc, f, &pos, &fo->args)) {
      result = -1;
      break;
    }
    OutputConversion_toString(&oc, &fo->args);
    const int r = OutputConversion_output(&oc, os);
    OutputConversionXtor(&oc);
    if (r < 0) {
      result = r;
      break;
    }
    if (bounded && os->counter >= os->maxLength) break;
  }
  // A string target is terminated on every exit, including after an error or a cut.
  if (!os->targetStream) OutputStream_writeNullTermination(os);
  // The result is a negative error, or the number of units written, which is maxLength for a cut
  // string.
  return result < 0 ? result : static_cast<int>(os->counter);
}
