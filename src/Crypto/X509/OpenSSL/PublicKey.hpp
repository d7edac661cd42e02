// Crypto::X509::OpenSSL::PublicKey: a public key over an OpenSSL EVP_PKEY,
// which it owns, with signature verification.
#ifndef CRYPTO_X509_OPENSSL_PUBLICKEY_HPP
#define CRYPTO_X509_OPENSSL_PUBLICKEY_HPP

#include <cstddef>

#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/X509/Certificate.hpp"

namespace Crypto {
namespace X509 {
namespace OpenSSL {

class PublicKey : public Crypto::X509::PublicKey {
 public:
  // Takes over key; it is freed with EVP_PKEY_free.
  PublicKey(Crypto::Provider::ossl::EVP_PKEY* key, Crypto::Provider::OpenSSL& api,
            duz::allocator& allocator);
  ~PublicKey() override;

  Crypto::Provider::ossl::EVP_PKEY* getHandle() const { return m_Handle; }

  // RSA or DSA; any other kind raises duz::runtime_error
  // "Crypto Type Not Known!".
  CryptoType getCryptoType() override;
  size_t getSize() override;
  // MD5, SHA1, SHA256 or DSS1; anything else, or a library failure, gives a
  // null context (traced). Failures never raise.
  void verifyInit(VerifyCtx& ctx, Crypto::Provider::HashType hash) override;
  void verifyUpdate(VerifyCtx ctx, const void* data, size_t length) override;
  bool verifyFinal(VerifyCtx ctx, unsigned char* signature, unsigned int length) override;
  void verifyFree(VerifyCtx& ctx) override;

 private:
  Crypto::Provider::OpenSSL& m_API;
  Crypto::Provider::ossl::EVP_PKEY* m_Handle;
};

}  // namespace OpenSSL
}  // namespace X509
}  // namespace Crypto

#endif
