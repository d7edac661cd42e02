// Crypto::X509::OlvexCertificateStore: a certificate store over a PSE that
// also manages its key and certificate life cycle: a new key, a certificate
// request and its response, removing and listing certificates. Only the
// maker's crypto library offers one; the factories give null for any other
// configured provider.
#ifndef CRYPTO_X509_OLVEXCERTIFICATESTORE_HPP
#define CRYPTO_X509_OLVEXCERTIFICATESTORE_HPP

#include "Crypto/X509/CertificateStore.hpp"
#include "duz/string"
#include "duz/vector"

namespace Crypto {
namespace X509 {

class OlvexCertificateStore;
typedef duz::smartptr_handle<OlvexCertificateStore> OlvexCertificateStoreHndl;

class OlvexCertificateStore : public CertificateStore {
 public:
  // pseName starts as the store's name.
  OlvexCertificateStore(const char* name, duz::allocator& allocator);

  virtual const duz::string& getPseName() const { return pseName; }
  // A new PSE with a key and a self-signed certificate for the subject
  // name given.
  virtual bool createPrivateKey(duz::string& subjectName) = 0;
  // The PSE's certificate request (DER) into request.
  virtual bool createCertRequest(duz::string& request) = 0;
  // Puts the certificate response (DER) into the PSE.
  virtual bool putCertResponse(duz::string& response) = 0;
  // Removes the certificate of the subject name from the PSE.
  virtual bool deleteCert(const char* subjectName) = 0;
  // Appends the PSE's certificates, own first.
  virtual bool getCertificateList(duz::vector<CertificateHndl>& out) = 0;

  // The configured provider's store over name (null for a provider other
  // than the maker's library):
  // for a PSE still to be made (null when the file exists already);
  static OlvexCertificateStoreHndl createInstance(const char* name, duz::allocator& allocator);
  // over an existing PSE, opened (null when it cannot be opened);
  static OlvexCertificateStoreHndl readInstance(const char* name, duz::allocator& allocator);
  // over the PSE as it is: opened when it exists.
  static OlvexCertificateStoreHndl getPseInstance(const char* name, duz::allocator& allocator);

 protected:
  duz::string pseName;
};

}  // namespace X509
}  // namespace Crypto

#endif
