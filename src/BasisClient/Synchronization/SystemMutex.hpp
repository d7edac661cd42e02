// Synchronization::SystemMutex: the runtime's recursive mutex, a normal
// POSIX mutex plus an owner and a lock count beside it. The POSIX mutex is
// held exactly when the count is at least 1, so the owner's repeated locks
// cost no system call. Misuse (an unlock by a thread that does not own it, a
// detach or attach in the wrong state) and failing POSIX calls raise
// Diagnose::AssertError, which ends the process.
//
// TimedSystemMutex has the same layout and rules and adds a lock with a
// time-out in microseconds. LockedScope is the scoped guard over either.
#ifndef BASISCLIENT_SYNCHRONIZATION_SYSTEMMUTEX_HPP
#define BASISCLIENT_SYNCHRONIZATION_SYSTEMMUTEX_HPP

#include <pthread.h>

#include <cstdint>

#include "duz/exception"

namespace Execution {
class Context;
}

namespace Synchronization {

class SystemCondVariable;

namespace impl {
// Storage of the POSIX mutex: 24 bytes on i386, the real type's size on
// every build.
union MutexStorage {
  alignas(pthread_mutex_t) unsigned char bytes[sizeof(pthread_mutex_t)];
  uintptr_t alignment;
};
#if defined(__i386__)
static_assert(sizeof(pthread_mutex_t) == 24, "the i386 mutex is 24 bytes");
#endif
static_assert(sizeof(MutexStorage) == sizeof(pthread_mutex_t), "the storage holds the mutex");

inline void* currentThread() { return reinterpret_cast<void*>(pthread_self()); }
inline void* detachedOwner() { return reinterpret_cast<void*>(intptr_t(-1)); }
}  // namespace impl

class SystemMutex {
 public:
  SystemMutex();
  // The POSIX mutex is destroyed; its result is ignored.
  ~SystemMutex();
  SystemMutex(const SystemMutex&) = delete;
  SystemMutex& operator=(const SystemMutex&) = delete;

  void lock() {
    void* const self = impl::currentThread();
    if (owner() == self) {
      ++m_lockCount;
      return;
    }
    const int rc = pthread_mutex_lock(posix());
    if (rc != 0) lockFailed(rc);
    if (owner() != nullptr || m_lockCount != 0) acquiredInUse();
    setOwner(self);
    m_lockCount = 1;
  }
  // True when the mutex is now held by the caller; false at once when
  // another thread holds it (or the POSIX call fails).
  bool tryLock();
  void unlock() {
    if (owner() != impl::currentThread()) unlockedByOther();
    if (--m_lockCount > 0) return;
    setOwner(nullptr);
    m_lockCount = 0;
    const int rc = pthread_mutex_unlock(posix());
    if (rc != 0) unlockFailed(rc);
  }
  void lock(Execution::Context&) { lock(); }
  bool tryLock(Execution::Context&) { return tryLock(); }
  void unlock(Execution::Context&) { unlock(); }

  // Hands a mutex held once to another thread: detach on the owner, attach
  // on the new owner; the POSIX mutex stays locked in between.
  void detachFromCurrentContext();
  void attachToCurrentContext();
  bool isInUse() const { return owner() != nullptr; }

 protected:
  friend class SystemCondVariable;
  pthread_mutex_t* posix() { return reinterpret_cast<pthread_mutex_t*>(m_CSobj.bytes); }
  void* owner() const { return __atomic_load_n(&m_pOwner, __ATOMIC_RELAXED); }
  void setOwner(void* o) { __atomic_store_n(&m_pOwner, o, __ATOMIC_RELAXED); }
  // An empty object whose constructor the derived class completes.
  struct NoInit {};
  explicit SystemMutex(NoInit) : m_pOwner(nullptr), m_lockCount(0) {}

  [[noreturn]] static void lockFailed(int rc);
  [[noreturn]] static void acquiredInUse();
  [[noreturn]] void unlockedByOther() const;
  [[noreturn]] static void unlockFailed(int rc);

  void* m_pOwner;     // pthread_self() of the owner; null when free, all ones while detached
  int m_lockCount;    // the owner's locks; 0 when free
  impl::MutexStorage m_CSobj;
};

class TimedSystemMutex : public SystemMutex {
 public:
  TimedSystemMutex();
  // No check of owner and count after the POSIX mutex is taken.
  void lock() {
    void* const self = impl::currentThread();
    if (owner() == self) {
      ++m_lockCount;
      return;
    }
    const int rc = pthread_mutex_lock(posix());
    if (rc != 0) lockFailed(rc);
    setOwner(self);
    m_lockCount = 1;
  }
  bool tryLock();
  void lock(Execution::Context&) { lock(); }
  bool tryLock(Execution::Context&) { return tryLock(); }
  // Waits at most timeout microseconds (0 waits without limit); true when
  // the time ran out and the mutex is not held, false when it is held.
  bool timedWaitLock(uint64_t timeout);
  bool timedWaitLock(Execution::Context&, uint64_t timeout) { return timedWaitLock(timeout); }
  // Replaces the detached owner by compare-and-swap.
  void attachToCurrentContext();
};

// Holds a lock for the scope. The checking form records the thread's
// exception state when it locks and, before it unlocks, reports an
// exception that started inside the scope (duz::exception_scope_helper).
template <class Lock, bool Checked>
class LockedScope {
 public:
  explicit LockedScope(Lock& lock) : m_pLock(&lock), m_pContext(nullptr) { enter(); }
  // A null lock guards nothing.
  explicit LockedScope(Lock* lock) : m_pLock(lock), m_pContext(nullptr) { enter(); }
  LockedScope(Lock& lock, Execution::Context& c) : m_pLock(&lock), m_pContext(&c) { enter(); }
  LockedScope(Lock* lock, Execution::Context& c) : m_pLock(lock), m_pContext(&c) { enter(); }
  LockedScope(const LockedScope&) = delete;
  LockedScope& operator=(const LockedScope&) = delete;
  ~LockedScope() {
    if (m_pLock == nullptr) return;
    m_ExceptionChecker.check_state();
    m_pLock->unlock();
  }

 private:
  void enter() {
    if (m_pLock == nullptr) return;
    m_ExceptionChecker.save_state();
    m_pLock->lock();
  }

  Lock* m_pLock;
  Execution::Context* m_pContext;
  duz::exception_scope_helper<Checked> m_ExceptionChecker;
};

typedef LockedScope<SystemMutex, true> SystemMutexScope;
typedef LockedScope<SystemMutex, false> UncheckedSystemMutexScope;

}  // namespace Synchronization

#endif
