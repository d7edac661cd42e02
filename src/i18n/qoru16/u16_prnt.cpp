// Front ends of the 16-bit printf family.
#include "i18n/qoru16/u16_prnt.h"

#include <errno.h>

#include "i18n/qoru16/u16_fmt.h"

namespace {

// The capacity that means no bound. vsprintfU16 passes it, and a null outCountPtr gives it.
const size_t kUnlimited = static_cast<size_t>(-1);

// Checks made before any output; true when the call is already decided.
bool decided_by_arguments(FILE* destFile, QOR_UTF16* destStr, size_t cap, const QOR_UTF16* format, int* result) {
  // String targets only: with a stream, destStr and the capacity are not looked at.
  if (destFile == nullptr) {
    // Capacity 0 writes nothing, also for a null string (which could not
    // take a single unit).
    if (cap == 0) {
      *result = 0;
      return true;
    }
    if (destStr == nullptr) {
      errno = EBADF;
      *result = -1;
      return true;
    }
  }
  // Checked after the target, so a zero-capacity string call with a null format still returns 0.
  if (format == nullptr) {
    errno = EINVAL;
    *result = -1;
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

int vvfprintfU16(FILE* destFile, QOR_UTF16* destStr, size_t* outCountPtr, const QOR_UTF16* format, va_list args) {
  // A null outCountPtr means unlimited, as for vsprintfU16; this function only reads the count.
  const size_t cap = outCountPtr ? *outCountPtr : kUnlimited;
  int result;
  if (decided_by_arguments(destFile, destStr, cap, format, &result)) return result;
  FormattedOutput fo;
  // With a stream, destStr is dropped so the engine gets one target; the destructor runs after
  // parse, whatever parse returned.
  FormattedOutputCtor(&fo, destFile, destFile ? nullptr : destStr, cap, format, args);
  result = FormattedOutput_parse(&fo);
  FormattedOutputXtor(&fo);
  return result;
}

int vvfprintf_sU16(FILE* destFile, QOR_UTF16* destStr, size_t* outCountPtr, const QOR_UTF16* format, int,
                   va_list args) {
  // The int argument is dropped, so both forms behave alike.
  return vvfprintfU16(destFile, destStr, outCountPtr, format, args);
}

int vsnprintfU16(QOR_UTF16* s, size_t n, const QOR_UTF16* format, va_list args) {
  // n's address serves as outCountPtr, giving capacity n; n = 0 returns 0 with nothing written.
  return vvfprintfU16(nullptr, s, &n, format, args);
}

int snprintfU16(QOR_UTF16* s, size_t n, const QOR_UTF16* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int r = vsnprintfU16(s, n, format, ap);
  va_end(ap);
  return r;
}

int vsprintfU16(QOR_UTF16* s, const QOR_UTF16* format, va_list args) {
  size_t n = kUnlimited;
  return vvfprintfU16(nullptr, s, &n, format, args);
}

int sprintfU16(QOR_UTF16* s, const QOR_UTF16* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int r = vsprintfU16(s, format, ap);
  va_end(ap);
  return r;
}

int vfprintfU16(FILE* stream, const QOR_UTF16* format, va_list args) {
  // A null stream gets EBADF here, before vvfprintfU16 could take the call as one for a string.
  if (stream == nullptr) {
    errno = EBADF;
    return -1;
  }
  return vvfprintfU16(stream, nullptr, nullptr, format, args);
}

int fprintfU16(FILE* stream, const QOR_UTF16* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int r = vfprintfU16(stream, format, ap);
  va_end(ap);
  return r;
}

int vprintfU16(const QOR_UTF16* format, va_list args) { return vfprintfU16(stdout, format, args); }

int printfU16(const QOR_UTF16* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int r = vprintfU16(format, ap);
  va_end(ap);
  return r;
}

}  // extern "C"
