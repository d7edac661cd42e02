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

// The gate is one state word: the threads inside (outermost entries) in the
// low bits, and two writer bits. A reader enters with one atomic add and
// leaves with one atomic subtract; only when it finds a writer bit does it
// go to the mutex.
//
// - WAITING: a writer (a fork's prepare, the exit close) waits for the
//   threads inside to leave. A reader that finds it turns back (subtracts
//   again) and waits on readerGo, unless it is inside a first
//   initialisation: that one stays in (pthread_rwlock cannot let some
//   readers pass a waiting writer, hence this gate).
// - ACTIVE: a writer holds the gate. Every reader that finds it turns back.
//
// The writer bits and writersWaiting change only under the mutex, so a
// reader that holds it sees them stay put. A writer becomes active with a
// compare-and-swap from a word with no reader, so no reader can have slipped
// in between its look and its hold. A reader that brings the count to zero
// while a writer waits wakes it under the mutex; the writer looks at the
// word under the mutex before it waits, so that wake-up is never lost.
const uint32_t kWaiting = 0x40000000u;
const uint32_t kActive = 0x80000000u;
const uint32_t kWriterBits = kWaiting | kActive;
const uint32_t kReaders = ~kWriterBits;

struct GateLock {
  pthread_mutex_t mutex;
  pthread_cond_t readerGo;  // waited on by readers held off
  pthread_cond_t writerGo;  // waited on by writers
  uint32_t state;           // readers | kWaiting | kActive
  uint32_t writersWaiting;  // under mutex; kWaiting is set while it is not 0
};

GateLock s_gate = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0};
pthread_once_t s_once = PTHREAD_ONCE_INIT;
bool s_handlersSet = false;

// Entries of this thread under way.
thread_local uint32_t t_depth = 0;
// Set by prepare in the forking thread, read by the same thread after the
// fork (in the parent, and in the child, whose only thread it is).
thread_local bool t_forkHolds = false;
uint32_t s_forksHeldOff = 0;

// A reader may be inside with these writer bits.
bool readerMayPass(uint32_t state, bool initialising) {
  return (state & kActive) == 0 && (initialising || (state & kWaiting) == 0);
}

void wakeWriters() {
  pthread_mutex_lock(&s_gate.mutex);
  pthread_cond_broadcast(&s_gate.writerGo);
  pthread_mutex_unlock(&s_gate.mutex);
}

// The reader's add found a writer bit (state: the word after the add).
void enterPastWriter(uint32_t state) {
  const bool initialising = insideInitialisation();
  if (readerMayPass(state, initialising)) return;
  pthread_mutex_lock(&s_gate.mutex);
  if ((__atomic_sub_fetch(&s_gate.state, 1, __ATOMIC_ACQ_REL) & kReaders) == 0)
    pthread_cond_broadcast(&s_gate.writerGo);
  while (!readerMayPass(__atomic_load_n(&s_gate.state, __ATOMIC_ACQUIRE), initialising))
    pthread_cond_wait(&s_gate.readerGo, &s_gate.mutex);
  __atomic_add_fetch(&s_gate.state, 1, __ATOMIC_ACQ_REL);
  pthread_mutex_unlock(&s_gate.mutex);
}

// Waits until no thread is inside and no other writer is active.
void lockWriter() {
  pthread_mutex_lock(&s_gate.mutex);
  if (s_gate.writersWaiting++ == 0) __atomic_or_fetch(&s_gate.state, kWaiting, __ATOMIC_ACQ_REL);
  uint32_t state = __atomic_load_n(&s_gate.state, __ATOMIC_ACQUIRE);
  for (;;) {
    if ((state & (kReaders | kActive)) != 0) {
      pthread_cond_wait(&s_gate.writerGo, &s_gate.mutex);
      state = __atomic_load_n(&s_gate.state, __ATOMIC_ACQUIRE);
      continue;
    }
    const uint32_t held = kActive | (s_gate.writersWaiting > 1 ? kWaiting : 0);
    // On failure state is the word a reader's add made: look again.
    if (__atomic_compare_exchange_n(&s_gate.state, &state, held, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) break;
  }
  --s_gate.writersWaiting;
  pthread_mutex_unlock(&s_gate.mutex);
}

void unlockWriter() {
  pthread_mutex_lock(&s_gate.mutex);
  __atomic_and_fetch(&s_gate.state, ~kActive, __ATOMIC_ACQ_REL);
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
  // The parent's other threads are gone, but those that were inside or
  // turning back are still counted and may have held the mutex: the child
  // starts with a gate of its own, entered by this thread when it forked
  // from inside.
  t_forkHolds = false;
  pthread_mutex_init(&s_gate.mutex, nullptr);
  pthread_cond_init(&s_gate.readerGo, nullptr);
  pthread_cond_init(&s_gate.writerGo, nullptr);
  __atomic_store_n(&s_gate.state, t_depth != 0 ? 1u : 0u, __ATOMIC_RELEASE);
  s_gate.writersWaiting = 0;
}

void setUp() { pthread_atfork(prepare, parent, child); }

// The handlers are in place before the first reader counts: a fork either
// sees no thread inside or waits for it.
void setHandlers() {
  pthread_once(&s_once, setUp);
  __atomic_store_n(&s_handlersSet, true, __ATOMIC_RELEASE);
}

}  // namespace

void ForkGate::enter() {
  uint32_t& depth = t_depth;
  if (depth++ != 0) return;
  if (!__atomic_load_n(&s_handlersSet, __ATOMIC_ACQUIRE)) setHandlers();
  const uint32_t state = __atomic_add_fetch(&s_gate.state, 1, __ATOMIC_ACQ_REL);
  if ((state & kWriterBits) != 0) enterPastWriter(state);
}

void ForkGate::leave() {
  uint32_t& depth = t_depth;
  if (--depth != 0) return;
  const uint32_t state = __atomic_sub_fetch(&s_gate.state, 1, __ATOMIC_ACQ_REL);
  if ((state & kWaiting) != 0 && (state & kReaders) == 0) wakeWriters();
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
  const uint32_t n = __atomic_load_n(&s_gate.state, __ATOMIC_ACQUIRE) & kReaders;
  pthread_mutex_unlock(&s_gate.mutex);
  return n;
}
}  // namespace testing

}  // namespace Execution
