// Crypto::X509::LockwellCore::FileBasedCertificateStore: the certificate
// store over one PSE file of the maker's crypto library: its key, its own
// certificate and its trusted certificates. A name that is empty or does not
// begin with "/" or "#" is taken below the library's PSE directory.
//
// The store is closed until open (or an operation that opens it) and stays
// open until close or destruction. It takes no lock of its own: one thread
// uses it at a time, or its owner guards it. PSE files are written by the
// library as new files of mode 0600, never by truncating the old one.
#ifndef CRYPTO_X509_LOCKWELLCORE_FILEBASEDCERTIFICATESTORE_HPP
#define CRYPTO_X509_LOCKWELLCORE_FILEBASEDCERTIFICATESTORE_HPP

#include <cstddef>

#include "Crypto/X509/CertificateStore.hpp"
#include "Crypto/X509/LockwellCore/CertificateStoreImpl.hpp"

namespace Crypto {
namespace X509 {
namespace LockwellCore {

class FileBasedCertificateStore : public Crypto::X509::CertificateStore {
 public:
  // Raises 300005 for a relative name while the library is not loaded, and
  // Crypto::CryptoLibInvalidException for an outdated library.
  FileBasedCertificateStore(const char* storeName, duz::allocator& allocator);
  ~FileBasedCertificateStore() override;

  // The binding when it is initialised; else raises 300005.
  Crypto::Provider::LockwellCoreLib& getAPI();
  // The open PSE, null while closed.
  LockwellCoreRAW::s_SsfProfile* getProfile() const { return m_PSE; }

  // Cached after the first read; null when the PSE cannot be opened or has
  // no own certificate.
  CertificateHndl getOwnCertificate() override;
  // Creates the PSE with a self-signed certificate; false (nothing changed)
  // when the store is open or the PSE exists. An empty name raises 300006.
  bool createSelfSignedCertificate(const char* subjectName) override;
  using Crypto::X509::CertificateStore::importPKCS12;
  bool importPKCS12(const void* data, size_t length, const duz::string& passphrase) override;
  // Writes the PSE as a new PKCS#12 file (never over an existing one); the
  // PSE need not be open.
  bool exportPKCS12(const char* psePin, const char* p12Pin, const char* pkcs12StoreName) override;
  // Adds a DER certificate to the open PSE as trusted; one that is there
  // already counts as added.
  bool importCert(const void* input, size_t length) override;
  bool validateCertificate(CertificateHndl& cert, const duz::vector<CertificateHndl>& chain) override;
  CertificateHndl findCertificate(const char* subjectName) override;
  bool signData(const void* data, size_t datalen, duz::string& signedData, Crypto::Provider::HashType hash,
                Crypto::Provider::SignType sign) override;
  bool verifySignature(const duz::string& signature, const duz::string& cleartext, const duz::string& signerName,
                       Crypto::Provider::HashType hash, Crypto::Provider::SignType sign) override;
  bool signCertificate(Crypto::X509::CertificateStore& toSignStore) override;
  // Deletes the PSE file; the store is not closed.
  bool cleanup() override;
  // Opens the PSE; raises duz::runtime_error "Could not load PSE File ..."
  // when it cannot, 300006 for an empty name. Opening an open store does
  // nothing. True otherwise.
  bool open() override;
  bool close() override;

  // The store factory of provider type TypeLockwellCore.
  static CertificateStoreHndl create(const char* name, duz::allocator& allocator);

 private:
  Crypto::Provider::LockwellCoreLib& m_API;
  LockwellCoreRAW::s_SsfProfile* m_PSE;
  CertificateHndl m_hOwnCertificate;
  CertificateStoreImpl m_CertificateStoreImpl;
};

}  // namespace LockwellCore
}  // namespace X509
}  // namespace Crypto

#endif
