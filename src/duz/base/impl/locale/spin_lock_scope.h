// Scopes of a reader/writer spin lock (flat/forkhold.h forkhold::SharedLock):
// a shared hold, or an exclusive one.
#ifndef DUZ_BASE_IMPL_LOCALE_SPIN_LOCK_SCOPE_H
#define DUZ_BASE_IMPL_LOCALE_SPIN_LOCK_SCOPE_H

#include "flat/forkhold.h"

namespace duz {
namespace impl {

class SpinLockScope {
 public:
  class Shared {
   public:
    explicit Shared(forkhold::SharedLock* lock) : lock_(lock) { lock->lockShared(); }
    ~Shared() { lock_->unlockShared(); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

   private:
    forkhold::SharedLock* lock_;
  };

  class Exclusive {
   public:
    explicit Exclusive(forkhold::SharedLock* lock) : lock_(lock) { lock->lock(); }
    ~Exclusive() { lock_->unlock(); }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

   private:
    forkhold::SharedLock* lock_;
  };
};

}  // namespace impl
}  // namespace duz

#endif
