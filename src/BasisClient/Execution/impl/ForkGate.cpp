#include "BasisClient/Execution/ForkGate.hpp"

#include <pthread.h>

#include "BasisClient/Execution/ForkSteps.hpp"
#include "BasisClient/Execution/InitMutex.hpp"

namespace Execution {

namespace testing {
ForkStepHook g_forkStepHook = nullptr;
void setForkStepHook(ForkStepHook hook) { __atomic_store_n(&g_forkStepHook, hook, __ATOMIC_RELEASE); }
}  // namespace testing

namespace {

// Held shared by the threads inside and exclusively by a fork (from its
// prepare to its parent or child handler) and by the crypto guard's exit
// handler. pthread_rwlock cannot let some readers pass a waiting writer,
// hence this one.
struct GateLock {
  pthread_mutex_t mutex;
  pthread_cond_t readerGo;  // waited on by readers held off
  pthread_cond_t writerGo;  // waited on by writers
  uint32_t readers;         // threads inside (outermost entries)
  uint32_t writersWaiting;
  bool writerActive;
};

GateLock s_gate = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0, false};
pthread_once_t s_once = PTHREAD_ONCE_INIT;

// Entries of this thread under way.
thread_local uint32_t t_depth = 0;
// Set by prepare in the forking thread, read by the same thread after the
// fork (in the parent, and in the child, whose only thread it is).
thread_local bool t_forkHolds = false;
uint32_t s_forksHeldOff = 0;

// Ordinary readers wait while a writer waits or is active; a thread inside
// a first initialisation only while a writer is active.
void enterShared(bool initialising) {
  pthread_mutex_lock(&s_gate.mutex);
  while (s_gate.writerActive || (!initialising && s_gate.writersWaiting != 0))
    pthread_cond_wait(&s_gate.readerGo, &s_gate.mutex);
  ++s_gate.readers;
  pthread_mutex_unlock(&s_gate.mutex);
}

void leaveShared() {
  pthread_mutex_lock(&s_gate.mutex);
  if (--s_gate.readers == 0 && s_gate.writersWaiting != 0) pthread_cond_broadcast(&s_gate.writerGo);
  pthread_mutex_unlock(&s_gate.mutex);
}

// Waits until no thread is inside and no other writer is active.
void lockWriter() {
  pthread_mutex_lock(&s_gate.mutex);
  ++s_gate.writersWaiting;
  while (s_gate.readers != 0 || s_gate.writerActive) pthread_cond_wait(&s_gate.writerGo, &s_gate.mutex);
  --s_gate.writersWaiting;
  s_gate.writerActive = true;
  pthread_mutex_unlock(&s_gate.mutex);
}

void unlockWriter() {
  pthread_mutex_lock(&s_gate.mutex);
  s_gate.writerActive = false;
  pthread_cond_broadcast(&s_gate.readerGo);
  pthread_cond_broadcast(&s_gate.writerGo);
  pthread_mutex_unlock(&s_gate.mutex);
}

// This thread may not wait for the threads inside: it is inside, or inside
// a first initialisation that they may wait for.
bool mayNotWait() { return t_depth != 0 || insideInitialisation(); }

void prepare() {
  t_forkHolds = !mayNotWait();
  if (!t_forkHolds) return;
  lockWriter();
  __atomic_add_fetch(&s_forksHeldOff, 1, __ATOMIC_RELAXED);
}

void parent() {
  if (t_forkHolds) unlockWriter();
  t_forkHolds = false;
}

void child() {
  // The parent's other threads are gone, but those that waited are still
  // counted and may have held the mutex: the child starts with a gate of its
  // own, entered by this thread when it forked from inside.
  t_forkHolds = false;
  pthread_mutex_init(&s_gate.mutex, nullptr);
  pthread_cond_init(&s_gate.readerGo, nullptr);
  pthread_cond_init(&s_gate.writerGo, nullptr);
  s_gate.readers = t_depth != 0 ? 1 : 0;
  s_gate.writersWaiting = 0;
  s_gate.writerActive = false;
}

void setUp() { pthread_atfork(prepare, parent, child); }

}  // namespace

void ForkGate::enter() {
  if (t_depth++ != 0) return;
  // The handler is in place before the first reader counts: a fork either
  // sees no thread inside or waits for it.
  pthread_once(&s_once, setUp);
  enterShared(insideInitialisation());
}

void ForkGate::leave() {
  if (--t_depth != 0) return;
  leaveShared();
}

bool ForkGate::inside() { return t_depth != 0; }

bool ForkGate::lockExclusive() {
  if (mayNotWait()) return false;
  lockWriter();
  return true;
}

void ForkGate::unlockExclusive() { unlockWriter(); }

uint32_t ForkGate::forksHeldOff() { return __atomic_load_n(&s_forksHeldOff, __ATOMIC_RELAXED); }

namespace testing {
uint32_t threadsInside() {
  pthread_mutex_lock(&s_gate.mutex);
  const uint32_t n = s_gate.readers;
  pthread_mutex_unlock(&s_gate.mutex);
  return n;
}
}  // namespace testing

}  // namespace Execution
