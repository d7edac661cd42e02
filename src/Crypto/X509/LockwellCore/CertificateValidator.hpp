// Crypto::X509::LockwellCore::CertificateValidator: one validation of a
// certificate against the trusted certificates of a PSE, under the store's
// verify mutex from the validity check to the release of the library's
// result.
#ifndef CRYPTO_X509_LOCKWELLCORE_CERTIFICATEVALIDATOR_HPP
#define CRYPTO_X509_LOCKWELLCORE_CERTIFICATEVALIDATOR_HPP

#include "Crypto/Provider/LockwellCore/LockwellCoreLib.hpp"
#include "Crypto/X509/Certificate.hpp"
#include "Synchronization/Mutex.hpp"
#include "duz/vector"

namespace Crypto {
namespace X509 {
namespace LockwellCore {

class CertificateValidator {
 public:
  CertificateValidator(duz::allocator& allocator, void* pse, Synchronization::Mutex& mutex,
                       Crypto::Provider::LockwellCoreLib& api)
      : m_Allocator(allocator), m_PSE(pse), m_Mutex(mutex), m_API(api) {}
  CertificateValidator(const CertificateValidator&) = delete;
  CertificateValidator& operator=(const CertificateValidator&) = delete;

  // True when cert is within its validity period and verifies against the
  // PSE's trusted certificates with chain as intermediates. The chain holds
  // certificates of this library; any other (or a null entry) fails the
  // validation.
  bool validate(CertificateHndl& cert, const duz::vector<CertificateHndl>& chain);

 private:
  bool check(LockwellCoreRAW::LWL_Certificate* cert, LockwellCoreRAW::LWL_Certificate* const* chain, uint32_t n);

  duz::allocator& m_Allocator;
  void* m_PSE;
  Synchronization::Mutex& m_Mutex;
  Crypto::Provider::LockwellCoreLib& m_API;
};

}  // namespace LockwellCore
}  // namespace X509
}  // namespace Crypto

#endif
