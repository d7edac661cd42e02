#include "Crypto/Provider/OpenSSL/CallGuard.hpp"

#include <pthread.h>

#include <cstdlib>

namespace Crypto {
namespace Provider {

namespace {

pthread_once_t s_once = PTHREAD_ONCE_INIT;
pthread_once_t s_exitHandlerOnce = PTHREAD_ONCE_INIT;
// Read-held by the threads inside the library, write-held by a fork and by
// the exit-time cleanup. Writers first: a stream of calls never holds a
// fork off.
pthread_rwlock_t s_lock;
// Calls of this thread under way (a callback's calls nest).
thread_local uint32_t t_depth = 0;
// Set by prepare in the forking thread, read by the same thread after the
// fork (in the parent, and in the child, whose only thread it is).
thread_local bool t_forkHolds = false;
uint32_t s_forksHeldOff = 0;

// The library's thread stop and exit-time cleanup (setLibrary).
typedef void (*LibraryFunction)();
LibraryFunction s_threadStop = nullptr;
LibraryFunction s_cleanup = nullptr;
// Set, under the write lock, once the exit-time cleanup has run; read under
// the read lock.
bool s_closed = false;

// Where this thread stands: no call made yet; a call made, so its end runs
// the thread stop; ending (its thread-local destructors run).
enum ThreadState : uint8_t { Unarmed, Armed, Ending };
thread_local ThreadState t_state = Unarmed;

void makeLock() {
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&s_lock, &attributes);
  pthread_rwlockattr_destroy(&attributes);
}

void prepare() {
  // A thread that forks from inside the library cannot wait for itself.
  t_forkHolds = t_depth == 0;
  if (!t_forkHolds) return;
  pthread_rwlock_wrlock(&s_lock);
  __atomic_add_fetch(&s_forksHeldOff, 1, __ATOMIC_RELAXED);
}

void parent() {
  if (t_forkHolds) pthread_rwlock_unlock(&s_lock);
  t_forkHolds = false;
}

void child() {
  // The parent's other threads are gone, but those that waited for the
  // lock are still counted in it: the child starts with a lock of its own.
  if (t_forkHolds) pthread_rwlock_unlock(&s_lock);
  t_forkHolds = false;
  pthread_rwlock_destroy(&s_lock);
  makeLock();
  if (t_depth != 0) pthread_rwlock_rdlock(&s_lock);
}

void setUp() {
  makeLock();
  pthread_atfork(prepare, parent, child);
}

// Destroyed when a thread that made a call ends: one more (empty) call,
// after which leave runs the thread stop.
struct ThreadEnd {
  ~ThreadEnd() {
    t_state = Ending;
    CallGuard last;
  }
};

void arm() {
  // Made on the first pass, which registers its destructor for this thread.
  static thread_local ThreadEnd end;
  (void)end;
  t_state = Armed;
}

// The exit handler: the cleanup runs while no other thread is inside the
// library and no fork is under way, and no call enters the library after it.
void closeAtExit() {
  // A thread that exits from inside a call cannot wait for itself; the
  // library is left as it is then.
  if (t_depth != 0) return;
  pthread_rwlock_wrlock(&s_lock);
  const LibraryFunction cleanup = __atomic_load_n(&s_cleanup, __ATOMIC_ACQUIRE);
  if (!s_closed && cleanup != nullptr) {
    cleanup();
    s_closed = true;
  }
  pthread_rwlock_unlock(&s_lock);
}

void registerExitHandler() { std::atexit(closeAtExit); }

}  // namespace

bool CallGuard::enter() {
  // A nested call: the outer one found the library open, and it cannot be
  // closed while this thread is inside.
  if (t_depth++ != 0) return true;
  pthread_once(&s_once, setUp);
  pthread_rwlock_rdlock(&s_lock);
  if (s_closed) return false;
  if (t_state == Unarmed) arm();
  return true;
}

void CallGuard::leave() {
  if (--t_depth != 0) return;
  if (t_state == Ending && !s_closed) {
    const LibraryFunction stop = __atomic_load_n(&s_threadStop, __ATOMIC_ACQUIRE);
    if (stop != nullptr) stop();
  }
  pthread_rwlock_unlock(&s_lock);
}

uint32_t CallGuard::forksHeldOff() { return __atomic_load_n(&s_forksHeldOff, __ATOMIC_RELAXED); }

void CallGuard::setLibrary(void (*threadStop)(), void (*cleanup)()) {
  pthread_once(&s_once, setUp);
  __atomic_store_n(&s_threadStop, threadStop, __ATOMIC_RELEASE);
  __atomic_store_n(&s_cleanup, cleanup, __ATOMIC_RELEASE);
  if (cleanup != nullptr) pthread_once(&s_exitHandlerOnce, registerExitHandler);
}

bool CallGuard::libraryClosed() {
  // Inside a call the read lock is held already (and taking it again could
  // wait behind a fork).
  if (t_depth != 0) return s_closed;
  pthread_once(&s_once, setUp);
  pthread_rwlock_rdlock(&s_lock);
  const bool closed = s_closed;
  pthread_rwlock_unlock(&s_lock);
  return closed;
}

}  // namespace Provider
}  // namespace Crypto
