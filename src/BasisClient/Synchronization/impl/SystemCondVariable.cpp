// Condition variable over the recursive system mutex.
#include "BasisClient/Synchronization/SystemCondVariable.hpp"

#include <errno.h>
#include <string.h>

#include "BasisClient/Diagnose/AssertError.hpp"
#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/Diagnose/SystemError.hpp"

namespace Synchronization {

namespace impl {
// Gives the absolute deadline now plus timeout microseconds, as built in SystemMutex.cpp;
// timedWait below computes it once and passes it to pthread_cond_timedwait.
struct timespec deadlineAfter(uint64_t timeout);
}

SystemCondVariable::SystemCondVariable() {
  ::memset(&m_CVobj, 0, sizeof m_CVobj);
  // The object is zeroed first and made with default attributes; any nonzero result is reported
  // with its error number through the assertion macro.
  const int rc = pthread_cond_init(posix(), nullptr);
  if (rc != 0) BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_CONDVAR_INIT, "!rc", rc);
}

SystemCondVariable::~SystemCondVariable() {
  const int rc = pthread_cond_destroy(posix());
  if (rc != 0) BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_CONDVAR_DESTROY, "!rc", rc);
}

void SystemCondVariable::signal() {
  const int rc = pthread_cond_signal(posix());
  if (rc != 0) BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_CONDVAR_SIGNAL, "!rc", rc);
}

void SystemCondVariable::broadcast() {
  const int rc = pthread_cond_broadcast(posix());
  if (rc != 0) BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_CONDVAR_SIGNAL, "!rc", rc);
}

// The caller must hold the mutex at least once (a nonzero count and this thread as owner);
// otherwise an assertion is triggered.
void SystemCondVariable::checkHeld(SystemMutex& mutex) {
  if (mutex.m_lockCount == 0 || mutex.owner() != impl::currentThread())
    Diagnose::AssertError::triggerAssert(
        "mutex.m_lockCount != 0 && mutex.m_pOwner == "
        "(reinterpret_cast<void*>(size_t(pthread_self())))",
        __FILE__, __LINE__);
}

void SystemCondVariable::checkReleased(SystemMutex& mutex) {
  if (mutex.m_lockCount != 0 || mutex.owner() != nullptr)
    Diagnose::AssertError::triggerAssert("mutex.m_lockCount == 0 && mutex.m_pOwner == __null",
                                         __FILE__, __LINE__);
}

// pthread_cond_wait releases the POSIX mutex in one step however often this thread locked it, so
// the owner and recursive count are saved and cleared first: another thread then finds it free
// (owner null, count 0). On return the mutex is held again, checkReleased confirms no other locker
// left bookkeeping behind, and the saved values come back, e.g. a count of 3 is 3 again.
void SystemCondVariable::wait(SystemMutex& mutex) {
  checkHeld(mutex);
  void* const owner = mutex.owner();
  const int count = mutex.m_lockCount;
  mutex.m_lockCount = 0;
  mutex.setOwner(nullptr);
  const int rc = pthread_cond_wait(posix(), mutex.posix());
  if (rc != 0) BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_CONDVAR_WAIT, "!rc", rc);
  checkReleased(mutex);
  mutex.setOwner(owner);
  mutex.m_lockCount = count;
}

bool SystemCondVariable::timedWait(SystemMutex& mutex, uint64_t timeout) {
  checkHeld(mutex);
  // A zero timeout waits without a deadline and reports false (not timed out).
  if (timeout == 0) {
    wait(mutex);
    return false;
  }
  // The deadline is fixed once, so a retry after EINTR does not extend the total wait.
  const struct timespec deadline = impl::deadlineAfter(timeout);
  void* const owner = mutex.owner();
  const int count = mutex.m_lockCount;
  for (;;) {
    mutex.m_lockCount = 0;
    mutex.setOwner(nullptr);
    const int rc = pthread_cond_timedwait(posix(), mutex.posix(), &deadline);
    // The bookkeeping is restored before rc is examined, so every exit, the assertion path
    // included, leaves the mutex as the caller held it.
    checkReleased(mutex);
    mutex.setOwner(owner);
    mutex.m_lockCount = count;
    switch (rc) {
      case 0:
      case EAGAIN:
        return false;
      case EINTR:
        continue;
      case ETIMEDOUT:
        return true;
      default:
        BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_CONDVAR_WAIT, "0", rc);
    }
  }
}

}  // namespace Synchronization
