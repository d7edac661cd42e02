// Crypto::X509::OpenSSL::Certificate: a certificate over an OpenSSL X509
// object, which it owns. Made by the OpenSSL provider from DER, by the TLS
// engine for the peer certificate and by the PEM store.
#ifndef CRYPTO_X509_OPENSSL_CERTIFICATE_HPP
#define CRYPTO_X509_OPENSSL_CERTIFICATE_HPP

#include <cstdint>

#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/X509/Certificate.hpp"

namespace Crypto {
namespace X509 {
namespace OpenSSL {

class Certificate : public Crypto::X509::Certificate {
 public:
  // Takes over handle (may be null); it is freed with X509_free.
  Certificate(Crypto::Provider::ossl::X509* handle, Crypto::Provider::OpenSSL& api,
              duz::allocator& allocator);
  ~Certificate() override;

  // A new certificate in a handle that takes over x509. When the object
  // cannot be made, x509 is freed and the exception goes on.
  static CertificateHndl create(Crypto::Provider::ossl::X509* x509, Crypto::Provider::OpenSSL& api,
                                duz::allocator& allocator);

  Crypto::Provider::ossl::X509* getHandle() const { return m_Handle; }
  Crypto::Provider::OpenSSL& getAPI() const { return m_API; }

  Crypto::Provider::Type getType() override { return Crypto::Provider::TypeOpenSSL; }
  // Null handles when there is no certificate or the library gives none.
  PrincipalHndl getSubject() override;
  PrincipalHndl getIssuer() override;
  PublicKeyHndl getPublicKey() override;
  // Upper-case hexadecimal, as "openssl x509 -serial" writes it.
  void getSerialNo(duz::string& out) override;
  // "notBefore=<date>\nnotAfter=<date>", the dates as "Mon DD HH:MM:SS YYYY GMT".
  void getValidity(duz::string& out) override;
  // Seconds since 1970-01-01 00:00:00 UTC; 0 when unknown.
  uint64_t getValidFrom() override;
  uint64_t getValidTo() override;
  // The long name of the signature algorithm ("sha256WithRSAEncryption").
  void getAlgorithm(duz::string& out) override;
  // The SHA-1 digest of the DER form, upper-case hexadecimal pairs
  // separated by colons.
  void getFingerprint(duz::string& out) override;
  // The DNS entries of the subject alternative names, in extension order;
  // out is emptied first.
  void getDNSNames(duz::vector<duz::string>& out) override;
  // The DNS and IP address entries, read as getDNSNames reads them; false
  // when the extension is there (once or more often) but does not decode.
  bool getHostNames(duz::vector<duz::string>& dnsNames, duz::vector<duz::string>& ipAddresses) override;
  // No DER form is produced: the buffer is cleared (bytes not overwritten).
  void getASN1Encoded(Crypto::Buffer& out) override;
  // No Base64 form is produced: the text is made empty.
  void getB64Encoded(duz::string& out) override;

 private:
  PrincipalHndl makePrincipal(Crypto::Provider::ossl::X509_NAME* name);
  // The DNS entries into dnsNames and, when ipAddresses is not null, the IP
  // address entries as octets; false as getHostNames.
  bool readAlternativeNames(duz::vector<duz::string>& dnsNames, duz::vector<duz::string>* ipAddresses);

  Crypto::Provider::ossl::X509* m_Handle;
  Crypto::Provider::OpenSSL& m_API;
};

}  // namespace OpenSSL
}  // namespace X509
}  // namespace Crypto

#endif
