// The provider-neutral certificate store: one store per name (the file or
// PSE it works on) and provider type, made by createInstance.
#ifndef CRYPTO_X509_CERTIFICATESTORE_HPP
#define CRYPTO_X509_CERTIFICATESTORE_HPP

#include <cstddef>

#include "Crypto/X509/Certificate.hpp"

namespace Crypto {
namespace X509 {

class CertificateStore : public duz::allocated_refcounted {
 public:
  // A null name gives an empty name.
  CertificateStore(const char* name, duz::allocator& allocator);
  ~CertificateStore() override;

  const char* getName() const { return m_Name.c_str(); }

  // Null when the store has no certificate of its own.
  virtual CertificateHndl getOwnCertificate() = 0;
  virtual bool createSelfSignedCertificate(const char* subject) = 0;
  // The three-argument form with an empty password.
  virtual bool importPKCS12(const void* data, size_t length);
  virtual bool importPKCS12(const void* data, size_t length, const duz::string& password) = 0;
  virtual bool exportPKCS12(const char*, const char*, const char*) = 0;
  virtual bool importCert(const void* data, size_t length) = 0;
  // True when certificate verifies with chain as its intermediates.
  virtual bool validateCertificate(CertificateHndl& certificate,
                                   const duz::vector<CertificateHndl>& chain) = 0;
  // Null when not found.
  virtual CertificateHndl findCertificate(const char* subjectName) = 0;
  virtual bool signData(const void* data, size_t length, duz::string& signature,
                        Crypto::Provider::HashType hash, Crypto::Provider::SignType sign) = 0;
  virtual bool verifySignature(const duz::string&, const duz::string&, const duz::string&,
                               Crypto::Provider::HashType hash,
                               Crypto::Provider::SignType sign) = 0;
  // Signs toSignStore's own certificate with this store's key; the base
  // store has no key and signs nothing (false).
  virtual bool signCertificate(CertificateStore& toSignStore);
  virtual bool cleanup() = 0;
  // The base store has nothing to open or close (true).
  virtual bool open();
  virtual bool close();

  // Makes the store of a provider type over a name; null when the type has
  // no store implementation or it cannot be made.
  typedef CertificateStoreHndl (*Factory)(const char* name, duz::allocator& allocator);
  static CertificateStoreHndl createInstance(Crypto::Provider::Type type, const char* name,
                                             duz::allocator& allocator);
  // Installs the store implementation of a provider type (null: none);
  // returns the previous one. Installed before stores are made.
  static Factory setFactory(Crypto::Provider::Type type, Factory factory);
  // Installs factory only when the type has none yet; true when it did.
  static bool setFactoryIfAbsent(Crypto::Provider::Type type, Factory factory);

 protected:
  duz::string m_Name;
  duz::allocator& m_Allocator;
};

}  // namespace X509
}  // namespace Crypto

#endif
