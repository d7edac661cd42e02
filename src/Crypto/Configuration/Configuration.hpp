// Crypto::Configuration: the TLS and crypto settings of the process
// (Crypto::DefaultConfiguration) or of one connection
// (Crypto::ClientConfiguration): provider, key and trust stores of the
// external and the internal side, verification, host name, self-signed
// certificate, cipher suites, protocol versions, secure-storage key paths and
// the maker library's FIPS switch.
//
// Settings are written by one thread before the configuration is handed to
// others; the base class takes no lock. A bad combination given to
// setNewExternalConfiguration / setNewInternalConfiguration is not raised
// there: it is recorded (the side turns invalid with a reason) and raised as
// error 300001 "Invalid SSL configuration: <reason>" by the guarded getters,
// so it surfaces when a TLS context is asked for.
#ifndef CRYPTO_CONFIGURATION_CONFIGURATION_HPP
#define CRYPTO_CONFIGURATION_CONFIGURATION_HPP

#include "Crypto/Provider/Type.hpp"
#include "Crypto/SSL/Context.hpp"
#include "duz/allocator"
#include "duz/string"

namespace Crypto {

namespace SSL {
// Ordered: a lower value is an older version.
enum ProtocolVersion { SSL30 = 0, TLS10 = 1, TLS11 = 2, TLS12 = 3, HIGHEST_AVAILABLE = 4 };
}  // namespace SSL

class Configuration;
typedef duz::smartptr_handle<Configuration> ConfigurationHndl;

class Configuration : public duz::allocated_refcounted {
 public:
  // Keys under which configuration sources spell the settings.
  static const char* const cSslCryptoProviderIniStr;                       // "sslCryptoProvider"
  static const char* const cSslExternalCipherSuitesIniStr;                 // "sslCipherSuites"
  static const char* const cSslMinProtocolVersionIniStr;                   // "sslMinProtocolVersion"
  static const char* const cSslMaxProtocolVersionIniStr;                   // "sslMaxProtocolVersion"
  static const char* const cSslExternalKeyStoreNameIniStr;                 // "sslKeyStore"
  static const char* const cSslExternalTrustStoreNameIniStr;               // "sslTrustStore"
  static const char* const cSslExternalValidateCertificateIniStr;          // "sslValidateCertificate"
  static const char* const cSslExternalCreateSelfSignedCertificateIniStr;  // "sslCreateSelfSignedCertificate"
  static const char* const cSslExternalEnforceSsl;                         // "sslEnforce"
  static const char* const cSslInternalKeyStoreNameIniStr;                 // "sslInternalKeyStore"
  static const char* const cSslInternalTrustStoreNameIniStr;               // "sslInternalTrustStore"
  static const char* const cSslInternalValidateCertificateIniStr;          // "sslInternalValidateCertificate"
  static const char* const cSslHostNameInCertificate;                      // "sslHostNameInCertificate"
  static const char* const cSslEncrypt;                                    // "ENCRYPT"
  static const char* const cSslDatabaseReplicationConnection;              // "sslDatabaseReplication"
  static const char* const cZoriInstancePathToKeyFile;                     // "zori_key_file_path"
  static const char* const cZoriSystemPkiPathToKeyFile;                    // "zori_systempki_key_file_path"
  static const char* const cLwlFipsEnabled;                                // "lwl_fips_enabled"

  // The cipher suites both sides start with: no anonymous, export, null,
  // MD5, RC4, 3DES, PSK or SRP suites. A TLS context given an empty list
  // applies this one as well.
  static const char* const cDefaultSSLCipherSuites;
  // The protocol versions a configuration starts with (TLS 1.2 up to the
  // highest the library offers).
  static const SSL::ProtocolVersion cDefaultMinSSLVersion = SSL::TLS12;
  static const SSL::ProtocolVersion cDefaultMaxSSLVersion = SSL::HIGHEST_AVAILABLE;

  // A new per-connection configuration (Crypto::ClientConfiguration) from
  // allocator, started from the process-wide one's external settings; the
  // handle holds the only reference.
  static ConfigurationHndl create(duz::allocator& allocator);
  // The process-wide configuration, made and initialised on first use.
  static ConfigurationHndl getConfiguration();
  // The process-wide configuration as it stands, without initialising it;
  // raises Crypto::InitializationException "Crypto configuration not
  // initialized!" when there is none yet.
  static ConfigurationHndl getConfigurationHndl();

  ~Configuration() override;

  // A copy of every setting (validity and reason included) in allocator.
  virtual ConfigurationHndl copy(duz::allocator& allocator) = 0;
  virtual void reconfigure() = 0;
  virtual void cleanup() = 0;
  // The TLS context of each kind, made from the configured provider; raise
  // 300001 when the configuration is not valid and pass on the context's
  // construction and initialisation errors.
  virtual SSL::ContextHndl getExternalSSLContext() = 0;
  virtual SSL::ContextHndl getDatabaseReplicationSSLContext() = 0;
  virtual SSL::ContextHndl getInternalSSLContext() = 0;
  virtual SSL::ContextHndl getSystemPKISSLContext() = 0;

  // A new, initialised context of ctype from the configured provider
  // (getProviderType: 300001 when no side is valid). The context refers to
  // this configuration without a reference: whoever keeps the context keeps
  // the configuration too.
  SSL::ContextHndl createContext(SSL::ContextType ctype, duz::allocator& allocator);
  // The same for a given provider type; empty (no error) for a type without
  // TLS contexts.
  SSL::ContextHndl createContext(Crypto::Provider::Type type, SSL::ContextType ctype,
                                 duz::allocator& allocator);

  // Constructs (does not initialise) a context of one provider type; the
  // handle holds the only reference. The OpenSSL context and the maker
  // library's context are installed by default; tests install doubles.
  // Returns the previous one.
  typedef SSL::ContextHndl (*ContextFactory)(Configuration& configuration, SSL::ContextType ctype,
                                             duz::allocator& allocator);
  static ContextFactory setContextFactory(Crypto::Provider::Type type, ContextFactory factory);

  // Guarded: when neither side is valid, raise 300001 with the recorded
  // reason (after an error trace naming the getter).
  Crypto::Provider::Type getProviderType() const;
  Crypto::Provider::Type getProviderTypeNoThrow() const { return m_ProviderType; }
  void setProviderType(Crypto::Provider::Type type);

  // Guarded by the external side's validity.
  const char* getExternalKeyStoreName() const;
  const char* getExternalTrustStoreName() const;
  // A null name stores an empty one.
  void setExternalKeyStoreName(const char* name);
  void setExternalTrustStoreName(const char* name);

  const duz::string& getTargetPrincipalName() const { return m_TargetPrincipalName; }
  // A null name keeps the stored one.
  void setTargetPrincipalName(const char* name);

  bool externalCertificateVerificationRequired() const {
    return m_bExternalCertificateVerificationRequired;
  }
  void setExternalCertificateVerificationRequired(bool required);
  bool getExternalCreateSelfSignedCertificate() const {
    return m_bExternalCreateSelfSignedCertificate;
  }
  void setExternalCreateSelfSignedCertificate(bool create);

  bool isExternalValid() const { return m_isExternalValid; }
  // Leaves the recorded reason alone.
  void setExternalValid();
  // Records reason (one field for both sides: the last one recorded wins).
  void setExternalInvalid(const duz::string& reason);

  // Guarded by the internal side's validity.
  const char* getInternalKeyStoreName() const;
  const char* getInternalTrustStoreName() const;
  void setInternalKeyStoreName(const char* name);
  void setInternalTrustStoreName(const char* name);

  bool internalCertificateVerificationrequired() const {
    return m_bInternalCertificateVerificationRequired;
  }
  void setInternalCertificateVerificationRequired(bool required);

  bool isInternalValid() const { return m_isInternalValid; }
  void setInternalValid();
  void setInternalInvalid(const duz::string& reason);

  const char* getSystemPKIKeyStoreName() const { return m_SystemPKIKeyStoreName.c_str(); }
  void setSystemPKIKeyStoreName(const char* name);
  const duz::string& getPathToZORIKeyFiles() const { return m_PathToZORIKeyFiles; }
  void setPathToZORIKeyFiles(const duz::string& path);
  const duz::string& getPathToSystemPkiZORIKeyFiles() const { return m_PathToSystemPkiZORIKeyFiles; }
  void setPathToSystemPkiZORIKeyFiles(const duz::string& path);

  bool getExternalEnforceSSL() const { return m_bExternalEnforceSSL; }
  void setExternalEnforceSSL(bool enforce);

  // Empty: the TLS context's default list (cDefaultSSLCipherSuites).
  const char* getExternalSSLCipherSuites() const { return m_ExternalSSLCipherSuites.c_str(); }
  void setExternalSSLCipherSuites(const char* suites);
  const char* getInternalSSLCipherSuites() const { return m_InternalSSLCipherSuites.c_str(); }
  void setInternalSSLCipherSuites(const char* suites);

  // The lowest and the highest protocol version a TLS context may use.
  void getSSLVersions(SSL::ProtocolVersion& min, SSL::ProtocolVersion& max) const {
    min = m_minSSLVersion;
    max = m_maxSSLVersion;
  }
  void setSSLVersions(SSL::ProtocolVersion min, SSL::ProtocolVersion max);
  // From the names "SSL30", "TLS10", "TLS11", "TLS12" (minimum) and "TLS10",
  // "TLS11", "TLS12", "MAX" (maximum), compared exactly. An unknown minimum
  // gives the default minimum, an unknown maximum HIGHEST_AVAILABLE (each
  // with an error trace); a named maximum below the minimum stores nothing.
  void setSSLVersions(const duz::string& min, const duz::string& max);

  bool lwlFipsEnabled() const { return m_bFipsEnabled; }
  void setLwlFipsEnabled(bool enabled);

  // Validate and take a provider name ("openssl", "lockwellcore" or its
  // deprecated alias) and store names for one side. Never raises for a bad
  // combination: the side ends valid, or invalid with the reason.
  void setNewExternalConfiguration(const char* type, const char* keyStoreName,
                                   const char* trustStoreName);
  void setNewInternalConfiguration(const char* type, const char* keyStoreName,
                                   const char* trustStoreName);

 protected:
  // The initial settings: no provider, both sides invalid, internal
  // verification on, default protocol versions and cipher suites.
  explicit Configuration(duz::allocator& allocator);
  // Every setting of other, copied into allocator.
  Configuration(const Configuration& other, duz::allocator& allocator);
  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;

  duz::allocator& getOwnAllocator() const { return get_allocator(); }

 private:
  struct Side;
  void setNewConfiguration(const Side& side, const char* type, const char* keyStoreName,
                           const char* trustStoreName);
  [[noreturn]] void raiseInvalid(const char* getter) const;

  Crypto::Provider::Type m_ProviderType;
  duz::string m_ExternalKeyStoreName;
  duz::string m_ExternalTrustStoreName;
  duz::string m_TargetPrincipalName;
  bool m_bExternalCertificateVerificationRequired;
  bool m_bExternalCreateSelfSignedCertificate;
  duz::string m_exceptionMsg;
  bool m_isExternalValid;
  duz::string m_InternalKeyStoreName;
  duz::string m_InternalTrustStoreName;
  bool m_bInternalCertificateVerificationRequired;
  bool m_isInternalValid;
  duz::string m_SystemPKIKeyStoreName;
  duz::string m_PathToZORIKeyFiles;
  duz::string m_PathToSystemPkiZORIKeyFiles;
  bool m_bExternalEnforceSSL;
  duz::string m_ExternalSSLCipherSuites;
  duz::string m_InternalSSLCipherSuites;
  SSL::ProtocolVersion m_minSSLVersion;
  SSL::ProtocolVersion m_maxSSLVersion;
  bool m_bFipsEnabled;
};

}  // namespace Crypto

#endif
