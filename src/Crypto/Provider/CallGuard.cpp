#include "Crypto/Provider/CallGuard.hpp"

#include <pthread.h>

#include <cstdlib>

#include "BasisClient/Execution/InitMutex.hpp"

namespace Crypto {
namespace Provider {

namespace {

// The guard: a lock held shared by the threads inside a call and exclusively
// by a fork (from its prepare to its parent or child handler) and by the exit
// handler while it closes. pthread_rwlock cannot let some readers pass a
// waiting writer, hence this one.
struct GuardLock {
  pthread_mutex_t mutex;
  pthread_cond_t readerGo;  // waited on by readers held off
  pthread_cond_t writerGo;  // waited on by writers
  uint32_t readers;         // threads inside (outermost calls)
  uint32_t writersWaiting;
  bool writerActive;
};

GuardLock s_guard = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0, false};
pthread_once_t s_once = PTHREAD_ONCE_INIT;
// Set under the guard's mutex by the exit handler; never cleared.
bool s_closed = false;

// Calls of this thread under way (a callback's calls nest), and whether the
// outermost found the guard open.
thread_local uint32_t t_depth = 0;
thread_local bool t_open = false;
// Set by prepare in the forking thread, read by the same thread after the
// fork (in the parent, and in the child, whose only thread it is).
thread_local bool t_forkHolds = false;
uint32_t s_forksHeldOff = 0;
// Outermost calls that found the guard open and have not left.
uint32_t s_inside = 0;

// OpenSSL's thread stop (setThreadStop).
typedef void (*LibraryFunction)();
LibraryFunction s_threadStop = nullptr;

// Where this thread stands: no call made yet; a call made, so its end runs
// the thread stop; ending (its thread-local destructors run).
enum ThreadState : uint8_t { Unarmed, Armed, Ending };
thread_local ThreadState t_state = Unarmed;

testing::LoadHook s_loadHook = nullptr;

// Ordinary readers wait while a writer waits or is active; a thread inside
// a first initialisation only while a writer is active. The result: the
// guard is open.
bool enterShared(bool initialising) {
  pthread_mutex_lock(&s_guard.mutex);
  while (s_guard.writerActive || (!initialising && s_guard.writersWaiting != 0))
    pthread_cond_wait(&s_guard.readerGo, &s_guard.mutex);
  ++s_guard.readers;
  const bool open = !s_closed;
  pthread_mutex_unlock(&s_guard.mutex);
  return open;
}

void leaveShared() {
  pthread_mutex_lock(&s_guard.mutex);
  if (--s_guard.readers == 0 && s_guard.writersWaiting != 0) pthread_cond_broadcast(&s_guard.writerGo);
  pthread_mutex_unlock(&s_guard.mutex);
}

// Waits until no thread is inside and no other writer is active.
void lockExclusive() {
  pthread_mutex_lock(&s_guard.mutex);
  ++s_guard.writersWaiting;
  while (s_guard.readers != 0 || s_guard.writerActive) pthread_cond_wait(&s_guard.writerGo, &s_guard.mutex);
  --s_guard.writersWaiting;
  s_guard.writerActive = true;
  pthread_mutex_unlock(&s_guard.mutex);
}

void unlockExclusive() {
  pthread_mutex_lock(&s_guard.mutex);
  s_guard.writerActive = false;
  pthread_cond_broadcast(&s_guard.readerGo);
  pthread_cond_broadcast(&s_guard.writerGo);
  pthread_mutex_unlock(&s_guard.mutex);
}

// This thread may not wait for the calls under way: it is inside one, or
// inside a first initialisation that they may wait for.
bool mayNotWait() { return t_depth != 0 || Execution::insideInitialisation(); }

void prepare() {
  t_forkHolds = !mayNotWait();
  if (!t_forkHolds) return;
  lockExclusive();
  __atomic_add_fetch(&s_forksHeldOff, 1, __ATOMIC_RELAXED);
}

void parent() {
  if (t_forkHolds) unlockExclusive();
  t_forkHolds = false;
}

void child() {
  // The parent's other threads are gone, but those that waited are still
  // counted and may have held the mutex: the child starts with a guard of its
  // own, entered by this thread when it forked from inside a call.
  t_forkHolds = false;
  pthread_mutex_init(&s_guard.mutex, nullptr);
  pthread_cond_init(&s_guard.readerGo, nullptr);
  pthread_cond_init(&s_guard.writerGo, nullptr);
  s_guard.readers = t_depth != 0 ? 1 : 0;
  s_guard.writersWaiting = 0;
  s_guard.writerActive = false;
  s_inside = t_depth != 0 && t_open ? 1 : 0;
}

void setUp() { pthread_atfork(prepare, parent, child); }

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

// The exit handler: once the calls under way have left, no call enters a
// library any more; forks wait meanwhile.
void closeGuard() {
  if (mayNotWait()) {
    // Exiting from inside a call or an initialisation: the calls under way
    // may wait for this thread. New ones are refused all the same.
    pthread_mutex_lock(&s_guard.mutex);
    s_closed = true;
    pthread_mutex_unlock(&s_guard.mutex);
    return;
  }
  lockExclusive();
  pthread_mutex_lock(&s_guard.mutex);
  s_closed = true;
  pthread_mutex_unlock(&s_guard.mutex);
  unlockExclusive();
}

}  // namespace

bool CallGuard::enter() {
  if (t_depth++ != 0) return t_open;
  // The handler is in place before the first reader counts: a fork either
  // sees no call or waits for it.
  pthread_once(&s_once, setUp);
  t_open = enterShared(Execution::insideInitialisation());
  if (t_open) {
    __atomic_add_fetch(&s_inside, 1, __ATOMIC_SEQ_CST);
    if (t_state == Unarmed) arm();
  }
  return t_open;
}

void CallGuard::leave() {
  if (--t_depth != 0) return;
  if (t_open) {
    if (t_state == Ending) {
      const LibraryFunction stop = __atomic_load_n(&s_threadStop, __ATOMIC_ACQUIRE);
      if (stop != nullptr) stop();
    }
    __atomic_sub_fetch(&s_inside, 1, __ATOMIC_SEQ_CST);
  }
  leaveShared();
}

uint32_t CallGuard::forksHeldOff() { return __atomic_load_n(&s_forksHeldOff, __ATOMIC_RELAXED); }

void CallGuard::setThreadStop(void (*threadStop)()) {
  __atomic_store_n(&s_threadStop, threadStop, __ATOMIC_RELEASE);
}

void CallGuard::closeAtExit() { std::atexit(closeGuard); }

bool CallGuard::libraryClosed() {
  pthread_mutex_lock(&s_guard.mutex);
  const bool closed = s_closed;
  pthread_mutex_unlock(&s_guard.mutex);
  return closed;
}

namespace testing {

void setLoadHook(LoadHook hook) { __atomic_store_n(&s_loadHook, hook, __ATOMIC_RELEASE); }

void reachLoadStep(const char* library, LoadStep step) {
  if (LoadHook hook = __atomic_load_n(&s_loadHook, __ATOMIC_ACQUIRE)) hook(library, step);
}

uint32_t callsInside() { return __atomic_load_n(&s_inside, __ATOMIC_SEQ_CST); }

}  // namespace testing

}  // namespace Provider
}  // namespace Crypto
