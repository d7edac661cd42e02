// Crypto::X509::OpenSSL::CertificateStore: the certificate store of the
// OpenSSL provider, over one PEM file named by the store name.
//
// The file holds, in this order, the unencrypted private key, the store's
// own certificate and, after a PKCS#12 import, the CA certificates of the
// blob. Files this store writes are created with mode 0600 and never
// through a symbolic link: a self-signed certificate is written only where
// no file exists yet; an import writes a new file beside the old one and
// renames it over the store, so the store is never left half written. The
// calls that read or write the store file act on no cancel (pthread_cancel).
//
// Lookup and validation use the X.509 trust store of the process-wide
// configuration's external TLS context, not the store's own file.
#ifndef CRYPTO_X509_OPENSSL_CERTIFICATESTORE_HPP
#define CRYPTO_X509_OPENSSL_CERTIFICATESTORE_HPP

#include <cstddef>

#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/X509/CertificateStore.hpp"
#include "Synchronization/Mutex.hpp"

namespace Crypto {
namespace X509 {
namespace OpenSSL {

class CertificateStore : public Crypto::X509::CertificateStore {
 public:
  // Takes the process-wide OpenSSL binding; a null name gives an empty name.
  CertificateStore(const char* name, duz::allocator& allocator);
  ~CertificateStore() override;

  // The binding; when it is not loaded, raises its initialisation error.
  Crypto::Provider::OpenSSL& getAPI();

  // The first certificate of the store file, which the store then keeps as
  // its own; null (and the kept one unchanged) when the file cannot be read,
  // is no regular file (a FIFO is never waited on) or holds no certificate.
  // The file is read outside every library call (StoreFile.hpp). An empty
  // store name raises 300006.
  CertificateHndl getOwnCertificate() override;
  // Writes a new 2048-bit RSA key and a self-signed X.509 v3 certificate
  // for subject (a distinguished name such as "CN=host, O=org, C=DE";
  // SHA-256 with RSA, a random 127-bit serial number, valid for 365 days
  // from now). False, and nothing written, when the store file already
  // exists, the subject does not parse or a step fails. An empty store name
  // raises 300006. The own certificate kept by the store is not changed.
  bool createSelfSignedCertificate(const char* subject) override;
  using Crypto::X509::CertificateStore::importPKCS12;
  // Replaces the store file with the key, certificate and CA certificates
  // of a PKCS#12 blob of exactly length bytes, opened with the empty
  // password (password is not used). False, and the store file as it was,
  // when the blob cannot be read or the file cannot be written. An empty
  // store name raises 300006.
  bool importPKCS12(const void* data, size_t length, const duz::string& password) override;
  // Not supported: false.
  bool exportPKCS12(const char*, const char*, const char*) override;
  // Refused: false, nothing changes.
  bool importCert(const void* data, size_t length) override;
  // True only when the library verifies certificate against the trust store
  // with chain as untrusted intermediates and reports no error. One
  // validation per store at a time.
  bool validateCertificate(CertificateHndl& certificate,
                           const duz::vector<CertificateHndl>& chain) override;
  // The trust store's certificate with this subject; null when there is
  // none, the name is empty or does not parse.
  CertificateHndl findCertificate(const char* subjectName) override;
  // Refused: false, signature unchanged.
  bool signData(const void* data, size_t length, duz::string& signature,
                Crypto::Provider::HashType hash, Crypto::Provider::SignType sign) override;
  // Refused: false.
  bool verifySignature(const duz::string&, const duz::string&, const duz::string&,
                       Crypto::Provider::HashType hash, Crypto::Provider::SignType sign) override;
  // Removes the store file (nothing when the name is empty); always true.
  bool cleanup() override;

  // The store implementation of TypeOpenSSL for
  // Crypto::X509::CertificateStore::createInstance.
  static CertificateStoreHndl create(const char* name, duz::allocator& allocator);
  // Installs create as that factory; returns the previous one.
  static Crypto::X509::CertificateStore::Factory install();

  // Where lookup and validation get their trust store: by default the X.509
  // store of the process-wide configuration's external TLS context (none
  // when that is no OpenSSL context or cannot be made). A source installed
  // here replaces that; the store it gives stays owned by whoever gave it,
  // null means none. Returns the previous source; null restores the
  // default.
  typedef Crypto::Provider::ossl::X509_STORE* (*TrustStoreSource)(Crypto::Provider::OpenSSL& api);
  static TrustStoreSource setTrustStoreSource(TrustStoreSource source);

 private:
  // Raises 300006 when the store has no name.
  void requireName() const;

  Crypto::Provider::OpenSSL& m_API;
  CertificateHndl m_hOwnCertificate;
  // Held across guarded calls; held off by the fork gate (Execution/ForkLocks.hpp).
  Synchronization::Mutex m_verifyMutex;
};

}  // namespace OpenSSL
}  // namespace X509
}  // namespace Crypto

#endif
