// Crypto::Provider::OpenSSLProvider: the crypto provider of type
// TypeOpenSSL over the OpenSSL binding: AES-256-CBC, random numbers and
// certificates decoded from DER.
//
// Every operation that calls the library raises the binding's
// initialisation error when OpenSSL is not loaded; callers call
// initialize() first. Failed library calls raise duz::runtime_error with the
// function's name and the library's error description.
#ifndef CRYPTO_PROVIDER_OPENSSL_OPENSSLPROVIDER_HPP
#define CRYPTO_PROVIDER_OPENSSL_OPENSSLPROVIDER_HPP

#include <cstddef>

#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/Provider/Provider.hpp"

namespace Crypto {
namespace Provider {

class OpenSSLProvider : public Provider {
 public:
  // Over the process-wide binding.
  explicit OpenSSLProvider(duz::allocator& allocator);
  // Over a binding of the caller's, which outlives the provider.
  OpenSSLProvider(duz::allocator& allocator, OpenSSL& api);
  // RAND_cleanup on libraries that have it.
  ~OpenSSLProvider() override;

  // The provider factory of TypeOpenSSL, and its installation.
  static Provider* create(duz::allocator& allocator);
  static void install();

  // The source of getFileBasedTrustStore: the trust store of the external
  // TLS context of the process-wide configuration, installed by the
  // configuration; returns the previous one.
  typedef Crypto::X509::CertificateStoreHndl (*TrustStoreSource)();
  static TrustStoreSource setTrustStoreSource(TrustStoreSource source);

  // Loads the library when it is not loaded and seeds its random generator
  // from the entropy pool when it asks for seed; false when either fails.
  bool initialize() override;
  Type getType() override { return TypeOpenSSL; }
  const char* getLibraryName() override { return "OpenSSL"; }
  const char* getPsedirName() override { return nullptr; }
  // The library's version text; null when not loaded.
  const char* getLibraryVersion() override;
  // Empty when the bytes are no certificate (traced); never raises for
  // the bytes.
  Crypto::X509::CertificateHndl X509FromDER(const void* data, size_t length) override;
  // Empty when no source is installed.
  Crypto::X509::CertificateStoreHndl getFileBasedTrustStore() override;
  // Not supported: the not-implemented assertion.
  Crypto::X509::TrustStorage* getTrustStorage() override;

  // A cipher context of the library's own; cleanupCipher frees it, key
  // material included.
  void initCipher(void*& ctx) override;
  void cleanupCipher(void*& ctx) override;
  // 16 for every name.
  int getIvLength(const char* cipher) override;
  // cipher must be "aes-256-cbc", ctx one from initCipher (else a fatal
  // assertion); key 32 bytes, iv 16.
  void encryptInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                   bool padding) override;
  void encryptUpdate(void* ctx, const void* in, int inLength, void* out, int& outLength) override;
  void encryptFinal(void*& ctx, void* out, int& outLength) override;
  // Update, then final behind it: out needs room for inLength + 16 bytes.
  void encryptAll(void* ctx, const void* in, int inLength, void* out, int& outLength) override;
  void decryptInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                   bool padding) override;
  void decryptUpdate(void* ctx, const void* in, int inLength, void* out, int& outLength) override;
  void decryptFinal(void*& ctx, void* out, int& outLength) override;
  void decryptAll(void* ctx, const void* in, int inLength, void* out, int& outLength) override;
  void getRandomBytes(unsigned char* buffer, size_t length) override;

 private:
  // The binding, loaded; raises its initialisation error otherwise.
  OpenSSL& api();
  void init(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv, bool padding,
            bool decrypt);
  // 1 is success; anything else raises "<method>: <description>".
  void handleLibError(int ret, const char* method, const char* file, int line);

  OpenSSL* m_CryptoLib;
};

}  // namespace Provider
}  // namespace Crypto

#endif
