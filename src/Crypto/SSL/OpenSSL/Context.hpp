// Crypto::SSL::OpenSSL::Context: a TLS context over one OpenSSL SSL_CTX, made
// from the configuration's PEM key store (certificate chain and private key
// in one file) and PEM trust store, reached through the run-time binding.
#ifndef CRYPTO_SSL_OPENSSL_CONTEXT_HPP
#define CRYPTO_SSL_OPENSSL_CONTEXT_HPP

#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/Provider/OpenSSL/StoreFile.hpp"
#include "Crypto/SSL/Context.hpp"

namespace Crypto {
namespace SSL {
namespace OpenSSL {

// The verification callback: OpenSSL's own verdict decides (ok unchanged).
int verify_callback(int ok, Crypto::Provider::ossl::X509_STORE_CTX* store);

class Context : public Crypto::SSL::Context {
 public:
  // Makes the key and trust stores of the type (OpenSSL kind). Raises
  // duz::runtime_error "Feature not supported: System PKI not possible with
  // OpenSSL!" for SMART_DATA_ACCESS, and whatever the configuration's
  // guarded getters raise (300001).
  Context(Crypto::Configuration* configuration, ContextType ctype, duz::allocator& allocator);
  ~Context() override;

  // Builds the SSL_CTX: binding loaded (else its init error), self-signed
  // certificate when allowed and none is present, key store file read
  // (300010 "SSL key store cannot be found: <name>", "... is not a regular
  // file: <name>", "... is larger than 16777216 bytes: <name>"), chain and
  // key loaded from its bytes (an encrypted key: 300010 "SSL key store holds
  // an encrypted private key, which is not supported: <name>"; no
  // passphrase is ever asked for), trust store read and loaded (a store
  // file that is not read: 300010 "SSL trust store ..." only when
  // verification is required), verify mode, protocol versions and options,
  // cipher list. The store files are read outside every library call
  // (Provider/OpenSSL/StoreFile.hpp). 300011 when OpenSSL makes no context,
  // 300010 with OpenSSL's text for every other failure; the handle stays
  // null then. Acts on no cancel (pthread_cancel) while it runs.
  void initialize() override;
  // An Initiator (TypeInitiator) or Acceptor (TypeAcceptor) over this
  // context; 300012 for another type or when the engine cannot be set up.
  EngineHndl createEngine(Engine::Type type, duz::allocator& allocator) override;
  Crypto::Provider::Type getProviderType() override { return Crypto::Provider::TypeOpenSSL; }
  Crypto::X509::CertificateStoreHndl getKeyStore() override { return m_hKeyStore; }
  void getErrorDescription(duz::string& errorTxt) override;

  // Null until initialize succeeded.
  Crypto::Provider::ossl::SSL_CTX* getHandle() const { return m_Handle; }
  Crypto::Provider::OpenSSL& getAPI() const { return m_API; }
  Crypto::X509::CertificateStoreHndl getTrustStore() const { return m_hTrustStore; }

 private:
  [[noreturn]] void failWithLibraryError(Crypto::Provider::ossl::SSL_CTX* ctx);
  // The key store's certificate chain and private key, from the file's
  // bytes; false with the library's errors queued, keyEncrypted set when the
  // key needed a passphrase.
  bool loadKeyStore(Crypto::Provider::ossl::SSL_CTX* ctx, const Crypto::Provider::StoreFile& file, bool& keyEncrypted);
  // The trust store's certificates and the CA names from them; false with
  // the library's errors queued.
  bool loadTrustStore(Crypto::Provider::ossl::SSL_CTX* ctx, const Crypto::Provider::StoreFile& file);
  void applyProtocolVersions(Crypto::Provider::ossl::SSL_CTX* ctx);
  void traceCipherSuites(Crypto::Provider::ossl::SSL_CTX* ctx);

  Crypto::Provider::ossl::SSL_CTX* m_Handle;
  Crypto::Provider::OpenSSL& m_API;
  Crypto::X509::CertificateStoreHndl m_hKeyStore;
  Crypto::X509::CertificateStoreHndl m_hTrustStore;
};

}  // namespace OpenSSL
}  // namespace SSL
}  // namespace Crypto

#endif
