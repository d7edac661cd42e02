// Crypto::X509::LockwellCore::CertificateStoreImpl: the library calls behind
// the PSE certificate store. Every operation takes the store or the PSE's
// profile handle; each takes the binding through getAPI first, which raises
// error 300005 when the maker's library is not loaded.
//
// Library results of 4 (out of memory) raise duz::bad_alloc; every other
// failure is an answer (false, null, a result code) with a trace line. No
// PIN, passphrase or key reaches a trace line.
#ifndef CRYPTO_X509_LOCKWELLCORE_CERTIFICATESTOREIMPL_HPP
#define CRYPTO_X509_LOCKWELLCORE_CERTIFICATESTOREIMPL_HPP

#include <cstddef>

#include "Crypto/Provider/LockwellCore/LockwellCoreLib.hpp"
#include "Crypto/X509/CertificateStore.hpp"
#include "Synchronization/Mutex.hpp"
#include "duz/string"
#include "duz/vector"

namespace Crypto {
namespace X509 {
namespace LockwellCore {

class CertificateStoreImpl {
 public:
  explicit CertificateStoreImpl(duz::allocator& allocator);
  CertificateStoreImpl(const CertificateStoreImpl&) = delete;
  CertificateStoreImpl& operator=(const CertificateStoreImpl&) = delete;

  // The binding when it is initialised; else raises 300005.
  Crypto::Provider::LockwellCoreLib& getAPI();

  // A new PSE for the store's name with a 2048-bit key and a self-signed
  // certificate for subjectName; the store is closed before and opened
  // after (whose failure raises as open does). True when it was made.
  bool createSelfSignedCertificate(CertificateStore& store, const char* subjectName);
  // The PKCS#12 bytes (exactly length of them) become the store's PSE file.
  // Length 0 is refused (false) with the library's invalid-argument code in
  // the trace. Retries once accepting an unverifiable chain or a file
  // without key when the library reports that.
  bool importPKCS12(CertificateStore& store, const void* data, size_t length, const duz::string& passphrase);
  // The library's result of adding the DER certificate as trusted; -1 when
  // the bytes are not a certificate.
  int importCert(LockwellCoreRAW::s_SsfProfile* pse, const void* input, size_t length);
  // Null when the PSE has none.
  CertificateHndl getOwnCertificate(LockwellCoreRAW::s_SsfProfile* pse);
  // Null when subjectName is not a name or the PSE holds no such certificate.
  CertificateHndl findCertificate(LockwellCoreRAW::s_SsfProfile* pse, const char* subjectName);
  // Appends the PSE's certificates (own first). True also when the library
  // gives no list.
  bool getCertificateList(LockwellCoreRAW::s_SsfProfile* pse, duz::vector<CertificateHndl>& out);

  // A detached signature over data with the key of the PSE pseName; the
  // bytes are stored in signedData only on success.
  bool signData(const duz::string& pseName, const void* data, size_t length, duz::string& signedData,
                Crypto::Provider::HashType hash, Crypto::Provider::SignType sign);
  // True when signature is a valid signature of cleartext by a certificate
  // the PSE knows (and, with a signerName, by that signer).
  bool verifySignature(const duz::string& pseName, const duz::string& signature, const duz::string& cleartext,
                       const duz::string& signerName, Crypto::Provider::HashType hash,
                       Crypto::Provider::SignType sign);
  // Re-issues toSign's own certificate with signer's key and adds signer's
  // own certificate to toSign's PSE. toSign is closed first and stays
  // closed when the signing fails.
  bool signCertificate(CertificateStore& signer, CertificateStore& toSign);
  // Validation of cert against the PSE's trusted certificates, the chain as
  // intermediates; serialised per store.
  bool validateCertificate(LockwellCoreRAW::s_SsfProfile* pse, CertificateHndl& cert,
                           const duz::vector<CertificateHndl>& chain);

  // The library's texts of the hash and signature kinds.
  static const char* hashName(Crypto::Provider::HashType hash);
  static const char* signName(Crypto::Provider::SignType sign);

 private:
  Crypto::Provider::LockwellCoreLib& m_API;
  // Held across guarded calls; held off by the fork gate (Execution/ForkLocks.hpp).
  Synchronization::Mutex m_verifyMutex;
  duz::allocator& m_Allocator;
};

}  // namespace LockwellCore
}  // namespace X509
}  // namespace Crypto

#endif
