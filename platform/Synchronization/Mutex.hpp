// Synchronization::Mutex: a named, recursive mutex over the runtime's
// SystemMutex, with the component tag it was created for. The context forms
// take and release a hold on behalf of an execution context; this stand-in
// keeps no per-context bookkeeping, so they act as the plain forms.
//
// Held off by the fork gate: every hold is taken inside Execution::ForkGate
// (entered before the lock, left after the unlock), so a fork waits until no
// thread holds one and no child meets one held; a hold therefore never spans
// a wait for anything outside the process (Execution/ForkLocks.hpp). The
// lock's name reaches the fork-step seam right after each hold is taken.
#ifndef PLATFORM_SYNCHRONIZATION_MUTEX_HPP
#define PLATFORM_SYNCHRONIZATION_MUTEX_HPP

#include "BasisClient/Execution/GatedScope.hpp"
#include "BasisClient/Synchronization/SystemMutex.hpp"
#include "duz/allocator"

namespace Synchronization {

class Mutex {
 public:
  explicit Mutex(const char* name = "Mutex",
                 const duz::tavo_component& comp = duz::TC_INHERIT_FROM_PARENT)
      : m_pName(name), m_Component(comp) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() { Execution::lockGated(m_Mutex, m_pName); }
  void lock(Execution::Context&) { lock(); }
  // May wait while a fork is being made, never for another holder.
  bool tryLock() { return Execution::tryLockGated(m_Mutex, m_pName); }
  bool tryLock(Execution::Context&) { return tryLock(); }
  // Releases one hold of the calling thread; misuse ends the process.
  void unlock() { Execution::unlockGated(m_Mutex); }
  void unlock(Execution::Context&) { unlock(); }
  bool isLocked() const { return m_Mutex.isInUse(); }

  const char* getName() const { return m_pName; }
  duz::tavo_component getComponent() const { return m_Component; }

 private:
  SystemMutex m_Mutex;
  const char* m_pName;
  duz::tavo_component m_Component;
};

// The scope over a Mutex releases on behalf of the context it was given.
template <>
inline LockedScope<Mutex, false>::~LockedScope() {
  if (m_pLock == nullptr) return;
  if (m_pContext != nullptr)
    m_pLock->unlock(*m_pContext);
  else
    m_pLock->unlock();
}

typedef LockedScope<Mutex, false> UncheckedMutexScope;

}  // namespace Synchronization

#endif
