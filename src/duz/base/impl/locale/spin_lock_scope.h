// A reader/writer spin word: 0 free, n > 0 held shared by n holders, -1 held
// exclusively. Every change is a full-barrier compare-and-swap; a waiter
// gives up the processor on its first failure and every 1024th after it.
#ifndef DUZ_BASE_IMPL_LOCALE_SPIN_LOCK_SCOPE_H
#define DUZ_BASE_IMPL_LOCALE_SPIN_LOCK_SCOPE_H

namespace duz {
namespace impl {

class SpinLockScope {
 public:
  enum { spin_lock_free = 0, spin_lock_used = -1, spin_count = 1023 };

  // Gives up the processor once.
  static void yield_task();
  // The exclusive hold without a scope, for fork handlers.
  static void lock_exclusive(volatile int* word);
  static void unlock_exclusive(volatile int* word);

  class Shared {
   public:
    explicit Shared(volatile int* word);
    ~Shared();
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

   private:
    volatile int* pLocker_;
  };

  class Exclusive {
   public:
    explicit Exclusive(volatile int* word);
    ~Exclusive();
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

   private:
    volatile int* pLocker_;
  };
};

}  // namespace impl
}  // namespace duz

#endif
