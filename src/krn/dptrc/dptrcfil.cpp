// Developer trace: trace files and their banner, the program header, the
// logging parameter and the system-log records.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "flat/nocancel.h"
#include "i18n/qoru16/u16_str.h"
#include "krn/dptrc/dptrcint.h"

namespace dptrc {
namespace {

constexpr int kBannerDashes = 51;
constexpr const char* kRelease = "720";

// Returns a pointer into path just past the last '/' or '\\', so both separators are stripped and
// nothing is copied. For example, "logs/dev_w0" gives "dev_w0", and a path ending in a separator
// gives an empty string.
const char* base_name(const char* path) {
  const char* b = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b;
}

// Trace files hold what a program does: created 0600 through open, so the
// process umask is never changed under other threads.
FILE* open_file(const char* name, int mode) {
  // Mode 1 starts the file empty; every other mode appends. O_CLOEXEC keeps the descriptor out of
  // programs started by exec.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == 1 ? O_TRUNC : O_APPEND);
  // The 0600 permissions apply only when the file is created; an existing file keeps its own.
  const int fd = open(name, flags, 0600);
  if (fd < 0) return nullptr;
  // The stdio mode matches the open flags. If fdopen fails, the descriptor is closed here, because
  // the caller only sees null and could not close it.
  FILE* fp = fdopen(fd, mode == 1 ? "w" : "a");
  if (!fp) close(fd);
  return fp;
}

// Opens the trace file and writes the banner. It falls back to stderr when the file cannot be
// opened, so the caller always gets a stream to write to.
FILE* ctrc_open(const char* name, int mode) {
  // The descriptor is in no stream until fdopen made one.
  const flat::NoCancel noCancel;
  // Clearing the process-wide stamp times makes the first traced line after an open carry a time
  // stamp instead of being skipped as "same second".
  last_worldtime = 0;
  last_timeval = {0, 0};
  // With no name nothing is opened and no banner is written.
  if (!name) return output_func ? output_stream : stderr;
  FILE* fp;
  // With an output method installed no file is opened; put hands the text to the method instead.
  if (output_func) {
    fp = output_stream;
  } else {
    fp = open_file(name, mode);
    if (!fp) {
      fprintf(stderr, "*** ERROR => CTrcOpen: fopen %s\n", name);
      fp = stderr;
    }
  }
  // The banner goes to a real file always, but to an output method only at trace level 2 and
  // above.
  if (!output_func || ct_level >= 2) {
    char dashes[kBannerDashes + 1];
    memset(dashes, '-', kBannerDashes);
    dashes[kBannerDashes] = 0;
    putf(fp, "\n%s\n", dashes);
    putf(fp, "trc file: \"%s\", trc level: %d, release: \"%s\"\n", base_name(name), ct_level, kRelease);
    putf(fp, "%s\n", dashes);
    flush(fp);
  }
  return fp;
}

// Only streams this library opened are closed; stderr and the output method's stream are left
// alone.
bool closable(FILE* fp) { return fp && fp != stderr && !output_func; }

// "ssssssss" and "llll" of savloc for the system-log fields.
void location_fields(char* name, char* line) {
  // savloc holds the base name padded to 12 characters and then the line digits (see
  // CTrcSaveLocation). For "dptrcfil.cpp123" (n = 15), name becomes "dptrcfil" (8 characters) and
  // line becomes "123".
  const size_t n = strnlen(savloc, sizeof savloc);
  const size_t nn = n < 8 ? n : 8;
  memcpy(name, savloc, nn);
  name[nn] = 0;
  // With 12 characters or fewer there are no line digits, so line is empty.
  if (n > 12) {
    const size_t ln = n - 12 < 4 ? n - 12 : 4;
    memcpy(line, savloc + 12, ln);
    line[ln] = 0;
  } else {
    line[0] = 0;
  }
}

// A text longer than errtext goes out as a raw record of type ' ' holding its first 64 characters.
// A shorter one goes out as a structured 'l' record with module name and line.
void slog(const char* msgid, const char* text) {
  RSLG_DATA data;
  // Blank-filled so that fields no copy reaches are blanks, not stack garbage.
  memset(&data, ' ', sizeof data);
  char name[9], line[5];
  location_fields(name, line);
  if (strlen(text) > sizeof data.el.errtext) {
    ct_strfcpy(data.raw, text, 64);
    ct_rslgwri2(' ', msgid, &data);
  } else {
    ct_strfcpy(data.el.errtext, text, sizeof data.el.errtext);
    ct_strfcpy(data.el.modulname, name, sizeof data.el.modulname);
    ct_strfcpy(data.el.line, line, sizeof data.el.line);
    ct_rslgwri2('l', msgid, &data);
  }
}

// The body is formatted into 512 bytes, so longer output is cut, and then written behind the
// component prefix.
void header_line(FILE* fp, const char* prefix, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void header_line(FILE* fp, const char* prefix, const char* fmt, ...) {
  char body[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(body, sizeof body, fmt, ap);
  va_end(ap);
  putf(fp, "%s%s", prefix, body);
}

}  // namespace
}  // namespace dptrc

using namespace dptrc;

extern "C" {

// Only the first initialisation sets ct_level and ctrc_fp. Later calls open and banner another
// file but leave both unchanged. The calling thread's record is created here.
FILE* CTrcInit(const QOR_UC* file, int mode, int level) {
  // The lock is made on first use; without it nothing is opened and null is returned.
  if (!ensure_lock()) return nullptr;
  Locked hold;
  if (!ctrc_fp) ct_level = level;
  FILE* fp = ctrc_open(file, mode);
  if (!ctrc_fp) ctrc_fp = fp;
  thread_record(true);
  return fp;
}

// Reserves a component slot under the lock, opens the file without it, then fills the entry under
// the lock again. The returned handle is the entry's address cast to FILE*, not a stream.
FILE* CTrcThrOpen(const QOR_UC* file, int mode, int level) {
  if (!ensure_lock()) return nullptr;
  QOR_INT index;
  {
    Locked hold;
    // Slots run up to CTRC_MAX_COMPS - 1. Closing the main file sets next_free_comp back to 1.
    if (next_free_comp >= CTRC_MAX_COMPS) {
      fputs("*** ERROR => CTrcNewComp: too many comps\n", stderr);
      return nullptr;
    }
    index = next_free_comp++;
    // Cleared before the lock is dropped for the open, so the reserved slot holds no earlier
    // component's data.
    ctrcadm[index] = CTRCADM{0, 0, 0, nullptr, nullptr};
  }
  FILE* fp = ctrc_open(file, mode);
  Locked hold;
  CTRCADM* e = &ctrcadm[index];
  e->compid = 0;
  e->indent = 0;
  e->func = nullptr;
  // compid 0 means lines of this component get no letter, only indentation.
  e->level = level;
  CTRCTHRADM* rec = thread_record(true);
  e->thr_adm = rec;
  if (rec) {
    rec->fp_priv = fp;
    rec->level = CTRC_THR_LEVEL_OFF;
    // Zero rather than -1 marks the record's own stamp and size-check times as in use, so stamp
    // and size_check read these instead of the process-wide ones.
    rec->last_worldtime = 0;
    rec->last_timeval = {0, 0};
    rec->last_sizecheck_time = 0;
  }
  return reinterpret_cast<FILE*>(e);
}

// Stale handles are ignored with 0. Closing the main trace file also restarts component numbering
// at 1. A component handle frees the calling thread's record. The stream is closed only if this
// library opened it.
QORRETURN CTrcFileClose(FILE* hdl) {
  ensure_lock();
  Locked hold;
  const Resolved r = resolve(hdl);
  if (r.stale) return 0;
  if (r.fp == ctrc_fp) {
    ctrc_fp = nullptr;
    next_free_comp = 1;
    allow_new_comps();
  }
  if (r.comp) free_thread_record();
  if (closable(r.fp)) {
    const flat::NoCancel noCancel;
    fclose(r.fp);
  }
  return 0;
}

// Closes the record's private file and sets its times to -1. From then on the writers fall back to
// the process-wide stamp and size-check times; the entry itself stays allocated.
QORRETURN CTrcThrClose(FILE* hdl) {
  ensure_lock();
  Locked hold;
  CTRCADM* e = entry_of(hdl);
  if (!e) {
    if (ct_level >= 1 && ctrc_fp) puts_to(ctrc_fp, "CTrcThrClose: wrong handle\n");
    return -1;
  }
  CTRCTHRADM* rec = e->thr_adm;
  if (!rec || !rec->fp_priv) {
    if (ct_level >= 1 && ctrc_fp) puts_to(ctrc_fp, "CTrcThrClose: illegal handle\n");
    return -1;
  }
  if (closable(rec->fp_priv)) {
    const flat::NoCancel noCancel;
    fclose(rec->fp_priv);
  }
  rec->fp_priv = nullptr;
  rec->last_worldtime = -1;
  rec->last_timeval = {-1, -1};
  rec->last_sizecheck_time = -1;
  return 0;
}

// Empties the trace file in place. Nothing happens for stderr or an output method.
QORRETURN CTrcFileTrunc(FILE* hdl) {
  ensure_lock();
  Locked hold;
  const Resolved r = resolve(hdl);
  if (r.stale || !r.fp || r.fp == stderr || output_func) return 0;
  const flat::NoCancel noCancel;
  // Flushing first makes buffered text reach the file before it is cut, not after. The seek makes
  // later writes start at offset 0.
  fflush(r.fp);
  if (fseek(r.fp, 0, SEEK_SET) != 0) return -1;
  return ftruncate(fileno(r.fp), 0) == 0 ? 0 : -1;
}

// Writes the program header line by line. A component whose level is below EntLev gets nothing and
// -1.
QORRETURN CTrcPrintPgmHeaderExt2(FILE* hdl, int relno, int patchlevel, int patchno, int intno, const QOR_UC* sysno,
                                 const QOR_UC* sid, const QOR_UC* profile) {
  const Resolved r = resolve(hdl);
  if (r.stale) return -1;
  if (r.comp && r.comp->level < EntLev) return -1;
  // The prefix stays empty for main-file handles and letterless components; otherwise it is the
  // letter and a blank.
  char prefix[3] = "";
  if (r.comp && r.comp->compid) {
    prefix[0] = r.comp->compid;
    prefix[1] = ' ';
    prefix[2] = 0;
  }
  FILE* fp = r.fp;
  if (sysno) header_line(fp, prefix, "sysno      %s\n", sysno);
  if (sid) header_line(fp, prefix, "sid        %s\n", sid);
  header_line(fp, prefix, "systemid   %d (%s)\n", 387, "Intel x86 with Linux");
  header_line(fp, prefix, "relno      %d\n", relno);
  header_line(fp, prefix, "patchlevel %d\n", patchlevel);
  header_line(fp, prefix, "patchno    %d\n", patchno);
  header_line(fp, prefix, "intno      %d\n", intno);
  header_line(fp, prefix, "make       %s, %s%s, %s%s\n", "multithreaded", "ASCII", "", "optimized", "");
  if (profile) header_line(fp, prefix, "profile    %s\n", profile);
  header_line(fp, prefix, "pid        %d\n", static_cast<int>(getpid()));
  // An empty line closes the header block.
  header_line(fp, prefix, "\n");
  flush(fp);
  return 0;
}

QORRETURN CTrcPrintPgmHeaderExt(FILE* hdl, int relno, int patchlevel, int patchno, int intno, const QOR_UC* sysno,
                                const QOR_UC* sid) {
  return CTrcPrintPgmHeaderExt2(hdl, relno, patchlevel, patchno, intno, sysno, sid, nullptr);
}

QORRETURN CTrcPrintPgmHeader(FILE* hdl, int relno, int patchlevel, int patchno, int intno) {
  return CTrcPrintPgmHeaderExt2(hdl, relno, patchlevel, patchno, intno, nullptr, nullptr, nullptr);
}

// Accepts, in any case, "OFF" or "ON,<n><K|M>[,GLOBAL=ON]", with tokens split at commas and
// blanks. For example, "on, 10 m, global=on" gives size 10 * 1048576 = 10485760 and global_reset
// 1, and "ON,2048K" gives 2097152. A null info only validates. Input beyond 128 characters is cut.
QORRETURN CTrcGetLoggingInfo(const QOR_UC* value, ctrc_logging_info* info) {
  if (!value) return -1;
  char copy[129];
  snprintf(copy, sizeof copy, "%s", value);
  for (char* c = copy; *c; ++c) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
  char* save = nullptr;
  const char* tok = strtok_rRFB(copy, ", ", &save);
  if (!tok) return -1;
  if (strcmp(tok, "OFF") == 0) {
    if (info) info->active = 0;
    return 0;
  }
  if (strcmp(tok, "ON") != 0) return -1;
  tok = save ? strtok_rRFB(nullptr, ", ", &save) : nullptr;
  // The size token must start with a digit.
  if (!tok || !isdigit(static_cast<unsigned char>(*tok))) return -1;
  // The size must fit a signed 32-bit value on both builds.
  long long number = 0;
  const char* c = tok;
  for (; isdigit(static_cast<unsigned char>(*c)); ++c) {
    number = number * 10 + (*c - '0');
    // Checking after each digit keeps the value at most INT32_MAX * 10 + 9, far inside long long.
    if (number > INT32_MAX) return -1;
  }
  char unit = 0;
  // A unit letter right behind the digits is taken from the same token, and letters after it are
  // ignored ("10MB" counts as M); otherwise the next token supplies it.
  if (isalpha(static_cast<unsigned char>(*c))) {
    unit = *c;
  } else {
    tok = save ? strtok_rRFB(nullptr, ", ", &save) : nullptr;
    if (tok) unit = *tok;
  }
  // A missing unit or any letter other than K or M rejects the value; "ON,10" returns -1.
  const long long factor = unit == 'K' ? 1024 : unit == 'M' ? 1048576 : 0;
  // 2047M (2146435072) passes; 2048M (2147483648) exceeds INT32_MAX and returns -1.
  if (factor == 0 || number * factor > INT32_MAX) return -1;
  // The fourth token is optional; anything but "GLOBAL=ON" leaves global_reset 0.
  tok = save ? strtok_rRFB(nullptr, ", ", &save) : nullptr;
  if (info) {
    info->global_reset = tok && strcmp(tok, "GLOBAL=ON") == 0;
    info->active = 1;
    info->max_filesize = static_cast<ctrc_file_size_t>(number * factor);
  }
  return 0;
}

// Does nothing unless both system-log functions are installed. The text is cut to 99 characters,
// and the caller's errno survives the call.
void DpSLog(const QOR_UC* msgid, const QOR_UC* fmt, ...) {
  if (!ct_rslgwri2 || !ct_strfcpy) return;
  char text[100];
  memset(text, ' ', sizeof text);
  va_list ap;
  va_start(ap, fmt);
  if (vsnprintf(text, sizeof text, fmt, ap) < 0) text[0] = 0;
  va_end(ap);
  const int err = errno;
  slog(msgid, text);
  errno = err;
}

// A text longer than errtext goes through DpSLog as a raw record. Otherwise an 'm' record is
// written with function, reason, module and line, and a null func or reason becomes an empty
// field.
void DpSLogFun(const QOR_UC* msgid, const QOR_UC* func, const QOR_UC* reason, const QOR_UC* fmt, ...) {
  if (!ct_rslgwri2 || !ct_strfcpy) return;
  char text[100];
  va_list ap;
  va_start(ap, fmt);
  if (vsnprintf(text, sizeof text, fmt, ap) < 0) text[0] = 0;
  va_end(ap);
  if (strlen(text) > sizeof(RSLG_ED_DATA::errtext)) {
    DpSLog(msgid, "%s", text);
    return;
  }
  const int err = errno;
  RSLG_DATA data;
  memset(&data, ' ', sizeof data);
  char name[9], line[5];
  location_fields(name, line);
  ct_strfcpy(data.ed.errtext, text, sizeof data.ed.errtext);
  ct_strfcpy(data.ed.funcname, func ? func : "", sizeof data.ed.funcname);
  ct_strfcpy(data.ed.reason, reason ? reason : "", sizeof data.ed.reason);
  ct_strfcpy(data.ed.modulname, name, sizeof data.ed.modulname);
  ct_strfcpy(data.ed.line, line, sizeof data.ed.line);
  ct_rslgwri2('m', msgid, &data);
  errno = err;
}

void DpSLogErr(FILE* hdl, const QOR_UC* msgid, const QOR_UC* fmt, ...) {
  if (!ct_rslgwri2) return;
  const Resolved r = resolve(hdl);
  // Components at level 0 or below write no system-log record.
  if (r.stale || (r.comp && r.comp->level <= 0)) return;
  const int err = errno;
  RSLG_DATA data;
  va_list ap;
  va_start(ap, fmt);
  if (vsnprintf(data.raw, sizeof data.raw, fmt, ap) < 0) data.raw[0] = 0;
  va_end(ap);
  const size_t used = strlen(data.raw);
  // The location is appended directly behind the text, cut to whatever room raw has left.
  snprintf(data.raw + used, sizeof data.raw - used, "%s", savloc);
  ct_rslgwri2(' ', msgid, &data);
  errno = err;
}

}  // extern "C"
