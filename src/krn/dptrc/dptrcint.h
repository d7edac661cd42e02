// State the developer trace's modules share, and its test seams. Everything
// here is guarded by the library lock (DpLock) unless said otherwise.
#ifndef KRN_DPTRC_DPTRCINT_H
#define KRN_DPTRC_DPTRCINT_H

#include "krn/dptrc/dptrace.h"

namespace dptrc {

extern CTRCADM ctrcadm[CTRC_MAX_COMPS];
extern QOR_INT next_free_comp;
extern FILE* ctrc_fp;                    // the main trace file
extern QOR_BOOL thr_spec_trace;
extern ctrc_file_size_t ctrc_max_file_size;
extern CT_FILESIZE_HOOK_FUNC* ctrc_file_size_hook;
extern CTrcOutputFunc* output_func;
extern void* output_info;
extern FILE* output_stream;
extern CT_CONTEXTINFO_HOOK_FUNC* contextinfo_hook_func;
extern CT_RSLGWRI2* ct_rslgwri2;
extern CT_STRFCPY* ct_strfcpy;
extern QOR_BOOL dpTrcHidingActive;
extern volatile QOR_INT dptrc_recursion_count;
// Process-wide stamp and size-check times (a thread record's own copies win
// unless they are -1).
extern time_t last_worldtime;
extern struct timeval last_timeval;
extern time_t last_check_time;

// A handle resolved under the lock.
struct Resolved {
  FILE* fp = nullptr;          // where the text goes; null for a stale handle
  CTRCADM* comp = nullptr;     // the entry of a component handle
  CTRCTHRADM* rec = nullptr;   // the calling thread's record (component handles)
  bool stale = false;
};

// The lock exists (created on first call); false when it cannot be made.
bool ensure_lock();
// The library lock without the recursion count of DpLock.
void lib_lock();
void lib_unlock();
struct Locked {
  Locked() { lib_lock(); }
  ~Locked() { lib_unlock(); }
};
// CTrcLastComp no longer holds (the main trace file was closed).
void allow_new_comps();
// Resolves hdl (Algorithms of the handles); a stale handle is reported on the
// main trace file (or stderr) and comes back with fp null.
Resolved resolve(FILE* hdl);
bool is_component(FILE* hdl);
CTRCADM* entry_of(FILE* hdl);  // null unless hdl is a used component handle
// The calling thread's record, created zero-filled when missing; null when
// the key or the memory cannot be had.
CTRCTHRADM* thread_record(bool create);
void free_thread_record();  // the calling thread's
void call_hook(CTRCADM* e);
void call_all_hooks();
// Writes len bytes to fp, or hands them to the output method when installed.
// The writes to a file (put, puts_to, putf, flush) never act on a cancel:
// the stream's lock and its buffer are never left halfway.
void put(FILE* fp, const char* text, size_t len);
void puts_to(FILE* fp, const char* text);
void putf(FILE* fp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void flush(FILE* fp);
// Trace line writer shared by the families and by the library's own messages.
void trace_line(FILE* hdl, int flags, CTRC_ENCODING enc, const char* fmt, va_list ap);
void trace_linef(FILE* hdl, int flags, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// An error line (time stamp, thread number, location tail) from the library.
void error_linef(FILE* hdl, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The time stamp of a writer (flags kStamp, kThread) for a resolved handle.
void stamp(const Resolved& r, int flags);
// Line state of the writers back to a fresh process.
void reset_lines();
// The stored patterns, for the pattern check.
int pattern_count();
const char* pattern_at(int i, CT_PATTERN_HOOK_FUNC** hook);
extern void* contextinfo_hook_ctx;
extern CT_RSLGW1PARAM* ct_rslgw1param;

// Writer flags.
constexpr int kStamp = 1;
constexpr int kThread = 2;
constexpr int kWarning = 4;

}  // namespace dptrc

// Test seam: the time of day the time stamps and the size check read.
extern int (*dptrc_gettimeofday)(struct timeval* tv);
// Test seam: back to the state of a fresh process (closes nothing).
void dptrc_reset(void);

#endif
