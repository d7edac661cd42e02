// Crypto::SSL::Context: what all TLS connections of one kind share (own
// certificate and key, trusted certificates, verification, protocol options,
// cipher list). A configuration makes one per context type and initialises
// it at once; afterwards it is only read, and any number of threads may make
// engines from it.
#ifndef CRYPTO_SSL_CONTEXT_HPP
#define CRYPTO_SSL_CONTEXT_HPP

#include "Crypto/Provider/Type.hpp"
#include "Crypto/SSL/Engine.hpp"
#include "Crypto/X509/CertificateStore.hpp"
#include "duz/allocator"
#include "duz/string"

namespace Crypto {

class Configuration;

namespace SSL {

enum ContextType { EXTERNAL = 0, INTERNAL = 1, SMART_DATA_ACCESS = 2, DATABASE_REPLICATION = 3 };

// The printable name of a context type, for traces; never null.
const char* convertContextTypeToString(ContextType type);

class Context : public duz::allocated_refcounted {
 public:
  // configuration is not counted: it outlives its contexts.
  Context(Crypto::Configuration* configuration, ContextType ctype, duz::allocator& allocator)
      : duz::allocated_refcounted(allocator), m_hConfiguration(configuration), m_ContextType(ctype) {}

  Crypto::Configuration* getConfiguration() const { return m_hConfiguration; }
  ContextType getContextType() const { return m_ContextType; }

  // Builds the provider's context; raises on every failure.
  virtual void initialize() = 0;
  // A new engine of that type; raises ErrorSSLCreateEngine (300012) when
  // none can be made or the type is unknown.
  virtual EngineHndl createEngine(Engine::Type type, duz::allocator& allocator) = 0;
  virtual Crypto::Provider::Type getProviderType() = 0;
  // A new reference to the store with the own certificate and key.
  virtual Crypto::X509::CertificateStoreHndl getKeyStore() = 0;
  // Replaces errorTxt with the provider's pending errors and empties them.
  virtual void getErrorDescription(duz::string& errorTxt) = 0;

 protected:
  Crypto::Configuration* m_hConfiguration;
  ContextType m_ContextType;
};

// The rules that depend on the context type.
class ContextHelper {
 public:
  // EXTERNAL and DATABASE_REPLICATION follow the external setting, every
  // other type the internal one.
  static bool isCertificateVerificationRequired(const Crypto::Configuration& configuration,
                                                ContextType ctype);
  // Only EXTERNAL, and only when the configuration asks for it.
  static bool isSelfSignedCertificateAllowed(const Crypto::Configuration& configuration,
                                             ContextType ctype);
  // The configuration's store names for the type; the guarded getters may
  // raise 300001. SMART_DATA_ACCESS has no trust store (empty name).
  static const char* getKeyStoreName(const Crypto::Configuration& configuration, ContextType ctype);
  static const char* getTrustStoreName(const Crypto::Configuration& configuration,
                                       ContextType ctype);
};

}  // namespace SSL
}  // namespace Crypto

#endif
