// Crypto::X509::OpenSSL::Principal: a distinguished name over an OpenSSL
// X509_NAME, which it owns.
#ifndef CRYPTO_X509_OPENSSL_PRINCIPAL_HPP
#define CRYPTO_X509_OPENSSL_PRINCIPAL_HPP

#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/X509/Certificate.hpp"

namespace Crypto {
namespace X509 {
namespace OpenSSL {

class Principal : public Crypto::X509::Principal {
 public:
  // Takes over name (null: a principal without a name); it is freed with
  // X509_NAME_free.
  Principal(Crypto::Provider::ossl::X509_NAME* name, Crypto::Provider::OpenSSL& api,
            duz::allocator& allocator);
  // Builds the name from a text of "field=value" components separated by
  // commas, most specific first ("CN=host, O=Org, C=DE"); blanks before a
  // field or value are skipped, there is no escaping. A component without a
  // field or a value, or one the library refuses, leaves the principal
  // without a name. text must not be null.
  Principal(const char* text, Crypto::Provider::OpenSSL& api, duz::allocator& allocator);
  ~Principal() override;

  Crypto::Provider::Type getType() override { return Crypto::Provider::TypeOpenSSL; }
  // The name as RFC 2253 text, most specific component first, components
  // separated by ", "; empty without a name.
  void getName(duz::string& out) override;
  void getName_Latin1(duz::string& out) override;
  // The common name in lower case; an empty string when there is none.
  duz::smart_ptr<duz::string> getCommonName(duz::allocator& allocator) override;
  // The X509_NAME (null without a name).
  void* getHandle() override { return m_Handle; }
  // Equal names; a principal without a name equals none.
  bool operator==(Crypto::X509::Principal& other) override;

 private:
  void buildFromText(const char* text, duz::allocator& allocator);

  Crypto::Provider::OpenSSL& m_API;
  Crypto::Provider::ossl::X509_NAME* m_Handle;
};

}  // namespace OpenSSL
}  // namespace X509
}  // namespace Crypto

#endif
