/*
 * Keeps the process-wide manager pointer, swapped atomically, and implements the in-memory
 * manager, whose handles, indexed by purpose, are read and replaced under one mutex.
 */
#include "Crypto/CertAdm/AbstractPSEStoreManager.hpp"

namespace Crypto {
namespace CertAdm {

namespace {
AbstractPSEStoreManager* s_Instance = nullptr;
}

AbstractPSEStoreManager* AbstractPSEStoreManager::getInstance() {
  return __atomic_load_n(&s_Instance, __ATOMIC_ACQUIRE);
}

AbstractPSEStoreManager* AbstractPSEStoreManager::setInstance(AbstractPSEStoreManager* manager) {
  return __atomic_exchange_n(&s_Instance, manager, __ATOMIC_ACQ_REL);
}

Crypto::X509::CertificateStoreHndl MemoryPSEStoreManager::getPSEStore(Purpose purpose) {
  // A negative purpose, or PURPOSE_END and above, gives an empty handle without taking the lock.
  if (purpose < 0 || purpose >= PURPOSE_END) return Crypto::X509::CertificateStoreHndl();
  Synchronization::UncheckedMutexScope hold(m_Lock);
  return m_Stores[purpose];
}

void MemoryPSEStoreManager::setPSEStore(Purpose purpose, const Crypto::X509::CertificateStoreHndl& store) {
  if (purpose < 0 || purpose >= PURPOSE_END) return;
  // Released after the lock is given back: its last release may call the
  // crypto library.
  Crypto::X509::CertificateStoreHndl previous;
  Synchronization::UncheckedMutexScope hold(m_Lock);
  // The old handle moves into previous, declared before hold, so its destructor runs only after
  // the mutex is released.
  previous = m_Stores[purpose];
  m_Stores[purpose] = store;
}

}  // namespace CertAdm
}  // namespace Crypto
