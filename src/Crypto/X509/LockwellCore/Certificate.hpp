// Crypto::X509::LockwellCore::Certificate: a certificate of the maker's
// crypto library, over one of its certificate handles, which the object owns
// and frees when it goes. Principal is a distinguished name of that library.
//
// The binding offers the DER encoding and the subject and issuer names of a
// handle; the getters for what it does not parse (public key, serial number,
// validity, algorithm, fingerprint, host names) give nothing: a null handle,
// 0, or the output left as it was.
#ifndef CRYPTO_X509_LOCKWELLCORE_CERTIFICATE_HPP
#define CRYPTO_X509_LOCKWELLCORE_CERTIFICATE_HPP

#include "Crypto/Provider/LockwellCore/LockwellCoreLib.hpp"
#include "Crypto/X509/Certificate.hpp"

namespace Crypto {
namespace X509 {
namespace LockwellCore {

class Certificate : public Crypto::X509::Certificate {
 public:
  // Owns cert from here on (also when the constructor is not reached: see
  // create).
  Certificate(duz::allocator& allocator, LockwellCoreRAW::LWL_Certificate* cert,
              Crypto::Provider::LockwellCoreLib& api);
  ~Certificate() override;

  // A new certificate object over cert in a handle. When the object cannot
  // be made, cert is freed and the exception passes on.
  static CertificateHndl create(duz::allocator& allocator, LockwellCoreRAW::LWL_Certificate* cert,
                                Crypto::Provider::LockwellCoreLib& api);

  // The library's handle, still owned by this object.
  LockwellCoreRAW::LWL_Certificate* getHandle() const { return m_pCert; }

  Crypto::Provider::Type getType() override { return Crypto::Provider::TypeLockwellCore; }
  // Null when the library cannot give the name.
  PrincipalHndl getSubject() override;
  PrincipalHndl getIssuer() override;
  PublicKeyHndl getPublicKey() override { return PublicKeyHndl(); }
  void getSerialNo(duz::string&) override {}
  void getValidity(duz::string&) override {}
  uint64_t getValidFrom() override { return 0; }
  uint64_t getValidTo() override { return 0; }
  void getAlgorithm(duz::string&) override {}
  void getFingerprint(duz::string&) override {}
  void getDNSNames(duz::vector<duz::string>&) override {}
  // The DER encoding; out emptied when the library cannot give it.
  void getASN1Encoded(Crypto::Buffer& out) override;
  // Base64 of the DER encoding; empty when there is none.
  void getB64Encoded(duz::string& out) override;

 private:
  PrincipalHndl principal(LockwellCoreRAW::LWL_DName* name);

  LockwellCoreRAW::LWL_Certificate* m_pCert;
  Crypto::Provider::LockwellCoreLib& m_API;
};

class Principal : public Crypto::X509::Principal {
 public:
  // Owns name.
  Principal(duz::allocator& allocator, LockwellCoreRAW::LWL_DName* name, Crypto::Provider::LockwellCoreLib& api);
  ~Principal() override;

  Crypto::Provider::Type getType() override { return Crypto::Provider::TypeLockwellCore; }
  // "CN=a, O=b, C=DE" (most significant last); empty when not printable.
  void getName(duz::string& out) override;
  // The library's names are UTF-8; the Latin-1 form maps what does not fit
  // to "?".
  void getName_Latin1(duz::string& out) override;
  // The value of the first CN; null when there is none.
  duz::smart_ptr<duz::string> getCommonName(duz::allocator& allocator) override;
  void* getHandle() override { return m_pName; }
  // Equal names of this library; a principal of another family is never
  // equal.
  bool operator==(Crypto::X509::Principal& other) override;

 private:
  LockwellCoreRAW::LWL_DName* m_pName;
  Crypto::Provider::LockwellCoreLib& m_API;
};

}  // namespace LockwellCore
}  // namespace X509
}  // namespace Crypto

#endif
