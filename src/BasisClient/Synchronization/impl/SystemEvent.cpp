// Manual- and auto-reset events.
#include "BasisClient/Synchronization/SystemEvent.hpp"

#include "BasisClient/Timer.hpp"

namespace Synchronization {

namespace impl {

// Called with m_Mutex held. Returns true when endTime passed with the flag not 1, false once it is
// 1; the rest of the period is recomputed after each wake-up, e.g. endTime 5000 and now 3200 waits
// at most 1800.
bool EventBase::waitRaisedUntil(uint64_t endTime) noexcept {
  while (m_IsSignaled != 1) {
    const uint64_t now = Basis::Timer::getMicroTimer();
    if (now >= endTime) return true;
    // A timeout of the condition variable still counts as success when the flag was set in the
    // meantime.
    if (m_CondVar.timedWait(m_Mutex, endTime - now)) return m_IsSignaled != 1;
  }
  return false;
}

}  // namespace impl

// Returns false, waking nobody, when the flag is already 1.
bool SystemEvent::set() noexcept {
  SystemMutexScope guard(m_Mutex);
  if (m_IsSignaled == 1) return false;
  m_IsSignaled = 1;
  if (m_AutoReset == 1)
    m_CondVar.broadcast();
  else
    m_CondVar.signal();
  return true;
}

bool SystemEvent::reset() noexcept {
  SystemMutexScope guard(m_Mutex);
  if (m_IsSignaled != 1) return false;
  m_IsSignaled = 0;
  return true;
}

bool SystemEvent::isSet() const noexcept {
  SystemMutex& mutex = const_cast<SystemMutex&>(m_Mutex);
  SystemMutexScope guard(mutex);
  return m_IsSignaled == 1;
}

void SystemEvent::wait() noexcept {
  SystemMutexScope guard(m_Mutex);
  while (m_IsSignaled != 1) m_CondVar.wait(m_Mutex);
  // The flag then takes the value of m_AutoReset, so whether it stays set depends on that field
  // alone.
  m_IsSignaled = m_AutoReset;
}

void SystemEvent::waitReset() noexcept {
  SystemMutexScope guard(m_Mutex);
  while (m_IsSignaled != 1) m_CondVar.wait(m_Mutex);
  m_IsSignaled = 0;
}

bool SystemEvent::timedWait(uint64_t timeout) noexcept {
  SystemMutexScope guard(m_Mutex);
  // wait() takes m_Mutex once more while the guard holds it, which the recursive mutex allows.
  if (timeout == 0) {
    wait();
    return false;
  }
  // True means the time ran out; the flag is then left as it was.
  if (waitRaisedUntil(Basis::Timer::getMicroTimer() + timeout)) return true;
  m_IsSignaled = m_AutoReset;
  return false;
}

bool SystemEvent::timedWaitReset(uint64_t timeout) noexcept {
  SystemMutexScope guard(m_Mutex);
  if (timeout == 0) {
    waitReset();
    return false;
  }
  if (waitRaisedUntil(Basis::Timer::getMicroTimer() + timeout)) return true;
  m_IsSignaled = 0;
  return false;
}

void SimpleSystemEvent::set() noexcept {
  SystemMutexScope guard(m_Mutex);
  if (m_IsSignaled == 1) return;
  m_IsSignaled = 1;
  if (m_AutoReset == 1)
    m_CondVar.broadcast();
  else
    m_CondVar.signal();
}

// Clears the flag unconditionally, with no result.
void SimpleSystemEvent::reset() noexcept {
  SystemMutexScope guard(m_Mutex);
  m_IsSignaled = 0;
}

// Unlike SystemEvent::wait, the lock is released and taken again between wake-ups, since each
// guard lives for one pass of the loop.
void SimpleSystemEvent::wait() noexcept {
  for (;;) {
    SystemMutexScope guard(m_Mutex);  // a new guard for every wake-up
    if (m_IsSignaled == 1) {
      m_IsSignaled = m_AutoReset;
      return;
    }
    m_CondVar.wait(m_Mutex);
    if (m_IsSignaled == 1) {
      m_IsSignaled = m_AutoReset;
      return;
    }
  }
}

bool SimpleSystemEvent::timedWait(uint64_t timeout) noexcept {
  if (timeout == 0) {
    wait();
    return false;
  }
  // endTime is fixed before the loop, so each pass waits only for what is left of the period.
  const uint64_t endTime = Basis::Timer::getMicroTimer() + timeout;
  for (;;) {
    SystemMutexScope guard(m_Mutex);
    if (m_IsSignaled == 1) {
      m_IsSignaled = m_AutoReset;
      return false;
    }
    const uint64_t now = Basis::Timer::getMicroTimer();
    if (now >= endTime) return true;
    // A timed-out wait with the flag still clear returns true; otherwise the next pass checks the
    // flag again under a fresh lock.
    if (m_CondVar.timedWait(m_Mutex, endTime - now) && m_IsSignaled != 1) return true;
  }
}

}  // namespace Synchronization
