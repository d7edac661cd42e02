#include "BasisClient/Execution/ForkGate.hpp"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "BasisClient/Execution/ChildHandler.hpp"
#include "BasisClient/Execution/ForkSteps.hpp"
#include "BasisClient/Execution/InitMutex.hpp"
#include "flat/atfork.h"

namespace Execution {

namespace testing {
ForkStepHook g_forkStepHook = nullptr;
void setForkStepHook(ForkStepHook hook) { __atomic_store_n(&g_forkStepHook, hook, __ATOMIC_RELEASE); }
}  // namespace testing

namespace {

// The threads inside are counted in slots, one a thread, each on cache
// lines of its own, so that threads that share no lock share no written
// line on the gate's path. The writer state is a word apart, written only
// by writers:
//
// - WAITING: a writer (a fork's prepare, the exit close) waits for the
//   threads inside to leave. A reader that finds it turns back (takes its
//   count out again) and waits on readerGo, unless it is inside a first
//   initialisation: that one stays in (pthread_rwlock cannot let some
//   readers pass a waiting writer, hence this gate).
// - ACTIVE: a writer holds the gate. Every reader that finds it turns back.
//
// The handshake: a reader counts itself in its slot, then reads the state;
// a writer sets its bit in the state, then reads the slots. With a full
// barrier between the write and the read on each side, one of them sees the
// other: the reader finds the bit, or the writer finds the reader counted
// (perhaps one about to turn back; it waits for it as for one inside). A
// leave is the same handshake the other way round: a reader that finds
// WAITING after it has taken its count out wakes the writers, and a writer
// waits only after it has read the slots. Where the kernel offers it
// (membarrier), the barrier is all on the writer's side: the reader's store
// and load are plain, and the writer makes every running thread of the
// process pass a full barrier between setting its bit and reading the
// slots. Otherwise (and under ThreadSanitizer, which does not see that
// barrier) the reader's count is a sequentially consistent read-modify-write
// and its read of the state sequentially consistent.
//
// The writer bits and writersWaiting change only under the mutex, and a
// reader that turns back counts itself in again only under it. A writer
// that finds every slot empty sets ACTIVE, passes the barrier and looks
// once more: a thread inside a first initialisation may have entered past
// WAITING in between; then it clears ACTIVE and waits for that one. A
// reader that leaves or turns back while a writer waits wakes it under the
// mutex; the writer looks at the slots under the mutex before it waits, so
// that wake-up is never lost.
const uint32_t kWaiting = 1u;
const uint32_t kActive = 2u;

struct GateLock {
  pthread_mutex_t mutex;
  pthread_cond_t readerGo;  // waited on by readers held off
  pthread_cond_t writerGo;  // waited on by writers
  uint32_t state;           // kWaiting | kActive
  uint32_t writersWaiting;  // under mutex; kWaiting is set while it is not 0
};

GateLock s_gate = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0};
pthread_once_t s_once = PTHREAD_ONCE_INIT;

// A thread takes the lowest free slot at its first entry and gives it back
// when it ends (s_slotKey's destructor). With every slot taken, threads
// count themselves in the shared slot, always with a read-modify-write.
// Writers look at the slots below s_slotsUsed (the highest ever taken plus
// one, raised before the taker first counts itself in) and the shared one.
const uint32_t kSlots = testing::kOwnSlots;
const uint32_t kShared = kSlots;
struct alignas(128) Slot {
  uint32_t inside;  // threads inside (outermost entries); 0 or 1 but in the shared slot
  uint32_t taken;   // the slot has a thread
};
Slot s_slots[kSlots + 1];
uint32_t s_slotsUsed = 0;
pthread_key_t s_slotKey;
bool s_slotKeyMade = false;
// The writers' barrier is the kernel's (set up once, before the first slot
// is taken).
bool s_asymmetric = false;

// This thread: its entries under way, its slot (null: none yet), and
// whether it counts itself in with plain stores.
struct ThreadGate {
  uint32_t depth;
  bool plain;
  Slot* slot;
};
thread_local ThreadGate t_gate = {0, false, nullptr};
// Set by prepare in the forking thread, read by the same thread after the
// fork (in the parent, and in the child, whose only thread it is).
thread_local bool t_forkHolds = false;
uint32_t s_forksHeldOff = 0;

long membarrier(int command) { return syscall(__NR_membarrier, command, 0, 0); }

// After a writer's bit is set and before the slots are read.
void writerBarrier() {
  if (!s_asymmetric) return;  // the bit was set with a read-modify-write
  if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) membarrier(MEMBARRIER_CMD_GLOBAL);
}

// A reader may be inside with these writer bits.
bool readerMayPass(uint32_t state, bool initialising) {
  return (state & kActive) == 0 && (initialising || (state & kWaiting) == 0);
}

// Threads counted in the slots (a writer's look, after writerBarrier).
uint32_t countedInside() {
  const uint32_t used = __atomic_load_n(&s_slotsUsed, __ATOMIC_SEQ_CST);
  uint32_t n = __atomic_load_n(&s_slots[kShared].inside, __ATOMIC_SEQ_CST);
  for (uint32_t i = 0; i < used; ++i) n += __atomic_load_n(&s_slots[i].inside, __ATOMIC_SEQ_CST);
  return n;
}

__attribute__((noinline)) void wakeWriters() {
  pthread_mutex_lock(&s_gate.mutex);
  pthread_cond_broadcast(&s_gate.writerGo);
  pthread_mutex_unlock(&s_gate.mutex);
}

// The reader, counted in slot, found a writer bit in state.
__attribute__((noinline)) void enterPastWriter(Slot& slot, uint32_t state) {
  const bool initialising = insideInitialisation();
  if (readerMayPass(state, initialising)) return;
  pthread_mutex_lock(&s_gate.mutex);
  __atomic_sub_fetch(&slot.inside, 1, __ATOMIC_SEQ_CST);
  pthread_cond_broadcast(&s_gate.writerGo);
  while (!readerMayPass(__atomic_load_n(&s_gate.state, __ATOMIC_SEQ_CST), initialising))
    pthread_cond_wait(&s_gate.readerGo, &s_gate.mutex);
  __atomic_add_fetch(&slot.inside, 1, __ATOMIC_SEQ_CST);
  pthread_mutex_unlock(&s_gate.mutex);
}

// Waits until no thread is inside and no other writer is active.
void lockWriter() {
  pthread_mutex_lock(&s_gate.mutex);
  if (s_gate.writersWaiting++ == 0) __atomic_or_fetch(&s_gate.state, kWaiting, __ATOMIC_SEQ_CST);
  writerBarrier();
  for (;;) {
    if ((__atomic_load_n(&s_gate.state, __ATOMIC_SEQ_CST) & kActive) == 0 && countedInside() == 0) {
      __atomic_or_fetch(&s_gate.state, kActive, __ATOMIC_SEQ_CST);
      writerBarrier();
      if (countedInside() == 0) break;
      // One came in past WAITING (or is about to turn back): let those
      // that turned back from ACTIVE alone in again, and wait.
      __atomic_and_fetch(&s_gate.state, ~kActive, __ATOMIC_SEQ_CST);
      pthread_cond_broadcast(&s_gate.readerGo);
    }
    pthread_cond_wait(&s_gate.writerGo, &s_gate.mutex);
  }
  if (--s_gate.writersWaiting == 0) __atomic_and_fetch(&s_gate.state, ~kWaiting, __ATOMIC_SEQ_CST);
  pthread_mutex_unlock(&s_gate.mutex);
}

void unlockWriter() {
  pthread_mutex_lock(&s_gate.mutex);
  __atomic_and_fetch(&s_gate.state, ~kActive, __ATOMIC_SEQ_CST);
  pthread_cond_broadcast(&s_gate.readerGo);
  pthread_cond_broadcast(&s_gate.writerGo);
  pthread_mutex_unlock(&s_gate.mutex);
}

// This thread may not wait for the threads inside: it is inside, or inside
// a first initialisation that they may wait for.
bool mayNotWait() { return t_gate.depth != 0 || insideInitialisation(); }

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
  // from inside; the other threads' slots are free. (The kernel keeps the
  // barrier's registration in the child.)
  t_forkHolds = false;
  pthread_mutex_init(&s_gate.mutex, nullptr);
  pthread_cond_init(&s_gate.readerGo, nullptr);
  pthread_cond_init(&s_gate.writerGo, nullptr);
  __atomic_store_n(&s_gate.state, 0u, __ATOMIC_RELAXED);
  s_gate.writersWaiting = 0;
  uint32_t used = 0;
  for (uint32_t i = 0; i <= kSlots; ++i) {
    const bool mine = t_gate.slot == &s_slots[i];
    if (mine && i != kShared) used = i + 1;
    __atomic_store_n(&s_slots[i].taken, mine ? 1u : 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&s_slots[i].inside, mine && t_gate.depth != 0 ? 1u : 0u, __ATOMIC_RELAXED);
  }
  __atomic_store_n(&s_slotsUsed, used, __ATOMIC_RELAXED);
}

// A thread ends: its slot is free again, unless the thread ends inside (an
// entry never left stays counted for good, as it would while it lived). An
// entry made later, by another key's destructor, takes a slot anew.
void releaseSlot(void* value) {
  Slot* const slot = static_cast<Slot*>(value);
  if (slot != t_gate.slot || t_gate.depth != 0) return;
  t_gate.slot = nullptr;
  if (slot != &s_slots[kShared]) __atomic_store_n(&slot->taken, 0u, __ATOMIC_SEQ_CST);
}

bool kernelBarrier() {
#if defined(__SANITIZE_THREAD__)
  return false;
#else
  const long commands = membarrier(MEMBARRIER_CMD_QUERY);
  return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
         membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
#endif
}

void setUp() {
  s_asymmetric = kernelBarrier();
  // Without the key the slots are never given back: once all are taken,
  // later threads share one.
  s_slotKeyMade = pthread_key_create(&s_slotKey, releaseSlot) == 0;
}

// The fork handlers are in place before any thread can fork or enter: a
// handler registered while a fork is under way would run on neither side
// of it (the C library lets go of its handler lock while a prepare handler
// runs).
__attribute__((constructor(EXECUTION_GATE_AT_LOAD))) void registerForkHandlers() {
  pthread_once(&s_once, setUp);
  flat::registerForkHandlers(prepare, parent, child);
}

// The first entry of a thread takes a slot.
__attribute__((noinline)) void takeSlot(ThreadGate& gate) {
  pthread_once(&s_once, setUp);
  uint32_t slot = kShared;
  for (uint32_t i = 0; i < kSlots && slot == kShared; ++i) {
    uint32_t none = 0;
    if (__atomic_load_n(&s_slots[i].taken, __ATOMIC_RELAXED) == 0 &&
        __atomic_compare_exchange_n(&s_slots[i].taken, &none, 1u, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
      slot = i;
  }
  uint32_t used = __atomic_load_n(&s_slotsUsed, __ATOMIC_SEQ_CST);
  while (slot != kShared && used <= slot &&
         !__atomic_compare_exchange_n(&s_slotsUsed, &used, slot + 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {}
  gate.slot = &s_slots[slot];
  gate.plain = s_asymmetric && slot != kShared;
  if (s_slotKeyMade) pthread_setspecific(s_slotKey, gate.slot);
}

}  // namespace

void ForkGate::enter() {
  ThreadGate& gate = t_gate;
  if (gate.depth++ != 0) return;
  if (__builtin_expect(gate.slot == nullptr, 0)) takeSlot(gate);
  Slot& mine = *gate.slot;
  if (__builtin_expect(gate.plain, 1)) {
    __atomic_store_n(&mine.inside, 1u, __ATOMIC_RELAXED);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
  } else {
    __atomic_add_fetch(&mine.inside, 1, __ATOMIC_SEQ_CST);
  }
  const uint32_t state = __atomic_load_n(&s_gate.state, __ATOMIC_SEQ_CST);
  if (__builtin_expect(state != 0, 0)) enterPastWriter(mine, state);
}

void ForkGate::leave() {
  ThreadGate& gate = t_gate;
  if (--gate.depth != 0) return;
  Slot& mine = *gate.slot;
  if (__builtin_expect(gate.plain, 1)) {
    __atomic_store_n(&mine.inside, 0u, __ATOMIC_RELEASE);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
  } else {
    __atomic_sub_fetch(&mine.inside, 1, __ATOMIC_SEQ_CST);
  }
  if (__builtin_expect((__atomic_load_n(&s_gate.state, __ATOMIC_SEQ_CST) & kWaiting) != 0, 0)) wakeWriters();
}

bool ForkGate::inside() { return t_gate.depth != 0; }

bool ForkGate::lockExclusive() {
  if (mayNotWait()) return false;
  // The writers' barrier is settled before a writer first relies on it.
  pthread_once(&s_once, setUp);
  lockWriter();
  return true;
}

void ForkGate::unlockExclusive() { unlockWriter(); }

uint32_t ForkGate::forksHeldOff() { return __atomic_load_n(&s_forksHeldOff, __ATOMIC_RELAXED); }

namespace testing {
uint32_t threadsInside() {
  pthread_mutex_lock(&s_gate.mutex);
  const uint32_t n = countedInside();
  pthread_mutex_unlock(&s_gate.mutex);
  return n;
}

uint32_t threadSlot() {
  const Slot* const slot = t_gate.slot;
  return slot != nullptr ? uint32_t(slot - s_slots) : kSlots + 1;
}
}  // namespace testing

}  // namespace Execution
