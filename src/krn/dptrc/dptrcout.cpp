// Developer trace: the line writers, time stamps, location tails, patterns
// watching the output and the file-size check.
#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>

#include "flat/clibcall.h"
#include "flat/contloct.h"
#include "flat/nocancel.h"
#include "i18n/qoru16/u16_str.h"
#include "krn/dptrc/dptrcint.h"
#include "krn/rscp/rscpsca7.h"
#include "krn/thr/thruxi.h"
#include "krn/thr/thrxx.h"

// The default reads the real clock; tests point this at their own function to control stamps and
// size checks.
int (*dptrc_gettimeofday)(struct timeval* tv) = [](struct timeval* tv) { return gettimeofday(tv, nullptr); };

namespace dptrc {
namespace {

// A built line holds at most 8191 characters. Longer caller text is cut, and write_line then adds
// the "data was truncated" warning.
constexpr size_t kLineSize = 8192;
// Format strings of the error writers are cut to this many bytes before formatting.
constexpr size_t kMaxFormat = 1024;
constexpr const char* kWarn = "*** WARNING => ";
constexpr const char* kErr = "*** ERROR => ";
constexpr const char* kSource = "dptrcout.cpp";

// Lines are built here; writing a line allocates nothing. The last byte of
// scratch stays a terminator.
char scratch[kLineSize];
// putf's own buffer. Being separate, putf can report an error while a line is half built in
// scratch.
char scratch2[kLineSize];
// A7 text is formatted here first, then converted into scratch at the line's position.
char scratch_A7[kLineSize];
// Tells trace_line whether the last component or thread-tagged line ended. While it is 0, the same
// component's next text continues that line without a header.
QOR_BOOL newline_written = 1;
// Letter of the component whose text was written last, 0 for none.
QOR_CHAR last_compid = 0;
// Set while stamp computes a time; a stamp call meanwhile writes nothing.
QOR_BOOL localtimeCalled = 0;

// The line being built in scratch.
struct Line {
  size_t pos = 0;
  // Set when the caller's text did not fit; write_line then appends the warning.
  bool truncated = false;

  // Every Line starts over at scratch[0], so only one Line can exist at a time; building a second
  // one erases the first.
  Line() { scratch[0] = 0; }
  // Bytes left for text, keeping the last byte for the terminator.
  size_t room() const { return kLineSize - 1 - pos; }
  // A fixed text goes in whole or not at all.
  void add(const char* s) {
    // pos moves only on success; on failure the terminator at pos drops whatever was partly
    // copied.
    if (strcpy_sRFB(scratch + pos, kLineSize - pos, s) == 0) pos += strlen(scratch + pos);
    else scratch[pos] = 0;
  }
  void addf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    const int r = vsnprintf(scratch + pos, kLineSize - pos, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted. If that did not fit, pos stays and the cut text is
    // dropped, so addf is all-or-nothing like add.
    if (r >= 0 && static_cast<size_t>(r) < kLineSize - pos) pos += static_cast<size_t>(r);
    else scratch[pos] = 0;
  }
  void blanks(size_t n) {
    if (n > room()) n = room();
    memset(scratch + pos, ' ', n);
    pos += n;
    scratch[pos] = 0;
  }
  // The caller's text. False when formatting failed (reported on fp).
  bool format(FILE* fp, CTRC_ENCODING enc, const char* fmt, va_list ap) {
    // vsnprintf with size r writes at most r - 1 characters, so the caller's text gets room() - 1
    // at most.
    const size_t r = room();
    int n;
    if (enc == CTRC_ENC_A7) {
      n = vsnprintf(scratch_A7, r, fmt, ap);
      if (n >= 0) A7sToUcs(scratch + pos, scratch_A7);
    } else if (enc == CTRC_ENC_UC) {
      n = vsnprintf(scratch + pos, r, fmt, ap);
    } else {
      // Any other encoding is reported on fp and nothing is added.
      putf(fp, "*** ERROR => Illegal encoding(%d) for Trace [%s %d]\n", static_cast<int>(enc), kSource, __LINE__);
      return false;
    }
    if (n < 0) {
      putf(fp, "*** ERROR => %s err, errno=%d [%s %d]\n", enc == CTRC_ENC_A7 ? "vsnprintf" : "vsnprintfU", errno,
           kSource, __LINE__);
      scratch[pos] = 0;
      return false;
    }
    // On overflow vsnprintf wrote r - 1 characters, which are kept. With room 10 and a
    // 15-character text, 9 are kept and truncated is set.
    if (static_cast<size_t>(n) >= r) {
      truncated = true;
      pos += r > 0 ? r - 1 : 0;
    } else {
      pos += static_cast<size_t>(n);
    }
    scratch[pos] = 0;
    return true;
  }
};

// "[Thr <id>] "; glibc pads a "%02s" text with blanks, as "%2s" does.
void thread_text(char* buf, size_t size) {
  const THR_ID_TYPE id = ThrGetCurrentId();
  char idtext[THR_ID_STR_SIZE];
  const char* s = id == THR_INVALID_ID ? "???" : ThrId2Str(idtext, id);
  const int r = snprintf(buf, size, "[Thr %2s] ", s);
  // On error or overflow the tag is emptied rather than left partial.
  if (r < 0 || static_cast<size_t>(r) >= size) buf[0] = 0;
}

void add_thread_text(Line& line) {
  char t[64];
  thread_text(t, sizeof t);
  line.add(t);
}

// Two blanks per indent level, clipped to limit; indent 20 with limit 31 gives 31. No entry gives
// 0.
size_t indent_width(const CTRCADM* e, size_t limit) {
  size_t n = e ? 2 * static_cast<size_t>(e->indent) : 0;
  return n > limit ? limit : n;
}

// Start of a component's line: "L  " and the indentation.
void add_header(Line& line, const CTRCADM* e) {
  // A letter is followed by two blanks; a letterless component gets only indentation.
  if (e->compid) {
    const char h[4] = {e->compid, ' ', ' ', 0};
    line.add(h);
  }
  line.blanks(indent_width(e, 31));
}

// "name        line" of savloc, split as the location tail shows it.
void location(const char** name, const char** line) {
  // Static so that the pointer stays valid after return. The writers print name with "%-12.12s",
  // which shows only the 12-character padded base name, and the line from offset 12, or empty when
  // savloc is shorter.
  static const char empty[] = "";
  *name = savloc;
  *line = strnlen(savloc, sizeof savloc) >= 12 ? savloc + 12 : empty;
}

void write_line(FILE* fp, const Line& line, size_t from) {
  // Bytes before from were already written by trace_line's newline split; every line is flushed at
  // once.
  put(fp, scratch + from, line.pos - from);
  if (line.truncated) putf(fp, "\n%sdata was truncated\n", kWarn);
  flush(fp);
}

// Stops at the first empty slot. Each matching pattern is reported on fp and its hook, if any,
// gets the handle and the pattern.
void pattern_check(FILE* hdl, FILE* fp, const char* text) {
  for (int i = 0; i < CTRC_MAX_PATTERNS; ++i) {
    CT_PATTERN_HOOK_FUNC* hook = nullptr;
    const char* p = pattern_at(i, &hook);
    if (!p) break;
    if (!DpTrcStringMatch(text, p)) continue;
    putf(fp, "\nDpTrc: found match for pattern >%s< in output\n", p);
    if (hook) hook(hdl, p);
  }
}

// Checks the file size at most once per clock per 10 seconds. It is off while the maximum is below
// 1. With last 100, a time of 110 skips and 111 checks. While the file stays over size, each later
// check reports again and calls the hook again.
void size_check(FILE* hdl, const Resolved& r) {
  if (ctrc_max_file_size < 1) return;
  struct timeval now;
  if (dptrc_gettimeofday(&now) != 0) return;
  // A thread record's own time is used unless CTrcThrClose set it to -1.
  time_t* last = r.rec && r.rec->last_sizecheck_time != -1 ? &r.rec->last_sizecheck_time : &last_check_time;
  if (now.tv_sec <= *last + 10) return;
  *last = now.tv_sec;
  // The time is updated before this return, so with an output method the checks stay spaced but no
  // size is read.
  if (output_func) return;
  struct stat st;
  const int fd = fileno(r.fp);
  if (fd < 0 || fstat(fd, &st) != 0) return;
  if (st.st_size <= ctrc_max_file_size) return;
  putf(r.fp, "\nDpTrc: maximum file size reached: %ld\n", static_cast<long>(st.st_size));
  flush(r.fp);
  if (ctrc_file_size_hook) ctrc_file_size_hook(hdl, static_cast<ctrc_file_size_t>(st.st_size));
}

// Blocks when thread-specific tracing is on and the calling thread's own level is below EntLev.
bool thread_level_blocks(const Resolved& r) { return thr_spec_trace && r.rec && r.rec->level < EntLev; }

// Text of the calling thread's errno for the system-error tail.
void errno_text(int err, char* out, size_t size) {
  char buf[512];
  // The pointer strerror_r returns is used; it need not point into buf.
  const char* t = strerror_r(err, buf, sizeof buf);
  if (!t || !*t) snprintf(out, size, "illegal errno");
  else if (strlen(t) >= 256) snprintf(out, size, "error text too long");
  else A7sToUcs(out, t);  // strerror texts are far below size
}

void format_and_drop(const char* fmt, va_list ap) {
  char buf[512];
  vsnprintf(buf, sizeof buf, fmt, ap);
}

enum class Kind { Error, SysError };

// Error and warning lines. Components need only level 1, where trace lines need EntLev. Only
// Kind::Error lines obey the thread level, ask the context hook and run the pattern check;
// SysError lines add errno and its text to the location tail.
void error_line(FILE* hdl, int flags, Kind kind, CTRC_ENCODING enc, const char* fmt, va_list ap) {
  const int err = errno;
  const Resolved r = resolve(hdl);
  if (r.stale) return;
  if (r.comp && r.comp->level < 1) return;
  const bool sys = kind == Kind::SysError;
  if (!sys && thread_level_blocks(r)) return;
  char context[512];
  QOR_INT context_len = 0;
  // Context is requested only at recursion count 0 or 1, so a hook that itself writes an error
  // line is not asked again from inside.
  if (!sys && contextinfo_hook_func && DpTrcGetRecursionCount() <= 1) {
    // 511 leaves context[511] for the terminator.
    QOR_INT len = 511;
    const QOR_INT rc = contextinfo_hook_func(1, context, &len);
    if (rc != 0) {
      putf(r.fp, "\n%s contextinfo_hook_func failed %d\n", kWarn, rc);
    } else if (len > 0) {
      // Clamped so the terminator stays inside context even if the hook reports more than it was
      // given.
      context_len = len > 511 ? 511 : len;
      context[context_len] = 0;
    }
  }
  if (flags & kStamp) stamp(r, flags);
  Line line;
  // Reused for the context line so it gets the same letter, indentation and thread tag as the
  // error line.
  auto start = [&] {
    if (r.comp && r.comp->compid) {
      const char h[4] = {r.comp->compid, ' ', ' ', 0};
      line.add(h);
    }
    // Here indentation is clipped to the remaining room, not to 31 as in trace lines.
    line.blanks(indent_width(r.comp, line.room()));
    if (flags & kThread) add_thread_text(line);
  };
  start();
  line.add(flags & kWarning ? kWarn : kErr);
  char copy[kMaxFormat + 1];
  size_t n = strlen(fmt);
  // Format strings longer than 1024 bytes are cut; only Kind::Error lines get a message about it.
  if (n > kMaxFormat) {
    n = kMaxFormat;
    if (!sys) putf(r.fp, "*** ERROR => Dptrc fmt string truncated\n");
  }
  memcpy(copy, fmt, n);
  // One trailing newline is dropped because the location tail adds its own: "open failed\n"
  // becomes "open failed [name line]\n".
  if (n > 0 && copy[n - 1] == '\n') --n;
  copy[n] = 0;
  if (!line.format(r.fp, enc, copy, ap)) {
    errno = err;
    return;
  }
  const char *name, *lineno;
  location(&name, &lineno);
  // With the line full the tail is skipped, and addf also drops a tail that does not fit whole.
  if (line.room() > 0) {
    if (sys) {
      char text[512];
      errno_text(err, text, sizeof text);
      // For errno 2 the tail reads " (2: No such file or directory) [dptrcout.cpp 512]", with the
      // line number cut to 5 characters.
      line.addf(" (%d: %s) [%-12.12s %.5s]\n", err, text, name, lineno);
    } else {
      line.addf(" [%-12.12s %.5s]\n", name, lineno);
    }
  }
  // The context line is added only with more than 80 bytes left, and the context text only when it
  // fits whole.
  if (context_len > 0 && line.room() > 80) {
    start();
    if (static_cast<size_t>(context_len) + 1 < line.room()) line.add(context);
    if (line.room() > 0) line.add("\n");
  }
  write_line(r.fp, line, 0);
  // The whole built line, header included, is checked against the patterns.
  if (!sys) pattern_check(hdl, r.fp, scratch);
  errno = err;
}

// Log lines carry a stamp and a thread tag, then "***LOG " and the first three characters of
// msgid. The compressed form cuts the text to 99 characters and squeezes runs of blanks.
// Components at level 0 or below write nothing.
void vlog_line(FILE* hdl, const char* msgid, const char* func, const char* reason, bool compress, const char* fmt,
               va_list ap) {
  const int err = errno;
  const Resolved r = resolve(hdl);
  if (r.stale || (r.comp && r.comp->level <= 0)) return;
  stamp(r, kStamp | kThread);
  Line line;
  add_thread_text(line);
  if (r.comp) add_header(line, r.comp);
  const char *name, *lineno;
  location(&name, &lineno);
  if (!compress) {
    // A null msgid prints as three blanks.
    line.addf("***LOG %3.3s=> ", msgid ? msgid : "");
    // The location tail is added only when the caller's text was formatted.
    if (line.format(r.fp, CTRC_ENC_UC, fmt, ap)) line.addf(" [%-12.12s %.5s]\n", name, lineno);
  } else {
    char text[100];
    if (vsnprintf(text, sizeof text, fmt, ap) < 0) text[0] = 0;
    char* out = text;  // runs of blanks become one blank
    for (const char* in = text; *in; ++in)
      if (*in != ' ' || out == text || out[-1] != ' ') *out++ = *in;
    *out = 0;
    // With a function the text reads "func, reason (text)".
    if (func)
      line.addf("***LOG %3.3s=> %s, %s (%s) [%-12.12s %.5s]\n", msgid ? msgid : "", func, reason ? reason : "",
                text, name, lineno);
    else
      line.addf("***LOG %3.3s=> %s [%-12.12s %.5s]\n", msgid ? msgid : "", text, name, lineno);
  }
  write_line(r.fp, line, 0);
  errno = err;
}

}  // namespace

void reset_lines() {
  newline_written = 1;
  last_compid = 0;
  localtimeCalled = 0;
}

// An installed output method gets the text whatever fp is; without one, a null fp drops it.
void put(FILE* fp, const char* text, size_t len) {
  if (len == 0) return;
  if (output_func) {
    output_func(text, len, output_info);
  } else if (fp) {
    const flat::NoCancel hold;
    fwrite(text, 1, len, fp);
  }
}

void puts_to(FILE* fp, const char* text) { put(fp, text, strlen(text)); }

void putf(FILE* fp, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Output over 8191 bytes is cut; an empty result or a formatting error writes nothing.
  const int n = vsnprintf(scratch2, sizeof scratch2, fmt, ap);
  va_end(ap);
  if (n > 0) put(fp, scratch2, static_cast<size_t>(n) < sizeof scratch2 ? static_cast<size_t>(n) : sizeof scratch2 - 1);
}

void flush(FILE* fp) {
  if (output_func || !fp) return;
  const flat::NoCancel hold;
  fflush(fp);
}

// Writes nothing for stale handles, components below level 1, ct_time_res 0 or below, or while
// another stamp is in progress. With resolution 1 a date line is written whenever the second
// changes. Above 1, a stamp with milliseconds is written, but within one second only after an
// interval has passed.
void stamp(const Resolved& r, int flags) {
  if (r.stale || (r.comp && r.comp->level < 1) || ct_time_res <= 0 || localtimeCalled) return;
  const int err = errno;
  struct timeval now;
  if (dptrc_gettimeofday(&now) != 0) {
    errno = err;
    return;
  }
  char text[64];
  struct tm tm;
  localtimeCalled = 1;
  if (ct_time_res == 1) {
    // A thread record's own time is used unless it is -1.
    time_t* last = r.rec && r.rec->last_worldtime != -1 ? &r.rec->last_worldtime : &last_worldtime;
    if (*last == now.tv_sec) {
      localtimeCalled = 0;
      errno = err;
      return;
    }
    *last = now.tv_sec;
    char asc[26];
    // The asctime text is 24 characters plus a newline; "%.24s\n" keeps the 24 characters.
    if (localtime_cont_r(&now.tv_sec, &tm) && ThrAsctime(&tm, asc)) snprintf(text, sizeof text, "%.24s\n", asc);
    else snprintf(text, sizeof text, "ERROR IN THRASCTIME\n");
  } else {
    // ct_time_res 4 gives 250000 µs. Values above 10 would give less than 100000, which is raised
    // to 100000.
    long interval = 1000000L / ct_time_res;
    if (interval < 100000) interval = 100000;
    struct timeval* last = r.rec && r.rec->last_timeval.tv_sec != -1 ? &r.rec->last_timeval : &last_timeval;
    // The interval counts only within one second; a new second always stamps.
    if (last->tv_sec == now.tv_sec && now.tv_usec - last->tv_usec < interval) {
      localtimeCalled = 0;
      errno = err;
      return;
    }
    *last = now;
    char day[40];
    if (!localtime_cont_r(&now.tv_sec, &tm) || clib_strftime(day, sizeof day, "%a %b %e %H:%M:%S", &tm) == 0) {
      localtimeCalled = 0;
      errno = err;
      return;
    }
    // The day and time text, ':' and three millisecond digits, then the four-digit year.
    snprintf(text, sizeof text, "%.24s:%03ld %4.4d\n", day, static_cast<long>(now.tv_usec / 1000), tm.tm_year + 1900);
  }
  localtimeCalled = 0;
  char out[160];
  size_t pos = 0;
  const QOR_CHAR c = r.comp ? r.comp->compid : 0;
  if (ct_level == 1) {
    // At level 1 the stamp starts on a fresh line; for component letter 'M' the output is "M  \nM
    // " and then the time.
    pos = c ? static_cast<size_t>(snprintf(out, sizeof out, "%c  \n%c ", c, c)) : static_cast<size_t>(snprintf(out, sizeof out, "\n"));
  } else if (c) {
    pos = static_cast<size_t>(snprintf(out, sizeof out, "%c ", c));
  }
  // The thread tag goes between the prefix and the time.
  if (flags & kThread) {
    thread_text(out + pos, sizeof out - pos);
    pos += strlen(out + pos);
  }
  snprintf(out + pos, sizeof out - pos, "%s", text);
  // A null stream falls back to stderr.
  FILE* fp = r.fp ? r.fp : stderr;
  puts_to(fp, out);
  flush(fp);
  errno = err;
}

// Trace lines need level EntLev for components and pass the thread-level check. Component text
// continues an unfinished line of the same component, and a newline inside the text starts the
// next piece with the same header and tag. Every line is then pattern-checked and size-checked.
void trace_line(FILE* hdl, int flags, CTRC_ENCODING enc, const char* fmt, va_list ap) {
  const int err = errno;
  const Resolved r = resolve(hdl);
  if (r.stale) return;
  if (r.comp && r.comp->level < EntLev) return;
  if (thread_level_blocks(r)) return;
  if (flags & kStamp) stamp(r, flags);
  Line line;
  const QOR_CHAR letter = r.comp ? r.comp->compid : 0;
  if (r.comp) {
    // Same component mid-line: no header, so the text continues on that line.
    if (letter == last_compid && !newline_written) {
      // The text continues the previous line of this component.
    } else {
      // Another component's unfinished line is ended first, so the new header starts on a fresh
      // line.
      if (letter != last_compid && !newline_written) {
        line.add("\n");
        newline_written = 1;
      }
      add_header(line, r.comp);
    }
  }
  if (flags & kThread) add_thread_text(line);
  // The newline scan starts behind the header.
  const size_t text_at = line.pos;
  if (!line.format(r.fp, enc, fmt ? fmt : "", ap)) {
    errno = err;
    return;
  }
  size_t from = 0;
  // Line state is kept only for component handles or thread-tagged lines; main-file lines without
  // a tag leave newline_written and last_compid as they were.
  if (r.comp || (flags & kThread)) {
    newline_written = 0;
    for (size_t i = text_at; i < line.pos; ++i) {
      if (scratch[i] != '\n') continue;
      // A newline at the very end, or a newline followed by a final '\r', ends the line; the next
      // text then gets a header.
      if (i + 1 == line.pos || (scratch[i + 1] == '\r' && i + 2 == line.pos)) {
        newline_written = 1;
        break;
      }
      // A newline inside the text: write the piece, start the next one afresh.
      put(r.fp, scratch + from, i + 1 - from);
      // The continuation prefix is the letter with two blanks, indentation clipped to 31 and the
      // thread tag, the same as a fresh line.
      char cont[128];
      size_t n = 0;
      if (r.comp) {
        if (letter) n = static_cast<size_t>(snprintf(cont, sizeof cont, "%c  ", letter));
        const size_t w = indent_width(r.comp, 31);
        memset(cont + n, ' ', w);
        n += w;
        cont[n] = 0;
      }
      if (flags & kThread) thread_text(cont + n, sizeof cont - n);
      puts_to(r.fp, cont);
      // write_line later writes only from here on.
      from = i + 1;
    }
    // Thread-tagged main-file lines set this to 0.
    last_compid = letter;
  }
  write_line(r.fp, line, from);
  // The pattern check sees the whole built line, header and earlier pieces included.
  pattern_check(hdl, r.fp, scratch);
  size_check(hdl, r);
  errno = err;
}

void trace_linef(FILE* hdl, int flags, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  trace_line(hdl, flags, CTRC_ENC_UC, fmt, ap);
  va_end(ap);
}

void error_linef(FILE* hdl, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  error_line(hdl, kStamp | kThread, Kind::Error, CTRC_ENC_UC, fmt, ap);
  va_end(ap);
}

}  // namespace dptrc

using namespace dptrc;

// Pattern matching: '*' any run (also empty), '?' one character, '\' makes
// the next character literal. Backtracks only to the last '*', so the cost is
// at most the product of the two lengths.
// With `anywhere`, the pattern may start at any position of the text, as
// after a leading '*'.
static bool match(const char* text, const char* pattern, bool prefix, bool ignore_case, bool anywhere) {
  const char* t = text;
  const char* p = pattern;
  // With anywhere, the pattern behaves as if a '*' preceded it, so a failure retries from the next
  // text position.
  const char* star_p = anywhere ? p : nullptr;
  const char* star_t = anywhere ? t : nullptr;
  for (;;) {
    if (*p == '*') {
      while (*p == '*') ++p;
      // A trailing '*' matches the rest of the text.
      if (!*p) return true;
      star_p = p;
      star_t = t;
      continue;
    }
    if (!*p) {
      // In prefix mode text left after the pattern still matches; otherwise the text must end too.
      if (prefix || !*t) return true;
    } else if (*t) {
      const char* q = p;
      char want = *q;
      bool any = want == '?';
      // A backslash makes the next character literal, so "\\?" matches only '?'. A lone trailing
      // backslash leaves want 0 and counts as a mismatch.
      if (want == '\\') want = *++q;
      if (want) {
        const unsigned char a = static_cast<unsigned char>(*t), b = static_cast<unsigned char>(want);
        const bool same = any || (ignore_case ? toupper(a) == toupper(b) : a == b);
        if (same) {
          ++t;
          p = q + 1;
          continue;
        }
      }
    }
    // Backtracking moves the last '*' one character further along the text. For pattern "*cd" and
    // text "acd", 'a' fails against 'c', the retry starts at "cd", and it matches.
    if (!star_p || !*star_t) return false;
    t = ++star_t;
    p = star_p;
  }
}

// Null text or pattern gives false; the match is anchored at the start of the text.
QOR_BOOL DpTrcPatternMatch(const QOR_UC* text, const QOR_UC* pattern, QOR_BOOL prefix, QOR_BOOL ignore_case) {
  return text && pattern && match(text, pattern, prefix, ignore_case, false);
}

QOR_BOOL DpTrcStringMatch(const QOR_UC* line, const QOR_UC* pattern) {
  if (!line || !pattern || !*pattern) return 0;
  // A pattern starting with '*' or '?' goes through the prefix match anchored at the line's start.
  if (*pattern == '*' || *pattern == '?') return DpTrcPatternMatch(line, pattern, 1, 0);
  // Stars count nothing and an escaped pair counts one, so "a\\*b" needs 3 characters; a shorter
  // line cannot match.
  size_t need = 0;  // characters a match consumes at least
  for (const char* p = pattern; *p; ++p) {
    if (*p == '*') continue;
    if (*p == '\\' && p[1]) ++p;
    ++need;
  }
  const size_t len = strlen(line);
  if (len == 0 || len < need) return 0;
  // Trying every position where the first character fits is the same as
  // one pass that may start anywhere; that pass stays linear in each length.
  return match(line, pattern, true, false, true);
}

// The writer families differ only in flags, encoding, kind and whether they take "..." or a
// va_list.
#define DP_TRACE_WRITER(name, T, flags, enc)          \
  void name(FILE* hdl, const T* fmt, ...) {           \
    va_list ap;                                       \
    va_start(ap, fmt);                                \
    trace_line(hdl, flags, enc, fmt, ap);             \
    va_end(ap);                                       \
  }
#define DP_TRACE_WRITER_VAR(name, T, flags, enc) \
  void name(FILE* hdl, const T* fmt, va_list ap) { trace_line(hdl, flags, enc, fmt, ap); }
#define DP_ERROR_WRITER(name, T, flags, kind, enc)    \
  void name(FILE* hdl, const T* fmt, ...) {           \
    va_list ap;                                       \
    va_start(ap, fmt);                                \
    error_line(hdl, flags, kind, enc, fmt, ap);       \
    va_end(ap);                                       \
  }
#define DP_ERROR_WRITER_VAR(name, T, flags, kind, enc) \
  void name(FILE* hdl, const T* fmt, va_list ap) { error_line(hdl, flags, kind, enc, fmt, ap); }

extern "C" {

// NoThr leaves out the thread tag, NoTi leaves out the time stamp, Var takes a va_list, A7 formats
// A7 text; DpTrcA7Fmt is the same as DpTrcVarA7.
DP_TRACE_WRITER(DpTrc, QOR_UC, kStamp | kThread, CTRC_ENC_UC)
DP_TRACE_WRITER(DpTrcNoThr, QOR_UC, kStamp, CTRC_ENC_UC)
DP_TRACE_WRITER(DpTrcNoTi, QOR_UC, kThread, CTRC_ENC_UC)
DP_TRACE_WRITER(DpTrcNoTiNoThr, QOR_UC, 0, CTRC_ENC_UC)
DP_TRACE_WRITER_VAR(DpTrcVar, QOR_UC, kStamp | kThread, CTRC_ENC_UC)
DP_TRACE_WRITER_VAR(DpTrcNoThrVar, QOR_UC, kStamp, CTRC_ENC_UC)
DP_TRACE_WRITER_VAR(DpTrcNoTiVar, QOR_UC, kThread, CTRC_ENC_UC)
DP_TRACE_WRITER_VAR(DpTrcNoTiNoThrVar, QOR_UC, 0, CTRC_ENC_UC)
DP_TRACE_WRITER(DpTrcA7, QOR_A7, kStamp | kThread, CTRC_ENC_A7)
DP_TRACE_WRITER(DpTrcNoThrA7, QOR_A7, kStamp, CTRC_ENC_A7)
DP_TRACE_WRITER(DpTrcNoTiA7, QOR_A7, kThread, CTRC_ENC_A7)
DP_TRACE_WRITER(DpTrcNoTiNoThrA7, QOR_A7, 0, CTRC_ENC_A7)
DP_TRACE_WRITER_VAR(DpTrcVarA7, QOR_A7, kStamp | kThread, CTRC_ENC_A7)
DP_TRACE_WRITER_VAR(DpTrcA7Fmt, QOR_A7, kStamp | kThread, CTRC_ENC_A7)
DP_TRACE_WRITER_VAR(DpTrcNoThrVarA7, QOR_A7, kStamp, CTRC_ENC_A7)
DP_TRACE_WRITER_VAR(DpTrcNoTiVarA7, QOR_A7, kThread, CTRC_ENC_A7)
DP_TRACE_WRITER_VAR(DpTrcNoTiNoThrVarA7, QOR_A7, 0, CTRC_ENC_A7)
DP_ERROR_WRITER(DpTrcErr, QOR_UC, kStamp | kThread, Kind::Error, CTRC_ENC_UC)
DP_ERROR_WRITER_VAR(DpTrcErrVar, QOR_UC, kStamp | kThread, Kind::Error, CTRC_ENC_UC)
DP_ERROR_WRITER(DpTrcErrNoThr, QOR_UC, kStamp, Kind::Error, CTRC_ENC_UC)
DP_ERROR_WRITER(DpTrcErrA7, QOR_A7, kStamp | kThread, Kind::Error, CTRC_ENC_A7)
DP_ERROR_WRITER(DpTrcErrNoThrA7, QOR_A7, kStamp, Kind::Error, CTRC_ENC_A7)
DP_ERROR_WRITER(DpTrcWarn, QOR_UC, kStamp | kThread | kWarning, Kind::Error, CTRC_ENC_UC)
DP_ERROR_WRITER_VAR(DpTrcWarnVar, QOR_UC, kStamp | kThread | kWarning, Kind::Error, CTRC_ENC_UC)
DP_ERROR_WRITER(DpTrcWarnNoThr, QOR_UC, kStamp | kWarning, Kind::Error, CTRC_ENC_UC)
DP_ERROR_WRITER_VAR(DpTrcWarnNoThrVar, QOR_UC, kStamp | kWarning, Kind::Error, CTRC_ENC_UC)
DP_ERROR_WRITER(DpTrcWarnA7, QOR_A7, kStamp | kThread | kWarning, Kind::Error, CTRC_ENC_A7)
DP_ERROR_WRITER(DpTrcWarnNoThrA7, QOR_A7, kStamp | kWarning, Kind::Error, CTRC_ENC_A7)
DP_ERROR_WRITER(DpSysErr, QOR_UC, kStamp | kThread, Kind::SysError, CTRC_ENC_UC)
DP_ERROR_WRITER(DpSysErrNoThr, QOR_UC, kStamp, Kind::SysError, CTRC_ENC_UC)
DP_ERROR_WRITER(DpSysErrA7, QOR_A7, kStamp | kThread, Kind::SysError, CTRC_ENC_A7)
DP_ERROR_WRITER(DpSysErrNoThrA7, QOR_A7, kStamp, Kind::SysError, CTRC_ENC_A7)

void DpTrcTime(FILE* hdl) {
  // Only the stamp is written, with the same once-per-second or interval suppression as the
  // writers.
  const Resolved r = resolve(hdl);
  stamp(r, kStamp | kThread);
}

void DpTrcTimeNoThr(FILE* hdl) {
  const Resolved r = resolve(hdl);
  stamp(r, kStamp);
}

// Appends " (errno: text)" to the current line with no stamp, tag or newline, and keeps errno.
void perrno(FILE* hdl) {
  const int err = errno;
  const Resolved r = resolve(hdl);
  if (r.stale || (r.comp && r.comp->level <= 0)) return;
  char buf[512];
  const char* t = strerror_r(err, buf, sizeof buf);
  if (!t || !*t) putf(r.fp, " (%d) - illegal errno", err);
  else if (strlen(t) >= 256) putf(r.fp, " (%d) - error text too long", err);
  else putf(r.fp, " (%d: %s)", err, t);
  errno = err;
}

void DpELogErr(FILE* hdl, const QOR_UC* msgid, const QOR_UC* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Uncompressed log line on the given handle.
  vlog_line(hdl, msgid, nullptr, nullptr, false, fmt, ap);
  va_end(ap);
}

void DpELog(const QOR_UC* msgid, const QOR_UC* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog_line(tf, msgid, nullptr, nullptr, true, fmt, ap);
  va_end(ap);
}

void DpELogFun(const QOR_UC* msgid, const QOR_UC* func, const QOR_UC* reason, const QOR_UC* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // An empty func still chooses the "func, reason (text)" form.
  vlog_line(tf, msgid, func ? func : "", reason, true, fmt, ap);
  va_end(ap);
}

// Formatted into 512 characters and dropped.
void RstrTrc(FILE*, const QOR_UC* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  format_and_drop(fmt, ap);
  va_end(ap);
}

void RstrTrcA7(FILE*, const QOR_A7* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  format_and_drop(fmt, ap);
  va_end(ap);
}

// Stores the base name after the last '/', padded or cut to 12 characters, followed by the line
// number. ("src/a/dptrcout.cpp", 512) gives "dptrcout.cpp512", and ("x.c", 7) gives "x.c" padded
// to 12 characters and then "7".
void CTrcSaveLocation(const char* file, int line) {
  const char* base = file ? strrchr(file, '/') : nullptr;
  base = base ? base + 1 : file ? file : "";
  snprintf(savloc, sizeof savloc, "%-12.12s%d", base, line);
}

}  // extern "C"
