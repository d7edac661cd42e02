// Crypto::SSL::LockwellCore::Context: the TLS context over the maker's crypto
// library, from the rest of the client library. This stand-in holds what the
// configuration relies on: construction with (configuration, context type,
// allocator), a counted Crypto::SSL::Context, and initialize() that prepares
// it or raises. The maker library's TLS engine is not part of this system:
// createEngine raises ErrorSSLCreateEngine (300012).
#ifndef PLATFORM_CRYPTO_SSL_LOCKWELLCORE_CONTEXT_HPP
#define PLATFORM_CRYPTO_SSL_LOCKWELLCORE_CONTEXT_HPP

#include "Crypto/SSL/Context.hpp"

namespace Crypto {
namespace SSL {
namespace LockwellCore {

class Context : public Crypto::SSL::Context {
 public:
  Context(Crypto::Configuration* configuration, ContextType ctype, duz::allocator& allocator);
  ~Context() override;

  // Raises the binding's error (300005) when the maker library is not loaded.
  void initialize() override;
  EngineHndl createEngine(Engine::Type type, duz::allocator& allocator) override;
  Crypto::Provider::Type getProviderType() override { return Crypto::Provider::TypeLockwellCore; }
  // The library keeps its PSE to itself: empty.
  Crypto::X509::CertificateStoreHndl getKeyStore() override;
  // Nothing is pending: errorTxt becomes empty.
  void getErrorDescription(duz::string& errorTxt) override;
};

}  // namespace LockwellCore
}  // namespace SSL
}  // namespace Crypto

#endif
