// Leaf locks of the floors below the runtime, held across a fork by a
// prepare/parent/child trio of their own: ForkHold<&lock, ...>.
//
// The prepare handler takes each lock in the order given, so a fork waits
// until no other thread holds one; the parent and child handlers give them
// back in the reverse order. Sound only for a lock whose holders wait for
// nothing: no condition wait, no I/O on a peer, a pipe or a terminal, and
// no lock of a higher floor.
//
// A waiting fork holds back new holders of the lock it waits for: they wait
// until the fork has it, so a stream of holders never keeps a fork waiting.
// A lock the forking thread holds itself (a fork from a signal handler
// inside its section, or from a hook its holder calls) is passed over, where
// a take would wait on itself: that hold stays the forking thread's on both
// sides, and its section goes on in the child as in the parent. A lock
// records its holder in the same atomic step that takes it, so there is no
// moment at which the forking thread holds it unseen (for a shared hold of
// a SharedLock and a PosixMutex, see there).
//
// Order. The handlers are registered by a constructor that runs before any
// static initialiser of ordinary priority, so before the runtime's fork gate
// registers its own at its first entry: prepare handlers run in reverse
// order of registration, so the gate's runs first, and the threads inside
// it, which may take these locks, are out before one is taken. Among these
// locks, a floor registers before the floors above it (its priority is
// lower): a holder of a higher floor's lock may call down and take a lower
// one, never the reverse, and the higher one's prepare runs first. Within
// one ForkHold the locks are given in the order their holders take them.
#ifndef FLAT_FORKHOLD_H
#define FLAT_FORKHOLD_H

#include "flat/atfork.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstddef>

// Constructor priorities, lowest floor first: the lock around the C
// library's own locking calls (flat/clibcall.h), which every other holder
// may make, first of all; the kernel's thread layer, which the rest of the
// kernel calls, before the rest, and the developer trace, which the random
// generator writes to while it holds its lock, before the generator. The
// template library's handlers come after them, the runtime's last.
#define FORKHOLD_CLIB 101
#define FORKHOLD_FLAT 102
#define FORKHOLD_KERNEL_THREADS 103
#define FORKHOLD_KERNEL_TRACE 104
#define FORKHOLD_KERNEL 105
#define FORKHOLD_TEMPLATES 106
#define FORKHOLD_RUNTIME 107
// After every registration of the library (the runtime's child handlers and
// its fork gate come at 110 and 111): flat::registerForkHandlers refuses
// later ones (flat/atfork.h).
#define FORKHOLD_LOADED 120

namespace forkhold {

// The calling thread's number, 1 to 2^29 - 1, that a lock records its holder
// by; the forking thread keeps its number in the child. Safe in a signal
// handler (static TLS of a program, an atomic add).
inline int self() {
  static thread_local int number = 0;
  if (number == 0) {
    static std::atomic<unsigned> last{0};
    unsigned n;
    do n = (last.fetch_add(1, std::memory_order_relaxed) + 1) & ((1u << 29) - 1);
    while (n == 0);
    number = static_cast<int>(n);
  }
  return number;
}

inline void futexWait(std::atomic<int>& word, int value) {
  syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}
inline void futexWake(std::atomic<int>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// A mutex of one word: 0 free, else its holder's number, with kWaiting set
// while others may wait. Constant-initialised, never made or destroyed.
// Not recursive: a holder that takes it again waits for good.
class Mutex {
 public:
  constexpr Mutex() {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() {
    int expected = 0;
    if (forks_.load() == 0 && word_.compare_exchange_strong(expected, self(), std::memory_order_acquire)) return;
    take(self(), true);
  }
  void unlock() {
    // Every waiter is woken while a fork waits: the one woken might be a
    // holder held back, which would not pass the wake on.
    if (word_.exchange(0, std::memory_order_release) & kWaiting) futexWake(word_, forks_.load() != 0 ? INT_MAX : 1);
  }
  bool heldBySelf() const { return (word_.load(std::memory_order_relaxed) & kNumber) == self(); }

  // The fork trio (ForkHold).
  void forkPrepare() {
    const int me = self();
    if ((word_.load() & kNumber) == me) return;  // the forking thread's own
    forks_.fetch_add(1);
    take(me, false);
    if (forks_.fetch_sub(1) == 1) futexWake(forks_, INT_MAX);
    heldByFork_ = true;
  }
  void forkParent() {
    if (!heldByFork_) return;
    heldByFork_ = false;
    unlock();
  }
  void forkChild() {
    // The threads that waited, and other forks, are not in the child.
    forks_.store(0, std::memory_order_relaxed);
    if (heldByFork_) {
      heldByFork_ = false;
      word_.store(0, std::memory_order_relaxed);
    } else if (word_.load(std::memory_order_relaxed) != 0) {
      word_.store(self(), std::memory_order_relaxed);
    }
  }

 private:
  static constexpr int kWaiting = 1 << 30;
  static constexpr int kNumber = kWaiting - 1;

  // holdBack: wait while a fork waits for the lock first.
  void take(int me, bool holdBack) {
    bool waited = false;
    for (;;) {
      if (holdBack)
        for (int f; (f = forks_.load()) != 0;) futexWait(forks_, f);
      int v = word_.load();
      if (v == 0) {
        // One that waited marks the word: others may still wait.
        if (word_.compare_exchange_strong(v, waited ? me | kWaiting : me, std::memory_order_acquire)) return;
        continue;
      }
      if ((v & kWaiting) == 0 && !word_.compare_exchange_strong(v, v | kWaiting)) continue;
      waited = true;
      futexWait(word_, v | kWaiting);
    }
  }

  std::atomic<int> word_{0};
  std::atomic<int> forks_{0};  // forks that wait to take it
  bool heldByFork_ = false;    // taken by a prepare handler; written under it
};

// A reader/writer spin lock of one word: 0 free, n > 0 held by n readers,
// minus the holder's number while held exclusively, and kForkShared + n
// while a fork holds it over n shared holds of its own thread. A waiter
// gives up the processor on its first failure and every 1024th after it.
// A thread's shared holds are counted in a table of its own, right after
// the hold is taken and right before it is given back: a fork from a signal
// handler between those steps, or inside a section of a thread that holds
// more than four such locks at once, waits on itself.
class SharedLock {
 public:
  constexpr SharedLock() {}
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

  void lockShared() {
    unsigned retries = 0;
    for (int v = word_.load();; v = word_.load()) {
      if (forks_.load() == 0 && v >= 0 && word_.compare_exchange_strong(v, v + 1, std::memory_order_acquire)) break;
      backOff(retries);
    }
    ownShares(1);
  }
  void unlockShared() {
    ownShares(-1);
    word_.fetch_sub(1, std::memory_order_release);
  }
  void lock() {
    const int me = self();
    unsigned retries = 0;
    for (;;) {
      int v = 0;
      if (forks_.load() == 0 && word_.compare_exchange_strong(v, -me, std::memory_order_acquire)) return;
      backOff(retries);
    }
  }
  void unlock() { word_.store(0, std::memory_order_release); }

  // The fork trio (ForkHold).
  void forkPrepare() {
    const int me = self();
    if (word_.load() == -me) return;  // held exclusively by the forking thread
    const int own = shares();
    forks_.fetch_add(1);
    unsigned retries = 0;
    for (int v = own; !word_.compare_exchange_strong(v, own == 0 ? -me : kForkShared + own); v = own)
      backOff(retries);
    forks_.fetch_sub(1);
    heldByFork_ = own + 1;
  }
  void forkParent() { giveBack(); }
  void forkChild() {
    forks_.store(0, std::memory_order_relaxed);
    if (heldByFork_ == 0) return;
    giveBack();
  }

 private:
  static constexpr int kForkShared = INT_MIN / 2;
  enum { kSlots = 4 };
  struct Share {
    const SharedLock* lock;
    int count;
  };

  static void backOff(unsigned& retries) {
    if ((retries & 1023) == 0) sched_yield();
    ++retries;
  }
  static Share* table() {
    static thread_local Share slots[kSlots];
    return slots;
  }
  // The calling thread's shared holds of this lock.
  int shares() const {
    for (int i = 0; i < kSlots; ++i)
      if (table()[i].lock == this) return table()[i].count;
    return 0;
  }
  void ownShares(int delta) const {
    Share* t = table();
    Share* slot = nullptr;
    for (int i = 0; i < kSlots; ++i) {
      if (t[i].lock == this) {
        slot = &t[i];
        break;
      }
      if (slot == nullptr && t[i].lock == nullptr) slot = &t[i];
    }
    if (slot == nullptr) return;
    // Filled before the slot is named, so a signal handler never sees a
    // slot of this lock with another lock's count.
    slot->count = (slot->lock == this ? slot->count : 0) + delta;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot->lock = slot->count > 0 ? this : nullptr;
  }
  void giveBack() {
    const int held = heldByFork_;
    if (held == 0) return;
    heldByFork_ = 0;
    word_.store(held - 1, std::memory_order_release);  // 0: free; n: the forking thread's n
  }

  std::atomic<int> word_{0};
  std::atomic<int> forks_{0};  // forks that wait to take it
  int heldByFork_ = 0;         // 1 + the forking thread's shares when a prepare took it
};

// A POSIX mutex of the default kind that other code takes and gives with
// pthread_mutex_lock and pthread_mutex_unlock (a condition variable waits
// on it): its holder is the one glibc records, which it writes right after
// the take and clears right before the give, so a fork from a signal
// handler in those two instructions still waits on itself; and new holders
// are not held back. Use Mutex where the lock's code is yours.
class PosixMutex {
 public:
  constexpr explicit PosixMutex(pthread_mutex_t* mutex) : mutex_(mutex) {}

  void forkPrepare() {
    if (mutex_->__data.__owner == static_cast<int>(syscall(SYS_gettid))) return;
    pthread_mutex_lock(mutex_);
    heldByFork_ = true;
  }
  void forkParent() {
    if (!heldByFork_) return;
    heldByFork_ = false;
    pthread_mutex_unlock(mutex_);
  }
  void forkChild() {
    if (heldByFork_) {
      heldByFork_ = false;
      pthread_mutex_unlock(mutex_);
    } else if (mutex_->__data.__owner != 0) {
      // The forking thread's hold, under its thread id in the child.
      mutex_->__data.__owner = static_cast<int>(syscall(SYS_gettid));
    }
  }

 private:
  pthread_mutex_t* mutex_;
  bool heldByFork_ = false;
};

}  // namespace forkhold

// Holds the locks, each a forkhold::Mutex, SharedLock or PosixMutex, or an
// array of them, across every fork: taken in the order given, given back in
// the reverse order. Registered once, from a constructor of the locks' file
// (see above).
template <auto*... Locks>
struct ForkHold {
  static void registerHandlers() { flat::registerForkHandlers(prepare, parent, child); }

  static void prepare() { (take(Locks), ...); }
  static void parent() { giveAll<Locks...>(false); }
  static void child() { giveAll<Locks...>(true); }

 private:
  template <typename L>
  static void take(L* lock) {
    lock->forkPrepare();
  }
  template <typename L, size_t N>
  static void take(L (*locks)[N]) {
    for (L& l : *locks) l.forkPrepare();
  }
  template <typename L>
  static void give(L* lock, bool inChild) {
    inChild ? lock->forkChild() : lock->forkParent();
  }
  template <typename L, size_t N>
  static void give(L (*locks)[N], bool inChild) {
    for (size_t i = N; i-- > 0;) give(&(*locks)[i], inChild);
  }
  template <auto* First, auto*... Rest>
  static void giveAll(bool inChild) {
    if constexpr (sizeof...(Rest) > 0) giveAll<Rest...>(inChild);
    give(First, inChild);
  }
};

#endif
