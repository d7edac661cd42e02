// Developer trace: the lock, components, handles, levels, parameters,
// patterns and hooks.
#include <ctype.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "flat/atfork.h"
#include "flat/forkhold.h"
#include "krn/dptrc/dptrcint.h"
#include "krn/thr/thrcsuxi.h"
#include "krn/thr/thrxx.h"

extern "C" {
// Global trace level, 0 at start: with the callers' guards of the form ct_level >= n, no trace
// statement runs until a caller raises it.
int ct_level = 0;
int ct_log_level = 3;
int ct_time_res = 1;
int EntLev = 2;
char savloc[32] = "";
FILE* tf = nullptr;
FILE *ab_tf = nullptr, *dytf = nullptr, *dytr = nullptr, *rrol_tf = nullptr, *rpag_tf = nullptr, *ipc_tf = nullptr,
     *log_tf = nullptr, *eq_tf = nullptr, *spoo_tf = nullptr, *java_tf = nullptr, *nls_tf = nullptr,
     *wgui_tf = nullptr, *icf_tf = nullptr, *jsf_tf = nullptr;
}

namespace dptrc {

// Entry 0 is never handed out; registration starts at index 1, so every loop over used entries
// runs from 1 up to next_free_comp.
CTRCADM ctrcadm[CTRC_MAX_COMPS];
// Index of the next entry to hand out. entry_of accepts only indices below it, and register_comp
// raises it only after the component's hook has run.
QOR_INT next_free_comp = 1;
FILE* ctrc_fp = nullptr;
// Set by CTrcThrSetTraceLevel and cleared by CTrcThrResetTrace. While it is 0,
// CTrcThrGetTraceLevel reports CTRC_THR_LEVEL_OFF whatever the thread records hold.
QOR_BOOL thr_spec_trace = 0;
// -1 while no file-size hook is set; DpTrcSetFileSizeHook stores 0 or more, and
// DpTrcRmFileSizeHook puts -1 back.
ctrc_file_size_t ctrc_max_file_size = -1;
CT_FILESIZE_HOOK_FUNC* ctrc_file_size_hook = nullptr;
CTrcOutputFunc* output_func = nullptr;
void* output_info = nullptr;
FILE* output_stream = nullptr;
CT_CONTEXTINFO_HOOK_FUNC* contextinfo_hook_func = nullptr;
void* contextinfo_hook_ctx = nullptr;
CT_RSLGW1PARAM* ct_rslgw1param = nullptr;
CT_RSLGWRI2* ct_rslgwri2 = nullptr;
CT_STRFCPY* ct_strfcpy = nullptr;
QOR_BOOL dpTrcHidingActive = 1;
volatile QOR_INT dptrc_recursion_count = 0;
time_t last_worldtime = 0;
struct timeval last_timeval = {0, 0};
time_t last_check_time = 0;

namespace {

THR_RECMTX_TYPE dp_mutex;
pthread_once_t dp_once = PTHREAD_ONCE_INIT;
QOR_BOOL init_done = 0;  // written once inside pthread_once
// Set by CTrcLastComp and cleared only by allow_new_comps or dptrc_reset; while it is set,
// register_comp refuses every request.
QOR_BOOL ct_no_new_comps = 0;
THR_KEY_TYPE ctrc_key = THR_INVALID_KEY;

struct Pattern {
  char* pattern;
  CT_PATTERN_HOOK_FUNC* func;
};
// Used slots stay packed at the front: DpTrcRmPattern shifts later entries down. So scans may stop
// at the first null pattern, and DpTrcAddPattern's first free slot is the one after the last used.
Pattern ctrc_pattern[CTRC_MAX_PATTERNS];

char act_comps_buf[CTRC_ACT_COMPS_SIZE];   // CTrcPrintAct
// Kept apart from act_comps_buf: CTrcSwitch hands this list to its caller and then calls
// CTrcPrintAct, which refills act_comps_buf, so the former list survives that call.
char last_comps_buf[CTRC_ACT_COMPS_SIZE];  // CTrcSwitch's former list

// Runs once through pthread_once. init_done records whether the mutex exists, and every caller of
// ensure_lock learns the result from it.
void make_lock() { init_done = ThrRecMtxInit(&dp_mutex, "dptrace") == THR_ERR_OK; }

// Held across a fork by handlers of its own (flat/forkhold.h says why that
// is sound, and the order): the prepare handler takes the mutex, made first
// when no call has made it yet; both sides give it back (the child through
// ThrRecMtxForkChild). Its holders change the trace's tables and write
// trace lines, so a fork waits for a line being written, also for one that
// a full pipe on standard error holds up. None waits for another thread;
// the hooks called under it are the host's, and none of the library's.
void fork_take() {
  // The prepare handler can run before any trace call, so the mutex is made here first; the raw
  // mutex inside the recursive one is then taken directly.
  ensure_lock();
  pthread_mutex_lock(&dp_mutex.mutex);
}
void fork_give_parent() { pthread_mutex_unlock(&dp_mutex.mutex); }
void fork_give_child() { ThrRecMtxForkChild(&dp_mutex); }

__attribute__((constructor(FORKHOLD_KERNEL_TRACE))) void hold_lock_across_forks() {
  flat::registerForkHandlers(fork_take, fork_give_parent, fork_give_child);
}

// A thread ends: its record goes, and no entry keeps pointing at it.
void drop_record(CTRCTHRADM* rec) {
  // Scans the whole table, not only up to next_free_comp, and clears every reference to the record
  // before it is freed, so no entry keeps the address of freed memory.
  for (QOR_INT i = 1; i < CTRC_MAX_COMPS; ++i)
    if (ctrcadm[i].thr_adm == rec) ctrcadm[i].thr_adm = nullptr;
  free(rec);
}

void record_destructor(void* value) {
  if (!value) return;
  // Takes the library lock because the scan writes thread_adm fields that registration and resolve
  // also touch.
  Locked hold;
  drop_record(static_cast<CTRCTHRADM*>(value));
}

bool is_in_table(FILE* hdl) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(hdl);
  // Compares addresses as integers over the whole array, unused entries and entry 0 included. An
  // address that passes here but fails entry_of is therefore a stale handle, not a plain stream.
  return p >= reinterpret_cast<uintptr_t>(&ctrcadm[0]) && p < reinterpret_cast<uintptr_t>(&ctrcadm[CTRC_MAX_COMPS]);
}

void report_stale(FILE* hdl) {
  FILE* to = ctrc_fp ? ctrc_fp : stderr;
  putf(to,
       "ERROR => CTRC_IS_HANDLE2 != CTRC_IS_HANDLE\n"
       "         hdl                      =%p\n"
       "         ctrcadm                  =%p\n"
       "         next_free_comp           =%d\n"
       "         ctrcadm + next_free_comp =%p\n",
       static_cast<void*>(hdl), static_cast<void*>(ctrcadm), next_free_comp,
       static_cast<void*>(&ctrcadm[next_free_comp]));
  flush(to);
}

QOR_INT clamp0(QOR_INT v) { return v < 0 ? 0 : v; }

QORRETURN register_comp(QOR_CHAR letter, FILE** hdl, CT_HOOK_FUNC* hook, bool last) {
  // After CTrcLastComp the handle becomes null rather than stderr, so the caller can tell this
  // refusal from the two failures below, which give stderr.
  if (ct_no_new_comps) {
    if (ct_level > 0 && ctrc_fp) {
      Locked hold;
      error_linef(ctrc_fp, "CTrcNewComp called after CTrcLastComp\n");
    }
    if (hdl) *hdl = nullptr;
    return -1;
  }
  // Set before the checks below, so a CTrcLastComp that fails for want of a main trace file still
  // ends registration.
  if (last) ct_no_new_comps = 1;
  if (!ensure_lock() || !ctrc_fp) {
    fputs("*** ERROR => CTrcNewComp: not initialized\n", stderr);
    if (hdl) *hdl = stderr;
    return -1;
  }
  Locked hold;
  if (next_free_comp >= CTRC_MAX_COMPS) {
    fputs("*** ERROR => CTrcNewComp: too many comps\n", stderr);
    if (hdl) *hdl = stderr;
    return -1;
  }
  CTRCADM* e = &ctrcadm[next_free_comp];
  // The letter is stored in upper case, so 'm' gets level 3 on the next line just as 'M' does.
  e->compid = static_cast<QOR_CHAR>(toupper(static_cast<unsigned char>(letter)));
  e->thr_adm = thread_record(true);
  e->indent = 0;
  e->level = e->compid == 'M' ? 3 : 1;
  e->func = hook;
  if (hdl) *hdl = reinterpret_cast<FILE*>(e);
  // The hook runs before next_free_comp counts the entry, so within the hook entry_of does not yet
  // accept the new handle.
  call_hook(e);
  ++next_free_comp;
  return 0;
}

// Levels of the used entries in classes: 0, 1, above 1 (others count as none).
void act_comps(char* buf) {
  // Entries without a letter are left out of used. A level below 0 falls into none of the three
  // classes, so one such entry sends the result to the final branch that lists letters.
  int n0 = 0, n1 = 0, nh = 0, used = 0;
  for (QOR_INT i = 1; i < next_free_comp; ++i) {
    if (!ctrcadm[i].compid) continue;  // entries of thread files have no letter
    ++used;
    const QOR_INT l = ctrcadm[i].level;
    if (l == 0) ++n0;
    else if (l == 1) ++n1;
    else if (l > 1) ++nh;
  }
  char* out = buf;
  auto letters = [&](bool want_level1, bool want_above1) {
    for (QOR_INT i = 1; i < next_free_comp; ++i) {
      const CTRCADM& e = ctrcadm[i];
      if (!e.compid || e.level == 0) continue;
      const bool one = e.level == 1;
      if ((one && !want_level1) || (!one && !want_above1)) continue;
      *out++ = one ? static_cast<char>(tolower(static_cast<unsigned char>(e.compid))) : e.compid;
    }
    *out = 0;
  };
  // With no used entries, n1 == used == 0 and the result is "all". Example: A=1, B=1, C=3 gives
  // n1=2, nh=1, so the result is "all, C". With A=0 instead, the last branch gives "bC".
  if (n1 == used) {
    strcpy(buf, "all");
  } else if (nh == used) {
    strcpy(buf, "All");
  } else if (n1 + nh == used) {
    // Both kinds present: name the smaller group (upper-case on a tie).
    if (nh <= n1) {
      strcpy(buf, "all, ");
      out = buf + 5;
      letters(false, true);
    } else {
      strcpy(buf, "All, ");
      out = buf + 5;
      letters(true, false);
    }
  } else {
    letters(true, true);
  }
}

// A zero letter is refused because strchr finds the terminator when asked for 0, and entries
// without a letter would otherwise match every list.
bool has_letter(const char* letters, QOR_CHAR c) { return c && letters && strchr(letters, c); }

}  // namespace

bool ensure_lock() {
  // pthread_once runs make_lock exactly once even when threads race here. A failed creation is not
  // retried, so every later call also returns false.
  pthread_once(&dp_once, make_lock);
  return init_done;
}

void lib_lock() {
  ensure_lock();
  ThrRecMtxLock(&dp_mutex);
}
void lib_unlock() { ThrRecMtxUnlock(&dp_mutex); }
void allow_new_comps() { ct_no_new_comps = 0; }

bool is_component(FILE* hdl) { return entry_of(hdl) != nullptr; }

CTRCADM* entry_of(FILE* hdl) {
  if (!is_in_table(hdl)) return nullptr;
  const uintptr_t off = reinterpret_cast<uintptr_t>(hdl) - reinterpret_cast<uintptr_t>(&ctrcadm[0]);
  // An address inside the table but between entries, such as &ctrcadm[1] plus 4 bytes, is rejected
  // here, and so is entry 0 or an entry not yet handed out.
  if (off % sizeof(CTRCADM) != 0) return nullptr;
  const uintptr_t i = off / sizeof(CTRCADM);
  if (i < 1 || i >= static_cast<uintptr_t>(next_free_comp)) return nullptr;
  return &ctrcadm[i];
}

CTRCTHRADM* thread_record(bool create) {
  // The thread key is created on the first call that asks for a record; lookups made before that
  // return null without creating it.
  if (ctrc_key == THR_INVALID_KEY) {
    if (!create) return nullptr;
    if (ThrKeyGet(&ctrc_key, record_destructor) != THR_ERR_OK) return nullptr;
  }
  auto* rec = static_cast<CTRCTHRADM*>(ThrKeyVarGet(&ctrc_key));
  if (rec || !create) return rec;
  // The record is zero-filled: fp_priv null means the main trace file, and the time fields start
  // at 0.
  rec = static_cast<CTRCTHRADM*>(calloc(1, sizeof(CTRCTHRADM)));
  if (!rec || ThrKeyVarSet(&ctrc_key, rec) != THR_ERR_OK) {
    free(rec);
    if (ctrc_fp) {
      puts_to(ctrc_fp, "CTrcIGetThrAdm: ThrKeyVarGet failed\n");
      flush(ctrc_fp);
    }
    return nullptr;
  }
  return rec;
}

void free_thread_record() {
  if (ctrc_key == THR_INVALID_KEY) return;
  auto* rec = static_cast<CTRCTHRADM*>(ThrKeyVarGet(&ctrc_key));
  if (!rec) return;
  // The key value is cleared first, so the key's destructor finds nothing for this thread when the
  // thread later ends.
  ThrKeyVarSet(&ctrc_key, nullptr);
  drop_record(rec);
}

Resolved resolve(FILE* hdl) {
  Resolved r;
  // Null and out-of-table handles are answered without taking the lock; only handles inside the
  // table need the table to be read.
  if (!hdl) {
    r.fp = stderr;
    return r;
  }
  if (!is_in_table(hdl)) {
    r.fp = hdl;
    return r;
  }
  ensure_lock();
  Locked hold;
  CTRCADM* e = entry_of(hdl);
  if (!e) {
    report_stale(hdl);
    r.stale = true;
    return r;
  }
  r.comp = e;
  r.rec = thread_record(true);
  // A thread's own trace file takes precedence over the main one; the component itself has no
  // stream.
  r.fp = r.rec && r.rec->fp_priv ? r.rec->fp_priv : ctrc_fp;
  if (!r.fp) r.fp = stderr;  // components outlive no main file; never a null stream
  return r;
}

void call_hook(CTRCADM* e) {
  if (!e->func) return;
  // EntLev is lowered to 1 for the one announcement line and then restored, so the caller's value
  // stays in force.
  if (ct_level > 1) {
    const int saved = EntLev;
    EntLev = 1;
    trace_linef(tf, kStamp | kThread, "Calling hook function for component '%c'\n", e->compid);
    EntLev = saved;
  }
  // The hook receives the smaller of the component level and ct_level. With component level 3 and
  // ct_level 2, it gets 2.
  e->func(e->level < ct_level ? e->level : ct_level);
}

void call_all_hooks() {
  for (QOR_INT i = 1; i < next_free_comp; ++i) call_hook(&ctrcadm[i]);
}

}  // namespace dptrc

using namespace dptrc;

void dptrc_reset(void) {
  ensure_lock();
  Locked hold;
  // Puts every setting back to its starting value. The mutex and the thread key are kept, and only
  // the calling thread's record is freed; the records of other threads stay attached to their
  // keys.
  memset(ctrcadm, 0, sizeof ctrcadm);
  next_free_comp = 1;
  ctrc_fp = nullptr;
  ct_no_new_comps = 0;
  thr_spec_trace = 0;
  ctrc_max_file_size = -1;
  ctrc_file_size_hook = nullptr;
  output_func = nullptr;
  output_info = nullptr;
  output_stream = nullptr;
  contextinfo_hook_func = nullptr;
  contextinfo_hook_ctx = nullptr;
  ct_rslgw1param = nullptr;
  ct_rslgwri2 = nullptr;
  ct_strfcpy = nullptr;
  dpTrcHidingActive = 1;
  last_worldtime = 0;
  last_timeval = {0, 0};
  last_check_time = 0;
  for (Pattern& p : ctrc_pattern) {
    free(p.pattern);
    p = {nullptr, nullptr};
  }
  free_thread_record();
  reset_lines();
  ct_level = 0;
  ct_time_res = 1;
  EntLev = 2;
  savloc[0] = 0;
  tf = nullptr;
}

extern "C" {

void DpLock(void) {
  ensure_lock();
  ThrRecMtxLock(&dp_mutex);
  // Stores 1 on every lock and 0 on every unlock, so the value says whether a DpLock/DpUnlock pair
  // is open, not how deeply the lock is nested.
  __atomic_store_n(&dptrc_recursion_count, 1, __ATOMIC_RELAXED);
}

void DpUnlock(void) {
  __atomic_store_n(&dptrc_recursion_count, 0, __ATOMIC_RELAXED);
  ThrRecMtxUnlock(&dp_mutex);
}

QOR_INT DpTrcGetRecursionCount(void) { return __atomic_load_n(&dptrc_recursion_count, __ATOMIC_RELAXED); }

QORRETURN CTrcInitLib(void) {
  ensure_lock();
  return 0;
}

FILE* CTrcSetFp(FILE* fp, int level) {
  // ct_level is set even when the lock cannot be made; only the first stream given ever becomes
  // the main trace file.
  ct_level = level;
  if (!ensure_lock()) return nullptr;
  Locked hold;
  if (!ctrc_fp) ctrc_fp = fp;
  thread_record(true);
  return fp;
}

QORRETURN CTrcNewComp(QOR_CHAR letter, FILE** hdl, CT_HOOK_FUNC* hook) {
  return register_comp(letter, hdl, hook, false);
}

QORRETURN CTrcLastComp(QOR_CHAR letter, FILE** hdl, CT_HOOK_FUNC* hook) {
  return register_comp(letter, hdl, hook, true);
}

QORRETURN CTrcTransHdl(FILE* hdl, FILE** fp, QOR_CHAR* letter, QOR_INT* level) {
  const Resolved r = resolve(hdl);
  if (fp) *fp = r.fp;
  if (letter) *letter = r.comp ? r.comp->compid : 0;
  if (level) *level = r.comp ? r.comp->level : 0;
  return r.stale ? -1 : 0;
}

FILE* CTrcFp(FILE* hdl) { return resolve(hdl).fp; }

QOR_INT CTrcCompLev(FILE* hdl, ...) {
  if (!is_in_table(hdl)) return 3;
  ensure_lock();
  Locked hold;
  const CTRCADM* e = entry_of(hdl);
  return e ? e->level : 3;
}

QORRETURN CTrcSetParam(FILE* hdl, CTRC_PAR id, ...) {
  if (!ensure_lock()) return -1;
  Locked hold;
  CTRCADM* e = entry_of(hdl);
  // Besides component handles, only the main trace file is accepted. For it, CTP_LEVEL changes
  // ct_level and calls every component's hook.
  if (!e && (!hdl || hdl != ctrc_fp)) return -1;
  va_list ap;
  va_start(ap, id);
  QORRETURN rc = -1;
  switch (id) {
    case CTP_LEVEL: {
      const int value = va_arg(ap, int);
      if (ct_level > 0) {
        // resolve locks again; the library mutex is recursive, so this call is made while the lock
        // is already held.
        FILE* to = resolve(hdl).fp;
        if (to) putf(to, "*\n* SWITCH TRC-LEVEL to %d\n*\n", value);
      }
      if (e) {
        e->level = value;
        call_hook(e);
      } else {
        ct_level = value;
        call_all_hooks();
      }
      rc = 0;
      break;
    }
    case CTP_FILEP:
      // CTP_FILEP always leaves rc at -1.
      if (ct_level > 0 && ctrc_fp) puts_to(ctrc_fp, "CTrcSetParam: cannot set the filepointer.\n");
      break;
    case CTP_HOOKFUNC: {
      CT_HOOK_FUNC* hook = va_arg(ap, CT_HOOK_FUNC*);
      if (e) {
        e->func = hook;
        call_hook(e);
        rc = 0;
      } else if (ct_level > 0) {
        if (ctrc_fp) error_linef(ctrc_fp, "CTrcSetParam: Wrong handle\n");
      }
      break;
    }
  }
  va_end(ap);
  return rc;
}

QORRETURN CTrcGetParam(FILE* hdl, CTRC_PAR id, void* result) {
  if (!ensure_lock() || !result) return -1;
  Locked hold;
  CTRCADM* e = entry_of(hdl);
  switch (id) {
    case CTP_FILEP: {
      if (!ctrc_fp) return -1;
      CTRCTHRADM* rec = thread_record(false);
      *static_cast<FILE**>(result) = rec && rec->fp_priv ? rec->fp_priv : ctrc_fp;
      return 0;
    }
    case CTP_HOOKFUNC:
      if (e) {
        *static_cast<CT_HOOK_FUNC**>(result) = e->func;
        return 0;
      }
      if (ct_level > 0) {
        FILE* to = resolve(hdl).fp;
        if (to) error_linef(to, "CTrcGetParam: Wrong handle for CTP_HOOKFUNC\n");
      }
      return -1;
    case CTP_LEVEL:
      if (!ctrc_fp) return -1;
      *static_cast<int*>(result) = e ? (e->level < ct_level ? e->level : ct_level) : ct_level;
      return 0;
  }
  return -1;
}

QORRETURN CTrcActComps(QOR_UC* buf, int size) {
  if (!buf) return -1;
  // A buffer of 2000 characters or fewer gets the error text cut to fit. Size 8 yields "illegal"
  // and a terminator; size 1 yields an empty string.
  if (size <= 2000) {
    if (size > 0) {
      strncpy(buf, "illegal parameter", static_cast<size_t>(size) - 1);
      buf[size - 1] = 0;
    }
    return -1;
  }
  ensure_lock();
  Locked hold;
  act_comps(buf);
  return 0;
}

QORRETURN CTrcPrintAct(void) {
  ensure_lock();
  Locked hold;
  if (!ctrc_fp) return -1;
  act_comps(act_comps_buf);
  putf(ctrc_fp, "*\n*  ACTIVE TRACE LEVEL           %d\n", ct_level);
  putf(ctrc_fp, "*  ACTIVE TRACE COMPONENTS      %s\n*\n", act_comps_buf);
  flush(ctrc_fp);
  return 0;
}

QORRETURN CTrcSwitch(const QOR_UC* letters, int mode, int level, const QOR_UC** last_comps, int* last_level) {
  if (!ctrc_fp || !ensure_lock()) return -1;
  Locked hold;
  if (last_comps) {
    act_comps(last_comps_buf);
    *last_comps = last_comps_buf;
  }
  if (last_level) *last_level = ct_level;
  const bool with_level = (mode & CTRC_SWITCH_LEVEL) != 0;
  mode &= 0x7F;
  // Modes other than 2 and 3, including 0, act as add. Without CTRC_SWITCH_LEVEL, upper-case
  // letters take level 3.
  if (mode != CTRC_SWITCH_REMOVE && mode != CTRC_SWITCH_SET) mode = CTRC_SWITCH_ADD;
  const int upper_level = with_level ? level : 3;
  const bool letters_given = letters && *letters;
  const char* rest = letters ? letters : "";
  // "All" and "all" are recognised only at the start of the list. Either one turns the mode into
  // add for the letters that follow, so "All, ab" gives every component upper_level and then sets
  // A and B to 1.
  if (strncmp(rest, "All", 3) == 0) {
    if (mode != CTRC_SWITCH_SET) return -1;
    for (QOR_INT i = 1; i < next_free_comp; ++i) ctrcadm[i].level = upper_level;
    mode = CTRC_SWITCH_ADD;
    rest += 3;
  }
  if (strncmp(rest, "all", 3) == 0) {
    if (mode != CTRC_SWITCH_SET) return -1;
    for (QOR_INT i = 1; i < next_free_comp; ++i) ctrcadm[i].level = 1;
    mode = CTRC_SWITCH_ADD;
    rest += 3;
  }
  int highest = -1;
  for (QOR_INT i = 1; i < next_free_comp; ++i) {
    CTRCADM& e = ctrcadm[i];
    const QOR_CHAR up = e.compid;
    const QOR_CHAR low = static_cast<QOR_CHAR>(tolower(static_cast<unsigned char>(up)));
    // The lower-case letter is tested first. In "aA", A gets level 1 (0 when removing). Under set,
    // every entry named in neither case, letterless entries included, drops to 0.
    if (low != up && has_letter(rest, low)) e.level = mode == CTRC_SWITCH_REMOVE ? 0 : 1;
    else if (has_letter(rest, up)) e.level = mode == CTRC_SWITCH_REMOVE ? 1 : upper_level;
    else if (mode == CTRC_SWITCH_SET) e.level = 0;
    if (e.level > highest) highest = e.level;
  }
  if (with_level) {
    // Example: "Ab" with mode 3 | CTRC_SWITCH_LEVEL and level 2 gives A=2, B=1 and every other
    // entry 0, so the highest is 2 and ct_level becomes 2. Without the flag, a level of -1 leaves
    // ct_level unchanged.
    const int v = letters_given ? highest : level;
    if (v >= 0) ct_level = v;
  } else if (level >= 0) {
    ct_level = level;
  }
  // CTrcPrintAct locks again; the recursive mutex lets it run under the lock already held here.
  if (letters_given || level >= 0) CTrcPrintAct();
  call_all_hooks();
  return 0;
}

void CTrcSetTraceLevelFct(int level) { ct_level = level; }
int CTrcGetTraceLevelFct(void) { return ct_level; }

static QORRETURN thread_level(FILE* hdl, bool set, QOR_INT level, QOR_INT* out) {
  if (!ensure_lock()) return -1;
  Locked hold;
  if (!entry_of(hdl)) {
    if (ct_level >= 1 && ctrc_fp) puts_to(ctrc_fp, "CTrcThrClose: wrong handle\n");
    return -1;
  }
  // The level is stored in the calling thread's record, not in the component. The handle only has
  // to be valid, so the setting applies to every component in that thread.
  CTRCTHRADM* rec = thread_record(true);
  if (!rec) {
    if (ct_level >= 1 && ctrc_fp) puts_to(ctrc_fp, "CTrcThrClose: illegal handle\n");
    return -1;
  }
  if (set) {
    rec->level = level;
    thr_spec_trace = 1;
  } else {
    *out = thr_spec_trace ? rec->level : CTRC_THR_LEVEL_OFF;
  }
  return 0;
}

QORRETURN CTrcThrSetTraceLevel(FILE* hdl, QOR_INT level) { return thread_level(hdl, true, level, nullptr); }

QOR_INT CTrcThrGetTraceLevel(FILE* hdl) {
  QOR_INT level = 0;
  return thread_level(hdl, false, 0, &level) == 0 ? level : -1;
}

QORRETURN CTrcThrResetTrace(void) {
  // Only the flag is cleared; the levels in the thread records stay, and the next
  // CTrcThrSetTraceLevel turns them all back on.
  thr_spec_trace = 0;
  return 0;
}

QORRETURN CTrcSetGlobalIndent(QOR_INT depth) {
  ensure_lock();
  Locked hold;
  for (QOR_INT i = 1; i < next_free_comp; ++i) ctrcadm[i].indent = clamp0(depth);
  return 0;
}

QORRETURN CTrcChangeGlobalIndent(QOR_INT delta) {
  ensure_lock();
  Locked hold;
  // Indents never go below 0. Indent 2 with delta -5 gives 0, and a later +1 gives 1, not -2.
  for (QOR_INT i = 1; i < next_free_comp; ++i) ctrcadm[i].indent = clamp0(ctrcadm[i].indent + delta);
  return 0;
}

QORRETURN CTrcSetHdlIndent(FILE* hdl, QOR_INT depth) {
  ensure_lock();
  Locked hold;
  // An unknown or stale handle is ignored, and the call still returns 0.
  if (CTRCADM* e = entry_of(hdl)) e->indent = clamp0(depth);
  return 0;
}

QORRETURN CTrcChangeHdlIndent(FILE* hdl, QOR_INT delta) {
  ensure_lock();
  Locked hold;
  if (CTRCADM* e = entry_of(hdl)) e->indent = clamp0(e->indent + delta);
  return 0;
}

QORRETURN DpTrcAddPattern(const QOR_UC* pattern, CT_PATTERN_HOOK_FUNC* hook) {
  if (!pattern) return -1;
  ensure_lock();
  Locked hold;
  for (Pattern& p : ctrc_pattern) {
    if (p.pattern) continue;
    // The pattern is copied. The copy belongs to the table and is freed on removal or reset, so
    // the caller's string need not outlive the call.
    p.pattern = strdup(pattern);
    if (!p.pattern) return -1;
    p.func = hook;
    return 0;
  }
  return -1;
}

QORRETURN DpTrcRmPattern(const QOR_UC* pattern) {
  if (!pattern) return 0;
  ensure_lock();
  Locked hold;
  // The loop stops at the first empty slot, relying on the packing. Removing x from [x, y, x]
  // shifts to [y, x], checks slot 0 again, and ends with [y].
  for (int i = 0; i < CTRC_MAX_PATTERNS && ctrc_pattern[i].pattern;) {
    if (strcmp(ctrc_pattern[i].pattern, pattern) != 0) {
      ++i;
      continue;
    }
    free(ctrc_pattern[i].pattern);
    for (int j = i; j + 1 < CTRC_MAX_PATTERNS; ++j) ctrc_pattern[j] = ctrc_pattern[j + 1];
    ctrc_pattern[CTRC_MAX_PATTERNS - 1] = {nullptr, nullptr};
    // Slot i now holds the next entry: compare it too.
  }
  return 0;
}

QORRETURN DpTrcRmAllPattern(void) {
  ensure_lock();
  Locked hold;
  for (Pattern& p : ctrc_pattern) {
    free(p.pattern);
    p = {nullptr, nullptr};
  }
  return 0;
}

int DpTrcGetPatterns(const QOR_UC** patterns, int size) {
  ensure_lock();
  Locked hold;
  int n = 0;
  // Counts every stored pattern even when size is smaller, so the caller can learn how much room
  // it needs. The pointers refer to the table's own copies.
  for (; n < CTRC_MAX_PATTERNS && ctrc_pattern[n].pattern; ++n)
    if (patterns && n < size) patterns[n] = ctrc_pattern[n].pattern;
  return n;
}

QORRETURN DpTrcSetFileSizeHook(ctrc_file_size_t size, CT_FILESIZE_HOOK_FUNC* hook) {
  ensure_lock();
  Locked hold;
  // A negative limit is stored as 0, so only DpTrcRmFileSizeHook restores -1.
  ctrc_max_file_size = size < 0 ? 0 : size;
  ctrc_file_size_hook = hook;
  return 0;
}

QORRETURN DpTrcRmFileSizeHook(void) {
  ensure_lock();
  Locked hold;
  ctrc_file_size_hook = nullptr;
  ctrc_max_file_size = -1;
  return 0;
}

ctrc_file_size_t DpTrcGetFileSize(void) { return ctrc_max_file_size; }

QORRETURN CTrcSetContextInfoHook(CT_CONTEXTINFO_HOOK_FUNC* hook, void* ctx, int options) {
  ensure_lock();
  Locked hold;
  if (options != 0) {
    if (ctrc_fp) putf(ctrc_fp, "CTrcSetInfoOutputFunc: option %d not supported.\n", options);
    // Returns 1 rather than -1 and leaves the hook and context as they were.
    return 1;
  }
  contextinfo_hook_func = hook;
  contextinfo_hook_ctx = ctx;
  return 0;
}

QORRETURN CTrcSetOutputMethod(CTrcOutputFunc* func, void* info) {
  ensure_lock();
  Locked hold;
  output_func = func;
  output_info = info;
  // Every call also makes standard error the output stream, whatever function is given.
  output_stream = stderr;
  return 0;
}

CTrcOutputFunc* CTrcGetOutputFunc(void) { return output_func; }

void CTrcSetFpTf(FILE* fp) {
  ensure_lock();
  Locked hold;
  tf = fp;
}

FILE* CTrcGetFpTf(void) { return tf; }

void CTrcHookRslg(CT_RSLGW1PARAM* w1param, CT_RSLGWRI2* wri2, CT_STRFCPY* strfcpy_func) {
  // Stored without the library lock.
  ct_rslgw1param = w1param;
  ct_rslgwri2 = wri2;
  ct_strfcpy = strfcpy_func;
}

void CTrcRslgw1param(const QOR_UC* param, int length) {
  if (ct_rslgw1param) ct_rslgw1param(param, length);
}

void CTrcSetHiding(QOR_BOOL flag) { dpTrcHidingActive = flag; }

QORRETURN CTrcSignal(FILE*, int) { return 0; }

void CTrcProcExit(void) {}

}  // extern "C"

// The pattern list, walked by the line writers under the lock.
namespace dptrc {
// Counts up to the first empty slot, which the packing of the pattern table makes equal to the
// number stored.
int pattern_count() {
  int n = 0;
  while (n < CTRC_MAX_PATTERNS && ctrc_pattern[n].pattern) ++n;
  return n;
}
const char* pattern_at(int i, CT_PATTERN_HOOK_FUNC** hook) {
  // Returns null past the last stored pattern, so callers can walk from 0 until null without
  // calling pattern_count.
  if (i < 0 || i >= CTRC_MAX_PATTERNS || !ctrc_pattern[i].pattern) return nullptr;
  if (hook) *hook = ctrc_pattern[i].func;
  return ctrc_pattern[i].pattern;
}
}  // namespace dptrc
