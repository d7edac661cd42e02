// Synchronisation objects of the thread layer over POSIX threads.
#include "krn/thr/thrcsuxi.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "flat/forkhold.h"
#include "krn/thr/thrint.h"

namespace {

// Serialises initialisation and deletion of critical sections. Held across
// a fork by its own handlers (flat/forkhold.h): its holders make or destroy
// one mutex and copy a tag.
forkhold::Mutex cs_init_mutex;

// Runs at load, before main, at priority FORKHOLD_KERNEL_THREADS among the constructors, and
// installs the fork handlers for cs_init_mutex.
__attribute__((constructor(FORKHOLD_KERNEL_THREADS))) void holdInitMutexAcrossForks() {
  ForkHold<&cs_init_mutex>::registerHandlers();
}

// When the process is not threaded, the mutex, critical-section and event calls that check this
// return THR_ERR_OK without touching the object.
bool threaded() { return ThrIsThreaded() != 0; }

QOR_UC* copy_tag(const QOR_UC* tag) { return tag ? strdup(tag) : nullptr; }

// Returns 0 on success, -1 when the attribute could not be created, or else the pthread error. The
// attribute is destroyed on every path after its init succeeded.
int init_recursive(pthread_mutex_t* m) {
  pthread_mutexattr_t a;
  if (pthread_mutexattr_init(&a) != 0) return -1;
  int err = pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  if (err == 0) err = pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
  return err;
}

// Prints the tag, or "not set" without one, flushes stderr and aborts; it never returns.
[[noreturn]] void panic(const char* who, const QOR_UC* tag) {
  fprintf(stderr, "%s: PANIC: #unlock > #lock, tag: \"%s\"\n", who, tag ? tag : "not set");
  fflush(stderr);
  abort();
}

// Unlocks a recursive mutex whose nesting count is *depth. The caller's own
// hold is proven by a recursive try-lock before depth is read, so depth only
// changes under the mutex; a mutex held by another thread gives
// THR_ERR_BAD_PARM and one not held at all is the panic.
THR_ERR_TYPE unlock_counted(pthread_mutex_t* m, int* depth, const QOR_UC* tag, const char* who) {
  // Trace: a caller at depth 2 raises the lock count to 3 with the try-lock, lowers depth to 1,
  // and the two unlocks bring the count back to 1. A free mutex is taken by the try-lock at depth
  // 0 and ends in the panic.
  if (pthread_mutex_trylock(m) != 0) return THR_ERR_BAD_PARM;
  if (*depth <= 0) panic(who, tag);
  --*depth;
  pthread_mutex_unlock(m);
  return pthread_mutex_unlock(m) == 0 ? THR_ERR_OK : THR_ERR_BAD_PARM;
}

// The acquire load pairs with the release store in ThrCSInit2, so a thread that sees the done mark
// also sees the mutex and fields set up before it.
bool cs_ready(const THR_CS_TYPE* cs) {
  return __atomic_load_n(&cs->cs_init_done, __ATOMIC_ACQUIRE) == THR_CS_INIT_DONE;
}

// timeout_ms < 0 waits without limit and 0 only checks. A positive value becomes one absolute
// deadline, so wake-ups without the event do not lengthen the total wait. The state is reset only
// on success, under the event's mutex.
THR_ERR_TYPE evt_wait(THR_EVT_TYPE* e, int timeout_ms, bool reset) {
  if (!threaded()) return THR_ERR_OK;
  struct timespec deadline = {0, 0};
  if (timeout_ms > 0) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    deadline = ThrIDeadline(&now, timeout_ms);
  }
  if (pthread_mutex_lock(&e->mutex) != 0) return THR_ERR_OS;
  THR_ERR_TYPE rc = THR_ERR_OK;
  while (e->state != 1) {
    if (timeout_ms == 0) { rc = THR_ERR_TIMEOUT; break; }
    int err = timeout_ms < 0 ? pthread_cond_wait(&e->cv, &e->mutex)
                             : pthread_cond_timedwait(&e->cv, &e->mutex, &deadline);
    if (err == ETIMEDOUT) { rc = THR_ERR_TIMEOUT; break; }
    if (err != 0) { rc = THR_ERR_OS; break; }
  }
  if (rc == THR_ERR_OK && reset) e->state = 0;
  if (pthread_mutex_unlock(&e->mutex) != 0) return THR_ERR_OS;
  return rc;
}

THR_ERR_TYPE evt_change(THR_EVT_TYPE* e, int state) {
  if (!threaded()) return THR_ERR_OK;
  if (pthread_mutex_lock(&e->mutex) != 0) return THR_ERR_OS;
  e->state = state;
  // Every waiter wakes: all pass a manual-reset wait, and of the automatic
  // ones the first resets the state and the others wait again.
  if (state == 1) pthread_cond_broadcast(&e->cv);
  return pthread_mutex_unlock(&e->mutex) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

}  // namespace

forkhold::Mutex* ThrICSInitLock(void) { return &cs_init_mutex; }

// Example: now at 10 s 900000 µs with 1500 ms gives 11 s and 1.4e9 ns, which carries to 12 s
// 400000000 ns.
struct timespec ThrIDeadline(const struct timeval* now, int timeout_ms) {
  struct timespec t;
  t.tv_sec = now->tv_sec + timeout_ms / 1000;
  long ns = static_cast<long>(now->tv_usec) * 1000 + static_cast<long>(timeout_ms % 1000) * 1000000;
  if (ns >= 1000000000) {
    t.tv_sec += ns / 1000000000;
    ns %= 1000000000;
  }
  t.tv_nsec = ns;
  return t;
}

extern "C" {

// The tag is unused; the mutex gets default attributes.
THR_ERR_TYPE ThrMtxInit(THR_MTX_TYPE* m, const QOR_UC*) {
  return pthread_mutex_init(m, nullptr) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

THR_ERR_TYPE ThrMtxLock(THR_MTX_TYPE* m) {
  if (!threaded()) return THR_ERR_OK;
  return pthread_mutex_lock(m) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

THR_ERR_TYPE ThrMtxUnlock(THR_MTX_TYPE* m) {
  if (!threaded()) return THR_ERR_OK;
  return pthread_mutex_unlock(m) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

THR_ERR_TYPE ThrMtxTryLock(THR_MTX_TYPE* m) {
  if (!threaded()) return THR_ERR_OK;
  // Any failure of the try-lock, busy or otherwise, is reported as THR_ERR_NOT_OWNER.
  return pthread_mutex_trylock(m) == 0 ? THR_ERR_OK : THR_ERR_NOT_OWNER;
}

THR_ERR_TYPE ThrMtxDelete(THR_MTX_TYPE* m) {
  // Refuses with THR_ERR_NOT_INITED until the thread layer is initialised, like the other delete
  // calls that check ThrIIsInited.
  if (!ThrIIsInited()) return THR_ERR_NOT_INITED;
  return pthread_mutex_destroy(m) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

THR_ERR_TYPE ThrRecMtxInit(THR_RECMTX_TYPE* m, const QOR_UC* tag) {
  if (init_recursive(&m->mutex) != 0) return THR_ERR_OS;
  m->owner = THR_INVALID_ID;
  m->depth = 0;
  m->userid = copy_tag(tag);
  return THR_ERR_OK;
}

// Unlike ThrCSLock, this is not skipped in an unthreaded process, so depth stays exact for
// ThrRecMtxUnlock.
THR_ERR_TYPE ThrRecMtxLock(THR_RECMTX_TYPE* m) {
  if (pthread_mutex_lock(&m->mutex) != 0) return THR_ERR_BAD_PARM;
  ++m->depth;
  return THR_ERR_OK;
}

THR_ERR_TYPE ThrRecMtxUnlock(THR_RECMTX_TYPE* m) {
  return unlock_counted(&m->mutex, &m->depth, m->userid, "ThrRecMtxUnlock");
}

THR_ERR_TYPE ThrRecMtxForkChild(THR_RECMTX_TYPE* m) {
  // The holder is the child's only thread; the C library checks the id.
  m->mutex.__data.__owner = static_cast<int>(syscall(SYS_gettid));
  // A recursive mutex drops one level per unlock, so one hold is released; depth is left
  // unchanged.
  return pthread_mutex_unlock(&m->mutex) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

THR_ERR_TYPE ThrRecMtxDelete(THR_RECMTX_TYPE* m) {
  if (!ThrIIsInited()) return THR_ERR_NOT_INITED;
  // The tag copy is freed even when destroying the mutex then fails.
  free(m->userid);
  m->userid = nullptr;
  return pthread_mutex_destroy(&m->mutex) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

THR_ERR_TYPE ThrCSInit2(THR_CS_TYPE* cs, const QOR_UC* tag) {
  // Process-wide thread setup must succeed first. Checking the done mark under cs_init_mutex lets
  // only one caller set up a section; later callers get THR_ERR_EXISTS. The mark is stored last,
  // after every field.
  THR_ERR_TYPE rc = ThrIProcInit();
  if (rc != THR_ERR_OK) return rc;
  cs_init_mutex.lock();
  if (cs_ready(cs)) {
    rc = THR_ERR_EXISTS;
  } else if (init_recursive(&cs->thr_cs) != 0) {
    rc = THR_ERR_OS;
  } else {
    cs->owner = THR_INVALID_ID;
    cs->depth = 0;
    cs->userid = copy_tag(tag);
    __atomic_store_n(&cs->cs_init_done, THR_CS_INIT_DONE, __ATOMIC_RELEASE);
  }
  cs_init_mutex.unlock();
  return rc;
}

THR_ERR_TYPE ThrCSLock(THR_CS_TYPE* cs) {
  if (!threaded()) return THR_ERR_OK;
  if (ThrIProcInit() != THR_ERR_OK) return THR_ERR_INTERNAL;
  // First use sets the section up lazily. A caller that loses the race gets THR_ERR_EXISTS, which
  // is ignored, and the recheck then finds the section ready.
  if (!cs_ready(cs)) ThrCSInit2(cs, nullptr);
  if (!cs_ready(cs)) return THR_ERR_INTERNAL;
  if (pthread_mutex_lock(&cs->thr_cs) != 0) return THR_ERR_BAD_PARM;
  ++cs->depth;
  return THR_ERR_OK;
}

THR_ERR_TYPE ThrCSUnlock(THR_CS_TYPE* cs) {
  if (!threaded()) return THR_ERR_OK;
  if (!ThrIIsInited() || !cs_ready(cs)) return THR_ERR_NOT_INITED;
  return unlock_counted(&cs->thr_cs, &cs->depth, cs->userid, "ThrCSUnlock");
}

THR_ERR_TYPE ThrCSDelete(THR_CS_TYPE* cs) {
  if (!threaded()) return THR_ERR_OK;
  if (!ThrIIsInited()) return THR_ERR_NOT_INITED;
  cs_init_mutex.lock();
  THR_ERR_TYPE rc = THR_ERR_NOT_INITED;
  if (cs_ready(cs)) {
    // The done mark is cleared first, under cs_init_mutex, so later cs_ready checks fail; a second
    // delete returns THR_ERR_NOT_INITED, and a later ThrCSLock sets the section up anew.
    __atomic_store_n(&cs->cs_init_done, 0, __ATOMIC_RELEASE);
    free(cs->userid);
    cs->userid = nullptr;
    rc = pthread_mutex_destroy(&cs->thr_cs) == 0 ? THR_ERR_OK : THR_ERR_OS;
  }
  cs_init_mutex.unlock();
  return rc;
}

THR_ERR_TYPE ThrEvtInit(THR_EVT_TYPE* e) {
  if (pthread_mutex_init(&e->mutex, nullptr) != 0) return THR_ERR_OS;
  if (pthread_cond_init(&e->cv, nullptr) != 0) {
    pthread_mutex_destroy(&e->mutex);
    return THR_ERR_OS;
  }
  e->state = 0;
  return THR_ERR_OK;
}

THR_ERR_TYPE ThrEvtSet(THR_EVT_TYPE* e) { return evt_change(e, 1); }
THR_ERR_TYPE ThrEvtReset(THR_EVT_TYPE* e) { return evt_change(e, 0); }
THR_ERR_TYPE ThrEvtWait(THR_EVT_TYPE* e, int timeout_ms) { return evt_wait(e, timeout_ms, false); }
THR_ERR_TYPE ThrEvtWaitReset(THR_EVT_TYPE* e, int timeout_ms) { return evt_wait(e, timeout_ms, true); }

THR_ERR_TYPE ThrEvtDelete(THR_EVT_TYPE* e) {
  if (!ThrIIsInited()) return THR_ERR_NOT_INITED;
  int a = pthread_mutex_destroy(&e->mutex);
  int b = pthread_cond_destroy(&e->cv);
  return a == 0 && b == 0 ? THR_ERR_OK : THR_ERR_OS;
}

// Each failure undoes what the earlier steps created. lock holds the reader count, -1 for a writer
// and 0 when free.
THR_ERR_TYPE ThrRwlInit(THR_RWL_TYPE* l, const QOR_UC* tag) {
  if (ThrMtxInit(&l->mutex, tag) != THR_ERR_OK) return THR_ERR_OS;
  if (ThrEvtInit(&l->signal_readers) != THR_ERR_OK) {
    pthread_mutex_destroy(&l->mutex);
    return THR_ERR_OS;
  }
  if (ThrEvtInit(&l->signal_writers) != THR_ERR_OK) {
    pthread_mutex_destroy(&l->signal_readers.mutex);
    pthread_cond_destroy(&l->signal_readers.cv);
    pthread_mutex_destroy(&l->mutex);
    return THR_ERR_OS;
  }
  l->lock = 0;
  l->writers_waiting = 0;
  return THR_ERR_OK;
}

// A reader that takes the lock after a wake-up passes the wake-up on to the
// next waiting reader. One that must wait again does not set the event for
// itself, which would turn its wait into a spin that never times out.
THR_ERR_TYPE ThrRwlSharedLock(THR_RWL_TYPE* l, int timeout_ms) {
  for (bool woken = false;; woken = true) {
    if (ThrMtxLock(&l->mutex) != THR_ERR_OK) return THR_ERR_OS;
    // Writers come first: a reader enters only while no writer holds the lock and none is waiting.
    if (l->lock >= 0 && l->writers_waiting == 0) {
      ++l->lock;
      ThrMtxUnlock(&l->mutex);
      if (woken) ThrEvtSet(&l->signal_readers);
      return THR_ERR_OK;
    }
    if (ThrMtxUnlock(&l->mutex) != THR_ERR_OK) return THR_ERR_OS;
    if (timeout_ms == 0) return THR_ERR_TIMEOUT;
    THR_ERR_TYPE rc = ThrEvtWaitReset(&l->signal_readers, timeout_ms);
    if (rc != THR_ERR_OK) return rc;
  }
}

THR_ERR_TYPE ThrRwlExclusiveLock(THR_RWL_TYPE* l, int timeout_ms) {
  if (ThrMtxLock(&l->mutex) != THR_ERR_OK) return THR_ERR_OS;
  // Counting itself as waiting before the first check keeps new readers out while it waits.
  ++l->writers_waiting;
  ThrMtxUnlock(&l->mutex);
  THR_ERR_TYPE kept = THR_ERR_OK;
  for (;;) {
    if (ThrMtxLock(&l->mutex) != THR_ERR_OK) return THR_ERR_OS;
    if (l->lock == 0) {
      l->lock = -1;
      --l->writers_waiting;
      ThrMtxUnlock(&l->mutex);
      return THR_ERR_OK;
    }
    if (timeout_ms == 0) {
      // Readers held back for this writer may go on when it was the last.
      bool release_readers = --l->writers_waiting == 0 && l->lock > 0;
      ThrMtxUnlock(&l->mutex);
      if (release_readers) ThrEvtSet(&l->signal_readers);
      return kept != THR_ERR_OK ? kept : THR_ERR_TIMEOUT;
    }
    ThrMtxUnlock(&l->mutex);
    THR_ERR_TYPE rc = ThrEvtWaitReset(&l->signal_writers, timeout_ms);
    // A failed wait is kept and turns the next round into a last check: a lock found free is still
    // taken with THR_ERR_OK, otherwise the kept error is returned. Each wait gets the full
    // timeout_ms again.
    if (rc != THR_ERR_OK) {
      kept = rc;
      timeout_ms = 0;
    }
  }
}

THR_ERR_TYPE ThrRwlUnlock(THR_RWL_TYPE* l) {
  // Releases a writer's hold or one reader's. Writers are woken only once the lock is free,
  // readers only while no writer waits, and each woken reader passes the wake-up on.
  if (ThrMtxLock(&l->mutex) != THR_ERR_OK) return THR_ERR_OS;
  if (l->lock == -1) l->lock = 0;
  else if (l->lock > 0) --l->lock;
  const bool writers = l->writers_waiting > 0;
  const bool free_now = l->lock == 0;
  if (ThrMtxUnlock(&l->mutex) != THR_ERR_OK) return THR_ERR_OS;
  if (writers && free_now) return ThrEvtSet(&l->signal_writers);
  if (!writers) return ThrEvtSet(&l->signal_readers);
  return THR_ERR_OK;
}

THR_ERR_TYPE ThrRwlDelete(THR_RWL_TYPE* l) {
  ThrEvtDelete(&l->signal_readers);
  ThrEvtDelete(&l->signal_writers);
  return ThrMtxDelete(&l->mutex);
}

THR_ERR_TYPE ThrSemInit(THR_SEM_TYPE* s, int count, const QOR_UC*) {
  if (ThrMtxInit(&s->mutex, nullptr) != THR_ERR_OK) return THR_ERR_OS;
  if (ThrEvtInit(&s->signal) != THR_ERR_OK) {
    pthread_mutex_destroy(&s->mutex);
    return THR_ERR_OS;
  }
  s->count = count;
  return THR_ERR_OK;
}

THR_ERR_TYPE ThrSemDown(THR_SEM_TYPE* s, int count) {
  // Only single-unit downs are supported.
  if (count != 1) return THR_ERR_NOT_SUPPORTED;
  if (ThrMtxLock(&s->mutex) != THR_ERR_OK) return THR_ERR_OS;
  while (s->count == 0) {
    ThrMtxUnlock(&s->mutex);
    if (ThrEvtWaitReset(&s->signal, -1) != THR_ERR_OK) return THR_ERR_OS;
    if (ThrMtxLock(&s->mutex) != THR_ERR_OK) return THR_ERR_OS;
    // The wait resets the event; when two or more units remain, one for this thread and at least
    // one more, it is set again for the next waiter. Example: ThrSemUp of 3 with three waiters
    // wakes them one after another.
    if (s->count >= 2) ThrEvtSet(&s->signal);
  }
  --s->count;
  return ThrMtxUnlock(&s->mutex);
}

THR_ERR_TYPE ThrSemUp(THR_SEM_TYPE* s, int count) {
  if (ThrMtxLock(&s->mutex) != THR_ERR_OK) return THR_ERR_OS;
  // The event is set and the count raised under the same mutex, so a woken waiter, which must
  // retake the mutex, sees the new count.
  ThrEvtSet(&s->signal);
  s->count += count;
  return ThrMtxUnlock(&s->mutex);
}

THR_ERR_TYPE ThrSemDelete(THR_SEM_TYPE* s) {
  ThrEvtDelete(&s->signal);
  return ThrMtxDelete(&s->mutex);
}

// Both return 0 and do no work.
int ThrIInit(void) { return 0; }
int ThrIExit(void) { return 0; }

}  // extern "C"
