// Thread layer core: process levels, thread table, threads, keys, counters.
#include "krn/thr/thrxx.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>

#include <atomic>
#include <new>

#include "flat/forkhold.h"
#include "krn/thr/thrint.h"

namespace {

// Shared by a thread the layer started and its table entry: the thread marks
// its end, so that asking for the exit code of a live thread needs no call on
// its handle. Freed by whichever of the two lets go last.
struct RunState {
  std::atomic<int> refs{2};
  std::atomic<bool> done{false};
};

void release(RunState* s) {
  if (s && s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete s;
}

struct THRI_HDL_ENTRY {
  THR_ID_TYPE id;  // set to -1 while the entry is removed
  THR_OS_ID os_id;
  QOR_BOOL detached;
  RunState* run;  // null for threads the layer did not start
  THRI_HDL_ENTRY* next;
};

struct THRI_DEST_ENTRY {
  THR_KEY_DESTRUCTOR_FUNC destructor;
  THR_KEY_TYPE key;
  THRI_DEST_ENTRY* prev;  // next older record
};

std::atomic<bool> thr_init_done{false};
std::atomic<bool> thr_threaded{false};
std::atomic<bool> thr_shr_lib{false};
std::atomic<bool> thr_exit_registered{false};
bool thr_waitall_running = false;  // under cs_thrinc

// Serialises initialisation and ThrProcExit, which first use may race on.
forkhold::Mutex init_mutex;

forkhold::Mutex cs_thrlib;  // keys and the destructor table
forkhold::Mutex cs_thrtab;  // thread table
forkhold::Mutex cs_thrinc;  // counters and the wait-all flag

// A fork waits until no other thread holds one of the locks above: its
// prepare handler takes them (init_mutex first, which ThrProcExit holds
// while it takes cs_thrtab) and both sides give them back. Their holders
// only walk or change the tables, make a key, or register the exit handler
// (flat/forkhold.h says why that is sound, and the order).
__attribute__((constructor(FORKHOLD_KERNEL_THREADS))) void hold_tables_across_forks() {
  ForkHold<&init_mutex, &cs_thrlib, &cs_thrtab, &cs_thrinc>::registerHandlers();
}

THRI_HDL_ENTRY* tab_head = nullptr;
THRI_HDL_ENTRY* tab_tail = nullptr;
int tab_count = 0;
int tab_detached = 0;
THRI_DEST_ENTRY* dest_newest = nullptr;

constexpr size_t kMinStack = 16384;
constexpr size_t kDefaultStack = 524288;

bool threaded() { return thr_threaded.load(std::memory_order_acquire); }

// Appends a thread; false when memory ran out. Caller holds cs_thrtab.
bool tab_append_locked(THR_ID_TYPE id, THR_OS_ID os_id, bool detached, RunState* run) {
  THRI_HDL_ENTRY* e = static_cast<THRI_HDL_ENTRY*>(malloc(sizeof *e));
  if (!e) return false;
  e->id = id;
  e->os_id = os_id;
  e->detached = detached ? 1 : 0;
  e->run = run;
  e->next = nullptr;
  if (tab_tail) tab_tail->next = e; else tab_head = e;
  tab_tail = e;
  ++tab_count;
  if (detached) ++tab_detached;
  return true;
}

void tab_append(THR_ID_TYPE id, THR_OS_ID os_id, bool detached, RunState* run) {
  cs_thrtab.lock();
  if (!tab_append_locked(id, os_id, detached, run)) release(run);
  cs_thrtab.unlock();
}

THRI_HDL_ENTRY* tab_find_locked(THR_ID_TYPE id) {
  for (THRI_HDL_ENTRY* e = tab_head; e; e = e->next)
    if (e->id != THR_INVALID_ID && pthread_equal(e->id, id)) return e;
  return nullptr;
}

void tab_remove_locked(THR_ID_TYPE id) {
  THRI_HDL_ENTRY* prev = nullptr;
  for (THRI_HDL_ENTRY* e = tab_head; e; prev = e, e = e->next) {
    if (e->id == THR_INVALID_ID || !pthread_equal(e->id, id)) continue;
    e->id = THR_INVALID_ID;
    if (prev) prev->next = e->next; else tab_head = e->next;
    if (tab_tail == e) tab_tail = prev;
    --tab_count;
    if (e->detached) --tab_detached;
    release(e->run);
    free(e);
    return;
  }
}

void tab_remove(THR_ID_TYPE id) {
  cs_thrtab.lock();
  tab_remove_locked(id);
  cs_thrtab.unlock();
}

// 1 joinable, 0 detached, -1 not listed. *ended (when given) tells whether a
// thread the layer started has ended: 1 ended, 0 running, -1 unknown.
int tab_joinable(THR_ID_TYPE id, int* ended = nullptr) {
  cs_thrtab.lock();
  THRI_HDL_ENTRY* e = tab_find_locked(id);
  int r = e ? (e->detached ? 0 : 1) : -1;
  if (ended) *ended = e && e->run ? (e->run->done.load(std::memory_order_acquire) ? 1 : 0) : -1;
  cs_thrtab.unlock();
  return r;
}

void tab_clear() {
  while (tab_head) {
    THRI_HDL_ENTRY* e = tab_head;
    tab_head = e->next;
    release(e->run);
    free(e);
  }
  tab_tail = nullptr;
  tab_count = tab_detached = 0;
}

// Takes the wait-all flag; false when another wait-all runs.
bool waitall_take() {
  cs_thrinc.lock();
  bool ok = !thr_waitall_running;
  thr_waitall_running = true;
  cs_thrinc.unlock();
  return ok;
}

void waitall_release() {
  cs_thrinc.lock();
  thr_waitall_running = false;
  cs_thrinc.unlock();
}

// Waits for one listed joinable thread; its entry goes on 0 or 5.
THR_ERR_TYPE wait_one(THR_ID_TYPE id, unsigned long* exitcode) {
  if (pthread_equal(id, pthread_self())) return THR_ERR_WOULD_DEADLK;
  // Joining a handle that was joined or detached before is undefined: only
  // threads the table lists as joinable are joined.
  if (tab_joinable(id) != 1) {
    tab_remove(id);
    return THR_ERR_INVALID_ID;
  }
  THR_ERR_TYPE rc = ThrPWait(id, exitcode);
  if (rc == THR_ERR_OK || rc == THR_ERR_INVALID_ID) tab_remove(id);
  return rc;
}

THR_ERR_TYPE wait_for_all(unsigned long* exitcode) {
  if (!waitall_take()) return THR_ERR_WOULD_DEADLK;
  THR_ERR_TYPE result = THR_ERR_OK;
  unsigned long last = 0;
  const THR_ID_TYPE self = pthread_self();
  for (;;) {
    cs_thrtab.lock();
    THRI_HDL_ENTRY* e = tab_head;
    if (e && e->id != THR_INVALID_ID && pthread_equal(e->id, self)) e = e->next;
    if (!e) { cs_thrtab.unlock(); break; }
    THR_ID_TYPE id = e->id;
    cs_thrtab.unlock();
    if (id == THR_INVALID_ID) { result = THR_ERR_INTERNAL; break; }
    unsigned long code = 0;
    THR_ERR_TYPE rc = wait_one(id, &code);
    if (rc != THR_ERR_OK) {
      result = rc;
      tab_remove(id);  // a thread that cannot be waited for is not retried
    } else if (code != 0) {
      last = code;
    }
  }
  waitall_release();
  if (exitcode) *exitcode = last;
  return result;
}

struct StartBlock {
  THR_CREATE_FUNC func;
  void* arg;
  RunState* run;
};

// Marks the end however the thread ends: return, ThrExit or cancellation all
// unwind through it.
struct EndMark {
  RunState* run;
  ~EndMark() {
    run->done.store(true, std::memory_order_release);
    release(run);
  }
};

void* thread_start(void* p) {
  StartBlock b = *static_cast<StartBlock*>(p);
  free(p);
  EndMark mark{b.run};
  return reinterpret_cast<void*>(static_cast<uintptr_t>(b.func(b.arg)));
}

// ThrPCreate with the run state; on success *run holds the caller's reference.
THR_ERR_TYPE create_thread(const THR_ATTRIB* attrib, THR_CREATE_FUNC func, void* arg, THR_ID_TYPE* id,
                           THR_OS_ID* os_id, RunState** run);

}  // namespace

unsigned ThrIWaitAllPauseUs = 1000000;

size_t ThrIStackSize(size_t requested, size_t default_size) {
  if (requested != 0) return requested < kMinStack ? kMinStack : requested;
  return default_size > kDefaultStack - 1 ? default_size : kDefaultStack;
}

QOR_BOOL ThrIWaitAllRunning(void) {
  cs_thrinc.lock();
  bool running = thr_waitall_running;
  cs_thrinc.unlock();
  return running ? 1 : 0;
}

forkhold::Mutex* ThrITableLock(int index) {
  forkhold::Mutex* const locks[] = {&init_mutex, &cs_thrlib, &cs_thrtab, &cs_thrinc};
  return index >= 0 && index < 4 ? locks[index] : nullptr;
}

QOR_BOOL ThrIIsInited(void) { return thr_init_done.load(std::memory_order_acquire) ? 1 : 0; }

extern "C" {

THR_ERR_TYPE ThrIProcInit(void) {
  if (thr_init_done.load(std::memory_order_acquire)) return THR_ERR_OK;
  init_mutex.lock();
  if (thr_init_done.load(std::memory_order_relaxed)) {
    init_mutex.unlock();
    return THR_ERR_OK;
  }
  tab_append_locked(pthread_self(), pthread_self(), false, nullptr);  // a failure is ignored
  thr_init_done.store(true, std::memory_order_release);
  if (!thr_shr_lib.load() && !thr_exit_registered.exchange(true)) atexit(ThrProcExit);
  init_mutex.unlock();
  return THR_ERR_OK;
}

THR_ERR_TYPE ThrProcInit(void) {
  THR_ERR_TYPE rc = ThrIProcInit();
  if (rc == THR_ERR_OK) thr_threaded.store(true, std::memory_order_release);
  return rc;
}

void ThrProcExit(void) {
  init_mutex.lock();
  if (thr_init_done.load(std::memory_order_relaxed)) {
    cs_thrtab.lock();
    tab_clear();
    cs_thrtab.unlock();
    thr_threaded.store(false);
    thr_init_done.store(false);
    thr_waitall_running = false;
  }
  init_mutex.unlock();
}

void ThrSharedLibraryAware(void) { thr_shr_lib.store(true); }

QOR_BOOL ThrIsThreaded(void) { return threaded() ? 1 : 0; }

THR_ERR_TYPE ThrCreate(THR_CREATE_FUNC func, void* arg, THR_ID_TYPE* id) {
  const THR_ATTRIB none = {0, 0, 0};
  return ThrCreate2(&none, func, arg, id);
}

THR_ERR_TYPE ThrCreate2(const THR_ATTRIB* attrib, THR_CREATE_FUNC func, void* arg, THR_ID_TYPE* id) {
  if (id) *id = THR_INVALID_ID;
  if (!threaded()) return THR_ERR_NOT_INITED;
  if (!func || !id) return THR_ERR_BAD_PARM;
  const THR_ATTRIB none = {0, 0, 0};
  if (!attrib) attrib = &none;
  THR_ID_TYPE tid;
  THR_OS_ID os_id;
  RunState* run = nullptr;
  THR_ERR_TYPE rc = create_thread(attrib, func, arg, &tid, &os_id, &run);
  if (rc != THR_ERR_OK) return rc;
  tab_append(tid, os_id, attrib->detachedstate == 2, run);
  *id = tid;
  return THR_ERR_OK;
}

THR_ERR_TYPE ThrWait(THR_ID_TYPE id, unsigned long* exitcode) {
  if (!threaded()) return THR_ERR_NOT_INITED;
  if (id == THR_INVALID_ID) return wait_for_all(exitcode);
  return wait_one(id, exitcode);
}

THR_ERR_TYPE ThrWaitAll(THR_ID_TYPE* id, unsigned long* exitcode) {
  if (id) *id = THR_INVALID_ID;
  if (!threaded()) return THR_ERR_NOT_INITED;
  if (!waitall_take()) return THR_ERR_WOULD_DEADLK;
  const THR_ID_TYPE self = pthread_self();
  THR_ERR_TYPE rc;
  for (;;) {
    cs_thrtab.lock();
    // Joinable threads other than the caller (detached ones cannot be waited for).
    int n = 0;
    for (THRI_HDL_ENTRY* e = tab_head; e; e = e->next)
      if (!e->detached && e->id != THR_INVALID_ID && !pthread_equal(e->id, self)) ++n;
    if (n == 0) {
      cs_thrtab.unlock();
      rc = THR_ERR_WOULD_DEADLK;
      break;
    }
    THR_OS_ID* ids = static_cast<THR_OS_ID*>(malloc(sizeof(THR_OS_ID) * n));
    if (!ids) {
      cs_thrtab.unlock();
      rc = THR_ERR_NO_MEMORY;
      break;
    }
    int i = 0;
    for (THRI_HDL_ENTRY* e = tab_head; e; e = e->next)
      if (!e->detached && e->id != THR_INVALID_ID && !pthread_equal(e->id, self)) ids[i++] = e->os_id;
    cs_thrtab.unlock();
    THR_ID_TYPE found = THR_INVALID_ID;
    rc = ThrPWaitAll(ids, n, &found, exitcode);
    free(ids);
    if (rc == THR_ERR_WOULD_DEADLK) continue;  // none ended yet: look again
    if (rc == THR_ERR_OK && id) *id = found;
    break;
  }
  waitall_release();
  return rc;
}

THR_ERR_TYPE ThrExitCode(THR_ID_TYPE id, unsigned long* exitcode) {
  if (!threaded()) return THR_ERR_NOT_INITED;
  if (pthread_equal(id, pthread_self())) return THR_ERR_ALIVE;
  int ended = -1;
  if (id == THR_INVALID_ID || tab_joinable(id, &ended) != 1) return THR_ERR_INVALID_ID;
  if (ended == 0) return THR_ERR_ALIVE;
  // A thread that marked its end is joined at once (it is leaving); a thread
  // the layer did not start is tested with a signal.
  THR_ERR_TYPE rc = ended == 1 ? ThrPWait(id, exitcode) : ThrPExitCode(id, exitcode);
  if (rc == THR_ERR_OK || (ended == 1 && rc == THR_ERR_INVALID_ID)) tab_remove(id);
  return rc;
}

void ThrExit(unsigned long exitcode) { ThrPExit(exitcode); }

THR_ERR_TYPE ThrKill(THR_ID_TYPE id, int sig) {
  if (!threaded()) return THR_ERR_NOT_INITED;
  return ThrPKill(id, sig);
}

THR_ERR_TYPE ThrCancel(THR_ID_TYPE id) {
  if (!threaded()) return THR_ERR_NOT_INITED;
  THR_ERR_TYPE rc = ThrPCancel(id);
  if (rc == THR_ERR_OK) tab_remove(id);
  return rc;
}

THR_ERR_TYPE ThrDetach(THR_ID_TYPE id) {
  if (!threaded()) return THR_ERR_NOT_INITED;
  cs_thrtab.lock();
  THRI_HDL_ENTRY* e = tab_find_locked(id);
  if (!e) {
    cs_thrtab.unlock();
    return THR_ERR_INVALID_ID;
  }
  if (!e->detached) {
    e->detached = 1;
    ++tab_detached;
  }
  cs_thrtab.unlock();
  return ThrPDetach(id);
}

THR_ERR_TYPE ThrCleanup(void) {
  if (!ThrIIsInited()) return THR_ERR_NOT_INITED;
  tab_remove(pthread_self());
  return THR_ERR_OK;
}

// Keys are created under the library mutex whatever the level: the per-thread
// block creates its key on first use from any thread. The key variable is
// read and written atomically, since callers test it for -1 without a lock.
THR_ERR_TYPE ThrKeyGet(THR_KEY_TYPE* key, THR_KEY_DESTRUCTOR_FUNC destructor) {
  if (!key) return THR_ERR_BAD_PARM;
  if (ThrIProcInit() != THR_ERR_OK) return THR_ERR_OS;
  cs_thrlib.lock();
  THR_ERR_TYPE rc = THR_ERR_OK;
  THR_KEY_TYPE k = __atomic_load_n(key, __ATOMIC_ACQUIRE);
  bool listed = false;
  if (k != THR_INVALID_KEY)
    for (THRI_DEST_ENTRY* d = dest_newest; d && !listed; d = d->prev) listed = d->key == k;
  if (listed) {
    rc = THR_ERR_EXISTS;
  } else {
    THR_KEY_TYPE fresh = THR_INVALID_KEY;
    rc = ThrPKeyGet(&fresh, destructor);
    THRI_DEST_ENTRY* d = nullptr;
    if (rc == THR_ERR_OK) {
      d = static_cast<THRI_DEST_ENTRY*>(malloc(sizeof *d));
      if (!d) {
        ThrPKeyDel(fresh);
        rc = THR_ERR_NO_MEMORY;
      }
    }
    if (rc == THR_ERR_OK) {
      d->destructor = destructor;
      d->key = fresh;
      d->prev = dest_newest;
      dest_newest = d;
      __atomic_store_n(key, fresh, __ATOMIC_RELEASE);
    } else {
      __atomic_store_n(key, THR_INVALID_KEY, __ATOMIC_RELEASE);
    }
  }
  cs_thrlib.unlock();
  return rc;
}

THR_ERR_TYPE ThrKeyDel(THR_KEY_TYPE* key) {
  if (!key) return THR_ERR_BAD_PARM;
  if (!ThrIIsInited()) return THR_ERR_NOT_INITED;
  cs_thrlib.lock();
  THR_KEY_TYPE k = __atomic_load_n(key, __ATOMIC_ACQUIRE);
  THR_ERR_TYPE rc = THR_ERR_BAD_PARM;
  if (k != THR_INVALID_KEY) {
    rc = ThrPKeyDel(k);
    for (THRI_DEST_ENTRY** link = &dest_newest; *link; link = &(*link)->prev) {
      if ((*link)->key != k) continue;
      THRI_DEST_ENTRY* d = *link;
      *link = d->prev;
      free(d);
      break;
    }
    __atomic_store_n(key, THR_INVALID_KEY, __ATOMIC_RELEASE);
  }
  cs_thrlib.unlock();
  return rc;
}

static THR_ERR_TYPE key_ensure(THR_KEY_TYPE* key) {
  if (__atomic_load_n(key, __ATOMIC_ACQUIRE) != THR_INVALID_KEY) return THR_ERR_OK;
  THR_ERR_TYPE rc = ThrKeyGet(key, nullptr);
  return rc == THR_ERR_EXISTS ? THR_ERR_OK : rc;
}

void* ThrKeyVarGet(THR_KEY_TYPE* key) {
  if (!key || key_ensure(key) != THR_ERR_OK) return nullptr;
  return ThrPKeyVarGet(__atomic_load_n(key, __ATOMIC_ACQUIRE));
}

THR_ERR_TYPE ThrKeyVarSet(THR_KEY_TYPE* key, void* value) {
  if (!key) return THR_ERR_BAD_PARM;
  THR_ERR_TYPE rc = key_ensure(key);
  if (rc != THR_ERR_OK) return rc;
  return ThrPKeyVarSet(__atomic_load_n(key, __ATOMIC_ACQUIRE), value);
}

static unsigned long counter_change(unsigned long* var, int op, unsigned long value) {
  const bool lock = threaded();
  if (lock) cs_thrinc.lock();
  unsigned long v = op > 0 ? ++*var : op < 0 ? --*var : (*var = value);
  if (lock) cs_thrinc.unlock();
  return v;
}

unsigned long ThrVarIncrement(unsigned long* var) { return counter_change(var, 1, 0); }
unsigned long ThrVarDecrement(unsigned long* var) { return counter_change(var, -1, 0); }
unsigned long ThrVarSet(unsigned long* var, unsigned long value) { return counter_change(var, 0, value); }

void* ThrMalloc(size_t size, int, int) { return malloc(size); }

THR_ERR_TYPE ThrFree(void* p) {
  free(p);
  return THR_ERR_OK;
}

THR_ID_TYPE ThrGetCurrentId(void) { return pthread_self(); }

int ThrIdEqual(THR_ID_TYPE a, THR_ID_TYPE b) { return pthread_equal(a, b); }

char* ThrId2Str(char* buf, THR_ID_TYPE id) { return ThrPId2Str(buf, id); }

const char* ThrErrToStr(int err) {
  static const char* const texts[] = {
      "Operation completed successfully.",
      "Thread still alive.",
      "Invalid parameter passed.",
      "Attempt was made to initialize an item which already exists.",
      "Thread library internal error.",
      "Thread ID is invalid.",
      "Thread specific data key is invalid.",
      "Error occurred while attempting to allocate memory.",
      "Thread library not yet initialized.",
      "Attempt was made to unlock a critical section which is not currently locked.",
      "Attempt was made to unlock a critical section owned by another thread.",
      "Threads not supported on this platform.",
      "Operating system error occurred.",
      "Operation would cause the calling thread to deadlock.",
      "Operation failed due to lack of resources.",
      "Operation timed out.",
  };
  if (err < 0 || err >= static_cast<int>(sizeof texts / sizeof texts[0]))
    return "Error code not defined by the thread library.";
  return texts[err];
}

void ThrCleanupKeyMem(void) {}

// POSIX back end.

THR_ERR_TYPE ThrPCreate(const THR_ATTRIB* attrib, THR_CREATE_FUNC func, void* arg, THR_ID_TYPE* id,
                        THR_OS_ID* os_id) {
  RunState* run = nullptr;
  THR_ERR_TYPE rc = create_thread(attrib, func, arg, id, os_id, &run);
  release(run);
  return rc;
}

}  // extern "C"

namespace {

THR_ERR_TYPE create_thread(const THR_ATTRIB* attrib, THR_CREATE_FUNC func, void* arg, THR_ID_TYPE* id,
                           THR_OS_ID* os_id, RunState** run) {
  *id = THR_INVALID_ID;
  *os_id = THR_INVALID_ID;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return THR_ERR_OS;
  if (attrib->scope == 1) pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
  else if (attrib->scope == 2) pthread_attr_setscope(&attr, PTHREAD_SCOPE_PROCESS);
  if (attrib->detachedstate == 0 || attrib->detachedstate == 1)
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  else if (attrib->detachedstate == 2)
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  size_t default_size = 0;
  pthread_attr_getstacksize(&attr, &default_size);
  pthread_attr_setstacksize(&attr, ThrIStackSize(attrib->stacksize, default_size));
  StartBlock* b = static_cast<StartBlock*>(malloc(sizeof *b));
  RunState* state = new (std::nothrow) RunState;
  int err = ENOMEM;
  pthread_t t;
  if (b && state) {
    b->func = func;
    b->arg = arg;
    b->run = state;
    err = pthread_create(&t, &attr, thread_start, b);
  }
  pthread_attr_destroy(&attr);
  if (err != 0) {
    free(b);
    delete state;
    return err == EAGAIN || err == ENOMEM ? THR_ERR_NO_RESOURCE : THR_ERR_OS;
  }
  *id = t;
  *os_id = t;
  *run = state;
  return THR_ERR_OK;
}

}  // namespace

extern "C" {

THR_ERR_TYPE ThrPWait(THR_ID_TYPE id, unsigned long* exitcode) {
  void* result = nullptr;
  int err = pthread_join(id, &result);
  if (err == EDEADLK) return THR_ERR_WOULD_DEADLK;
  if (err != 0) return THR_ERR_INVALID_ID;
  if (exitcode) *exitcode = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(result));
  return THR_ERR_OK;
}

// The signal test of a thread's life. glibc answers it with 0 for a thread
// that has ended but is not joined, so ThrExitCode asks it only for threads
// the layer did not start; its own threads mark their end in the run state.
THR_ERR_TYPE ThrPExitCode(THR_ID_TYPE id, unsigned long* exitcode) {
  int err = pthread_kill(id, 0);
  if (err == 0) return THR_ERR_ALIVE;
  if (err != ESRCH && err != EINVAL) return THR_ERR_OS;
  void* result = nullptr;
  err = pthread_join(id, &result);
  if (err == ESRCH || err == EINVAL) return THR_ERR_INVALID_ID;
  if (err != 0) return THR_ERR_OS;
  if (exitcode) *exitcode = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(result));
  return THR_ERR_OK;
}

THR_ERR_TYPE ThrPWaitAll(const THR_OS_ID* ids, int count, THR_ID_TYPE* id, unsigned long* exitcode) {
  for (int i = 0; i < count; ++i) {
    unsigned long code = 0;
    THR_ERR_TYPE rc = ThrExitCode(ids[i], &code);
    if (rc == THR_ERR_OK) {
      *id = ids[i];
      if (exitcode) *exitcode = code;
      return THR_ERR_OK;
    }
    if (rc == THR_ERR_ALIVE || rc == THR_ERR_INVALID_ID) continue;
    *id = THR_INVALID_ID;
    return rc;
  }
  struct timeval pause;
  pause.tv_sec = ThrIWaitAllPauseUs / 1000000;
  pause.tv_usec = ThrIWaitAllPauseUs % 1000000;
  select(0, nullptr, nullptr, nullptr, &pause);
  *id = THR_INVALID_ID;
  return THR_ERR_WOULD_DEADLK;
}

THR_ERR_TYPE ThrPKill(THR_ID_TYPE id, int sig) {
  int err = pthread_kill(id, sig);
  if (err == 0) return THR_ERR_OK;
  if (err == ESRCH) return THR_ERR_INVALID_ID;
  if (err == EINVAL) return THR_ERR_BAD_PARM;
  return THR_ERR_OS;
}

THR_ERR_TYPE ThrPCancel(THR_ID_TYPE id) { return pthread_cancel(id) == 0 ? THR_ERR_OK : THR_ERR_INVALID_ID; }

THR_ERR_TYPE ThrPDetach(THR_ID_TYPE id) { return pthread_detach(id) == 0 ? THR_ERR_OK : THR_ERR_INVALID_ID; }

void ThrPExit(unsigned long exitcode) { pthread_exit(reinterpret_cast<void*>(static_cast<uintptr_t>(exitcode))); }

THR_ERR_TYPE ThrPKeyGet(THR_KEY_TYPE* key, THR_KEY_DESTRUCTOR_FUNC destructor) {
  return pthread_key_create(key, destructor) == 0 ? THR_ERR_OK : THR_ERR_NO_RESOURCE;
}

THR_ERR_TYPE ThrPKeyDel(THR_KEY_TYPE key) { return pthread_key_delete(key) == 0 ? THR_ERR_OK : THR_ERR_INVALID_KEY; }

void* ThrPKeyVarGet(THR_KEY_TYPE key) { return pthread_getspecific(key); }

THR_ERR_TYPE ThrPKeyVarSet(THR_KEY_TYPE key, void* value) {
  int err = pthread_setspecific(key, value);
  if (err == 0) return THR_ERR_OK;
  if (err == ENOMEM) return THR_ERR_NO_MEMORY;
  if (err == EINVAL) return THR_ERR_INVALID_KEY;
  return THR_ERR_OS;
}

char* ThrPId2Str(char* buf, THR_ID_TYPE id) {
  snprintf(buf, THR_ID_STR_SIZE, "%lu", static_cast<unsigned long>(id));
  return buf;
}

int ThrPModInit(void) { return 0; }
int ThrPModExit(void) { return 0; }

}  // extern "C"
