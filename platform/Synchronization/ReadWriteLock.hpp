// Synchronization::ReadWriteLock: a named lock held by one writer or by any
// number of readers, over the runtime's SystemMutex and SystemCondVariable.
// Writers are preferred: a waiting writer holds back new readers. Neither
// hold is recursive. ExclusiveLock and SharedLock are the lock's two faces,
// through which the generic scopes take and release it.
//
// Held off by the fork gate, as Synchronization::Mutex (Mutex.hpp): every
// hold, shared or exclusive, is taken inside Execution::ForkGate and leaves
// it when released, so the thread that releases a hold is the one that took
// it. The lock's name reaches the fork-step seam right after each hold is
// taken (Execution/ForkLocks.hpp).
//
// The scopes over it: LockHandle<ExclusiveLock, C> and SharedHandle hold the
// lock exclusively or shared from construction to destruction;
// UncheckedExclusiveScopeImpl holds it exclusively through a LockedScope and
// releases it on behalf of the context it was given.
#ifndef PLATFORM_SYNCHRONIZATION_READWRITELOCK_HPP
#define PLATFORM_SYNCHRONIZATION_READWRITELOCK_HPP

#include <cstdint>

#include "BasisClient/Synchronization/SystemCondVariable.hpp"
#include "BasisClient/Synchronization/SystemMutex.hpp"
#include "duz/allocator"
#include "duz/exception"
#include "duz/utility"

namespace Synchronization {

class ReadWriteLock;

// The exclusive face of a ReadWriteLock.
class ExclusiveLock {
 public:
  void lock();
  void lock(Execution::Context&);
  void unlock();
  void unlock(Execution::Context&);

 protected:
  ExclusiveLock() {}
  ReadWriteLock& rw();
};

// The shared face of a ReadWriteLock.
class SharedLock {
 public:
  void lock();
  void unlock();

 protected:
  SharedLock() {}
  ReadWriteLock& rw();
};

class ReadWriteLock : public ExclusiveLock, public SharedLock {
 public:
  explicit ReadWriteLock(const char* name = "ReadWriteLock",
                         const duz::tavo_component& comp = duz::TC_INHERIT_FROM_PARENT);
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  void lockExclusive();
  void lockExclusive(Execution::Context&) { lockExclusive(); }
  bool tryLockExclusive();
  // Releases the exclusive hold (taken by this thread, or on behalf of the
  // context); a lock not held exclusively ends the process.
  void unlockExclusive();
  void unlockExclusive(Execution::Context&) { unlockExclusive(); }
  void lockShared();
  bool tryLockShared();
  // Releases count shared holds; more than are held ends the process.
  void unlockShared(unsigned count = 1);

  bool isLockedExclusive() const;
  unsigned sharedCount() const;
  const char* getName() const { return m_pName; }
  duz::tavo_component getComponent() const { return m_Component; }

 private:
  mutable SystemMutex m_Guard;
  SystemCondVariable m_Changed;
  void* m_pWriter;           // the exclusive holder's thread, or null
  unsigned m_Readers;        // shared holds
  unsigned m_WaitingWriters;
  const char* m_pName;
  duz::tavo_component m_Component;
};

inline ReadWriteLock& ExclusiveLock::rw() { return static_cast<ReadWriteLock&>(*this); }
inline void ExclusiveLock::lock() { rw().lockExclusive(); }
inline void ExclusiveLock::lock(Execution::Context& c) { rw().lockExclusive(c); }
inline void ExclusiveLock::unlock() { rw().unlockExclusive(); }
inline void ExclusiveLock::unlock(Execution::Context& c) { rw().unlockExclusive(c); }
inline ReadWriteLock& SharedLock::rw() { return static_cast<ReadWriteLock&>(*this); }
inline void SharedLock::lock() { rw().lockShared(); }
inline void SharedLock::unlock() { rw().unlockShared(1); }

// The exclusive scope releases on behalf of the context it was given.
template <>
inline LockedScope<ExclusiveLock, false>::~LockedScope() {
  if (m_pLock == nullptr) return;
  if (m_pContext != nullptr)
    m_pLock->unlock(*m_pContext);
  else
    m_pLock->unlock();
}

template <class Face, bool Checked>
class LockHandle;

// Holds a read-write lock exclusively; a null lock holds nothing.
template <bool Checked>
class LockHandle<ExclusiveLock, Checked> {
 public:
  explicit LockHandle(ReadWriteLock* lock) : m_pLock(lock) {
    if (m_pLock == nullptr) return;
    m_ExceptionChecker.save_state();
    m_pLock->lockExclusive();
  }
  LockHandle(const LockHandle&) = delete;
  LockHandle& operator=(const LockHandle&) = delete;
  ~LockHandle() {
    if (m_pLock == nullptr) return;
    m_ExceptionChecker.check_state();
    m_pLock->unlockExclusive();
  }

 protected:
  ReadWriteLock* m_pLock;
  duz::exception_scope_helper<Checked> m_ExceptionChecker;
};

// Holds a read-write lock shared; a null lock holds nothing.
template <bool Checked>
class LockHandle<SharedLock, Checked> {
 public:
  explicit LockHandle(ReadWriteLock* lock) : m_pLock(lock) {
    if (m_pLock == nullptr) return;
    m_ExceptionChecker.save_state();
    m_pLock->lockShared();
  }
  LockHandle(const LockHandle&) = delete;
  LockHandle& operator=(const LockHandle&) = delete;
  ~LockHandle() {
    if (m_pLock == nullptr) return;
    m_ExceptionChecker.check_state();
    m_pLock->unlockShared(1);
  }

 protected:
  ReadWriteLock* m_pLock;
  duz::exception_scope_helper<Checked> m_ExceptionChecker;
};

class SharedHandle : public LockHandle<SharedLock, false> {
 public:
  explicit SharedHandle(ReadWriteLock* lock) : LockHandle<SharedLock, false>(lock) {}
};

template <class Lock, class Face>
class UncheckedExclusiveScopeImpl;

template <>
class UncheckedExclusiveScopeImpl<ReadWriteLock, ExclusiveLock> : public duz::non_copyable {
 public:
  explicit UncheckedExclusiveScopeImpl(ReadWriteLock& lock)
      : m_Scope(static_cast<ExclusiveLock&>(lock)) {}
  UncheckedExclusiveScopeImpl(ReadWriteLock& lock, Execution::Context& c)
      : m_Scope(static_cast<ExclusiveLock&>(lock), c) {}

 private:
  LockedScope<ExclusiveLock, false> m_Scope;
};

}  // namespace Synchronization

#endif
