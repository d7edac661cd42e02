// Crypto::DefaultConfiguration: the one process-wide crypto configuration,
// filled on first use from the user's password entry and the environment.
// Without "PSEDIR" (or without a working maker library) the provider is
// OpenSSL with the PEM stores <home>/.ssl/key.pem and <home>/.ssl/trust.pem
// (home from the password entry of the real user id, never HOME) and the
// internal stores under "QOR_RETRIEVAL_PATH"; with them, the maker library
// with the PSE files <PSEDIR>/qorcli.pse and <PSEDIR>/qorsrv_internal.pse.
//
// Its TLS contexts are made on the first request for each kind and kept
// until cleanup; the read-write lock "Crypto/SSL/CreateContext" guards them.
//
// Locks, in this order: "Crypto/DefaultConfiguration" (serialises
// getInstance and the initialisation), then
// "Crypto/SSL/Configuration/DefaultConfiguration" (the handle slot).
#ifndef CRYPTO_CONFIGURATION_DEFAULTCONFIGURATION_HPP
#define CRYPTO_CONFIGURATION_DEFAULTCONFIGURATION_HPP

#include "Crypto/Configuration/Configuration.hpp"
#include "Synchronization/ReadWriteLock.hpp"

namespace Crypto {

class DefaultConfiguration : public Configuration {
 public:
  explicit DefaultConfiguration(duz::allocator& allocator);
  // The settings of other; no cached contexts, a lock of its own.
  DefaultConfiguration(const DefaultConfiguration& other, duz::allocator& allocator);
  ~DefaultConfiguration() override;

  // The process-wide configuration, initialised on first use and again
  // while its provider type is still None.
  static ConfigurationHndl getInstance();
  // Whatever the slot holds (maybe nothing); never initialises.
  static ConfigurationHndl getConfigurationHndl();
  // Puts handle's configuration into the slot (an empty handle empties it).
  static void setConfigurationHndl(ConfigurationHndl& handle);

  ConfigurationHndl copy(duz::allocator& allocator) override;
  // Drops the cached contexts; does not read the environment again.
  void reconfigure() override;
  // Drops the cached contexts (filters holding one keep using it) and resets
  // the provider's file-based trust store; the next request makes fresh
  // contexts from the current settings.
  void cleanup() override;

  // Made once per configuration, however many threads ask at once; errors
  // of the creation pass out and the next request tries again.
  SSL::ContextHndl getExternalSSLContext() override;
  SSL::ContextHndl getInternalSSLContext() override;
  // The system PKI context has a slot of its own.
  SSL::ContextHndl getSystemPKISSLContext() override;
  // The process-wide configuration serves no replication connection: empty
  // (traced as an error).
  SSL::ContextHndl getDatabaseReplicationSSLContext() override;

 private:
  // Fills the process-wide configuration (making and publishing it first
  // when the slot is empty); called by getInstance under its lock.
  static ConfigurationHndl initialize();
  SSL::ContextHndl getCachedContext(SSL::ContextHndl& slot, SSL::ContextType ctype);

  SSL::ContextHndl m_hExternalContext;
  SSL::ContextHndl m_hInternalContext;
  SSL::ContextHndl m_hSystemPKIContext;
  // Held across guarded calls; held off by the fork gate (Execution/ForkLocks.hpp).
  Synchronization::ReadWriteLock m_contextRwLock;
};

}  // namespace Crypto

#endif
