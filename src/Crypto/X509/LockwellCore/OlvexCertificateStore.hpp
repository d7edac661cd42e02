// Crypto::X509::LockwellCore::OlvexCertificateStore: the Olvex store over a
// PSE of the maker's crypto library. The certificate store operations are
// those of the PSE store over the same name; the life-cycle operations call
// the library directly. Names resolve as the PSE store's do (pseName is the
// resolved file name).
#ifndef CRYPTO_X509_LOCKWELLCORE_OLVEXCERTIFICATESTORE_HPP
#define CRYPTO_X509_LOCKWELLCORE_OLVEXCERTIFICATESTORE_HPP

#include "Crypto/X509/LockwellCore/FileBasedCertificateStore.hpp"
#include "Crypto/X509/OlvexCertificateStore.hpp"

namespace Crypto {
namespace X509 {
namespace LockwellCore {

class OlvexCertificateStore : public Crypto::X509::OlvexCertificateStore {
 public:
  OlvexCertificateStore(const char* name, duz::allocator& allocator);

  // The factories of Crypto::X509::OlvexCertificateStore for this library.
  static OlvexCertificateStoreHndl createInstance(const char* name, duz::allocator& allocator);
  static OlvexCertificateStoreHndl readInstance(const char* name, duz::allocator& allocator);
  static OlvexCertificateStoreHndl getPseInstance(const char* name, duz::allocator& allocator);

  // A new PSE (2048-bit key, self-signed certificate); false when the PSE
  // exists or the store is open.
  bool createPrivateKey(duz::string& subjectName) override;
  // The following open the PSE first (false when it cannot be opened).
  bool createCertRequest(duz::string& request) override;
  bool putCertResponse(duz::string& response) override;
  // False when the PSE holds no certificate of that subject.
  bool deleteCert(const char* subjectName) override;
  bool getCertificateList(duz::vector<CertificateHndl>& out) override;

  CertificateHndl getOwnCertificate() override { return m_Store.getOwnCertificate(); }
  bool createSelfSignedCertificate(const char* subject) override {
    return m_Store.createSelfSignedCertificate(subject);
  }
  using Crypto::X509::CertificateStore::importPKCS12;
  bool importPKCS12(const void* data, size_t length, const duz::string& passphrase) override {
    return m_Store.importPKCS12(data, length, passphrase);
  }
  bool exportPKCS12(const char* psePin, const char* p12Pin, const char* file) override {
    return m_Store.exportPKCS12(psePin, p12Pin, file);
  }
  bool importCert(const void* data, size_t length) override { return m_Store.importCert(data, length); }
  bool validateCertificate(CertificateHndl& cert, const duz::vector<CertificateHndl>& chain) override {
    return m_Store.validateCertificate(cert, chain);
  }
  CertificateHndl findCertificate(const char* subjectName) override { return m_Store.findCertificate(subjectName); }
  bool signData(const void* data, size_t length, duz::string& signature, Crypto::Provider::HashType hash,
                Crypto::Provider::SignType sign) override {
    return m_Store.signData(data, length, signature, hash, sign);
  }
  bool verifySignature(const duz::string& signature, const duz::string& cleartext, const duz::string& signer,
                       Crypto::Provider::HashType hash, Crypto::Provider::SignType sign) override {
    return m_Store.verifySignature(signature, cleartext, signer, hash, sign);
  }
  bool signCertificate(Crypto::X509::CertificateStore& toSignStore) override {
    return m_Store.signCertificate(toSignStore);
  }
  bool cleanup() override { return m_Store.cleanup(); }
  bool open() override { return m_Store.open(); }
  bool close() override { return m_Store.close(); }

 private:
  // The open PSE; null (with a trace) when it cannot be opened.
  LockwellCoreRAW::s_SsfProfile* openedProfile();
  static OlvexCertificateStoreHndl make(const char* name, duz::allocator& allocator);

  FileBasedCertificateStore m_Store;
  CertificateStoreImpl m_Impl;
};

}  // namespace LockwellCore
}  // namespace X509
}  // namespace Crypto

#endif
