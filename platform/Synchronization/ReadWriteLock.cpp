/*
 * Implements the read-write lock with one guard mutex and one condition variable. m_pWriter,
 * m_Readers and m_WaitingWriters are read and changed only under m_Guard, and every waiter
 * rechecks its own condition after each broadcast. Each acquire enters the fork gate before it
 * takes the guard. On success, GateEntry::keep leaves the gate entered until the matching unlock
 * leaves it. On a failed try or an exception, GateEntry's destructor leaves the gate again.
 */
#include "Synchronization/ReadWriteLock.hpp"

#include "BasisClient/Diagnose/AssertError.hpp"
#include "BasisClient/Execution/ForkGate.hpp"
#include "BasisClient/Execution/ForkSteps.hpp"

namespace Synchronization {

ReadWriteLock::ReadWriteLock(const char* name, const duz::tavo_component& comp)
    : m_pWriter(nullptr), m_Readers(0), m_WaitingWriters(0), m_pName(name), m_Component(comp) {}

namespace {

// Inside the fork gate for as long as it lives, unless kept (a hold was
// taken, which leaves the gate when it is released).
class GateEntry {
 public:
  GateEntry() { Execution::ForkGate::enter(); }
  ~GateEntry() {
    if (!m_kept) Execution::ForkGate::leave();
  }
  GateEntry(const GateEntry&) = delete;
  GateEntry& operator=(const GateEntry&) = delete;
  bool keep(const char* name) {
    m_kept = true;
    Execution::testing::reachForkStep(name);
    return true;
  }

 private:
  bool m_kept = false;
};

}  // namespace

void ReadWriteLock::lockExclusive() {
  void* self = impl::currentThread();
  // The gate is entered before the guard and before any wait. If the assert throws, the destructor
  // leaves the gate again.
  GateEntry gate;
  {
    LockedScope<SystemMutex, false> guard(m_Guard);
    if (m_pWriter == self) Diagnose::AssertError::triggerAssert("ReadWriteLock held exclusively twice", __FILE__, __LINE__);
    // Counting this writer before it waits holds back lockShared and tryLockShared from now on.
    // Readers arriving one after another therefore cannot keep m_Readers above zero forever.
    ++m_WaitingWriters;
    while (m_pWriter != nullptr || m_Readers != 0) m_Changed.wait(m_Guard);
    --m_WaitingWriters;
    m_pWriter = self;
  }
  // keep runs after the guard has been released, so the fork-step seam is reached holding this
  // lock but not m_Guard.
  gate.keep(m_pName);
}

bool ReadWriteLock::tryLockExclusive() {
  GateEntry gate;
  {
    LockedScope<SystemMutex, false> guard(m_Guard);
    // Returns without waiting; GateEntry's destructor then leaves the gate. A try does not count
    // itself in m_WaitingWriters.
    if (m_pWriter != nullptr || m_Readers != 0) return false;
    m_pWriter = impl::currentThread();
  }
  return gate.keep(m_pName);
}

void ReadWriteLock::unlockExclusive() {
  {
    LockedScope<SystemMutex, false> guard(m_Guard);
    if (m_pWriter == nullptr) Diagnose::AssertError::triggerAssert("ReadWriteLock not held exclusively", __FILE__, __LINE__);
    m_pWriter = nullptr;
    // One broadcast wakes both waiting writers and waiting readers, and each rechecks its own loop
    // condition.
    m_Changed.broadcast();
  }
  // Leaves the gate entered by the matching lock, after the guard is released.
  Execution::ForkGate::leave();
}

void ReadWriteLock::lockShared() {
  GateEntry gate;
  {
    LockedScope<SystemMutex, false> guard(m_Guard);
    while (m_pWriter != nullptr || m_WaitingWriters != 0) m_Changed.wait(m_Guard);
    ++m_Readers;
  }
  gate.keep(m_pName);
}

bool ReadWriteLock::tryLockShared() {
  GateEntry gate;
  {
    LockedScope<SystemMutex, false> guard(m_Guard);
    if (m_pWriter != nullptr || m_WaitingWriters != 0) return false;
    ++m_Readers;
  }
  return gate.keep(m_pName);
}

void ReadWriteLock::unlockShared(unsigned count) {
  {
    LockedScope<SystemMutex, false> guard(m_Guard);
    // The check comes before the subtraction, so the unsigned m_Readers never wraps below zero.
    if (count > m_Readers) Diagnose::AssertError::triggerAssert("ReadWriteLock shared holds exceeded", __FILE__, __LINE__);
    m_Readers -= count;
    // Only the last reader's release can let a writer in, so the broadcast happens only then.
    if (m_Readers == 0) m_Changed.broadcast();
  }
  // One leave for each released hold, matching the entry each lockShared kept. For example,
  // unlockShared(3) leaves the gate three times.
  for (unsigned i = 0; i < count; ++i) Execution::ForkGate::leave();
}

bool ReadWriteLock::isLockedExclusive() const {
  LockedScope<SystemMutex, false> guard(m_Guard);
  return m_pWriter != nullptr;
}

// The count is a snapshot; it may change as soon as the guard is released.
unsigned ReadWriteLock::sharedCount() const {
  LockedScope<SystemMutex, false> guard(m_Guard);
  return m_Readers;
}

}  // namespace Synchronization
