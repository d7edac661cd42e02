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

#include "BasisClient/StopWatch.hpp"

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
  return 0;
}

void pauseFor(uint32_t milliseconds) {
  struct timespec left = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

void unlockAndClose(int fd) {
  ::flock(fd, LOCK_UN);
  UX::close(fd);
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
// parent's idle helpers (see beforeFork). A helper blocks every signal, so
// that none meant for the process lands on it.

// What a caller and its helper share; freed by whichever lets go last.
struct FlockWait {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  int fd;      // the helper's: a duplicate of the caller's, or a file it opened at the name since
  char* name;  // the name that is to lead to the file (null: NEVER_MOVES)
  Follow follow;
  int flags;              // FOLLOW: how the name is opened
  int result;             // kPending, else SYSRC_OK, kMoved or flock's errno
  int handed;             // the descriptor granted, when the helper opened it; else -1
  struct timespec moved;  // FOLLOW: when the helper last went on to another file (zero: never)
  bool abandoned;         // the caller has given the wait up
  int references;         // the caller and the helper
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

// The regular file name leads to, opened with flags; -1 when there is none.
int openRegular(const char* name, int flags) {
  const int fd = UX::open(name, flags);
  if (fd < 0) return -1;
  UX::statt opened;
  if (UX::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) return fd;
  UX::close(fd);
  return -1;
}

// The helper's part of w (see above).
void serve(FlockWait* w) {
  bool opened = false;  // w->fd is a file the helper opened
  int result;
  for (;;) {
    result = lockBlocking(w->fd);
    if (result != 0 || w->follow == NEVER_MOVES ||
        (w->follow == FOLLOW ? leadsTo(w->name, w->fd) : isNamed(w->name, w->fd)))
      break;
    ::flock(w->fd, LOCK_UN);  // the old file's next waiter goes on
    result = kMoved;
    const int next = w->follow == FOLLOW ? openRegular(w->name, w->flags) : -1;
    if (next < 0) break;
    UX::close(w->fd);
    w->fd = next;
    opened = true;
    // The caller is not woken for this: its bound runs from here when it
    // would end.
    const struct timespec now = monotonicIn(0);
    pthread_mutex_lock(&w->mutex);
    const bool abandoned = w->abandoned;
    w->moved = now;
    pthread_mutex_unlock(&w->mutex);
    if (abandoned) break;
  }
  pthread_mutex_lock(&w->mutex);
  const bool abandoned = w->abandoned;
  const bool handed = !abandoned && result == 0 && opened;
  if (!abandoned) {
    w->result = result;
    w->handed = handed ? w->fd : -1;
    pthread_cond_signal(&w->changed);
  }
  pthread_mutex_unlock(&w->mutex);
  if (!handed) {
    if (abandoned && result == 0) ::flock(w->fd, LOCK_UN);
    UX::close(w->fd);
  }
  pthread_mutex_lock(&w->mutex);
  letGo(w);
}

const uint32_t kIdleMilliseconds = 200;
const char kHelperName[] = "lock wait";

struct Helper {
  pthread_cond_t wake;
  FlockWait* job;  // null while idle
  Helper* next;    // in the idle list
};

pthread_mutex_t s_helpers = PTHREAD_MUTEX_INITIALIZER;  // guards the idle list and each helper's job
Helper* s_idle = nullptr;                               // the first idle helper
pthread_once_t s_forkHandlers = PTHREAD_ONCE_INIT;

// Takes h off the idle list; with s_helpers held.
void leaveIdle(Helper* h) {
  for (Helper** at = &s_idle; *at != nullptr; at = &(*at)->next)
    if (*at == h) {
      *at = h->next;
      return;
    }
}

// A fork takes s_helpers first, so that the child finds it free and the
// list whole. It is held only for a look at the list, and whoever holds it
// takes no other lock, so this waits on nothing for long and deadlocks with
// no other fork handler. The child has none of its parent's helpers (their
// memory is left).
void beforeFork() { pthread_mutex_lock(&s_helpers); }
void afterForkInParent() { pthread_mutex_unlock(&s_helpers); }
void afterForkInChild() {
  s_idle = nullptr;
  pthread_mutex_unlock(&s_helpers);
}

void registerForkHandlers() { pthread_atfork(beforeFork, afterForkInParent, afterForkInChild); }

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
  pthread_once(&s_forkHandlers, registerForkHandlers);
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

// The exclusive flock of fd, which another held at the last try, blocking
// in a helper thread (see waitForLock): SYSRC_OK, kMoved, ETIMEDOUT,
// flock's errno, or kNoHelper when no helper could be started.
SysRC blockForLock(int& fd, const char* name, Follow follow, int flags) {
  FlockWait* w = new (std::nothrow) FlockWait;
  if (w == nullptr) return kNoHelper;
  pthread_condattr_t monotonic = monotonicCondition();
  pthread_mutex_init(&w->mutex, nullptr);
  pthread_cond_init(&w->changed, &monotonic);
  pthread_condattr_destroy(&monotonic);
  w->name = follow != NEVER_MOVES ? ::strdup(name) : nullptr;
  w->follow = follow;
  w->flags = flags;
  w->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  w->result = kPending;
  w->handed = -1;
  w->moved = {0, 0};
  w->abandoned = false;
  w->references = 2;
  if ((follow != NEVER_MOVES && w->name == nullptr) || w->fd < 0 || dispatch(w) != 0) {
    if (w->fd >= 0) UX::close(w->fd);
    pthread_mutex_lock(&w->mutex);
    w->references = 1;
    letGo(w);
    return kNoHelper;
  }
  pthread_mutex_lock(&w->mutex);
  const uint32_t bound = lockWaitMilliseconds();
  struct timespec deadline = monotonicIn(bound);
  while (w->result == kPending) {
    if (pthread_cond_timedwait(&w->changed, &w->mutex, &deadline) != ETIMEDOUT) continue;
    // Another file, another holder: the bound runs from the move.
    const struct timespec renewed = after(w->moved, bound);
    if (!earlier(deadline, renewed)) break;
    deadline = renewed;
  }
  const SysRC rc = w->result == kPending ? ETIMEDOUT : w->result;
  w->abandoned = w->result == kPending;
  if (w->handed >= 0) {
    unlockAndClose(fd);  // the old file's lock went with its duplicate's LOCK_UN
    fd = w->handed;
  }
  letGo(w);
  return rc;
}

// The same by trying again after pauses, where no helper can be started.
SysRC pollForLock(int fd) {
  const support::StopWatch watch(lockWaitMilliseconds());
  for (uint32_t next = 1;; next = next * 2 < kLongestPause ? next * 2 : kLongestPause) {
    const uint32_t left = watch.remaining();
    if (left == 0) return ETIMEDOUT;
    pauseFor(next < left ? next : left);
    const int rc = tryLock(fd);
    if (rc != EWOULDBLOCK) return rc;
  }
}

}  // namespace

namespace impl {

SysRC waitForLock(int& fd, const char* path, Follow follow, int flags) {
  const int rc = tryLock(fd);
  if (rc != EWOULDBLOCK) return rc;
  seam(testing::LOCK_WAIT_BEGINS, path);
  const SysRC blocked = blockForLock(fd, path, follow, flags);
  return blocked != kNoHelper ? blocked : pollForLock(fd);
}

}  // namespace impl

// ---- test seams ------------------------------------------------------------------------

namespace testing {

void setLockWait(uint32_t milliseconds) { __atomic_store_n(&s_lockWait, milliseconds, __ATOMIC_RELAXED); }

void setSeamHook(SeamHook hook) { __atomic_store_n(&s_seamHook, hook, __ATOMIC_RELEASE); }

}  // namespace testing

}  // namespace FileAccess
