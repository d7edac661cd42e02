// Recursive system mutexes and the spin lock's failure path.
#include "BasisClient/Synchronization/SystemMutex.hpp"

#include <errno.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "BasisClient/Diagnose/AssertError.hpp"
#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/Diagnose/SystemError.hpp"
#include "BasisClient/Synchronization/SpinLock.hpp"

namespace Synchronization {

// m_pOwner and m_lockCount track recursive ownership on top of a default POSIX mutex: the owning
// thread and how many times it has locked it.
SystemMutex::SystemMutex() : m_pOwner(nullptr), m_lockCount(0) {
  ::memset(&m_CSobj, 0, sizeof m_CSobj);
  const int rc = pthread_mutex_init(posix(), nullptr);
  if (rc != 0) BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_MTX_INIT, "!rc", rc);
}

// The result of the destroy is ignored.
SystemMutex::~SystemMutex() { pthread_mutex_destroy(posix()); }

// An owner only raises the count, without touching the POSIX mutex. A newly acquired mutex must
// show no owner and a zero count, else acquiredInUse asserts.
bool SystemMutex::tryLock() {
  void* const self = impl::currentThread();
  if (owner() == self) {
    ++m_lockCount;
    return true;
  }
  if (pthread_mutex_trylock(posix()) != 0) return false;
  if (owner() != nullptr || m_lockCount != 0) acquiredInUse();
  setOwner(self);
  m_lockCount = 1;
  return true;
}

void SystemMutex::lockFailed(int rc) {
  BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_MTX_LOCK, "!rc", rc);
}

void SystemMutex::acquiredInUse() {
  Diagnose::AssertError::triggerAssert("m_pOwner == NULL && m_lockCount == 0", __FILE__, __LINE__);
}

// Throws with the current owner and count attached; the count is read with a relaxed atomic load.
void SystemMutex::unlockedByOther() const {
  duz::tThrow(Diagnose::AssertError(__FILE__, __LINE__,
                                    Synchronization::ERR_SYS_MTX_LOCKED_BY_OTHER, "false",
                                    nullptr)
              << duz::msgarg_ptr("m_pOwner", owner())
              << duz::message_argument<int>("m_lockCount",
                                            __atomic_load_n(&m_lockCount, __ATOMIC_RELAXED)));
}

void SystemMutex::unlockFailed(int rc) {
  BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_MTX_UNLOCK, "!rc", rc);
}

// Allowed only for a mutex locked exactly once by this thread. The owner becomes the detached
// marker, so this thread's recursive checks no longer match it until attachToCurrentContext sets
// an owner again.
void SystemMutex::detachFromCurrentContext() {
  if (owner() != impl::currentThread() || m_lockCount != 1)
    Diagnose::AssertError::triggerAssert("m_pOwner == current && m_lockCount == 1", __FILE__,
                                         __LINE__);
  setOwner(impl::detachedOwner());
}

void SystemMutex::attachToCurrentContext() {
  if (owner() != impl::detachedOwner() || m_lockCount != 1)
    Diagnose::AssertError::triggerAssert("m_pOwner == (void*) -1 && m_lockCount == 1", __FILE__,
                                         __LINE__);
  setOwner(impl::currentThread());
}

// The base is built with NoInit, so the POSIX mutex is initialised here.
TimedSystemMutex::TimedSystemMutex() : SystemMutex(NoInit()) {
  const int rc = pthread_mutex_init(posix(), nullptr);
  if (rc != 0) BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_MTX_INIT, "!rc", rc);
}

// Unlike SystemMutex::tryLock, a fresh acquisition is not checked for a leftover owner or count.
bool TimedSystemMutex::tryLock() {
  void* const self = impl::currentThread();
  if (owner() == self) {
    ++m_lockCount;
    return true;
  }
  if (pthread_mutex_trylock(posix()) != 0) return false;
  setOwner(self);
  m_lockCount = 1;
  return true;
}

namespace impl {

// Now plus timeout microseconds, on the clock the POSIX timed waits use.
struct timespec deadlineAfter(uint64_t timeout) {
  struct timespec ts;
  struct timeval tv;
  // gettimeofday gives microseconds, scaled to nanoseconds; if it fails, time() gives whole
  // seconds.
  if (::gettimeofday(&tv, nullptr) == 0) {
    ts.tv_sec = tv.tv_sec;
    ts.tv_nsec = long(tv.tv_usec) * 1000;
  } else {
    ts.tv_sec = ::time(nullptr);
    ts.tv_nsec = 0;
  }
  // Both added parts stay below one second's worth, so one carry suffices: timeout 2500000 from 10
  // s 800000000 ns gives 12 s 1300000000 ns, carried to 13 s 300000000 ns.
  ts.tv_sec += time_t(timeout / 1000000u);
  ts.tv_nsec += long(timeout % 1000000u) * 1000;
  if (ts.tv_nsec > 999999999) {
    ts.tv_nsec -= 1000000000;
    ts.tv_sec += 1;
  }
  return ts;
}

}  // namespace impl

// Returns true only on a timeout. An owner relocks at once by raising the count and gets false.
bool TimedSystemMutex::timedWaitLock(uint64_t timeout) {
  void* const self = impl::currentThread();
  if (owner() == self) {
    ++m_lockCount;
    return false;
  }
  // Zero means block without limit through lock().
  if (timeout == 0) {
    lock();
    return false;
  }
  const struct timespec deadline = impl::deadlineAfter(timeout);
  const int rc = pthread_mutex_timedlock(posix(), &deadline);
  if (rc == 0) {
    setOwner(self);
    m_lockCount = 1;
    return false;
  }
  // Any error other than ETIMEDOUT is asserted.
  if (rc == ETIMEDOUT) return true;
  BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_MTX_TIMEDLOCK, "rc == ETIMEDOUT", rc);
}

// The owner is swapped from the detached marker to this thread by compare-and-exchange: when two
// threads attach at once, only one succeeds and the other throws with the owner it found.
void TimedSystemMutex::attachToCurrentContext() {
  void* old = owner();
  if (old != impl::detachedOwner() || m_lockCount != 1)
    Diagnose::AssertError::triggerAssert("old == (void*) -1 && m_lockCount == 1", __FILE__,
                                         __LINE__);
  void* const self = impl::currentThread();
  if (!__atomic_compare_exchange_n(&m_pOwner, &old, self, false, __ATOMIC_SEQ_CST,
                                   __ATOMIC_SEQ_CST))
    duz::tThrow(Diagnose::AssertError(__FILE__, __LINE__,
                                      "Concurrent attachToCurrentContext $(self) $(owner)",
                                      "false", nullptr)
                << duz::msgarg_ptr("self", self) << duz::msgarg_ptr("owner", old));
}

namespace impl {

// Reports an unlock of a spin lock whose count is not SpinLockUsed.
void SpinLock::unlockNotHeld() {
  Diagnose::AssertError::triggerAssert("m_count == SpinLockUsed", __FILE__, __LINE__);
}

}  // namespace impl

}  // namespace Synchronization
