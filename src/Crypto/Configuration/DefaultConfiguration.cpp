#include "Crypto/Configuration/DefaultConfiguration.hpp"

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <new>

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "BasisClient/Execution/InitMutex.hpp"
#include "BasisClient/Execution/RunOnce.hpp"
#include "BasisClient/IO/FileAccess/Directory.hpp"
#include "BasisClient/System/Environment.hpp"
#include "Crypto/Allocator.hpp"
#include "Crypto/Provider/LockwellCore/LockwellCoreProvider.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSLProvider.hpp"
#include "Crypto/Provider/Provider.hpp"
#include "Crypto/SSL/OpenSSL/Context.hpp"
#include "Crypto/Trace.hpp"
#include "Crypto/X509/OpenSSL/CertificateStore.hpp"
#include "Synchronization/Mutex.hpp"
#include "duz/mem_ref"
#include "duz/ostream"
#include "krn/thr/thruxi.h"



namespace Crypto {

namespace {

const duz::tavo_component kComponentLockSystem = duz::tavo_component(7);
const duz::tavo_component kComponentOther = duz::tavo_component(26);

// Taken first: serialises getInstance and thereby the initialisation. A
// first initialisation's lock: a fork never waits for it, and a child forked
// while another thread held it makes its own (InitMutex.hpp).
Execution::InitMutex _init_crypto_default_conf("Crypto/DefaultConfiguration");
// Taken second: guards the handle slot.
Synchronization::Mutex configurationMutex("Crypto/SSL/Configuration/DefaultConfiguration",
                                          kComponentOther);

// The handle slot: made once, never destroyed (the configuration lives
// until the process ends).
alignas(ConfigurationHndl) unsigned char s_SlotStorage[sizeof(ConfigurationHndl)];
ConfigurationHndl* s_pSlot = nullptr;
bool s_SlotCreated = false;

void create_Configuration(void*) {
  ConfigurationHndl* slot = new (s_SlotStorage) ConfigurationHndl();
  __atomic_store_n(&s_pSlot, slot, __ATOMIC_RELEASE);
}

ConfigurationHndl* get_Configuration() {
  Execution::runOnceUnchecked(&create_Configuration, nullptr, s_SlotCreated);
  return __atomic_load_n(&s_pSlot, __ATOMIC_ACQUIRE);
}

ConfigurationHndl* getInstanceInternal() {
  ConfigurationHndl* slot = __atomic_load_n(&s_pSlot, __ATOMIC_ACQUIRE);
  return slot != nullptr ? slot : get_Configuration();
}


// The home directory of the real user id's password entry; false when the
// database has no entry for it. HOME is not consulted. A lookup by id, not
// a walk of the database: a walk holds the C library's enumeration lock,
// which a fork would leave held in the child (Execution/ForkLocks.hpp).
bool homeDirectory(duz::string& home) {
  const struct passwd* entry = ThrTsdGetpwuid(getuid());
  if (entry == nullptr) return false;
  home.assign(entry->pw_dir != nullptr ? entry->pw_dir : "");
  return true;
}

// The OpenSSL provider's file-based trust store: the trust store of the
// process-wide configuration's external context, when that is an OpenSSL
// one.
Crypto::X509::CertificateStoreHndl externalTrustStore() {
  SSL::ContextHndl context = Configuration::getConfiguration()->getExternalSSLContext();
  const SSL::OpenSSL::Context* openssl = dynamic_cast<const SSL::OpenSSL::Context*>(context.get());
  return openssl != nullptr ? openssl->getTrustStore() : Crypto::X509::CertificateStoreHndl();
}

// Installs the provider classes and the OpenSSL store, each unless another
// one (a test's) is installed already.
void installProviders() {
  using Crypto::Provider::Provider;
  Provider::setFactoryIfAbsent(Crypto::Provider::TypeOpenSSL, &Crypto::Provider::OpenSSLProvider::create);
  Crypto::X509::CertificateStore::setFactoryIfAbsent(Crypto::Provider::TypeOpenSSL,
                                                     &Crypto::X509::OpenSSL::CertificateStore::create);
  Crypto::Provider::OpenSSLProvider::setTrustStoreSource(&externalTrustStore);
  Provider::setFactoryIfAbsent(Crypto::Provider::TypeLockwellCore,
                               &Crypto::Provider::LockwellCoreProvider::create);
}

}  // namespace

DefaultConfiguration::DefaultConfiguration(duz::allocator& allocator)
    : Configuration(allocator), m_contextRwLock("Crypto/SSL/CreateContext", kComponentLockSystem) {}

DefaultConfiguration::DefaultConfiguration(const DefaultConfiguration& other,
                                           duz::allocator& allocator)
    : Configuration(other, allocator),
      m_contextRwLock("Crypto/SSL/CreateContext", kComponentLockSystem) {}

DefaultConfiguration::~DefaultConfiguration() {
  m_hExternalContext.reset();
  m_hInternalContext.reset();
  m_hSystemPKIContext.reset();
}

ConfigurationHndl DefaultConfiguration::getInstance() {
  Execution::InitMutexScope hold(_init_crypto_default_conf);
  ConfigurationHndl handle = getConfigurationHndl();
  if (handle.is_valid() && handle->getProviderTypeNoThrow() != Crypto::Provider::None)
    return handle;
  return initialize();
}

ConfigurationHndl DefaultConfiguration::getConfigurationHndl() {
  ConfigurationHndl* slot = getInstanceInternal();
  Synchronization::UncheckedMutexScope hold(configurationMutex);
  return *slot;
}

void DefaultConfiguration::setConfigurationHndl(ConfigurationHndl& handle) {
  ConfigurationHndl* slot = getInstanceInternal();
  ConfigurationHndl previous;  // released after the lock
  {
    Synchronization::UncheckedMutexScope hold(configurationMutex);
    if (slot->get() == handle.get()) return;
    previous = *slot;
    slot->reset_(handle.get());
  }
}

ConfigurationHndl DefaultConfiguration::initialize() {
  duz::allocator& allocator = Crypto::getAllocator();
  ConfigurationHndl handle = getConfigurationHndl();
  if (!handle.is_valid()) {
    new (handle.mem_ref(), allocator, sizeof(DefaultConfiguration)) DefaultConfiguration(allocator);
    // Published before any provider is touched: the maker library's binding
    // reads the FIPS switch through getConfigurationHndl while it loads.
    setConfigurationHndl(handle);
  }
  Configuration& conf = *handle;
  installProviders();

  duz::string work(allocator);
  if (homeDirectory(work)) {
    const size_t homeLength = work.size();
    work += "/.ssl/key.pem";
    conf.setExternalKeyStoreName(work.c_str());
    work.resize(homeLength);
    work += "/.ssl/trust.pem";
    conf.setExternalTrustStoreName(work.c_str());
  }

  if (const char* retrieval = System::Environment::getenv("QOR_RETRIEVAL_PATH", nullptr)) {
    work.assign(retrieval);
    work += "/ssl/key.pem";
    conf.setInternalKeyStoreName(work.c_str());
    work.assign(retrieval);
    work += "/ssl/trust.pem";
    conf.setInternalTrustStoreName(work.c_str());
  }

  bool lockwell = false;
  if (const char* psedir = System::Environment::getenv("PSEDIR", nullptr)) {
    Crypto::Provider::Provider* provider =
        Crypto::Provider::Provider::getInstance(Crypto::Provider::TypeLockwellCore);
    if (provider != nullptr && provider->initialize()) {
      lockwell = true;
      conf.setProviderType(Crypto::Provider::TypeLockwellCore);
      work.assign(psedir);
      work += "/qorcli.pse";
      conf.setExternalKeyStoreName(work.c_str());
      conf.setExternalTrustStoreName(work.c_str());
      work.assign(psedir);
      work += "/qorsrv_internal.pse";
      conf.setInternalKeyStoreName(work.c_str());
      conf.setInternalTrustStoreName(work.c_str());
    }
  }
  if (!lockwell) conf.setProviderType(Crypto::Provider::TypeOpenSSL);

  conf.setExternalValid();
  conf.setInternalValid();

  const char* global = System::Environment::getGlobalDir();
  duz::string path(global != nullptr ? global : "", allocator);
  for (const char* piece : {"kro", "security", "zori"}) {
    FileAccess::joinPath(path, piece, work);
    path.assign(work.c_str(), work.size());
  }
  conf.setPathToZORIKeyFiles(path);
  return handle;
}

ConfigurationHndl DefaultConfiguration::copy(duz::allocator& allocator) {
  ConfigurationHndl handle;
  new (handle.mem_ref(), allocator, sizeof(DefaultConfiguration))
      DefaultConfiguration(*this, allocator);
  return handle;
}

void DefaultConfiguration::reconfigure() {
  Diagnose::TraceEntryExit scope(TRACE_CRYPTO, Diagnose::Trace_Interface,
                                 "DefaultConfiguration::reconfigure", __FILE__, __LINE__);
  if (scope.getStream() != nullptr) *scope.getStream() << "this=" << static_cast<const void*>(this);
  cleanup();
}

void DefaultConfiguration::cleanup() {
  Synchronization::LockHandle<Synchronization::ExclusiveLock, false> hold(&m_contextRwLock);
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "Resetting SSL contexts");
  m_hExternalContext.reset();
  m_hInternalContext.reset();
  m_hSystemPKIContext.reset();
  if (Crypto::Provider::Provider* provider = Crypto::Provider::Provider::getInstance())
    provider->resetFileBasedTrustStore();
}

SSL::ContextHndl DefaultConfiguration::getCachedContext(SSL::ContextHndl& slot,
                                                        SSL::ContextType ctype) {
  {
    Synchronization::SharedHandle shared(&m_contextRwLock);
    if (slot.is_valid()) return slot;
  }
  // Another thread may make the context between the two holds.
  Synchronization::LockHandle<Synchronization::ExclusiveLock, false> hold(&m_contextRwLock);
  if (!slot.is_valid()) slot = createContext(ctype, getOwnAllocator());
  return slot;
}

SSL::ContextHndl DefaultConfiguration::getExternalSSLContext() {
  return getCachedContext(m_hExternalContext, SSL::EXTERNAL);
}

SSL::ContextHndl DefaultConfiguration::getInternalSSLContext() {
  return getCachedContext(m_hInternalContext, SSL::INTERNAL);
}

SSL::ContextHndl DefaultConfiguration::getSystemPKISSLContext() {
  return getCachedContext(m_hSystemPKIContext, SSL::SMART_DATA_ACCESS);
}

SSL::ContextHndl DefaultConfiguration::getDatabaseReplicationSSLContext() {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error,
               "Reach unreachable code: DefaultConfiguration::getDatabaseReplicationSSLContext()");
  return SSL::ContextHndl();
}

}  // namespace Crypto
