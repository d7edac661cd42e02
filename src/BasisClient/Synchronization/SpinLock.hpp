// Synchronization::impl::SpinLock: one 32-bit word, 0 free and 1 held,
// claimed by compare-and-swap with a full barrier; the waiter yields the
// processor after every 1024 failed attempts. Not recursive, no owner: any
// thread may release it. Releasing a lock that is not held is a fatal
// assertion.
#ifndef BASISCLIENT_SYNCHRONIZATION_SPINLOCK_HPP
#define BASISCLIENT_SYNCHRONIZATION_SPINLOCK_HPP

#include <cstdint>

#include "BasisClient/Execution/RunOnce.hpp"

namespace Execution {
class Context;
}

namespace Synchronization {
namespace impl {

class SpinLock {
 public:
  enum : uint32_t { SpinLockFree = 0, SpinLockUsed = 1 };

  SpinLock() : m_count(SpinLockFree) {}
  // A held lock may be destroyed.
  ~SpinLock() {}
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void lock() {
    uint64_t attempts = 0;
    while (!exchange(SpinLockFree, SpinLockUsed))
      if ((++attempts & 1023u) == 0) Execution::yield();
  }
  // One attempt; never waits.
  bool tryLock() { return exchange(SpinLockFree, SpinLockUsed); }
  // A release store after the check: the critical section's stores are
  // visible to the next thread that acquires the word, at the cost of one
  // locked instruction per lock/unlock pair.
  void unlock() {
    if (__atomic_load_n(&m_count, __ATOMIC_RELAXED) != SpinLockUsed) unlockNotHeld();
    __atomic_store_n(&m_count, SpinLockFree, __ATOMIC_RELEASE);
  }
  void lock(Execution::Context&) { lock(); }
  void unlock(Execution::Context&) { unlock(); }

 private:
  bool exchange(uint32_t from, uint32_t to) {
    return __atomic_compare_exchange_n(&m_count, &from, to, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_RELAXED);
  }
  [[noreturn]] static void unlockNotHeld();

  uint32_t m_count;
};
static_assert(sizeof(SpinLock) == 4, "the lock is one 32-bit word");

}  // namespace impl
}  // namespace Synchronization

#endif
