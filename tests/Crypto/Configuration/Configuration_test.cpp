// The settings of a crypto configuration: initial values, setters and their
// traces, the guarded getters, the validation of new store settings, the
// protocol-version names and copying.
#include "Crypto/Configuration/Configuration.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Crypto/Common/Exception.hpp"
#include "Crypto/Configuration/Support.h"
#include "Crypto/Provider/LockwellCore/LockwellCoreLib.hpp"
#include "Crypto/Raised.h"
#include "Crypto/SSL/LockwellCore/Context.hpp"
#include "duz/test_allocator.h"
#include "support/child.h"

using Crypto::Configuration;
using Crypto::ConfigurationHndl;
using crypto_test::Raised;
using crypto_test::raisedBy;
namespace P = Crypto::Provider;
namespace SSL = Crypto::SSL;

namespace {

// The 300001 template expanded with an empty ErrorText; the expected texts append the reason to
// it.
const char kInvalid[] = "Invalid SSL configuration: ";

TEST(CryptoConfiguration, InitialSettings) {
  test::TestAllocator a;
  ConfigurationHndl h = config_test::makeDefault(a);
  const Configuration& c = *h;
  EXPECT_EQ(c.getProviderTypeNoThrow(), P::None);
  EXPECT_FALSE(c.isExternalValid());
  EXPECT_FALSE(c.isInternalValid());
  // External certificate verification starts off, internal verification starts on, and both cipher
  // lists start with the same string.
  EXPECT_FALSE(c.externalCertificateVerificationRequired());
  EXPECT_TRUE(c.internalCertificateVerificationrequired());
  EXPECT_FALSE(c.getExternalCreateSelfSignedCertificate());
  EXPECT_FALSE(c.getExternalEnforceSSL());
  EXPECT_FALSE(c.lwlFipsEnabled());
  EXPECT_STREQ(c.getTargetPrincipalName().c_str(), "");
  EXPECT_STREQ(c.getSystemPKIKeyStoreName(), "");
  EXPECT_STREQ(c.getPathToZORIKeyFiles().c_str(), "");
  EXPECT_STREQ(c.getPathToSystemPkiZORIKeyFiles().c_str(), "");
  // Safer defaults than the libraries': TLS 1.2 at least, strong suites.
  SSL::ProtocolVersion min, max;
  c.getSSLVersions(min, max);
  EXPECT_EQ(min, SSL::TLS12);
  EXPECT_EQ(max, SSL::HIGHEST_AVAILABLE);
  EXPECT_STREQ(c.getExternalSSLCipherSuites(), "HIGH:!aNULL:!eNULL:!MD5:!RC4:!3DES:!PSK:!SRP");
  EXPECT_STREQ(c.getInternalSSLCipherSuites(), "HIGH:!aNULL:!eNULL:!MD5:!RC4:!3DES:!PSK:!SRP");
  // A single handle owns the new configuration, so the count is 1.
  EXPECT_EQ(h->getRefCount(), 1u);
}

TEST(CryptoConfiguration, KeyNames) {
  const std::pair<const char*, const char*> keys[] = {
      {Configuration::cSslCryptoProviderIniStr, "sslCryptoProvider"},
      {Configuration::cSslExternalCipherSuitesIniStr, "sslCipherSuites"},
      {Configuration::cSslMinProtocolVersionIniStr, "sslMinProtocolVersion"},
      {Configuration::cSslMaxProtocolVersionIniStr, "sslMaxProtocolVersion"},
      {Configuration::cSslExternalKeyStoreNameIniStr, "sslKeyStore"},
      {Configuration::cSslExternalTrustStoreNameIniStr, "sslTrustStore"},
      {Configuration::cSslExternalValidateCertificateIniStr, "sslValidateCertificate"},
      {Configuration::cSslExternalCreateSelfSignedCertificateIniStr, "sslCreateSelfSignedCertificate"},
      {Configuration::cSslExternalEnforceSsl, "sslEnforce"},
      {Configuration::cSslInternalKeyStoreNameIniStr, "sslInternalKeyStore"},
      {Configuration::cSslInternalTrustStoreNameIniStr, "sslInternalTrustStore"},
      {Configuration::cSslInternalValidateCertificateIniStr, "sslInternalValidateCertificate"},
      {Configuration::cSslHostNameInCertificate, "sslHostNameInCertificate"},
      {Configuration::cSslEncrypt, "ENCRYPT"},
      {Configuration::cSslDatabaseReplicationConnection, "sslDatabaseReplication"},
      {Configuration::cZoriInstancePathToKeyFile, "zori_key_file_path"},
      {Configuration::cZoriSystemPkiPathToKeyFile, "zori_systempki_key_file_path"},
      {Configuration::cLwlFipsEnabled, "lwl_fips_enabled"},
  };
  // Each key constant is compared with its literal text, so a changed key fails here.
  for (const auto& k : keys) EXPECT_STREQ(k.first, k.second);
}

TEST(CryptoConfiguration, SettersTraceAndNullTexts) {
  test::TestAllocator a;
  ConfigurationHndl h = config_test::makeDefault(a);
  config_test::CryptoTrace trace(Diagnose::Trace_Debug);
  h->setTargetPrincipalName("db.example.org");
  // A null principal name leaves the name unchanged but is traced as empty, while a null key store
  // name on the next lines clears the stored name.
  h->setTargetPrincipalName(nullptr);  // keeps the name
  EXPECT_STREQ(h->getTargetPrincipalName().c_str(), "db.example.org");
  h->setExternalKeyStoreName("k.pem");
  h->setExternalKeyStoreName(nullptr);  // empties it
  h->setExternalValid();
  EXPECT_STREQ(h->getExternalKeyStoreName(), "");
  h->setProviderType(P::TypeOpenSSL);
  h->setExternalCertificateVerificationRequired(true);
  h->setExternalSSLCipherSuites(nullptr);
  EXPECT_STREQ(h->getExternalSSLCipherSuites(), "");
  h->setSSLVersions(SSL::TLS11, SSL::TLS12);
  h->setLwlFipsEnabled(true);
  EXPECT_TRUE(h->lwlFipsEnabled());
  // Each setter writes one line with the value it received; flags trace as 1, and the provider and
  // protocol enums as numbers, OpenSSL as 1, TLS11 as 2 and TLS12 as 3.
  EXPECT_EQ(trace.text(),
            "setTargetPrincipalName=db.example.org\n"
            "setTargetPrincipalName=\n"
            "setExternalKeyStoreName=k.pem\n"
            "setExternalKeyStoreName=\n"
            "setExternalValid\n"
            "setProviderType=1\n"
            "setExternalCertificateVerificationRequired=1\n"
            "setExternalSSLCipherSuites=\n"
            "setSSLVersions min=2, max=3\n"
            "setLwlFipsEnabled=1\n");
}

TEST(CryptoConfiguration, GuardedGettersRaiseTheRecordedReason) {
  test::TestAllocator a;
  ConfigurationHndl h = config_test::makeDefault(a);
  config_test::CryptoTrace trace(Diagnose::Trace_Error);
  // Nothing validated yet: an empty reason.
  Raised r = raisedBy([&] { h->getProviderType(); });
  EXPECT_EQ(r.number, 300001);
  EXPECT_EQ(r.expanded, kInvalid);
  EXPECT_EQ(trace.text(), "Configuration::getProviderType: \n");

  duz::string reason("no trust store", a);
  h->setInternalInvalid(reason);
  // Both sides share one recorded reason; marking the external side valid does not clear it, so
  // the internal getters still report "no trust store".
  h->setExternalValid();  // leaves the (shared) reason alone
  // One valid side is enough for getProviderType to succeed.
  EXPECT_EQ(h->getProviderType(), P::None);
  EXPECT_STREQ(h->getExternalTrustStoreName(), "");
  struct Getter {
    const char* name;
    const char* (Configuration::*get)() const;
  };
  for (const Getter& g : {Getter{"getInternalKeyStoreName", &Configuration::getInternalKeyStoreName},
                          Getter{"getInternalTrustStoreName", &Configuration::getInternalTrustStoreName}}) {
    trace.clear();
    r = raisedBy([&] { ((*h).*g.get)(); });
    EXPECT_EQ(r.number, 300001) << g.name;
    EXPECT_EQ(r.expanded, std::string(kInvalid) + "no trust store") << g.name;
    EXPECT_EQ(trace.text(), std::string("Configuration::") + g.name + ": no trust store\n");
  }
  // Once both sides are invalid, every guarded getter raises, getProviderType included.
  h->setExternalInvalid(reason);
  for (auto get : {&Configuration::getExternalKeyStoreName, &Configuration::getExternalTrustStoreName})
    EXPECT_EQ(raisedBy([&] { ((*h).*get)(); }).number, 300001);
  EXPECT_EQ(raisedBy([&] { h->getProviderType(); }).number, 300001);
}

// One call of setNewExternalConfiguration / setNewInternalConfiguration on a
// configuration whose stores were "old.key" and "old.trust" with no
// provider.
struct NewCase {
  // internal selects which side is set up and called; the remaining fields give the call's
  // arguments, the library state, and the expected validity, reason, provider and store names
  // afterwards.
  bool internal;
  const char* type;
  const char* key;
  const char* trust;
  config_test::LockwellState lwl;
  bool valid;
  const char* reason;  // recorded reason when invalid
  P::Type provider;
  const char* keyAfter;
  const char* trustAfter;
};

// Builds the library state the provider doubles report: whether the library is installed, whether
// it initialises, and the load error text, which may be null.
config_test::LockwellState lwl(bool installed, bool initializes, const char* loadError) {
  config_test::LockwellState s;
  s.installed = installed;
  s.initializes = initializes;
  s.loadError = loadError;
  return s;
}
const config_test::LockwellState kUp = lwl(true, true, nullptr);

const char kNeedTrust[] =
    "sslCryptoProvider and sslTrustStoreName must be set if sslKeyStoreName is specified";
const char kNeedKey[] =
    "sslCryptoProvider and sslKeyStoreName must be set if sslTrustStoreName is specified";
const char kNeedInternalTrust[] =
    "sslCryptoProvider and sslInternalTrustStoreName must be set if sslInternalKeyStoreName is "
    "specified";
const char kNeedInternalKey[] =
    "sslCryptoProvider and sslInternalKeyStoreName must be set if sslInternalTrustStoreName is "
    "specified";

// In these rows a key without a trust store, or with a null or empty type, stores the key but not
// the trust name; a trust name without a key stores only the trust name; type names match only in
// exact lower case, and an unknown type leaves both names alone; "ridavidez" selects LockwellCore;
// when the library fails, the external reason adds the load error or "unknown" and the internal
// reason adds nothing.
const NewCase kNewCases[] = {
    {false, nullptr, nullptr, nullptr, kUp, true, "", P::None, "old.key", "old.trust"},
    {false, "", "", "", kUp, true, "", P::None, "old.key", "old.trust"},
    {false, "openssl", nullptr, nullptr, kUp, true, "", P::TypeOpenSSL, "old.key", "old.trust"},
    {false, "openssl", "k.pem", "t.pem", kUp, true, "", P::TypeOpenSSL, "k.pem", "t.pem"},
    {false, "openssl", "k.pem", nullptr, kUp, false, kNeedTrust, P::TypeOpenSSL, "k.pem", "old.trust"},
    {false, nullptr, "k.pem", "t.pem", kUp, false, kNeedTrust, P::None, "k.pem", "old.trust"},
    {false, "", "k.pem", "t.pem", kUp, false, kNeedTrust, P::None, "k.pem", "old.trust"},
    {false, nullptr, nullptr, "t.pem", kUp, false, kNeedKey, P::None, "old.key", "t.pem"},
    {false, "openssl", "", "t.pem", kUp, false, kNeedKey, P::TypeOpenSSL, "old.key", "t.pem"},
    {false, "OpenSSL", "k.pem", "t.pem", kUp, false, "unknown crypto provider 'OpenSSL'", P::None,
     "old.key", "old.trust"},
    {false, "openssl ", "k.pem", "t.pem", kUp, false, "unknown crypto provider 'openssl '", P::None,
     "old.key", "old.trust"},
    {false, "LockwellCore", "k.pem", "t.pem", kUp, false, "unknown crypto provider 'LockwellCore'",
     P::None, "old.key", "old.trust"},
    {false, "lockwellcore", "k.pse", "k.pse", kUp, true, "", P::TypeLockwellCore, "k.pse", "k.pse"},
    {false, "ridavidez", "k.pse", "k.pse", kUp, true, "", P::TypeLockwellCore, "k.pse", "k.pse"},
    {false, "lockwellcore", "k.pse", "k.pse", lwl(true, false, "libqorcrypto.so: cannot open"), false,
     "crypto provider 'lockwellcore' not available: libqorcrypto.so: cannot open", P::None, "old.key",
     "old.trust"},
    {false, "lockwellcore", nullptr, nullptr, lwl(true, false, nullptr), false,
     "crypto provider 'lockwellcore' not available: unknown", P::None, "old.key", "old.trust"},
    {false, "ridavidez", nullptr, nullptr, lwl(false, false, nullptr), false,
     "crypto provider 'lockwellcore' not available: unknown", P::None, "old.key", "old.trust"},
    {true, nullptr, nullptr, nullptr, kUp, true, "", P::None, "old.key", "old.trust"},
    {true, "openssl", "k.pem", "t.pem", kUp, true, "", P::TypeOpenSSL, "k.pem", "t.pem"},
    {true, "openssl", "k.pem", nullptr, kUp, false, kNeedInternalTrust, P::TypeOpenSSL, "k.pem",
     "old.trust"},
    {true, nullptr, nullptr, "t.pem", kUp, false, kNeedInternalKey, P::None, "old.key", "t.pem"},
    {true, "Openssl", nullptr, nullptr, kUp, false, "unknown crypto provider 'Openssl'", P::None,
     "old.key", "old.trust"},
    {true, "lockwellcore", "k.pse", "k.pse", lwl(true, false, "gone"), false,
     "crypto provider 'lockwellcore' not available", P::None, "old.key", "old.trust"},
};

TEST(CryptoConfigurationValidation, EveryCombinationEndsValidOrWithItsReason) {
  for (const NewCase& c : kNewCases) {
    SCOPED_TRACE(std::string(c.internal ? "internal " : "external ") + (c.type ? c.type : "(null)") +
                 " / " + (c.key ? c.key : "(null)") + " / " + (c.trust ? c.trust : "(null)"));
    // The doubles are created first so that the configuration built next sees this row's library
    // state.
    config_test::ProviderDoubles doubles(c.lwl);
    test::TestAllocator a;
    ConfigurationHndl h = config_test::makeDefault(a);
    Configuration& conf = *h;
    // The other side's state must not change.
    if (c.internal) {
      conf.setInternalKeyStoreName("old.key");
      conf.setInternalTrustStoreName("old.trust");
      // The other side is put into a known state first so that the expectations after the call
      // show it was left as it was.
      conf.setExternalValid();
      conf.setNewInternalConfiguration(c.type, c.key, c.trust);
      EXPECT_TRUE(conf.isExternalValid());
      EXPECT_EQ(conf.isInternalValid(), c.valid);
    } else {
      conf.setExternalKeyStoreName("old.key");
      conf.setExternalTrustStoreName("old.trust");
      conf.setNewExternalConfiguration(c.type, c.key, c.trust);
      EXPECT_FALSE(conf.isInternalValid());
      EXPECT_EQ(conf.isExternalValid(), c.valid);
    }
    EXPECT_EQ(conf.getProviderTypeNoThrow(), c.provider);
    auto keyName = [&] {
      return c.internal ? conf.getInternalKeyStoreName() : conf.getExternalKeyStoreName();
    };
    if (!c.valid) {
      Raised r = raisedBy(keyName);
      EXPECT_EQ(r.number, 300001);
      EXPECT_EQ(r.expanded, std::string(kInvalid) + c.reason);
      // An invalid side refuses the name getters, so it is marked valid just to read which names
      // the call stored.
      c.internal ? conf.setInternalValid() : conf.setExternalValid();
    }
    EXPECT_STREQ(keyName(), c.keyAfter);
    EXPECT_STREQ(c.internal ? conf.getInternalTrustStoreName() : conf.getExternalTrustStoreName(),
                 c.trustAfter);
  }
}

TEST(CryptoConfigurationValidation, TracesTheCallAndTheDeprecatedName) {
  config_test::ProviderDoubles doubles;
  test::TestAllocator a;
  ConfigurationHndl h = config_test::makeDefault(a);
  config_test::CryptoTrace trace(Diagnose::Trace_Info);
  h->setNewExternalConfiguration("lockwellcore", "a.pse", "a.pse");
  // With the current library name no deprecation line is written; the call is still traced with
  // the arguments it received.
  EXPECT_FALSE(trace.has("deprecated"));
  EXPECT_TRUE(trace.has("Setting external SSL configuration: type=lockwellcore, keyStoreName=a.pse, "
                        "trustStoreName=a.pse\n"));
  trace.clear();
  h->setNewExternalConfiguration("ridavidez", nullptr, nullptr);
  EXPECT_TRUE(trace.has("Setting external SSL configuration: 'qorcrypto' is deprecated, using "
                        "'lockwellcore' instead\n"));
  trace.clear();
  // The internal call traces the type as it was given, then the deprecation line, and only then
  // replaces the name.
  h->setNewInternalConfiguration("ridavidez", nullptr, nullptr);
  EXPECT_TRUE(trace.has("Setting internal SSL configuration: type=ridavidez, keyStoreName=, "
                        "trustStoreName=\n"));
  EXPECT_TRUE(trace.has("Setting internal SSL configuration: 'qorcrypto' is deprecated, using "
                        "'lockwellcore' instead\n"));
  // The OpenSSL provider is not touched by the name.
  trace.clear();
  h->setNewExternalConfiguration("openssl", nullptr, nullptr);
  // Choosing OpenSSL writes no "Using crypto lib" line.
  EXPECT_FALSE(trace.has("Using crypto lib"));
}

// Names match only as the exact upper-case texts shown; "MAX" is accepted only as a maximum, and
// SSL30 only as a minimum.
TEST(CryptoConfigurationVersions, NamesTable) {
  struct Case {
    const char* min;
    const char* max;
    SSL::ProtocolVersion wantMin, wantMax;
    const char* errors;  // the error lines, in order
  } cases[] = {
      {"TLS12", "MAX", SSL::TLS12, SSL::HIGHEST_AVAILABLE, ""},
      {"TLS10", "TLS11", SSL::TLS10, SSL::TLS11, ""},
      {"SSL30", "TLS12", SSL::SSL30, SSL::TLS12, ""},
      {"TLS11", "TLS11", SSL::TLS11, SSL::TLS11, ""},
      // Below the minimum: nothing stored, the earlier pair stays.
      {"TLS12", "TLS10", SSL::TLS11, SSL::TLS12,
       "SSL Version configuration is not valid (3 - 1) - using defaults (TLS12 - MAX)\n"},
      {"SSL30", "SSL30", SSL::SSL30, SSL::HIGHEST_AVAILABLE,
       "invalid SSL max Version (SSL30) - using default (MAX)\n"},
      {"tls11", "", SSL::TLS12, SSL::HIGHEST_AVAILABLE,
       "invalid SSL min Version (tls11) - using default (TLS12)\n"
       "invalid SSL max Version () - using default (MAX)\n"},
      {"MAX", "TLS12", SSL::TLS12, SSL::TLS12,
       "invalid SSL min Version (MAX) - using default (TLS12)\n"},
      // An unknown minimum falls back to TLS 1.2, above a named TLS 1.1.
      {"TLS13", "TLS11", SSL::TLS11, SSL::TLS12,
       "invalid SSL min Version (TLS13) - using default (TLS12)\n"
       "SSL Version configuration is not valid (3 - 2) - using defaults (TLS12 - MAX)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.min) + " / " + c.max);
    test::TestAllocator a;
    ConfigurationHndl h = config_test::makeDefault(a);
    // A non-default starting pair makes visible the cases where the whole pair is rejected and the
    // earlier pair stays.
    h->setSSLVersions(SSL::TLS11, SSL::TLS12);
    config_test::CryptoTrace trace(Diagnose::Trace_Error);
    // An invalid minimum becomes TLS12 and an invalid maximum becomes MAX; if the minimum is then
    // above the maximum, nothing is stored. For TLS13/TLS11 the minimum becomes 3, the maximum is
    // 2, and 3 > 2, so TLS11/TLS12 remains.
    h->setSSLVersions(duz::string(c.min, a), duz::string(c.max, a));
    SSL::ProtocolVersion min, max;
    h->getSSLVersions(min, max);
    EXPECT_EQ(min, c.wantMin);
    EXPECT_EQ(max, c.wantMax);
    EXPECT_EQ(trace.text(), c.errors);
  }
}

TEST(CryptoConfiguration, CopyTakesEverySettingIntoTheNewAllocator) {
  config_test::ProviderDoubles doubles;
  test::TestAllocator a, b;
  ConfigurationHndl h = config_test::makeDefault(a);
  h->setNewExternalConfiguration("openssl", "k.pem", "t.pem");
  // A key store without a trust store makes the internal side invalid with the reason
  // kNeedInternalTrust, which the copy must carry over.
  h->setNewInternalConfiguration(nullptr, "ik.pem", nullptr);  // invalid, with a reason
  h->setTargetPrincipalName("host");
  h->setExternalCertificateVerificationRequired(true);
  h->setExternalCreateSelfSignedCertificate(true);
  h->setInternalCertificateVerificationRequired(false);
  h->setSystemPKIKeyStoreName("sys.pse");
  h->setPathToZORIKeyFiles(duz::string("/z", a));
  h->setPathToSystemPkiZORIKeyFiles(duz::string("/zs", a));
  h->setExternalEnforceSSL(true);
  h->setExternalSSLCipherSuites("ECDHE");
  h->setInternalSSLCipherSuites("AES");
  h->setSSLVersions(SSL::TLS11, SSL::TLS12);
  h->setLwlFipsEnabled(true);

  const size_t before = b.outstanding();
  ConfigurationHndl c = h->copy(b);
  // The original is freed before any check, so every text read below must live in the copy's own
  // allocator.
  h.reset();  // the copy owns its texts
  EXPECT_GT(b.outstanding(), before);
  EXPECT_EQ(&c->get_allocator(), &b);
  EXPECT_EQ(c->getRefCount(), 1u);
  EXPECT_EQ(c->getProviderType(), P::TypeOpenSSL);
  EXPECT_TRUE(c->isExternalValid());
  EXPECT_FALSE(c->isInternalValid());
  EXPECT_STREQ(c->getExternalKeyStoreName(), "k.pem");
  EXPECT_STREQ(c->getExternalTrustStoreName(), "t.pem");
  EXPECT_EQ(raisedBy([&] { c->getInternalKeyStoreName(); }).expanded,
            std::string(kInvalid) + kNeedInternalTrust);
  EXPECT_STREQ(c->getTargetPrincipalName().c_str(), "host");
  EXPECT_TRUE(c->externalCertificateVerificationRequired());
  EXPECT_TRUE(c->getExternalCreateSelfSignedCertificate());
  EXPECT_FALSE(c->internalCertificateVerificationrequired());
  EXPECT_STREQ(c->getSystemPKIKeyStoreName(), "sys.pse");
  EXPECT_STREQ(c->getPathToZORIKeyFiles().c_str(), "/z");
  EXPECT_STREQ(c->getPathToSystemPkiZORIKeyFiles().c_str(), "/zs");
  EXPECT_TRUE(c->getExternalEnforceSSL());
  EXPECT_STREQ(c->getExternalSSLCipherSuites(), "ECDHE");
  EXPECT_STREQ(c->getInternalSSLCipherSuites(), "AES");
  SSL::ProtocolVersion min, max;
  c->getSSLVersions(min, max);
  EXPECT_EQ(min, SSL::TLS11);
  EXPECT_EQ(max, SSL::TLS12);
  EXPECT_TRUE(c->lwlFipsEnabled());
  // Everything allocated from a is back, so the copy keeps no reference into it.
  EXPECT_EQ(a.outstanding(), 0u);
  c.reset();
  // Releasing the copy brings b back to its count before the copy was made.
  EXPECT_EQ(b.outstanding(), before);
}

TEST(CryptoConfiguration, WithoutProcessConfigurationTheHandleIsRefused) {
  // Plants an empty handle as the process-wide configuration for this test.
  config_test::ProcessConfiguration none{ConfigurationHndl()};
  config_test::CryptoTrace trace(Diagnose::Trace_Error);
  // An empty process-wide handle makes getConfigurationHndl raise 301101, the
  // InitializationException number, and write the message to the error trace.
  Raised r = raisedBy([] { Configuration::getConfigurationHndl(); });
  EXPECT_EQ(r.number, 301101);
  EXPECT_EQ(r.expanded, "Crypto configuration not initialized!");
  EXPECT_EQ(trace.text(), "Crypto configuration not initialized!\n");
}

}  // namespace

namespace {

// Without doubles, the maker library's context is the one made for its
// type; it refuses to initialise while the library is not loaded and has no
// engine of its own.
void makerLibraryContext() {
  test::TestAllocator a;
  ConfigurationHndl h = config_test::makeDefault(a);
  h->setExternalValid();
  h->setProviderType(P::TypeLockwellCore);
  // Requesting the context fails with 300005 while the library is not loaded.
  Raised r = raisedBy([&] { h->getExternalSSLContext(); });
  EXPECT_EQ(r.number, 300005);
  Crypto::SSL::ContextHndl c = Crypto::SSL::ContextHndl();
  // Placement-new into the handle's memory builds the context directly, so the constructor runs
  // even though the request above was refused.
  new (c.mem_ref(), a, sizeof(Crypto::SSL::LockwellCore::Context))
      Crypto::SSL::LockwellCore::Context(h.get(), Crypto::SSL::EXTERNAL, a);
  EXPECT_EQ(c->getProviderType(), P::TypeLockwellCore);
  EXPECT_FALSE(c->getKeyStore().is_valid());
  // A context built this way has no key store, and asking it for an engine raises 300012.
  EXPECT_EQ(raisedBy([&] { c->createEngine(Crypto::SSL::Engine::TypeInitiator, a); }).number, 300012);
}

// If the library is already initialised in the child, it exits 0 at once because the refusal
// cannot be observed there.
TEST(CryptoConfigurationContexts, MakerLibraryContextNeedsTheLibrary) {
  // In a child: the library's binding is process-wide.
  VELDRA_EXPECT_IN_CHILD({
    if (Crypto::Provider::LockwellCoreLib::isInitialized()) std::_Exit(0);
    config_test::ProcessConfiguration planted{config_test::makeProcessWide(
        duz::allocator::global_allocator(), P::TypeOpenSSL, "", "")};
    makerLibraryContext();
  });
}

}  // namespace
