#include "Synchronization/ReadWriteLock.hpp"

#include "BasisClient/Diagnose/AssertError.hpp"

namespace Synchronization {

ReadWriteLock::ReadWriteLock(const char* name, const duz::tavo_component& comp)
    : m_pWriter(nullptr), m_Readers(0), m_WaitingWriters(0), m_pName(name), m_Component(comp) {}

void ReadWriteLock::lockExclusive() {
  void* self = impl::currentThread();
  LockedScope<SystemMutex, false> guard(m_Guard);
  if (m_pWriter == self) Diagnose::AssertError::triggerAssert("ReadWriteLock held exclusively twice", __FILE__, __LINE__);
  ++m_WaitingWriters;
  while (m_pWriter != nullptr || m_Readers != 0) m_Changed.wait(m_Guard);
  --m_WaitingWriters;
  m_pWriter = self;
}

bool ReadWriteLock::tryLockExclusive() {
  LockedScope<SystemMutex, false> guard(m_Guard);
  if (m_pWriter != nullptr || m_Readers != 0) return false;
  m_pWriter = impl::currentThread();
  return true;
}

void ReadWriteLock::unlockExclusive() {
  LockedScope<SystemMutex, false> guard(m_Guard);
  if (m_pWriter == nullptr) Diagnose::AssertError::triggerAssert("ReadWriteLock not held exclusively", __FILE__, __LINE__);
  m_pWriter = nullptr;
  m_Changed.broadcast();
}

void ReadWriteLock::lockShared() {
  LockedScope<SystemMutex, false> guard(m_Guard);
  while (m_pWriter != nullptr || m_WaitingWriters != 0) m_Changed.wait(m_Guard);
  ++m_Readers;
}

bool ReadWriteLock::tryLockShared() {
  LockedScope<SystemMutex, false> guard(m_Guard);
  if (m_pWriter != nullptr || m_WaitingWriters != 0) return false;
  ++m_Readers;
  return true;
}

void ReadWriteLock::unlockShared(unsigned count) {
  LockedScope<SystemMutex, false> guard(m_Guard);
  if (count > m_Readers) Diagnose::AssertError::triggerAssert("ReadWriteLock shared holds exceeded", __FILE__, __LINE__);
  m_Readers -= count;
  if (m_Readers == 0) m_Changed.broadcast();
}

bool ReadWriteLock::isLockedExclusive() const {
  LockedScope<SystemMutex, false> guard(m_Guard);
  return m_pWriter != nullptr;
}

unsigned ReadWriteLock::sharedCount() const {
  LockedScope<SystemMutex, false> guard(m_Guard);
  return m_Readers;
}

}  // namespace Synchronization
