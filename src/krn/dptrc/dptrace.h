// Developer trace of the kernel support library.
//
// Handles. Every operation takes a handle typed FILE*: null is standard error;
// the address of a used entry of the component table is a component handle
// (its stream is the calling thread's own trace file, else the main trace
// file); any other address inside the table is stale and is reported, never
// written to; anything else is a plain stream, written to directly.
//
// A trace statement is guarded by the global level and made under the trace
// lock, e.g.
//   if (ct_level >= 2) { DpLock(); DpTrc(hdl, "x=%d\n", x); DpUnlock(); }
//   if (ct_level >= 1) { DpLock(); CTrcSaveLocation(__FILE__, __LINE__);
//                        DpTrcErr(hdl, "failed\n"); DpUnlock(); }
// The writers share process-wide line buffers: without DpLock around them,
// two threads overwrite each other's lines. A switched-off statement costs one
// load and compare.
//
// Results are QORRETURN (0 success, -1 failure) unless said otherwise. The
// writers never report failure and preserve errno.
#ifndef KRN_DPTRC_DPTRACE_H
#define KRN_DPTRC_DPTRACE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>

#include "flat/qortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef long ctrc_file_size_t;

typedef void CT_HOOK_FUNC(int level);
typedef void CT_PATTERN_HOOK_FUNC(FILE* hdl, const QOR_UC* pattern);
typedef void CT_FILESIZE_HOOK_FUNC(FILE* hdl, ctrc_file_size_t size);
// kind, text buffer, its length by reference (in: room, out: used).
typedef QOR_INT CT_CONTEXTINFO_HOOK_FUNC(QOR_INT kind, QOR_UC* text, QOR_INT* length);
typedef int CTrcOutputFunc(const QOR_UC* text, size_t length, void* info);

// Thread record: one per thread, zero-filled when created. -1 in a time field
// means the process-wide value of that name is used.
typedef struct CTRCTHRADM {
  FILE* fp_priv;  // the thread's own trace file; null: the main trace file
  QOR_INT level;  // the thread's level while thread levels are in force
  time_t last_worldtime;
  struct timeval last_timeval;
  time_t last_sizecheck_time;
} CTRCTHRADM;

typedef struct {
  QOR_CHAR compid;  // upper-case letter; 0 for the entry of a thread file
  QOR_INT level;
  QOR_INT indent;   // never below 0
  CT_HOOK_FUNC* func;
  CTRCTHRADM* thr_adm;  // record of the creating thread, null once it ended
} CTRCADM;

typedef struct {
  QOR_CHAR compid;
  QOR_INT complev;
  QOR_INT indent;
} CTRCHDLINFO;

#define CTRC_MAX_COMPS 2000
#define CTRC_MAX_PATTERNS 32
#define CTRC_ACT_COMPS_SIZE 2010  // room CTrcActComps needs: more than 2000
#define CTRC_THR_LEVEL_OFF 0x7FFFFFFF

typedef enum { CTP_LEVEL = 0x10000000, CTP_FILEP = 0x10000001, CTP_HOOKFUNC = 0x10000002 } CTRC_PAR;
typedef enum { CTRC_ENC_NONE = 0, CTRC_ENC_A7 = 1, CTRC_ENC_UC = 2 } CTRC_ENCODING;

// CTrcSwitch modes; CTRC_SWITCH_LEVEL: upper-case letters take the given level.
#define CTRC_SWITCH_ADD 1
#define CTRC_SWITCH_REMOVE 2
#define CTRC_SWITCH_SET 3
#define CTRC_SWITCH_LEVEL 0x80

// Process-wide settings, exported for the callers' guards.
extern int ct_level;      // global level: 1 errors and warnings, 2 trace lines
extern int ct_log_level;  // kept for callers; not read here
extern int ct_time_res;   // time stamps per second; 1: one per second, 0: none
extern int EntLev;        // lowest component or thread level a trace line needs
extern char savloc[32];   // location of the current statement (CTrcSaveLocation)
extern FILE* tf;          // the calling program's default handle
extern FILE *ab_tf, *dytf, *dytr, *rrol_tf, *rpag_tf, *ipc_tf, *log_tf, *eq_tf, *spoo_tf, *java_tf, *nls_tf,
    *wgui_tf, *icf_tf, *jsf_tf;

// Library lock: the recursive mutex "dptrace", created on first use.
void DpLock(void);
void DpUnlock(void);
QOR_INT DpTrcGetRecursionCount(void);  // 1 while DpLock is held
QORRETURN CTrcInitLib(void);

// Sets ct_level; the stream becomes the main trace file unless there is one.
// Returns the stream (null when the lock cannot be created).
FILE* CTrcSetFp(FILE* fp, int level);
// Registers a component (letter stored in upper case; level 3 for M, else 1)
// and calls its hook. Fails with the handle set to stderr without a main
// trace file or when the table is full ("too many comps" on stderr), with a
// null handle after CTrcLastComp.
QORRETURN CTrcNewComp(QOR_CHAR letter, FILE** hdl, CT_HOOK_FUNC* hook);
QORRETURN CTrcLastComp(QOR_CHAR letter, FILE** hdl, CT_HOOK_FUNC* hook);
QORRETURN CTrcTransHdl(FILE* hdl, FILE** fp, QOR_CHAR* letter, QOR_INT* level);
FILE* CTrcFp(FILE* hdl);
// The component's level; 3 for any other handle. Further arguments are ignored.
QOR_INT CTrcCompLev(FILE* hdl, ...);
QORRETURN CTrcSetParam(FILE* hdl, CTRC_PAR id, ...);
QORRETURN CTrcGetParam(FILE* hdl, CTRC_PAR id, void* result);
// Changes component levels by letter (mode 1 add, 2 remove, 3 set exactly,
// optionally | CTRC_SWITCH_LEVEL); "All" and "all" only with mode 3. When
// given, *last_comps points to the former active list (a process-wide buffer)
// and *last_level receives the former ct_level.
QORRETURN CTrcSwitch(const QOR_UC* letters, int mode, int level, const QOR_UC** last_comps, int* last_level);
// The active components ("all", "All", "all, XY", "All, ab" or the letters)
// into buf, which needs more than 2000 characters; a smaller one gets
// "illegal parameter" (cut to its size) and -1.
QORRETURN CTrcActComps(QOR_UC* buf, int size);
QORRETURN CTrcPrintAct(void);
void CTrcSetTraceLevelFct(int level);
int CTrcGetTraceLevelFct(void);
QORRETURN CTrcThrSetTraceLevel(FILE* hdl, QOR_INT level);
QOR_INT CTrcThrGetTraceLevel(FILE* hdl);  // CTRC_THR_LEVEL_OFF while off
QORRETURN CTrcThrResetTrace(void);
QORRETURN CTrcSetGlobalIndent(QOR_INT depth);
QORRETURN CTrcChangeGlobalIndent(QOR_INT delta);
QORRETURN CTrcSetHdlIndent(FILE* hdl, QOR_INT depth);
QORRETURN CTrcChangeHdlIndent(FILE* hdl, QOR_INT delta);

// Patterns watch every trace, error and warning line written.
QORRETURN DpTrcAddPattern(const QOR_UC* pattern, CT_PATTERN_HOOK_FUNC* hook);  // -1 when 32 are stored
QORRETURN DpTrcRmPattern(const QOR_UC* pattern);  // every equal entry; 0 also for none
QORRETURN DpTrcRmAllPattern(void);
// The number stored; the first `size` of them into patterns (valid until changed).
int DpTrcGetPatterns(const QOR_UC** patterns, int size);
// 1: the pattern occurs in the line ('*', '?', '\' escapes; see the source).
QOR_BOOL DpTrcStringMatch(const QOR_UC* line, const QOR_UC* pattern);
QOR_BOOL DpTrcPatternMatch(const QOR_UC* text, const QOR_UC* pattern, QOR_BOOL prefix, QOR_BOOL ignore_case);

// File-size check: at most once in 11 seconds, "maximum file size reached"
// and the hook when the stream's file is larger than the limit.
QORRETURN DpTrcSetFileSizeHook(ctrc_file_size_t size, CT_FILESIZE_HOOK_FUNC* hook);
QORRETURN DpTrcRmFileSizeHook(void);
ctrc_file_size_t DpTrcGetFileSize(void);

QORRETURN CTrcSetContextInfoHook(CT_CONTEXTINFO_HOOK_FUNC* hook, void* ctx, int options);
QORRETURN CTrcSetOutputMethod(CTrcOutputFunc* func, void* info);
CTrcOutputFunc* CTrcGetOutputFunc(void);
void CTrcSetFpTf(FILE* fp);
FILE* CTrcGetFpTf(void);
void CTrcSetHiding(QOR_BOOL flag);  // hiding of marked identifiers in hex dumps
QORRETURN CTrcSignal(FILE* fp, int sig);
void CTrcProcExit(void);

// Line writers (flags of the family: time stamp, thread number).
void DpTrc(FILE* hdl, const QOR_UC* fmt, ...);
void DpTrcNoThr(FILE* hdl, const QOR_UC* fmt, ...);
void DpTrcNoTi(FILE* hdl, const QOR_UC* fmt, ...);
void DpTrcNoTiNoThr(FILE* hdl, const QOR_UC* fmt, ...);
void DpTrcVar(FILE* hdl, const QOR_UC* fmt, va_list ap);
void DpTrcNoThrVar(FILE* hdl, const QOR_UC* fmt, va_list ap);
void DpTrcNoTiVar(FILE* hdl, const QOR_UC* fmt, va_list ap);
void DpTrcNoTiNoThrVar(FILE* hdl, const QOR_UC* fmt, va_list ap);
void DpTrcA7(FILE* hdl, const QOR_A7* fmt, ...);
void DpTrcNoThrA7(FILE* hdl, const QOR_A7* fmt, ...);
void DpTrcNoTiA7(FILE* hdl, const QOR_A7* fmt, ...);
void DpTrcNoTiNoThrA7(FILE* hdl, const QOR_A7* fmt, ...);
void DpTrcVarA7(FILE* hdl, const QOR_A7* fmt, va_list ap);
void DpTrcA7Fmt(FILE* hdl, const QOR_A7* fmt, va_list ap);
void DpTrcNoThrVarA7(FILE* hdl, const QOR_A7* fmt, va_list ap);
void DpTrcNoTiVarA7(FILE* hdl, const QOR_A7* fmt, va_list ap);
void DpTrcNoTiNoThrVarA7(FILE* hdl, const QOR_A7* fmt, va_list ap);
void DpTrcErr(FILE* hdl, const QOR_UC* fmt, ...);
void DpTrcErrVar(FILE* hdl, const QOR_UC* fmt, va_list ap);
void DpTrcErrNoThr(FILE* hdl, const QOR_UC* fmt, ...);
void DpTrcErrA7(FILE* hdl, const QOR_A7* fmt, ...);
void DpTrcErrNoThrA7(FILE* hdl, const QOR_A7* fmt, ...);
void DpTrcWarn(FILE* hdl, const QOR_UC* fmt, ...);
void DpTrcWarnVar(FILE* hdl, const QOR_UC* fmt, va_list ap);
void DpTrcWarnNoThr(FILE* hdl, const QOR_UC* fmt, ...);
void DpTrcWarnNoThrVar(FILE* hdl, const QOR_UC* fmt, va_list ap);
void DpTrcWarnA7(FILE* hdl, const QOR_A7* fmt, ...);
void DpTrcWarnNoThrA7(FILE* hdl, const QOR_A7* fmt, ...);
void DpSysErr(FILE* hdl, const QOR_UC* fmt, ...);
void DpSysErrNoThr(FILE* hdl, const QOR_UC* fmt, ...);
void DpSysErrA7(FILE* hdl, const QOR_A7* fmt, ...);
void DpSysErrNoThrA7(FILE* hdl, const QOR_A7* fmt, ...);
void DpTrcTime(FILE* hdl);
void DpTrcTimeNoThr(FILE* hdl);
void perrno(FILE* hdl);
void DpELogErr(FILE* hdl, const QOR_UC* msgid, const QOR_UC* fmt, ...);
void DpELog(const QOR_UC* msgid, const QOR_UC* fmt, ...);
void DpELogFun(const QOR_UC* msgid, const QOR_UC* func, const QOR_UC* reason, const QOR_UC* fmt, ...);
void RstrTrc(FILE* hdl, const QOR_UC* fmt, ...);
void RstrTrcA7(FILE* hdl, const QOR_A7* fmt, ...);
// savloc = base name left-aligned in 12 characters, then the line number.
void CTrcSaveLocation(const char* file, int line);

// Trace files. Mode 1 writes from the start, anything else appends. Files are
// created with mode 0600; one that cannot be opened is reported on stderr and
// stderr stands in.
FILE* CTrcInit(const QOR_UC* file, int mode, int level);
FILE* CTrcThrOpen(const QOR_UC* file, int mode, int level);
QORRETURN CTrcFileClose(FILE* hdl);
QORRETURN CTrcThrClose(FILE* hdl);
QORRETURN CTrcFileTrunc(FILE* hdl);
QORRETURN CTrcPrintPgmHeaderExt2(FILE* hdl, int relno, int patchlevel, int patchno, int intno, const QOR_UC* sysno,
                                 const QOR_UC* sid, const QOR_UC* profile);
QORRETURN CTrcPrintPgmHeaderExt(FILE* hdl, int relno, int patchlevel, int patchno, int intno, const QOR_UC* sysno,
                                const QOR_UC* sid);
QORRETURN CTrcPrintPgmHeader(FILE* hdl, int relno, int patchlevel, int patchno, int intno);

// Trace-logging parameter value: "OFF", or "ON, <n>K|M[, GLOBAL=ON]" (any
// case, blanks or commas between). A size beyond 2^31 - 1 bytes is refused.
typedef struct {
  QOR_BOOL active;
  ctrc_file_size_t max_filesize;
  QOR_BOOL global_reset;
} ctrc_logging_info;
QORRETURN CTrcGetLoggingInfo(const QOR_UC* value, ctrc_logging_info* info);

// System log, reached only through the hooks of CTrcHookRslg.
typedef QOR_CHAR RSLGTYPE;
typedef struct {
  QOR_CHAR errtext[52];
  QOR_CHAR modulname[8];
  QOR_CHAR line[4];
} RSLG_EL_DATA;
typedef struct {
  QOR_CHAR errtext[38];
  QOR_CHAR funcname[7];
  QOR_CHAR reason[7];
  QOR_CHAR modulname[8];
  QOR_CHAR line[4];
} RSLG_ED_DATA;
// Type ' ' carries raw text: 64 blank-padded characters from DpSLog, a
// terminated string of at most 99 characters from DpSLogErr.
typedef union {
  QOR_CHAR raw[100];
  RSLG_EL_DATA el;
  RSLG_ED_DATA ed;
} RSLG_DATA;
typedef void CT_RSLGW1PARAM(const QOR_UC* param, int length);
typedef void CT_RSLGWRI2(RSLGTYPE type, const QOR_UC* msgid, RSLG_DATA* data);
typedef void CT_STRFCPY(QOR_CHAR* field, const QOR_UC* text, int length);
void CTrcHookRslg(CT_RSLGW1PARAM* w1param, CT_RSLGWRI2* wri2, CT_STRFCPY* strfcpy_func);
void CTrcRslgw1param(const QOR_UC* param, int length);
void DpSLog(const QOR_UC* msgid, const QOR_UC* fmt, ...);
void DpSLogFun(const QOR_UC* msgid, const QOR_UC* func, const QOR_UC* reason, const QOR_UC* fmt, ...);
void DpSLogErr(FILE* hdl, const QOR_UC* msgid, const QOR_UC* fmt, ...);

#ifdef __cplusplus
}

static_assert(sizeof(RSLG_EL_DATA) == 64 && sizeof(RSLG_ED_DATA) == 64, "system-log records are 64 characters");
#endif

#endif
