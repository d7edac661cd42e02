/*
 * Holds one crypto configuration: an external side and an internal side, each with store names, a
 * verification flag and a validity flag, plus the provider type, cipher suites and
 * protocol-version bounds. Getters for store names and the provider type raise the last recorded
 * reason while the side they need is invalid. setNewExternalConfiguration and
 * setNewInternalConfiguration share one validating routine, driven by a per-side table of texts
 * and member-function pointers. Contexts come from a provider-indexed factory table that can be
 * swapped atomically at run time. create always yields a ClientConfiguration, and the process-wide
 * instance comes from DefaultConfiguration.
 */
#include "Crypto/Configuration/Configuration.hpp"

#include <cstring>

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Allocator.hpp"
#include "Crypto/Common/Exception.hpp"
#include "Crypto/Configuration/ClientConfiguration.hpp"
#include "Crypto/Configuration/DefaultConfiguration.hpp"
#include "Crypto/Provider/Provider.hpp"
#include "Crypto/SSL/LockwellCore/Context.hpp"
#include "Crypto/SSL/OpenSSL/Context.hpp"
#include "Crypto/Trace.hpp"
#include "duz/mem_ref"
#include "duz/ostream"


namespace Crypto {

const char* const Configuration::cSslCryptoProviderIniStr = "sslCryptoProvider";
const char* const Configuration::cSslExternalCipherSuitesIniStr = "sslCipherSuites";
const char* const Configuration::cSslMinProtocolVersionIniStr = "sslMinProtocolVersion";
const char* const Configuration::cSslMaxProtocolVersionIniStr = "sslMaxProtocolVersion";
const char* const Configuration::cSslExternalKeyStoreNameIniStr = "sslKeyStore";
const char* const Configuration::cSslExternalTrustStoreNameIniStr = "sslTrustStore";
const char* const Configuration::cSslExternalValidateCertificateIniStr = "sslValidateCertificate";
const char* const Configuration::cSslExternalCreateSelfSignedCertificateIniStr =
    "sslCreateSelfSignedCertificate";
const char* const Configuration::cSslExternalEnforceSsl = "sslEnforce";
const char* const Configuration::cSslInternalKeyStoreNameIniStr = "sslInternalKeyStore";
const char* const Configuration::cSslInternalTrustStoreNameIniStr = "sslInternalTrustStore";
const char* const Configuration::cSslInternalValidateCertificateIniStr =
    "sslInternalValidateCertificate";
const char* const Configuration::cSslHostNameInCertificate = "sslHostNameInCertificate";
const char* const Configuration::cSslEncrypt = "ENCRYPT";
const char* const Configuration::cSslDatabaseReplicationConnection = "sslDatabaseReplication";
const char* const Configuration::cZoriInstancePathToKeyFile = "zori_key_file_path";
const char* const Configuration::cZoriSystemPkiPathToKeyFile = "zori_systempki_key_file_path";
const char* const Configuration::cLwlFipsEnabled = "lwl_fips_enabled";
// Both cipher-suite fields start from this string.
const char* const Configuration::cDefaultSSLCipherSuites =
    "HIGH:!aNULL:!eNULL:!MD5:!RC4:!3DES:!PSK:!SRP";
// Out-of-class definitions give these constants storage; their values come from the class
// definition.
const SSL::ProtocolVersion Configuration::cDefaultMinSSLVersion;
const SSL::ProtocolVersion Configuration::cDefaultMaxSSLVersion;

namespace {

// orEmpty turns null into "", so the setters that use it store an empty name rather than keeping
// the old one. present is false for both null and "".
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }
bool present(const char* text) { return text != nullptr && *text != '\0'; }

// Used only in trace text. Every value outside the four named cases, HIGHEST_AVAILABLE included,
// prints as "MAX".
const char* versionName(SSL::ProtocolVersion v) {
  switch (v) {
    case SSL::SSL30: return "SSL30";
    case SSL::TLS10: return "TLS10";
    case SSL::TLS11: return "TLS11";
    case SSL::TLS12: return "TLS12";
    default: return "MAX";
  }
}

// Constructs C in the handle's memory from allocator, passing the configuration and context type.
// Entries of the factory table below are instances of this template: slots 1 and 2 hold the
// OpenSSL and LockwellCore makers, and the first slot and the None slot start null.
template <class C>
SSL::ContextHndl makeContext(Configuration& configuration, SSL::ContextType ctype,
                             duz::allocator& allocator) {
  SSL::ContextHndl handle;
  new (handle.mem_ref(), allocator, sizeof(C)) C(&configuration, ctype, allocator);
  return handle;
}

// Indexed by provider type.
Configuration::ContextFactory s_ContextFactories[Crypto::Provider::None + 1] = {
    nullptr,
    &makeContext<SSL::OpenSSL::Context>,
    &makeContext<SSL::LockwellCore::Context>,
    nullptr};

}  // namespace

// The texts and fields that tell the two sides apart in the validated
// setters.
struct Configuration::Side {
  // Prefix for the trace lines written by setNewConfiguration.
  const char* heading;  // "Setting external SSL configuration"
  // Reason recorded when a key store is given without a trust store or without a provider.
  const char* missingTrustStore;
  // Reason recorded when a trust store is given without a key store.
  const char* missingKeyStore;
  bool withLoadError;  // the external reason names the library's load error
  // Member pointers into this side's own setters, so setNewConfiguration can serve both sides
  // without branching on which side it is.
  void (Configuration::*setKeyStore)(const char*);
  void (Configuration::*setTrustStore)(const char*);
  void (Configuration::*setValid)();
  void (Configuration::*setInvalid)(const duz::string&);
};

namespace {

const char kExternalHeading[] = "Setting external SSL configuration";
const char kInternalHeading[] = "Setting internal SSL configuration";

}  // namespace

// Both sides start invalid with an empty reason, and the provider starts as None. Internal
// verification starts on and external verification starts off. Both cipher-suite fields start at
// cDefaultSSLCipherSuites.
Configuration::Configuration(duz::allocator& allocator)
    : duz::allocated_refcounted(allocator),
      m_ProviderType(Crypto::Provider::None),
      m_ExternalKeyStoreName(allocator),
      m_ExternalTrustStoreName(allocator),
      m_TargetPrincipalName(allocator),
      m_bExternalCertificateVerificationRequired(false),
      m_bExternalCreateSelfSignedCertificate(false),
      m_exceptionMsg(allocator),
      m_isExternalValid(false),
      m_InternalKeyStoreName(allocator),
      m_InternalTrustStoreName(allocator),
      m_bInternalCertificateVerificationRequired(true),
      m_isInternalValid(false),
      m_SystemPKIKeyStoreName(allocator),
      m_PathToZORIKeyFiles(allocator),
      m_PathToSystemPkiZORIKeyFiles(allocator),
      m_bExternalEnforceSSL(false),
      m_ExternalSSLCipherSuites(cDefaultSSLCipherSuites, allocator),
      m_InternalSSLCipherSuites(cDefaultSSLCipherSuites, allocator),
      m_minSSLVersion(cDefaultMinSSLVersion),
      m_maxSSLVersion(cDefaultMaxSSLVersion),
      m_bFipsEnabled(false) {}

// Copies every setting, including both validity flags and the recorded reason, into storage from
// allocator. The refcounted base is built fresh from allocator rather than from other.
Configuration::Configuration(const Configuration& other, duz::allocator& allocator)
    : duz::allocated_refcounted(allocator),
      m_ProviderType(other.m_ProviderType),
      m_ExternalKeyStoreName(other.m_ExternalKeyStoreName, allocator),
      m_ExternalTrustStoreName(other.m_ExternalTrustStoreName, allocator),
      m_TargetPrincipalName(other.m_TargetPrincipalName, allocator),
      m_bExternalCertificateVerificationRequired(other.m_bExternalCertificateVerificationRequired),
      m_bExternalCreateSelfSignedCertificate(other.m_bExternalCreateSelfSignedCertificate),
      m_exceptionMsg(other.m_exceptionMsg, allocator),
      m_isExternalValid(other.m_isExternalValid),
      m_InternalKeyStoreName(other.m_InternalKeyStoreName, allocator),
      m_InternalTrustStoreName(other.m_InternalTrustStoreName, allocator),
      m_bInternalCertificateVerificationRequired(other.m_bInternalCertificateVerificationRequired),
      m_isInternalValid(other.m_isInternalValid),
      m_SystemPKIKeyStoreName(other.m_SystemPKIKeyStoreName, allocator),
      m_PathToZORIKeyFiles(other.m_PathToZORIKeyFiles, allocator),
      m_PathToSystemPkiZORIKeyFiles(other.m_PathToSystemPkiZORIKeyFiles, allocator),
      m_bExternalEnforceSSL(other.m_bExternalEnforceSSL),
      m_ExternalSSLCipherSuites(other.m_ExternalSSLCipherSuites, allocator),
      m_InternalSSLCipherSuites(other.m_InternalSSLCipherSuites, allocator),
      m_minSSLVersion(other.m_minSSLVersion),
      m_maxSSLVersion(other.m_maxSSLVersion),
      m_bFipsEnabled(other.m_bFipsEnabled) {}

Configuration::~Configuration() {}

// Always builds a ClientConfiguration, whose constructor reads the process-wide configuration and
// can throw from there.
ConfigurationHndl Configuration::create(duz::allocator& allocator) {
  ConfigurationHndl handle;
  new (handle.mem_ref(), allocator, sizeof(ClientConfiguration)) ClientConfiguration(allocator);
  return handle;
}

ConfigurationHndl Configuration::getConfiguration() { return DefaultConfiguration::getInstance(); }

// Unlike getConfiguration, this checks the handle: an invalid handle is traced and raises
// InitializationException.
ConfigurationHndl Configuration::getConfigurationHndl() {
  ConfigurationHndl handle = DefaultConfiguration::getConfigurationHndl();
  if (!handle.is_valid()) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, "Crypto configuration not initialized!");
    duz::tThrow(Crypto::InitializationException("Crypto configuration not initialized!", __FILE__,
                                                __LINE__, nullptr));
  }
  return handle;
}

// Returns the factory that was replaced. A type above None returns nullptr and leaves the table
// untouched. The atomic exchange means a concurrent createContext sees either the old factory or
// the new one, never a torn value. Installing nullptr makes createContext return an empty handle
// for that type.
Configuration::ContextFactory Configuration::setContextFactory(Crypto::Provider::Type type,
                                                               ContextFactory factory) {
  if (static_cast<unsigned>(type) > Crypto::Provider::None) return nullptr;
  return __atomic_exchange_n(&s_ContextFactories[type], factory, __ATOMIC_ACQ_REL);
}

// getProviderType raises while both sides are invalid, so this overload throws rather than
// returning an empty handle.
SSL::ContextHndl Configuration::createContext(SSL::ContextType ctype, duz::allocator& allocator) {
  return createContext(getProviderType(), ctype, allocator);
}

// An out-of-range type or an empty slot yields an empty handle without any trace; with the initial
// table that includes type None. initialize runs only on a valid handle, before the handle is
// returned.
SSL::ContextHndl Configuration::createContext(Crypto::Provider::Type type, SSL::ContextType ctype,
                                              duz::allocator& allocator) {
  ContextFactory factory =
      static_cast<unsigned>(type) <= Crypto::Provider::None
          ? __atomic_load_n(&s_ContextFactories[type], __ATOMIC_ACQUIRE)
          : nullptr;
  if (factory == nullptr) return SSL::ContextHndl();
  SSL::ContextHndl handle = factory(*this, ctype, allocator);
  // A failing initialize releases the context with the handle.
  if (handle.is_valid()) handle->initialize();
  return handle;
}

// m_exceptionMsg is shared by both sides, so the text carries whichever reason was recorded last
// by either setExternalInvalid or setInternalInvalid. It is empty if neither was ever called.
void Configuration::raiseInvalid(const char* getter) const {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, "Configuration::" << getter << ": " << m_exceptionMsg.c_str());
  duz::runtime_error e(__FILE__, __LINE__, Crypto__ErrorSSLConfiguration());
  e << duz::msgarg_text("ErrorText", m_exceptionMsg.c_str(), false);
  duz::tThrow(e);
}

// Readable when either side is valid, unlike the store-name getters, which each require their own
// side.
Crypto::Provider::Type Configuration::getProviderType() const {
  if (!m_isExternalValid && !m_isInternalValid) raiseInvalid("getProviderType");
  return m_ProviderType;
}

void Configuration::setProviderType(Crypto::Provider::Type type) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setProviderType=" << int(type));
  m_ProviderType = type;
}

// The returned pointer refers to the field's buffer, which the next setExternalKeyStoreName can
// replace.
const char* Configuration::getExternalKeyStoreName() const {
  if (!m_isExternalValid) raiseInvalid("getExternalKeyStoreName");
  return m_ExternalKeyStoreName.c_str();
}

const char* Configuration::getExternalTrustStoreName() const {
  if (!m_isExternalValid) raiseInvalid("getExternalTrustStoreName");
  return m_ExternalTrustStoreName.c_str();
}

void Configuration::setExternalKeyStoreName(const char* name) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setExternalKeyStoreName=" << orEmpty(name));
  m_ExternalKeyStoreName.assign(orEmpty(name));
}

void Configuration::setExternalTrustStoreName(const char* name) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setExternalTrustStoreName=" << orEmpty(name));
  m_ExternalTrustStoreName.assign(orEmpty(name));
}

// Unlike the store-name setters, a null name leaves the previous value in place instead of
// clearing it.
void Configuration::setTargetPrincipalName(const char* name) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setTargetPrincipalName=" << orEmpty(name));
  if (name != nullptr) m_TargetPrincipalName.assign(name);
}

void Configuration::setExternalCertificateVerificationRequired(bool required) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setExternalCertificateVerificationRequired=" << required);
  m_bExternalCertificateVerificationRequired = required;
}

void Configuration::setExternalCreateSelfSignedCertificate(bool create) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setExternalCreateSelfSignedCertificate=" << create);
  m_bExternalCreateSelfSignedCertificate = create;
}

// Leaves m_exceptionMsg as it was; only the invalid setters write it.
void Configuration::setExternalValid() {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setExternalValid");
  m_isExternalValid = true;
}

// Copies by pointer and length, so reason's bytes are kept into this object's own storage.
void Configuration::setExternalInvalid(const duz::string& reason) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setExternalInvalid");
  m_isExternalValid = false;
  m_exceptionMsg.assign(reason.c_str(), reason.size());
}

const char* Configuration::getInternalKeyStoreName() const {
  if (!m_isInternalValid) raiseInvalid("getInternalKeyStoreName");
  return m_InternalKeyStoreName.c_str();
}

const char* Configuration::getInternalTrustStoreName() const {
  if (!m_isInternalValid) raiseInvalid("getInternalTrustStoreName");
  return m_InternalTrustStoreName.c_str();
}

void Configuration::setInternalKeyStoreName(const char* name) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setInternalKeyStoreName=" << orEmpty(name));
  m_InternalKeyStoreName.assign(orEmpty(name));
}

void Configuration::setInternalTrustStoreName(const char* name) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setInternalTrustStoreName=" << orEmpty(name));
  m_InternalTrustStoreName.assign(orEmpty(name));
}

void Configuration::setInternalCertificateVerificationRequired(bool required) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setInternalCertificateVerificationRequired=" << required);
  m_bInternalCertificateVerificationRequired = required;
}

void Configuration::setInternalValid() {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setInternalValid");
  m_isInternalValid = true;
}

void Configuration::setInternalInvalid(const duz::string& reason) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setInternalInvalid");
  m_isInternalValid = false;
  m_exceptionMsg.assign(reason.c_str(), reason.size());
}

void Configuration::setSystemPKIKeyStoreName(const char* name) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setSystemPKIKeyStoreName=" << orEmpty(name));
  m_SystemPKIKeyStoreName.assign(orEmpty(name));
}

// Copies by size, so bytes after an embedded null are kept.
void Configuration::setPathToZORIKeyFiles(const duz::string& path) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setPathToZORIKeyFiles=" << path.c_str());
  m_PathToZORIKeyFiles.assign(path.c_str(), path.size());
}

void Configuration::setPathToSystemPkiZORIKeyFiles(const duz::string& path) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setPathToSystemPkiZORIKeyFiles=" << path.c_str());
  m_PathToSystemPkiZORIKeyFiles.assign(path.c_str(), path.size());
}

void Configuration::setExternalEnforceSSL(bool enforce) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setExternalEnforceSSL=" << enforce);
  m_bExternalEnforceSSL = enforce;
}

void Configuration::setExternalSSLCipherSuites(const char* suites) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setExternalSSLCipherSuites=" << orEmpty(suites));
  m_ExternalSSLCipherSuites.assign(orEmpty(suites));
}

void Configuration::setInternalSSLCipherSuites(const char* suites) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setInternalSSLCipherSuites=" << orEmpty(suites));
  m_InternalSSLCipherSuites.assign(orEmpty(suites));
}

// No range or ordering check happens here; the string overload does that before calling this one.
void Configuration::setSSLVersions(SSL::ProtocolVersion min, SSL::ProtocolVersion max) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setSSLVersions min=" << int(min) << ", max=" << int(max));
  m_minSSLVersion = min;
  m_maxSSLVersion = max;
}

// Names must match exactly and case-sensitively. The minimum accepts SSL30 through TLS12, and the
// maximum accepts TLS10 through TLS12 plus MAX. An unknown name falls back to the default with an
// error trace. If the maximum is named, is not MAX and is below the minimum by enum value, the
// call returns and neither field changes. Example: "TLS12","TLS10" leaves the current bounds
// unchanged, while "tls12","TLS10" uses the default minimum.
void Configuration::setSSLVersions(const duz::string& min, const duz::string& max) {
  struct Name {
    const char* text;
    SSL::ProtocolVersion version;
  };
  static const Name kMin[] = {{"SSL30", SSL::SSL30}, {"TLS10", SSL::TLS10}, {"TLS11", SSL::TLS11},
                              {"TLS12", SSL::TLS12}};
  static const Name kMax[] = {{"TLS10", SSL::TLS10}, {"TLS11", SSL::TLS11}, {"TLS12", SSL::TLS12},
                              {"MAX", SSL::HIGHEST_AVAILABLE}};

  SSL::ProtocolVersion minVersion = cDefaultMinSSLVersion;
  bool minNamed = false;
  for (const Name& n : kMin)
    if (strcmp(min.c_str(), n.text) == 0 && min.size() == strlen(n.text)) {
      minVersion = n.version;
      minNamed = true;
    }
  if (!minNamed)
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, "invalid SSL min Version (" << min.c_str()
                                                                   << ") - using default ("
                                                                   << versionName(cDefaultMinSSLVersion) << ")");

  SSL::ProtocolVersion maxVersion = cDefaultMaxSSLVersion;
  bool maxNamed = false;
  for (const Name& n : kMax)
    if (strcmp(max.c_str(), n.text) == 0 && max.size() == strlen(n.text)) {
      maxVersion = n.version;
      maxNamed = true;
    }
  if (!maxNamed)
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, "invalid SSL max Version (" << max.c_str()
                                                                   << ") - using default (MAX)");

  // An unnamed maximum skips this check, because maxVersion is then the default.
  if (maxNamed && maxVersion != SSL::HIGHEST_AVAILABLE && maxVersion < minVersion) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, "SSL Version configuration is not valid ("
                                            << int(minVersion) << " - " << int(maxVersion)
                                            << ") - using defaults ("
                                            << versionName(cDefaultMinSSLVersion) << " - MAX)");
    return;
  }
  setSSLVersions(minVersion, maxVersion);
}

void Configuration::setLwlFipsEnabled(bool enabled) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "setLwlFipsEnabled=" << enabled);
  m_bFipsEnabled = enabled;
}

void Configuration::setNewExternalConfiguration(const char* type, const char* keyStoreName,
                                                const char* trustStoreName) {
  // Built once, at the first call; the reason texts name the external settings.
  static const Side kExternal = {
      kExternalHeading,
      "sslCryptoProvider and sslTrustStoreName must be set if sslKeyStoreName is specified",
      "sslCryptoProvider and sslKeyStoreName must be set if sslTrustStoreName is specified",
      true,
      &Configuration::setExternalKeyStoreName,
      &Configuration::setExternalTrustStoreName,
      &Configuration::setExternalValid,
      &Configuration::setExternalInvalid};
  setNewConfiguration(kExternal, type, keyStoreName, trustStoreName);
}

void Configuration::setNewInternalConfiguration(const char* type, const char* keyStoreName,
                                                const char* trustStoreName) {
  static const Side kInternal = {
      kInternalHeading,
      "sslCryptoProvider and sslInternalTrustStoreName must be set if sslInternalKeyStoreName is "
      "specified",
      "sslCryptoProvider and sslInternalKeyStoreName must be set if sslInternalTrustStoreName is "
      "specified",
      false,
      &Configuration::setInternalKeyStoreName,
      &Configuration::setInternalTrustStoreName,
      &Configuration::setInternalValid,
      &Configuration::setInternalInvalid};
  setNewConfiguration(kInternal, type, keyStoreName, trustStoreName);
}

// A null or empty type leaves the provider type unchanged and goes straight to the stores. A
// recognised type is applied before the stores are checked, so it stays set even when the side
// ends up invalid. An unknown or unavailable provider marks the side invalid and returns before
// any store name is touched.
void Configuration::setNewConfiguration(const Side& side, const char* type,
                                        const char* keyStoreName, const char* trustStoreName) {
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, side.heading << ": type=" << orEmpty(type) << ", keyStoreName="
                                                  << orEmpty(keyStoreName)
                                                  << ", trustStoreName=" << orEmpty(trustStoreName));
  // reason lives in the module allocator only for this call; setInvalid copies it into
  // m_exceptionMsg.
  duz::allocator& work = Crypto::getAllocator();
  duz::string reason(work);

  // The provider: matched byte for byte, case-sensitive.
  const bool providerChosen = present(type);
  if (providerChosen) {
    // The alias is matched exactly and treated as lockwellcore, with a warning trace.
    const bool alias = strcmp(type, "ridavidez") == 0;
    if (alias || strcmp(type, "lockwellcore") == 0) {
      if (alias)
        DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Warning,
                     side.heading << ": 'qorcrypto' is deprecated, using 'lockwellcore' instead");
      Crypto::Provider::Provider* provider =
          Crypto::Provider::Provider::getInstance(Crypto::Provider::TypeLockwellCore);
      // initialize is called on every lockwellcore request. A null instance or a false result
      // marks the side invalid.
      if (provider == nullptr || !provider->initialize()) {
        reason.assign("crypto provider 'lockwellcore' not available");
        if (side.withLoadError) {
          // Only the external side adds the library's text. A null instance or a null text appends
          // "unknown", giving "crypto provider 'lockwellcore' not available: unknown".
          const char* loadError =
              provider != nullptr ? provider->getLoadErrorFromCryptoLib() : nullptr;
          reason += ": ";
          reason += loadError != nullptr ? loadError : "unknown";
        }
        (this->*side.setInvalid)(reason);
        return;
      }
      setProviderType(Crypto::Provider::TypeLockwellCore);
    } else if (strcmp(type, "openssl") == 0) {
      setProviderType(Crypto::Provider::TypeOpenSSL);
    } else {
      reason.assign("unknown crypto provider '");
      reason += type;
      reason += "'";
      (this->*side.setInvalid)(reason);
      return;
    }
  }

  // The stores.
  const bool key = present(keyStoreName);
  const bool trust = present(trustStoreName);
  // With neither store given, the side becomes valid and keeps whatever store names it already
  // had.
  if (!key && !trust) {
    (this->*side.setValid)();
  } else if (key) {
    (this->*side.setKeyStore)(keyStoreName);
    // A trust store alone is not enough here: a type must also have been given. Example: type "",
    // key "k", trust "t" stores "k" and marks the side invalid with missingTrustStore.
    if (providerChosen && trust) {
      (this->*side.setTrustStore)(trustStoreName);
      (this->*side.setValid)();
    } else {
      // The key store name has already been stored even though the side becomes invalid.
      reason.assign(side.missingTrustStore);
      (this->*side.setInvalid)(reason);
    }
  } else {
    (this->*side.setTrustStore)(trustStoreName);
    // The trust store name is stored before the side is marked invalid.
    reason.assign(side.missingKeyStore);
    (this->*side.setInvalid)(reason);
  }
}

}  // namespace Crypto
