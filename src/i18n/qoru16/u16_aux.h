// Diagnostic channel of the 16-bit character library: a trace level, a
// replaceable trace function (standard error by default), framed trace
// messages and hex dumps. Nothing here fails visibly; no lock is taken (the
// level, the function and the shown-command-line flag are plain variables).
#ifndef I18N_QORU16_U16_AUX_H
#define I18N_QORU16_U16_AUX_H

#include <stddef.h>
#include <stdio.h>

#include "flat/qortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum NlsuiTraceLevel {
  NLSUI_TRACE_NONE = 0,
  NLSUI_TRACE_LOW = 1,
  NLSUI_TRACE_MEDIUM = 4,  // also lets the format errors through
  NLSUI_TRACE_HIGH = 16    // also the environment tables and opened files
} NlsuiTraceLevel;

// Gets one message of len bytes (no newline of its own).
typedef int (*TRACE_FUNC_T)(const char* msg, int len);

extern NlsuiTraceLevel u16_trace_level;  // starts at medium
extern TRACE_FUNC_T u16_trace_func;      // starts as u16_trace_to_stderr

typedef char u16_cmdline_buf_t[257];
extern u16_cmdline_buf_t u16_cmdline;  // shown with the first message
extern int u16_cmdline_traced;         // set once it has been shown

// Writes the bytes and a newline to standard error; the newline's result.
int u16_trace_to_stderr(const char* msg, int len);

// Sets the level, and the function when it is not null; announces the new
// level unless it goes from medium or lower to none.
void u16_set_trace(TRACE_FUNC_T func, int level);
// One framed message: header with file, line, pid and time, the command line
// on the first message of the process, the text cut to fit 1024 bytes, and
// with endMsg the end line.
void u16_traceMsg(const char* msg, const char* fileId, int line, int endMsg);
void u16_endTraceMsg(void);
void u16_set_cmdline(const char* text);  // at most 256 characters kept

void u16_array_short(const char* constant, const char* function_name, const char* array_name,
                     const char* file_name, int line);
// Also on standard error; sets errno ENOMEM at every level.
void u16_malloc_error(const char* function_name, const char* file_name, int line);
// Decodes src again (into dest when given, at most len units) to find and
// dump the first invalid sequence.
void u16_utf8conv_error(QOR_UTF16* dest, const char* src, size_t len, const char* fileId, int line,
                        const char* funcId);
// format points at the conversion's first character.
void u16_unknownFormatStr(const QOR_UTF16* format, int spec, const char* file_name, int line);
void u16_traceFopen(const char* path, int fd, const char* funcId, const char* fileId, int line);
void u16_internalErrorMsg(const char* fileId, int line);
const QOR_UTF16* dbgAlignCheckStringU16(const QOR_UTF16* str);

// Dumps, one trace-function call per line: 16 bytes a line (67 characters)
// or 8 units a line (52 characters); nothing for n = 0.
void u16_rawDump(const void* bytes, size_t n);
void u16_charDump(const QOR_UTF16* units, size_t n);
void u16_rawStrDump(const char* s);  // at most its first 80 bytes
// record: a count byte and the bytes; then the units from wcs to wp, the
// last 80 of them.
void u16_rawAndCharDump(const unsigned char* record, const QOR_UTF16* wcs, const QOR_UTF16* wp);
// With NLSUI_FILE_TRACE set (not empty, not "0"): dumps up to 80 bytes read
// from the stream.
void u16_rawFileDumpOpt(FILE* stream);

#ifdef __cplusplus
}
#endif

#endif
