/*
 * Builds a per-connection crypto configuration from the process-wide one, then serves TLS contexts
 * from it. The constructor copies the process store names, provider type and self-signed flag, and
 * forces external verification on. Each external or replication request builds a new context while
 * holding this object's mutex. Internal and system-PKI requests always throw.
 */
#include "Crypto/Configuration/ClientConfiguration.hpp"

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Trace.hpp"
#include "duz/mem_ref"
#include "duz/stdexcept"
#include "duz/ostream"

namespace Crypto {

namespace {
const duz::tavo_component kComponentOther = duz::tavo_component(26);
}  // namespace

// The process getters raise when the process configuration's external side is invalid, or when
// both of its sides are invalid for the provider type, so construction throws in those cases. The
// flags inherited from the base constructor leave this object's own sides invalid.
ClientConfiguration::ClientConfiguration(duz::allocator& allocator)
    : Configuration(allocator), m_contextMutex("Crypto/SSL/CreateClientContext", kComponentOther) {
  ConfigurationHndl process = Configuration::getConfiguration();
  setExternalKeyStoreName(process->getExternalKeyStoreName());
  setExternalTrustStoreName(process->getExternalTrustStoreName());
  setProviderType(process->getProviderType());
  setExternalCertificateVerificationRequired(true);
  setExternalCreateSelfSignedCertificate(process->getExternalCreateSelfSignedCertificate());
}

ClientConfiguration::ClientConfiguration(const ClientConfiguration& other,
                                         duz::allocator& allocator)
    : Configuration(other, allocator),
      m_contextMutex("Crypto/SSL/CreateClientContext", kComponentOther) {}

ClientConfiguration::~ClientConfiguration() {}

// The copy is constructed directly in the handle's memory, taken from allocator. It carries every
// setting, validity included, but gets a mutex of its own.
ConfigurationHndl ClientConfiguration::copy(duz::allocator& allocator) {
  ConfigurationHndl handle;
  new (handle.mem_ref(), allocator, sizeof(ClientConfiguration))
      ClientConfiguration(*this, allocator);
  return handle;
}

void ClientConfiguration::reconfigure() {
  Diagnose::TraceEntryExit scope(TRACE_CRYPTO, Diagnose::Trace_Interface,
                                 "ClientConfiguration::reconfigure", __FILE__, __LINE__);
  if (scope.getStream() != nullptr) *scope.getStream() << "this=" << static_cast<const void*>(this);
}

void ClientConfiguration::cleanup() {}

// The mutex is held across the whole of createContext: reading the provider type (which raises
// while both sides are invalid), the factory call and initialize.
SSL::ContextHndl ClientConfiguration::createLocked(SSL::ContextType ctype) {
  Synchronization::UncheckedMutexScope hold(m_contextMutex);
  return createContext(ctype, getOwnAllocator());
}

SSL::ContextHndl ClientConfiguration::getExternalSSLContext() { return createLocked(SSL::EXTERNAL); }

SSL::ContextHndl ClientConfiguration::getDatabaseReplicationSSLContext() {
  return createLocked(SSL::DATABASE_REPLICATION);
}

SSL::ContextHndl ClientConfiguration::getInternalSSLContext() {
  duz::tThrow(duz::runtime_error(__FILE__, __LINE__, "Not Possible!"));
}

SSL::ContextHndl ClientConfiguration::getSystemPKISSLContext() {
  duz::tThrow(duz::runtime_error(__FILE__, __LINE__, "Not Possible!"));
}

}  // namespace Crypto
