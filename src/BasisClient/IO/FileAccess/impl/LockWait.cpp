// FileAccess: the wait for a file's exclusive flock, bounded in time (see
// LockWait.hpp).
#include "BasisClient/IO/FileAccess/impl/LockWait.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "BasisClient/Execution/ForkSteps.hpp"
#include "BasisClient/StopWatch.hpp"
#include "flat/atfork.h"
#include "flat/forkhold.h"

namespace FileAccess {

namespace UX = System::UX;

namespace {

// The longest pause between two tries for a lock another holds, where no
// helper thread can be started (see blockForLock).
const uint32_t kLongestPause = 50;
// The stack of a helper thread: it only blocks in flock, and an abandoned
// one may stay for as long as a holder keeps its lock, so it takes little
// of a 32-bit address space.
const size_t kHelperStack = 256 * 1024;

uint32_t s_lockWait = 0;                 // milliseconds; 0: LOCK_WAIT_SECONDS
testing::SeamHook s_seamHook = nullptr;  // null: none

}  // namespace

namespace impl {

uint32_t lockWaitMilliseconds() {
  const uint32_t wait = __atomic_load_n(&s_lockWait, __ATOMIC_RELAXED);
  return wait != 0 ? wait : uint32_t(LOCK_WAIT_SECONDS) * 1000u;
}

void seam(testing::Seam at, const char* path) {
  const testing::SeamHook hook = __atomic_load_n(&s_seamHook, __ATOMIC_ACQUIRE);
  if (hook != nullptr) hook(at, path);
}

bool sameFile(const UX::statt& a, const UX::statt& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool namesFile(const char* name, const UX::statt& opened) {
  UX::statt named;
  return UX::lstat(name, &named) == 0 && S_ISREG(named.st_mode) && sameFile(named, opened);
}

int tryLock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return errno;
  Execution::testing::reachForkStep("FileAccess/flock");
  return 0;
}

void pauseFor(uint32_t milliseconds) {
  struct timespec left = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

void closeFile(int fd) {
  seam(testing::CLOSING, "");
  UX::close(fd);
}

void unlockAndClose(int fd) {
  ::flock(fd, LOCK_UN);
  closeFile(fd);
}

bool leadsTo(const char* name, int fd) {
  UX::statt named, opened;
  return UX::stat(name, &named) == 0 && UX::fstat(fd, &opened) == 0 && sameFile(named, opened);
}

bool isNamed(const char* name, int fd) {
  UX::statt opened;
  return UX::fstat(fd, &opened) == 0 && namesFile(name, opened);
}

}  // namespace impl

using namespace impl;

namespace {

// ---- waiting for a lock ----------------------------------------------------------------
//
// A wait blocks in flock, so that the holder's LOCK_UN hands the lock on at
// once: a waiter that polled woke late, found the file replaced and the new
// one taken by a writer that came fresh, and lost round after round to such
// writers. But the wait is bounded, and a library installs no signal
// handler, the only thing that ends a blocking flock early. So the blocking
// flock runs in a helper thread, on a duplicate of the caller's descriptor
// (the same open file: the lock granted is the caller's), while the caller
// waits on a condition variable until the helper reports or the wait's time
// is up. A caller that gives up marks the wait abandoned and returns; its
// helper, once flock returns, gives that lock up again. Either way the
// helper closes its duplicate: a close does not release the lock while the
// caller's descriptor refers to the open file, and the caller only closes a
// descriptor whose wait it abandoned.
//
// A helper abandoned on a lock that is kept blocks until its holder lets
// go. A later wait for the same file, looked at the same way, takes that
// helper over instead of starting another (adopt), and is handed the
// helper's descriptor once the lock is granted: however often a writer
// tries again, each file kept locked holds at most as many helpers, and
// their descriptors, as there were writers waiting for it at once.
//
// A writer may be cancelled (pthread_cancel) while it waits: the wait
// lets cancellation act only in its own waits (the condition variable, a
// pause), and a writer cancelled there unwinds through CallerOf and
// WaitingThread, which abandon its wait and give up its descriptor and any
// lock granted meanwhile.
//
// Waiters for one file are woken one after another, each when the one
// before lets go (a request stands behind the one before it). When the
// holder replaced the file, each of them takes the old file's lock only to
// find another file at the name. The helper looks at the name itself and
// gives such a lock up at once, so that the next waiter goes on without
// waiting for its caller to wake, as among writers that block in flock; a
// helper that waits for a target then opens the name again and waits for
// the file found there (FOLLOW); the caller's bound then runs from that
// move, for the new file's holder. The caller wakes only once its helper
// holds the lock of the file the name leads to (or the bound has passed),
// and takes over the descriptor the helper opened.
//
// A helper waits a while for the next wait before it ends
// (kIdleMilliseconds), so that writers that wait again and again do not
// start a thread each time; not longer, so that a process whose writers
// have stopped meeting soon has no thread of ours again. A child forked
// while a helper blocks has no helper, only copies of its descriptors
// (close-on-exec); a lock granted in the parent later belongs to the open
// file they share and is given up by the parent's LOCK_UN, as every lock is
// (see "Giving up a lock" in FileReplacement.hpp). The child forgets its
// parent's idle helpers and abandoned waits (see beforeFork). A helper
// blocks every signal, so that none meant for the process lands on it.

// What a caller and its helper share; freed by whichever lets go last.
// s_helpers (below) is taken before mutex wherever both are held.
struct FlockWait {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  int fd;      // the helper's: a duplicate of the first caller's, or a file it opened at the name since
  char* name;  // the name that is to lead to the file (null: NEVER_MOVES)
  Follow follow;
  int flags;              // FOLLOW: how the name is opened
  int access;             // fd's access mode (O_ACCMODE)
  UX::statt file;         // the file fd refers to; changed with s_helpers held
  int result;             // kPending, else SYSRC_OK, kMoved or flock's errno
  int handed;             // the descriptor granted, when it is not the caller's own open file; else -1
  struct timespec moved;  // FOLLOW: when the helper last went on to another file (zero: never)
  bool shared;            // fd is a duplicate of the caller's descriptor: a lock granted is the caller's
  bool abandoned;         // no caller waits for the result (the wait is in s_abandoned)
  FlockWait* nextAbandoned;
  int references;  // the caller and the helper
};

const int kPending = -1;
// blockForLock's result when no helper could be started.
const SysRC kNoHelper = -3;

// t plus milliseconds.
struct timespec after(struct timespec t, uint32_t milliseconds) {
  t.tv_sec += time_t(milliseconds / 1000);
  t.tv_nsec += long(milliseconds % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

bool earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The monotonic clock's time milliseconds from now.
struct timespec monotonicIn(uint32_t milliseconds) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return after(now, milliseconds);
}

// Lets w go; with the mutex held.
void letGo(FlockWait* w) {
  const bool last = --w->references == 0;
  pthread_mutex_unlock(&w->mutex);
  if (!last) return;
  pthread_cond_destroy(&w->changed);
  pthread_mutex_destroy(&w->mutex);
  std::free(w->name);
  delete w;
}

// The exclusive flock of fd, blocking: 0 or flock's errno.
int lockBlocking(int fd) {
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

// The regular file name leads to, opened with flags, and its status; -1
// when there is none.
int openRegular(const char* name, int flags, UX::statt& opened) {
  const int fd = UX::open(name, flags);
  if (fd < 0) return -1;
  if (UX::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) return fd;
  UX::close(fd);
  return -1;
}

const uint32_t kIdleMilliseconds = 200;
const char kHelperName[] = "lock wait";

struct Helper {
  pthread_cond_t wake;
  FlockWait* job;  // null while idle
  Helper* next;    // in the idle list
};

// Guards the idle list, each helper's job and the abandoned waits.
pthread_mutex_t s_helpers = PTHREAD_MUTEX_INITIALIZER;
Helper* s_idle = nullptr;          // the first idle helper
FlockWait* s_abandoned = nullptr;  // the first wait whose helper blocks with no caller

// Takes w off the abandoned waits; with s_helpers held.
void leaveAbandoned(FlockWait* w) {
  for (FlockWait** at = &s_abandoned; *at != nullptr; at = &(*at)->nextAbandoned)
    if (*at == w) {
      *at = w->nextAbandoned;
      return;
    }
}

// The helper's part of w (see above).
void serve(FlockWait* w) {
  int result;
  for (;;) {
    result = lockBlocking(w->fd);
    if (result != 0 || w->follow == NEVER_MOVES ||
        (w->follow == FOLLOW ? leadsTo(w->name, w->fd) : isNamed(w->name, w->fd)))
      break;
    ::flock(w->fd, LOCK_UN);  // the old file's next waiter goes on
    result = kMoved;
    UX::statt file;
    const int next = w->follow == FOLLOW ? openRegular(w->name, w->flags, file) : -1;
    if (next < 0) break;
    UX::close(w->fd);
    // The caller is not woken for this: its bound runs from here when it
    // would end.
    const struct timespec now = monotonicIn(0);
    pthread_mutex_lock(&s_helpers);
    pthread_mutex_lock(&w->mutex);
    w->fd = next;
    w->file = file;
    w->shared = false;
    w->moved = now;
    const bool abandoned = w->abandoned;
    pthread_mutex_unlock(&w->mutex);
    pthread_mutex_unlock(&s_helpers);
    if (abandoned) break;
  }
  pthread_mutex_lock(&s_helpers);
  pthread_mutex_lock(&w->mutex);
  const bool abandoned = w->abandoned;
  const bool handed = !abandoned && result == 0 && !w->shared;
  if (abandoned) {
    leaveAbandoned(w);
  } else {
    w->result = result;
    w->handed = handed ? w->fd : -1;
    pthread_cond_signal(&w->changed);
  }
  pthread_mutex_unlock(&w->mutex);
  pthread_mutex_unlock(&s_helpers);
  if (!handed) {
    if (abandoned && result == 0) ::flock(w->fd, LOCK_UN);
    UX::close(w->fd);
  }
  pthread_mutex_lock(&w->mutex);
  letGo(w);
}

// Takes h off the idle list; with s_helpers held.
void leaveIdle(Helper* h) {
  for (Helper** at = &s_idle; *at != nullptr; at = &(*at)->next)
    if (*at == h) {
      *at = h->next;
      return;
    }
}

// A fork takes s_helpers first, so that the child finds it free and the
// lists whole. It is held only for a look at the lists and at a wait, under
// a wait's mutex at most, which is never held across a wait either; so this
// waits on nothing for long and deadlocks with no other fork handler. The
// child has none of its parent's helpers and waits (their memory is left).
// Registered at load, before the gate's handlers (flat/forkhold.h).
forkhold::PosixMutex s_forkHeld{&s_helpers};

void afterForkInChild() {
  s_idle = nullptr;
  s_abandoned = nullptr;
}

__attribute__((constructor(FORKHOLD_RUNTIME))) void registerForkHandlers() {
  ForkHold<&s_forkHeld>::registerHandlers();
  flat::registerForkHandlers(nullptr, nullptr, afterForkInChild);
}

void* helperMain(void* argument) {
  Helper* self = static_cast<Helper*>(argument);
  // Named, so that whoever lists a process's threads sees what it is.
  pthread_setname_np(pthread_self(), kHelperName);
  for (;;) {
    serve(self->job);
    pthread_mutex_lock(&s_helpers);
    self->job = nullptr;
    self->next = s_idle;
    s_idle = self;
    const struct timespec until = monotonicIn(kIdleMilliseconds);
    while (self->job == nullptr && pthread_cond_timedwait(&self->wake, &s_helpers, &until) != ETIMEDOUT) {}
    if (self->job == nullptr) {
      leaveIdle(self);
      pthread_mutex_unlock(&s_helpers);
      pthread_cond_destroy(&self->wake);
      delete self;
      return nullptr;
    }
    pthread_mutex_unlock(&s_helpers);
  }
}

pthread_condattr_t monotonicCondition() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  return attributes;
}

// A new helper thread for w, detached, with every signal blocked: 0 or the
// error that kept it from starting.
int startHelper(FlockWait* w) {
  Helper* h = new (std::nothrow) Helper;
  if (h == nullptr) return ENOMEM;
  pthread_condattr_t monotonic = monotonicCondition();
  pthread_cond_init(&h->wake, &monotonic);
  pthread_condattr_destroy(&monotonic);
  h->job = w;
  h->next = nullptr;
  pthread_attr_t attributes;
  int rc = pthread_attr_init(&attributes);
  if (rc == 0) {
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, kHelperStack);
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    rc = pthread_create(&thread, &attributes, helperMain, h);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
  }
  if (rc != 0) {
    pthread_cond_destroy(&h->wake);
    delete h;
  }
  return rc;
}

// Hands w to an idle helper, else to a new one: 0 or the error that kept a
// new one from starting.
int dispatch(FlockWait* w) {
  pthread_mutex_lock(&s_helpers);
  Helper* idle = s_idle;
  if (idle != nullptr) {
    leaveIdle(idle);
    idle->job = w;
    pthread_cond_signal(&idle->wake);
  }
  pthread_mutex_unlock(&s_helpers);
  return idle != nullptr ? 0 : startHelper(w);
}

// What a wait is for: the file a caller's descriptor refers to, and the
// way its helper looks at the name.
struct WaitFor {
  UX::statt file;
  int access;
  const char* name;  // null: NEVER_MOVES
  Follow follow;
  int flags;
};

bool sameName(const char* a, const char* b) {
  return a == nullptr ? b == nullptr : b != nullptr && std::strcmp(a, b) == 0;
}

// An abandoned wait for what the caller waits for, taken over: its helper
// still blocks in flock, and what it is granted is handed to the caller
// (the caller's descriptor is another open file). Null when there is none.
FlockWait* adopt(const WaitFor& wanted) {
  pthread_mutex_lock(&s_helpers);
  FlockWait* found = nullptr;
  for (FlockWait** at = &s_abandoned; *at != nullptr; at = &(*at)->nextAbandoned) {
    FlockWait* w = *at;
    if (sameFile(w->file, wanted.file) && w->access == wanted.access && w->follow == wanted.follow &&
        w->flags == wanted.flags && sameName(w->name, wanted.name)) {
      *at = w->nextAbandoned;
      found = w;
      break;
    }
  }
  if (found != nullptr) {
    pthread_mutex_lock(&found->mutex);
    found->abandoned = false;
    found->shared = false;
    found->references += 1;
    pthread_mutex_unlock(&found->mutex);
  }
  pthread_mutex_unlock(&s_helpers);
  return found;
}

// A new wait for fd's file, handed to a helper; null when none could be
// started.
FlockWait* startWait(int fd, const WaitFor& wanted) {
  FlockWait* w = new (std::nothrow) FlockWait;
  if (w == nullptr) return nullptr;
  pthread_condattr_t monotonic = monotonicCondition();
  pthread_mutex_init(&w->mutex, nullptr);
  pthread_cond_init(&w->changed, &monotonic);
  pthread_condattr_destroy(&monotonic);
  w->name = wanted.name != nullptr ? ::strdup(wanted.name) : nullptr;
  w->follow = wanted.follow;
  w->flags = wanted.flags;
  w->access = wanted.access;
  w->file = wanted.file;
  // Close-on-exec: a program started meanwhile must not keep the file open.
  w->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  w->result = kPending;
  w->handed = -1;
  w->moved = {0, 0};
  w->shared = true;
  w->abandoned = false;
  w->nextAbandoned = nullptr;
  w->references = 2;
  if ((wanted.name != nullptr && w->name == nullptr) || w->fd < 0 || dispatch(w) != 0) {
    if (w->fd >= 0) UX::close(w->fd);
    pthread_mutex_lock(&w->mutex);
    w->references = 1;
    letGo(w);
    return nullptr;
  }
  return w;
}

// Gives w up for its caller unless its result has come: true when it did
// (the helper then gives up what it is granted, unless a later wait for the
// same file takes w over). With w's mutex held, let go for a moment to take
// s_helpers first.
bool abandon(FlockWait* w) {
  pthread_mutex_unlock(&w->mutex);
  seam(testing::ABANDONING_WAIT, "");
  pthread_mutex_lock(&s_helpers);
  pthread_mutex_lock(&w->mutex);
  const bool pending = w->result == kPending;
  if (pending) {
    w->abandoned = true;
    w->nextAbandoned = s_abandoned;
    s_abandoned = w;
  }
  pthread_mutex_unlock(&s_helpers);
  return pending;
}

// The caller's hold of w, with w's mutex held. A caller cancelled in its wait
// unwinds through it: the wait is abandoned, and a lock granted meanwhile on
// a descriptor not its own given up.
class CallerOf {
 public:
  explicit CallerOf(FlockWait* w) : m_w(w) { pthread_mutex_lock(&w->mutex); }
  ~CallerOf() {
    if (m_w == nullptr) return;
    const int granted = abandon(m_w) ? -1 : m_w->handed;
    letGo(m_w);
    if (granted >= 0) unlockAndClose(granted);
  }
  CallerOf(const CallerOf&) = delete;
  CallerOf& operator=(const CallerOf&) = delete;
  // The wait's result, its descriptor taken over by fd.
  SysRC end(int& fd) {
    FlockWait* w = m_w;
    m_w = nullptr;
    const SysRC rc = w->result == kPending && abandon(w) ? ETIMEDOUT : w->result;
    const int granted = w->handed;
    letGo(w);
    if (granted >= 0) {
      unlockAndClose(fd);  // holds no lock, or the old file's, which went with its duplicate's LOCK_UN
      fd = granted;
      seam(testing::HANDED_OVER, "");
    }
    return rc;
  }

 private:
  FlockWait* m_w;
};

// The exclusive flock of fd, which another held at the last try, blocking
// in a helper thread (see waitForLock): SYSRC_OK, kMoved, ETIMEDOUT,
// flock's errno, or kNoHelper when no helper could be started. The thread
// may be cancelled only inside the wait itself.
SysRC blockForLock(int& fd, const char* name, Follow follow, int flags) {
  WaitFor wanted;
  if (UX::fstat(fd, &wanted.file) != 0) return kNoHelper;
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0) return kNoHelper;
  wanted.access = status & O_ACCMODE;
  wanted.name = follow != NEVER_MOVES ? name : nullptr;
  wanted.follow = follow;
  wanted.flags = flags;
  FlockWait* w = adopt(wanted);
  if (w != nullptr)
    seam(testing::WAIT_ADOPTED, name);
  else
    w = startWait(fd, wanted);
  if (w == nullptr) return kNoHelper;
  CallerOf caller(w);
  const uint32_t bound = lockWaitMilliseconds();
  struct timespec deadline = monotonicIn(bound);
  while (w->result == kPending) {
    int waited;
    {
      const UX::CancelableWait cancelable;
      waited = pthread_cond_timedwait(&w->changed, &w->mutex, &deadline);
    }
    if (waited != ETIMEDOUT) continue;
    // Another file, another holder: the bound runs from the move.
    const struct timespec renewed = after(w->moved, bound);
    if (!earlier(deadline, renewed)) break;
    deadline = renewed;
  }
  return caller.end(fd);
}

// The same by trying again after pauses, where no helper can be started.
SysRC pollForLock(int fd) {
  const support::StopWatch watch(lockWaitMilliseconds());
  for (uint32_t next = 1;; next = next * 2 < kLongestPause ? next * 2 : kLongestPause) {
    const uint32_t left = watch.remaining();
    if (left == 0) return ETIMEDOUT;
    {
      const UX::CancelableWait cancelable;
      pauseFor(next < left ? next : left);
    }
    const int rc = tryLock(fd);
    if (rc != EWOULDBLOCK) return rc;
  }
}

// A wait's hold of the calling thread: cancellation is acted upon only where
// the wait waits (elsewhere a cancelled thread could leave a lock or a
// descriptor behind), and a caller cancelled there, or otherwise unwound,
// gives its descriptor up as it goes.
class WaitingThread {
 public:
  explicit WaitingThread(int& fd) : m_fd(fd), m_unwinding(true) {}
  ~WaitingThread() {
    if (m_unwinding && m_fd >= 0) {
      unlockAndClose(m_fd);
      m_fd = -1;
    }
  }
  WaitingThread(const WaitingThread&) = delete;
  WaitingThread& operator=(const WaitingThread&) = delete;
  SysRC ended(SysRC rc) {
    m_unwinding = false;
    return rc;
  }

 private:
  const UX::CancelHold m_hold;
  int& m_fd;
  bool m_unwinding;
};

}  // namespace

namespace impl {

SysRC waitForLock(int& fd, const char* path, Follow follow, int flags) {
  const int rc = tryLock(fd);
  if (rc != EWOULDBLOCK) return rc;
  WaitingThread thread(fd);
  seam(testing::LOCK_WAIT_BEGINS, path);
  const SysRC blocked = blockForLock(fd, path, follow, flags);
  const SysRC waited = thread.ended(blocked != kNoHelper ? blocked : pollForLock(fd));
  if (waited == Diagnose::SYSRC_OK) seam(testing::LOCK_GRANTED, path);
  return waited;
}

}  // namespace impl

// ---- test seams ------------------------------------------------------------------------

namespace testing {

void setLockWait(uint32_t milliseconds) { __atomic_store_n(&s_lockWait, milliseconds, __ATOMIC_RELAXED); }

void setSeamHook(SeamHook hook) { __atomic_store_n(&s_seamHook, hook, __ATOMIC_RELEASE); }

}  // namespace testing

}  // namespace FileAccess
