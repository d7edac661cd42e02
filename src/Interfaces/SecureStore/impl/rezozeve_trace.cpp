// Secure storage: trace statements, hex dumps and the error text collected
// for the running call.
#include "Interfaces/SecureStore/impl/rezozeve_internal.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

// The callback and its maximum level change only through VUzoZORiSetTraceCallback. Without a
// callback, rezozeve_trace_at still collects error text, but rezozeve_hextrace returns at once.
VUzoZORiTraceFunction externalTraceFunction = nullptr;
int externalTraceMaxLevel = 0;

// Heap text of the errors collected for the running call, newest statement first, joined by " <--
// ". The length counts the terminating zero. rezozeve_discardErrorText frees it and resets both
// fields.
char* rezozeve_pErrorTextBuffer = nullptr;
size_t rezozeve_errorTextBufferAllocatedLength = 0;

// Only '/' counts as a separator: "src/a.cpp" gives "a.cpp", and a path without '/' comes back
// unchanged.
const char* base_name(const char* path) {
  const char* s = strrchr(path, '/');
  return s ? s + 1 : path;
}

// Puts the statement in front of the collected text unless that text already
// begins with it.
void collect_error_text(const char* statement) {
  size_t n = strlen(statement);
  if (rezozeve_pErrorTextBuffer == nullptr) {
    char* p = ZORI_ALLOC_CHAR(n + 1);
    if (!p) return;
    memcpy(p, statement, n + 1);
    rezozeve_pErrorTextBuffer = p;
    rezozeve_errorTextBufferAllocatedLength = n + 1;
    return;
  }
  // A statement reported again on its way up is not added twice. Any collected text whose first n
  // characters equal the statement counts as already holding it.
  if (strncmp(rezozeve_pErrorTextBuffer, statement, n) == 0) return;
  static const char kJoin[] = " <-- ";
  size_t old = strlen(rezozeve_pErrorTextBuffer);
  // Statement, separator, old text and zero. For example, a statement of 5 characters and old text
  // of 10 need 5 + 5 + 10 + 1 = 21 bytes.
  size_t need = n + sizeof(kJoin) - 1 + old + 1;
  char* p = ZORI_ALLOC_CHAR(need);
  // When the allocation fails, the old text stays as it was and this statement is lost.
  if (!p) return;
  memcpy(p, statement, n);
  memcpy(p + n, kJoin, sizeof(kJoin) - 1);
  memcpy(p + n + sizeof(kJoin) - 1, rezozeve_pErrorTextBuffer, old + 1);
  ZORI_FREE(rezozeve_pErrorTextBuffer);
  rezozeve_pErrorTextBuffer = p;
  rezozeve_errorTextBufferAllocatedLength = need;
}

}  // namespace

void rezozeve_trace_at(const char* pFile, int line, int traceLevel, const char* fmt, ...) {
  if (rezozeve_lowMemory()) return;
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int len = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (len < 0) {
    va_end(ap2);
    return;
  }
  char* text = ZORI_ALLOC_CHAR(size_t(len) + 1);
  if (!text) {
    va_end(ap2);
    return;
  }
  vsnprintf(text, size_t(len) + 1, fmt, ap2);
  va_end(ap2);

  // Levels 1 to 3 are plain trace. Every other level is also collected as error text.
  // REZOZEVE_TRC2_RETURNED goes out at level 2, and the remaining levels go out at 0, so they
  // reach any callback whose maximum is 0 or more.
  bool collect = !(traceLevel >= 1 && traceLevel <= 3);
  int level = traceLevel >= 1 && traceLevel <= 3 ? traceLevel : traceLevel == REZOZEVE_TRC2_RETURNED ? 2 : 0;
  if (externalTraceFunction && externalTraceMaxLevel >= level) {
    // Measured, then formatted into a buffer of exactly that size plus the zero.
    int m = snprintf(nullptr, 0, "VUzoZORi: %s [%s %d]", text, base_name(pFile), line);
    char* out = m >= 0 ? ZORI_ALLOC_CHAR(size_t(m) + 1) : nullptr;
    if (out) {
      snprintf(out, size_t(m) + 1, "VUzoZORi: %s [%s %d]", text, base_name(pFile), line);
      externalTraceFunction(level, out);
      ZORI_FREE(out);
    }
  }
  if (collect) collect_error_text(text);
  ZORI_FREE(text);
}

void rezozeve_hextrace(const void* startAddr, size_t length, int numberMasks, ...) {
  // Each dump line is traced at REZOZEVE_TRC3, so a maximum level of 2 or less shows none of them
  // and the dump is skipped.
  if (!externalTraceFunction || externalTraceMaxLevel <= 2) return;
  if (startAddr == nullptr) {
    rezozeve_trace(REZOZEVE_TRC3, "Binary dump: Incoming data are NULL");
    return;
  }
  // At most 8 half-open ranges [start, end) are kept. Further pairs are still read from the
  // argument list but ignored.
  const unsigned char* masks[8][2] = {};
  va_list ap;
  va_start(ap, numberMasks);
  for (int i = 0; i < numberMasks; ++i) {
    const void* s = va_arg(ap, const void*);
    const void* e = va_arg(ap, const void*);
    if (i < 8) {
      masks[i][0] = static_cast<const unsigned char*>(s);
      masks[i][1] = static_cast<const unsigned char*>(e);
    }
  }
  va_end(ap);
  const unsigned char* base = static_cast<const unsigned char*>(startAddr);
  // 16 bytes per line, 3 hex columns each (48). On a short last line the unused columns stay
  // spaces: with length 20, the second line has n = 4.
  for (size_t off = 0; off < length; off += 16) {
    char hex[49], chars[17];
    memset(hex, ' ', 48);
    hex[48] = 0;
    size_t n = length - off < 16 ? length - off : 16;
    for (size_t i = 0; i < n; ++i) {
      const unsigned char* b = base + off + i;
      bool masked = false;
      for (int m = 0; m < numberMasks && m < 8; ++m)
        if (b >= masks[m][0] && b < masks[m][1]) masked = true;
      if (masked) {
        hex[3 * i] = hex[3 * i + 1] = '*';
        chars[i] = '*';
      } else {
        static const char digits[] = "0123456789ABCDEF";
        hex[3 * i] = digits[*b >> 4];
        hex[3 * i + 1] = digits[*b & 15];
        chars[i] = *b >= 32 && *b <= 126 ? char(*b) : '.';
      }
    }
    chars[n] = 0;
    // The offset is printed as 8 hex digits in front of the hex columns and the printable form.
    rezozeve_trace(REZOZEVE_TRC3, "    %08X %s %s", unsigned(off), hex, chars);
  }
}

void VUzoZORiSetTraceCallback(VUzoZORiTraceFunction traceFunction, int maxLevel) {
  externalTraceFunction = traceFunction;
  externalTraceMaxLevel = maxLevel;
}

const char* rezozeve_collectedErrorText(void) { return rezozeve_pErrorTextBuffer; }

// After this, rezozeve_collectedErrorText returns null until a new statement is collected.
void rezozeve_discardErrorText(void) {
  if (rezozeve_pErrorTextBuffer) ZORI_FREE(rezozeve_pErrorTextBuffer);
  rezozeve_pErrorTextBuffer = nullptr;
  rezozeve_errorTextBufferAllocatedLength = 0;
}
