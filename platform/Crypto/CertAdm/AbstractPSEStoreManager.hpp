// Crypto::CertAdm::AbstractPSEStoreManager: the server's manager of the
// certificate stores (PSEs) kept in the database, from the server built on
// this library. It hands out the store assigned to a purpose.
//
// getInstance gives the process-wide manager; the server (here: a test)
// installs it with setInstance. Until then there is none. Stores travel in
// counted handles; a purpose without a store gives an empty handle.
#ifndef PLATFORM_CRYPTO_CERTADM_ABSTRACTPSESTOREMANAGER_HPP
#define PLATFORM_CRYPTO_CERTADM_ABSTRACTPSESTOREMANAGER_HPP

#include <cstdint>

#include "Crypto/X509/CertificateStore.hpp"
#include "Synchronization/Mutex.hpp"

namespace Crypto {
namespace CertAdm {

enum Purpose : int32_t { SSL = 0, SAML = 1, SAML_TRUST = 2, JWT = 3, X509 = 4, PURPOSE_END = 5 };

class AbstractPSEStoreManager {
 public:
  // The process-wide manager; null while the server installed none.
  static AbstractPSEStoreManager* getInstance();
  // Installs manager (null: none) and returns the previous one. The caller
  // keeps ownership; the manager must outlive its use.
  static AbstractPSEStoreManager* setInstance(AbstractPSEStoreManager* manager);

  virtual ~AbstractPSEStoreManager() {}
  // The store assigned to purpose; empty when there is none.
  virtual Crypto::X509::CertificateStoreHndl getPSEStore(Purpose purpose) = 0;

 protected:
  AbstractPSEStoreManager() {}

 private:
  AbstractPSEStoreManager(const AbstractPSEStoreManager&) = delete;
  AbstractPSEStoreManager& operator=(const AbstractPSEStoreManager&) = delete;
};

// A manager in memory: one store per purpose, set by the server (a test).
// Its lock guards the handles only, held off by the fork gate
// (Execution/ForkLocks.hpp); a store given up is released after it.
class MemoryPSEStoreManager : public AbstractPSEStoreManager {
 public:
  Crypto::X509::CertificateStoreHndl getPSEStore(Purpose purpose) override;
  // Assigns store to purpose (an empty handle: none).
  void setPSEStore(Purpose purpose, const Crypto::X509::CertificateStoreHndl& store);

 private:
  Synchronization::Mutex m_Lock{"Crypto/CertAdm/MemoryPSEStoreManager"};
  Crypto::X509::CertificateStoreHndl m_Stores[PURPOSE_END];
};

}  // namespace CertAdm
}  // namespace Crypto

#endif
