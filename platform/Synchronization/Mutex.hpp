// Synchronization::Mutex: a named, recursive mutex over the runtime's
// SystemMutex, with the component tag it was created for. The context forms
// take and release a hold on behalf of an execution context; this stand-in
// keeps no per-context bookkeeping, so they act as the plain forms.
#ifndef PLATFORM_SYNCHRONIZATION_MUTEX_HPP
#define PLATFORM_SYNCHRONIZATION_MUTEX_HPP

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

  void lock() { m_Mutex.lock(); }
  void lock(Execution::Context&) { m_Mutex.lock(); }
  bool tryLock() { return m_Mutex.tryLock(); }
  bool tryLock(Execution::Context&) { return m_Mutex.tryLock(); }
  // Releases one hold of the calling thread; misuse ends the process.
  void unlock() { m_Mutex.unlock(); }
  void unlock(Execution::Context&) { m_Mutex.unlock(); }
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
