// Counting semaphores.
#include "BasisClient/Synchronization/SystemSemaphore.hpp"

#include <errno.h>
#include <string.h>
#include <time.h>

#include "BasisClient/Diagnose/AssertError.hpp"
#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/Diagnose/SystemError.hpp"

namespace Synchronization {

namespace impl {
struct timespec deadlineAfter(uint64_t timeout);
}

// initialCount is narrowed to unsigned for sem_init; pshared 0 shares the semaphore among this
// process's threads only.
SystemSemaphore::SystemSemaphore(uint64_t initialCount) {
  ::memset(&m_SemSpace, 0, sizeof m_SemSpace);
  if (::sem_init(posix(), 0, unsigned(initialCount)) != 0)
    BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_SEM_INIT, "0", errno);
}

SystemSemaphore::~SystemSemaphore() {
  // While sem_destroy fails with EBUSY, a unit is posted and the destroy tried again; any other
  // failure, or a failed post, is asserted.
  while (::sem_destroy(posix()) != 0) {
    const int err = errno;
    if (err != EBUSY || ::sem_post(posix()) != 0)
      BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_SEM_DESTROY, "0", errno);
  }
}

void SystemSemaphore::signalFailed() {
  BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_SEM_SIGNAL, "0", errno);
}

// EINTR is not treated as a failure; the caller decides whether to wait again.
void SystemSemaphore::waitFailed() {
  if (errno != EINTR) BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_SEM_WAIT, "0", errno);
}

void SystemSemaphore::signal(uint64_t count) {
  for (; count != 0; --count) signal();
}


void SystemSemaphore::wait(uint64_t count) {
  for (; count != 0; --count) wait();
}

bool SystemSemaphore::tryWait() {
  while (::sem_trywait(posix()) != 0) {
    if (errno == EAGAIN) return false;
    if (errno != EINTR) BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_SEM_WAIT, "0", errno);
  }
  return true;
}

// All or nothing: when a unit cannot be taken, those already taken are posted back, e.g. count 3
// with the third try failing returns two units and false.
bool SystemSemaphore::tryWait(uint64_t count) {
  for (uint64_t taken = 0; taken < count; ++taken) {
    if (!tryWait()) {
      signal(taken);
      return false;
    }
  }
  return true;
}

namespace {
// 0 when a unit was taken, ETIMEDOUT when the deadline passed.
int takeUntil(sem_t* s, const struct timespec& deadline) {
  // Retries after EINTR against the same absolute deadline, so interruptions do not lengthen the
  // wait.
  while (::sem_timedwait(s, &deadline) != 0) {
    if (errno == ETIMEDOUT) return ETIMEDOUT;
    if (errno != EINTR) BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_SEM_WAIT, "0", errno);
  }
  return 0;
}
}  // namespace

bool SystemTimedSemaphore::timedWait(uint64_t timeout) {
  if (timeout == 0) {
    wait();
    return false;
  }
  // True means the deadline passed without a unit being taken.
  return takeUntil(posix(), impl::deadlineAfter(timeout)) == ETIMEDOUT;
}

// Takes count units against one deadline; on a timeout the units already taken are posted back.
// The do-while takes one unit even when count is 0.
bool SystemTimedSemaphore::timedWait(uint64_t timeout, uint64_t count) {
  if (timeout == 0) {
    wait(count);
    return false;
  }
  const struct timespec deadline = impl::deadlineAfter(timeout);
  uint64_t taken = 0;
  do {
    if (takeUntil(posix(), deadline) == ETIMEDOUT) {
      signal(taken);
      return true;
    }
  } while (++taken < count);
  return false;
}

// Probes by taking a unit and posting it back at once: true when none was available at that
// moment.
bool SystemTimedSemaphore::isInUse() const volatile {
  SystemTimedSemaphore* self = const_cast<SystemTimedSemaphore*>(this);
  if (!self->tryWait()) return true;
  self->signal();
  return false;
}

}  // namespace Synchronization
