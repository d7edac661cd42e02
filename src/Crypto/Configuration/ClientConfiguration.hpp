// Crypto::ClientConfiguration: the crypto configuration of one connection.
// It starts from the process-wide configuration's external store names,
// provider type and self-signed flag, with external verification on and both
// sides invalid until the caller validates the external side. It caches no
// TLS context: each request makes a fresh one from the settings as they are.
#ifndef CRYPTO_CONFIGURATION_CLIENTCONFIGURATION_HPP
#define CRYPTO_CONFIGURATION_CLIENTCONFIGURATION_HPP

#include "Crypto/Configuration/Configuration.hpp"
#include "Synchronization/Mutex.hpp"

namespace Crypto {

class ClientConfiguration : public Configuration {
 public:
  // Initialises the process-wide configuration when that has not happened
  // yet, and raises what it raises.
  explicit ClientConfiguration(duz::allocator& allocator);
  // Every setting of other (validity included); a mutex of its own.
  ClientConfiguration(const ClientConfiguration& other, duz::allocator& allocator);
  ~ClientConfiguration() override;

  ConfigurationHndl copy(duz::allocator& allocator) override;
  // Changes nothing (traced).
  void reconfigure() override;
  // Nothing is cached: nothing to do.
  void cleanup() override;

  // A new context on every request, from the settings as they are; 300001
  // until the external side is valid.
  SSL::ContextHndl getExternalSSLContext() override;
  SSL::ContextHndl getDatabaseReplicationSSLContext() override;
  // A connection has neither: duz::runtime_error "Not Possible!".
  SSL::ContextHndl getInternalSSLContext() override;
  SSL::ContextHndl getSystemPKISSLContext() override;

 private:
  SSL::ContextHndl createLocked(SSL::ContextType ctype);

  // Serialises context creation on this object.
  // Held across guarded calls; held off by the fork gate (Execution/ForkLocks.hpp).
  Synchronization::Mutex m_contextMutex;
};

}  // namespace Crypto

#endif
