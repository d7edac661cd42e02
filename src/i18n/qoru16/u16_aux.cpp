// The diagnostic channel of the 16-bit character library.
#include "i18n/qoru16/u16_aux.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "flat/nlsui_utf8.h"

extern "C" {

// tracing() is true only while this level is above 0 when compared as unsigned; u16_set_trace
// changes it.
NlsuiTraceLevel u16_trace_level = NLSUI_TRACE_MEDIUM;
// The default sink is stderr; a func passed to u16_set_trace replaces it.
TRACE_FUNC_T u16_trace_func = u16_trace_to_stderr;
u16_cmdline_buf_t u16_cmdline;
// Set by the first u16_traceMsg, so the command line appears only in the first message.
int u16_cmdline_traced = 0;

}  // extern "C"

namespace {

// Starts with a newline so that it ends the message text; u16_endTraceMsg passes kEndLine + 1
// because the sink adds its own line end.
const char kEndLine[] = "\n--- Unicode interface ------ End of message ------";
const size_t kTraceBuffer = 1024;
const size_t kDumpLimit = 80;

inline bool level_above(unsigned n) { return static_cast<unsigned>(u16_trace_level) > n; }
inline bool tracing() { return level_above(0); }

void trace_line(const char* text) { u16_trace_func(text, static_cast<int>(strlen(text))); }

// Appends at most max characters of text at buf + *len; never past cap - 1.
void append(char* buf, size_t* len, size_t cap, const char* text, size_t max) {
  size_t n = strnlen(text, max);
  // Clips so that the terminator always fits; this requires *len <= cap - 1 on entry.
  if (*len + n > cap - 1) n = cap - 1 - *len;
  memcpy(buf + *len, text, n);
  *len += n;
  buf[*len] = 0;
}

// Shows visible ASCII other than space; every other byte, space included, is shown as '.'.
inline char shown_byte(unsigned char b) { return b >= 0x21 && b <= 0x7E ? static_cast<char>(b) : '.'; }

void raw_dump_line(const unsigned char* p, size_t n) {
  static const char hex[] = "0123456789abcdef";
  // Layout for n <= 16 bytes: hex pairs at columns 1 to 48, '|' at 49, the characters at 50 to 65,
  // '|' at 66.
  char line[68];
  memset(line, ' ', 67);
  line[67] = 0;
  for (size_t i = 0; i < n; ++i) {
    line[i * 3 + 1] = hex[p[i] >> 4];
    line[i * 3 + 2] = hex[p[i] & 15];
    line[50 + i] = shown_byte(p[i]);
  }
  line[49] = '|';
  line[66] = '|';
  u16_trace_func(line, 67);
}

void char_dump_line(const QOR_UTF16* p, size_t n) {
  static const char hex[] = "0123456789abcdef";
  // Layout for n <= 8 units: four hex digits per unit at columns 1 to 40, '|' at 42, the
  // characters at 43 to 50, '|' at 51.
  char line[53];
  memset(line, ' ', 52);
  line[52] = 0;
  for (size_t i = 0; i < n; ++i) {
    for (int d = 0; d < 4; ++d) line[i * 5 + 1 + d] = hex[(p[i] >> (12 - 4 * d)) & 15];
    // Unlike shown_byte, this range keeps space and 0x7F as themselves.
    line[43 + i] = p[i] >= 0x20 && p[i] <= 0x7F ? static_cast<char>(p[i]) : '.';
  }
  line[42] = '|';
  line[51] = '|';
  u16_trace_func(line, 52);
}

const char* level_name(int level) {
  switch (level) {
    case NLSUI_TRACE_NONE: return "none";
    case NLSUI_TRACE_LOW: return "low";
    case NLSUI_TRACE_MEDIUM: return "medium";
    case NLSUI_TRACE_HIGH: return "high";
    default: return "";
  }
}

// The last kDumpLimit units decoded, oldest first when read out.
struct RecentUnits {
  QOR_UTF16 ring[kDumpLimit];
  size_t total = 0;
  // total counts every push, and the slot index wraps modulo kDumpLimit, so the newest units
  // overwrite the oldest.
  void push(QOR_UTF16 u) { ring[total++ % kDumpLimit] = u; }
  void dump() const {
    QOR_UTF16 flat[kDumpLimit];
    const size_t n = total < kDumpLimit ? total : kDumpLimit;
    // E.g. total = 85: n = 80 and reading starts at ring[5], the oldest unit, then wraps to end at
    // ring[4], which holds unit 84.
    for (size_t i = 0; i < n; ++i) flat[i] = ring[(total - n + i) % kDumpLimit];
    u16_charDump(flat, n);
  }
};

}  // namespace

extern "C" {

int u16_trace_to_stderr(const char* msg, int len) {
  if (len > 0) fwrite(msg, 1, static_cast<size_t>(len), stderr);
  // Returns the fputc result, which is '\n' or EOF.
  return fputc('\n', stderr);
}

void u16_traceMsg(const char* msg, const char* fileId, int line, int endMsg) {
  char buf[kTraceBuffer];
  int n = snprintf(buf, sizeof buf, "--- Unicode interface [%.60s line %d] pid = %d time = %lld:\n",
                   fileId ? fileId : "", line, static_cast<int>(getpid()), static_cast<long long>(time(nullptr)));
  size_t len = n < 0 ? 0 : static_cast<size_t>(n);
  // The flag is set before the append, so even a clipped command line is never repeated.
  if (!u16_cmdline_traced) {
    u16_cmdline_traced = 1;
    append(buf, &len, sizeof buf, "Cmdline : ", SIZE_MAX);
    append(buf, &len, sizeof buf, u16_cmdline, sizeof u16_cmdline);
    append(buf, &len, sizeof buf, "\n\n", SIZE_MAX);
  }
  // Room for the text: 1021 - H, or 969 - H with the end line after it.
  const size_t room = endMsg ? 969 : 1021;
  // The room > len test keeps the unsigned subtraction from wrapping when the header is already
  // past room.
  append(buf, &len, sizeof buf, msg ? msg : "", room > len ? room - len : 0);
  if (endMsg) append(buf, &len, sizeof buf, kEndLine, SIZE_MAX);
  // The text is passed without a trailing newline; u16_trace_to_stderr adds one.
  u16_trace_func(buf, static_cast<int>(len));
}

void u16_endTraceMsg(void) { trace_line(kEndLine + 1); }

void u16_set_cmdline(const char* text) {
  // Longer command lines are cut so that the terminator still fits in u16_cmdline.
  const size_t n = strnlen(text, sizeof u16_cmdline - 1);
  memcpy(u16_cmdline, text, n);
  u16_cmdline[n] = 0;
}

void u16_set_trace(TRACE_FUNC_T func, int level) {
  const unsigned old = static_cast<unsigned>(u16_trace_level);
  u16_trace_level = static_cast<NlsuiTraceLevel>(level);
  if (func) u16_trace_func = func;
  // Turning tracing off from medium or below is silent; every other change, including turning it
  // off from a higher level, writes a message through u16_traceMsg.
  if (old <= NLSUI_TRACE_MEDIUM && level == NLSUI_TRACE_NONE) return;
  char msg[64];
  snprintf(msg, sizeof msg, "U16 trace level set to %s", level_name(level));
  u16_traceMsg(msg, __FILE__, __LINE__, 1);
}

void u16_array_short(const char* constant, const char* function_name, const char* array_name,
                     const char* file_name, int line) {
  if (!tracing()) return;
  char msg[192];
  snprintf(msg, sizeof msg, "Function %.64s :\nArray %.32s length %.32s is too small.", function_name,
           array_name, constant);
  u16_traceMsg(msg, file_name, line, 1);
}

void u16_malloc_error(const char* function_name, const char* file_name, int line) {
  if (tracing()) {
    char msg[96];
    snprintf(msg, sizeof msg, "%.64s : malloc : Out of memory.", function_name);
    // Also written straight to stderr, whatever sink is installed.
    fprintf(stderr, "%s\n", msg);
    u16_traceMsg(msg, file_name, line, 1);
  }
  // errno is set even when tracing is off.
  errno = ENOMEM;
}

void u16_utf8conv_error(QOR_UTF16* dest, const char* src, size_t len, const char* fileId, int line,
                        const char* funcId) {
  if (!tracing()) return;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  // With no dest there is no unit limit; decoding ends only at a NUL or an invalid sequence, so
  // src must contain one of them.
  const size_t limit = dest ? len : SIZE_MAX;
  RecentUnits recent;
  size_t count = 0, pos = 0;
  unsigned char bad[4] = {0, 0, 0, 0};
  size_t bad_len = 0;
  bool found = false;
  while (count < limit) {
    uint32_t v;
    const unsigned n = nlsui::utf8_decode(s + pos, SIZE_MAX, &v);
    if (n == 0) {
      // The lead byte and the continuation bytes its form announces, up to
      // and including a NUL.
      const unsigned want = nlsui::utf8_sequence_length(s[pos]);
      for (unsigned i = 0; i < (want ? want : 1); ++i) {
        bad[bad_len++] = s[pos + i];
        if (s[pos + i] == 0) break;
      }
      found = true;
      break;
    }
    pos += n;
    // A decoded 0 is the terminator; reaching it or the limit without an invalid sequence leaves
    // found false.
    if (v == 0) break;
    QOR_UTF16 units[2];
    size_t k = 0;
    // Above U+FFFF, a surrogate pair is built; e.g. U+1F600 gives 0xD800 + 0x3D = 0xD83D and
    // 0xDC00 + 0x200 = 0xDE00.
    if (v < 0x10000) {
      units[k++] = static_cast<QOR_UTF16>(v);
    } else {
      units[k++] = static_cast<QOR_UTF16>(0xD800 + ((v - 0x10000) >> 10));
      units[k++] = static_cast<QOR_UTF16>(0xDC00 + (v & 0x3FF));
    }
    // If the limit falls between the two units of a pair, only the high surrogate is stored.
    for (size_t i = 0; i < k && count < limit; ++i) {
      if (dest) dest[count] = units[i];
      ++count;
      recent.push(units[i]);
    }
  }
  char msg[128];
  snprintf(msg, sizeof msg, "%.50s encountered invalid UTF-8%s", funcId, found ? "" : " (but where?)");
  // endMsg is 0 here: the dumps follow, and u16_endTraceMsg closes the message.
  u16_traceMsg(msg, fileId, line, 0);
  u16_rawDump(bad, bad_len);
  trace_line("Characters previously read:");
  recent.dump();
  trace_line("All bytes to process");
  u16_rawStrDump(src);
  u16_endTraceMsg();
}

void u16_unknownFormatStr(const QOR_UTF16* format, int spec, const char* file_name, int line) {
  // This message needs a level above 3, a stricter gate than the above-0 test used by the other
  // reports.
  if (!level_above(3)) return;
  char msg[128];
  size_t len = 0;
  append(msg, &len, sizeof msg, "Error in format string at or near '", SIZE_MAX);
  const char c[2] = {static_cast<char>(spec & 0xFF), 0};
  append(msg, &len, sizeof msg, c, 1);
  append(msg, &len, sizeof msg, "':\n", SIZE_MAX);
  // Each unit is reduced to its low byte, and copying stops at a unit whose low byte is 0, e.g.
  // 0x0100.
  for (; format && len < sizeof msg - 1 && (*format & 0xFF) != 0; ++format) msg[len++] = static_cast<char>(*format & 0xFF);
  msg[len] = 0;
  u16_traceMsg(msg, file_name, line, 1);
}

void u16_traceFopen(const char* path, int fd, const char* funcId, const char* fileId, int line) {
  const size_t n = strlen(path);
  // A path longer than 80 bytes is shown as "..." followed by its last 80 bytes.
  const bool cut = n > kDumpLimit;
  char msg[192];
  snprintf(msg, sizeof msg, "%.10s \"%s%s\" (fileno 0x%x)", funcId, cut ? "..." : "", cut ? path + n - kDumpLimit : path,
           static_cast<unsigned>(fd));
  u16_traceMsg(msg, fileId, line, 1);
}

void u16_internalErrorMsg(const char* fileId, int line) {
  if (tracing()) u16_traceMsg("Internal error", fileId, line, 1);
}

const QOR_UTF16* dbgAlignCheckStringU16(const QOR_UTF16* str) {
  static int in_progress = 0;
  // Even addresses are returned at once; the static flag makes a nested call made while a report
  // is being written return at once too.
  if ((reinterpret_cast<uintptr_t>(str) & 1) == 0 || in_progress) return str;
  in_progress = 1;
  char msg[128];
  size_t len = 0;
  append(msg, &len, sizeof msg, "dbgAlignCheckStringU16(): ERROR: The following string is unaligned:\n", SIZE_MAX);
  // The first 40 bytes, read no further than the string's 0 unit.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(str);
  // Reads two bytes per step and stops after an aligned 0 pair or after 40 bytes; the 68-character
  // header plus 40 fits in msg.
  for (size_t i = 0; i < 40; i += 2) {
    msg[len++] = shown_byte(b[i]);
    msg[len++] = shown_byte(b[i + 1]);
    if (b[i] == 0 && b[i + 1] == 0) break;
  }
  msg[len] = 0;
  u16_traceMsg(msg, "<unknown>", 0, 1);
  in_progress = 0;
  return str;
}

void u16_rawDump(const void* bytes, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  // 16 bytes per line; the last line may be partial.
  for (size_t i = 0; i < n; i += 16) raw_dump_line(p + i, n - i < 16 ? n - i : 16);
}

void u16_charDump(const QOR_UTF16* units, size_t n) {
  for (size_t i = 0; i < n; i += 8) char_dump_line(units + i, n - i < 8 ? n - i : 8);
}

// Dumps at most 80 bytes and stops at the NUL.
void u16_rawStrDump(const char* s) { u16_rawDump(s, strnlen(s, kDumpLimit)); }

void u16_rawAndCharDump(const unsigned char* record, const QOR_UTF16* wcs, const QOR_UTF16* wp) {
  // record[0] holds the length of the bytes that follow it.
  u16_rawDump(record + 1, record[0]);
  trace_line("Characters previously read:");
  size_t n = wp > wcs ? static_cast<size_t>(wp - wcs) : 0;
  // Only the last 80 units before wp are shown; if wp does not lie past wcs, nothing is shown.
  if (n > kDumpLimit) {
    wcs = wp - kDumpLimit;
    n = kDumpLimit;
  }
  u16_charDump(wcs, n);
}

void u16_rawFileDumpOpt(FILE* stream) {
  const char* v = getenv("NLSUI_FILE_TRACE");
  // Runs only if the variable is set to a value other than empty or "0"; fread then consumes up to
  // 80 bytes from the stream's current position.
  if (v == nullptr || *v == 0 || strcmp(v, "0") == 0) return;
  unsigned char buf[kDumpLimit];
  const size_t n = fread(buf, 1, sizeof buf, stream);
  u16_rawDump(buf, n);
}

}  // extern "C"
