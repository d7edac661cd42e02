// The output target of the formatting engine: a bounded or unlimited
// 16-bit string, or a stdio stream written as UTF-8.
#include <string.h>

#include "i18n/qoru16/u16_fmt.h"
#include "i18n/qoru16/u16_put.h"

namespace {

const size_t kUnlimited = static_cast<size_t>(-1);

inline size_t slots_left(const OutputStream* os) {
  return os->maxLength == kUnlimited ? kUnlimited : os->maxLength - os->counter;
}

}  // namespace

void OutputStreamCtor(OutputStream* os, FILE* stream, CHAR_T* string, size_t maxLength) {
  os->targetStream = stream;
  os->targetString = string;
  os->counter = 0;
  os->maxLength = maxLength;
}

u16_boolean OutputStream_isFileOutputStream(const OutputStream* os) {
  return os->targetStream ? u16_true : u16_false;
}
size_t OutputStream_getWrittenChars(const OutputStream* os) { return os->counter; }
size_t OutputStream_getMaxLength(const OutputStream* os) { return os->maxLength; }

int OutputStream_writeString(OutputStream* os, const CHAR_T* s, size_t n) {
  if (n == 1 && s[0] == 0) return 0;  // a lone 0 unit is neither written nor counted
  if (os->targetStream) {
    if (n == 0) return 0;
    if (u16_fwriteU16(s, 1, n, os->targetStream, nullptr) != n) return -1;
    os->counter += n;
    return static_cast<int>(n);
  }
  const size_t left = slots_left(os);
  if (n > left) n = left;
  CHAR_T* d = os->targetString + os->counter;
  if (n <= 16) {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];  // most pieces are short: no call
  } else {
    memcpy(d, s, n * sizeof(CHAR_T));
  }
  os->counter += n;
  return static_cast<int>(n);
}

int OutputStream_writeSingleChar(OutputStream* os, CHAR_T c) {
  if (os->targetStream) {
    if (fwrite_unlockedU16(&c, 1, 1, os->targetStream, nullptr, 1) != 1) return -1;
  } else {
    if (slots_left(os) == 0) return -1;
    os->targetString[os->counter] = c;
  }
  ++os->counter;
  return 1;
}

int OutputStream_writeMultipleChar(OutputStream* os, CHAR_T c, int n) {
  int written = 0;
  for (; written < n; ++written) {
    if (os->targetStream) {
      if (fwrite_unlockedU16(&c, 1, 1, os->targetStream, nullptr, 1) != 1) return -1;
    } else {
      if (slots_left(os) == 0) break;
      os->targetString[os->counter] = c;
    }
    ++os->counter;
  }
  return written;
}

// A cut result keeps counter at maxLength: the caller sees it was cut.
void OutputStream_writeNullTermination(OutputStream* os) {
  if (os->targetStream || os->maxLength == 0) return;
  if (os->counter < os->maxLength) os->targetString[os->counter] = 0;
  else os->targetString[os->maxLength - 1] = 0;
}
