// The TLS context over OpenSSL: what initialize builds from the settings
// (read back from the SSL_CTX through the library's own getters) and every
// way it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Crypto/Raised.h"
#include "Crypto/SSL/OpenSSL/TlsSupport.h"

namespace {

using namespace tls_test;
using crypto_test::Raised;
using crypto_test::raisedBy;
namespace ossl = Crypto::Provider::ossl;

class TlsContext : public TlsTest {
 protected:
  Side server() const {
    Side s;
    s.keyStore = Material::get().server();
    s.trustStore = Material::get().trust();
    return s;
  }
  // The names OpenSSL enables on a connection of ctx.
  static std::vector<std::string> cipherNames(ossl::SSL_CTX* ctx) {
    Crypto::Provider::OpenSSL& api = Crypto::Provider::OpenSSL::getInstance();
    std::vector<std::string> names;
    ossl::SSL* ssl = api.SSL_new(ctx);
    for (int i = 0; ssl != nullptr; ++i) {
      const char* name = api.SSL_get_cipher_list(ssl, i);
      if (name == nullptr) break;
      names.push_back(name);
    }
    if (ssl != nullptr) api.SSL_free(ssl);
    return names;
  }

};

TEST_F(TlsContext, MissingKeyStoreFileIsReportedWithItsNameForEveryType) {
  for (Crypto::SSL::ContextType type : {Crypto::SSL::EXTERNAL, Crypto::SSL::INTERNAL,
                                        Crypto::SSL::DATABASE_REPLICATION}) {
    SCOPED_TRACE(Crypto::SSL::convertContextTypeToString(type));
    Side s = server();
    s.keyStore = Material::get().file("no-such-key.pem");
    Crypto::ConfigurationHndl c = makeConfiguration(s);
    const Raised r = raisedBy([&] { makeContext(*c, type); });
    EXPECT_EQ(300010, r.number);
    EXPECT_EQ("SSL key store cannot be found: " + s.keyStore, r.errorText);
  }
}

TEST_F(TlsContext, SelfSignedCertificateIsAskedForBeforeTheKeyFileIsChecked) {
  struct Case {
    Crypto::SSL::ContextType type;
    bool createSelfSigned;
    bool keyStoreHasCertificate;
    bool expectRequest;
  };
  const Case cases[] = {
      {Crypto::SSL::EXTERNAL, true, false, true},
      {Crypto::SSL::EXTERNAL, false, false, false},
      {Crypto::SSL::EXTERNAL, true, true, false},
      {Crypto::SSL::INTERNAL, true, false, false},
      {Crypto::SSL::DATABASE_REPLICATION, true, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(Crypto::SSL::convertContextTypeToString(k.type)) +
                 (k.createSelfSigned ? " create" : " no-create") +
                 (k.keyStoreHasCertificate ? " has-cert" : " empty"));
    PemFileStore::selfSignedRequests().clear();
    Side s = server();
    if (!k.keyStoreHasCertificate) s.keyStore = Material::get().file("absent-key.pem");
    Crypto::ConfigurationHndl c = makeConfiguration(s);
    c->setExternalCreateSelfSignedCertificate(k.createSelfSigned);
    const Raised r = raisedBy([&] { makeContext(*c, k.type); });
    EXPECT_EQ(k.keyStoreHasCertificate ? 0 : 300010, r.number);
    EXPECT_EQ(k.expectRequest ? std::vector<std::string>{"CN=KRO"} : std::vector<std::string>{},
              PemFileStore::selfSignedRequests());
  }
}

TEST_F(TlsContext, TrustStoreIsRequiredOnlyWhenVerifying) {
  typedef int (*GetVerifyMode)(const ossl::SSL_CTX*);
  typedef ossl::STACK* (*GetClientCAs)(const ossl::SSL_CTX*);
  auto verifyMode = librarySymbol<GetVerifyMode>("SSL_CTX_get_verify_mode");
  auto clientCAs = librarySymbol<GetClientCAs>("SSL_CTX_get_client_CA_list");
  ASSERT_NE(nullptr, verifyMode);
  ASSERT_NE(nullptr, clientCAs);
  Crypto::Provider::OpenSSL& api = Crypto::Provider::OpenSSL::getInstance();

  Side s = server();
  s.trustStore = Material::get().file("no-such-trust.pem");
  s.verify = true;
  Crypto::ConfigurationHndl c = makeConfiguration(s);
  const Raised r = raisedBy([&] { makeContext(*c); });
  EXPECT_EQ(300010, r.number);
  EXPECT_EQ("SSL trust store cannot be found: " + s.trustStore, r.errorText);

  s.verify = false;
  c = makeConfiguration(s);
  ContextHndl h = makeContext(*c);
  ASSERT_NE(nullptr, openSSL(h).getHandle());
  EXPECT_EQ(0, verifyMode(openSSL(h).getHandle()));
  ossl::STACK* cas = clientCAs(openSSL(h).getHandle());
  EXPECT_TRUE(cas == nullptr || api.sk_num(cas) == 0);

  s = server();
  c = makeConfiguration(s);
  h = makeContext(*c);
  EXPECT_EQ(1, verifyMode(openSSL(h).getHandle()));
  cas = clientCAs(openSSL(h).getHandle());
  ASSERT_NE(nullptr, cas);
  EXPECT_EQ(1, api.sk_num(cas));
}

TEST_F(TlsContext, UnreadableKeyMaterialFailsWithOpenSSLsText) {
  for (const std::string& file : {Material::get().garbage(), Material::get().trust()}) {
    SCOPED_TRACE(file);  // no PEM at all; a certificate without its key
    Side s = server();
    s.keyStore = file;
    Crypto::ConfigurationHndl c = makeConfiguration(s);
    const Raised r = raisedBy([&] { makeContext(*c); });
    EXPECT_EQ(300010, r.number);
    EXPECT_NE(std::string::npos, r.errorText.find("error code: ")) << r.errorText;
  }
  Side s = server();
  s.trustStore = Material::get().garbage();
  Crypto::ConfigurationHndl c = makeConfiguration(s);
  const Raised r = raisedBy([&] { makeContext(*c); });
  EXPECT_EQ(300010, r.number);
  EXPECT_NE(std::string::npos, r.errorText.find("error code: ")) << r.errorText;
}

TEST_F(TlsContext, CipherListComesFromTheExternalSettingOrTheDefault) {
  Crypto::Provider::OpenSSL& api = Crypto::Provider::OpenSSL::getInstance();
  // What OpenSSL itself enables for the default list.
  ossl::SSL_CTX* reference = api.SSL_CTX_new(api.TLS_method());
  ASSERT_EQ(1, api.SSL_CTX_set_cipher_list(reference, Crypto::Configuration::cDefaultSSLCipherSuites));
  const std::vector<std::string> defaults = cipherNames(reference);
  api.SSL_CTX_free(reference);

  Side s = server();
  Crypto::ConfigurationHndl c = makeConfiguration(s);
  c->setExternalSSLCipherSuites("");
  ContextHndl h = makeContext(*c);
  EXPECT_EQ(defaults, cipherNames(openSSL(h).getHandle()));
  for (const std::string& name : defaults) {
    EXPECT_EQ(std::string::npos, name.find("ADH")) << name;
    EXPECT_EQ(std::string::npos, name.find("NULL")) << name;
  }

  // The internal side takes the external setting too.
  c->setExternalSSLCipherSuites("AES128-SHA");
  c->setInternalSSLCipherSuites("NO-SUCH-CIPHER");
  for (Crypto::SSL::ContextType type : {Crypto::SSL::EXTERNAL, Crypto::SSL::INTERNAL}) {
    h = makeContext(*c, type);
    const std::vector<std::string> names = cipherNames(openSSL(h).getHandle());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ("AES128-SHA", names.back());  // after the TLS 1.3 suites
  }

  c->setExternalSSLCipherSuites("NO-SUCH-CIPHER");
  const Raised r = raisedBy([&] { makeContext(*c); });
  EXPECT_EQ(300010, r.number);
  EXPECT_NE(std::string::npos, r.errorText.find("no cipher match")) << r.errorText;
}

TEST_F(TlsContext, ProtocolVersionsAndOptionsAreApplied) {
  typedef uint64_t (*GetOptions)(const ossl::SSL_CTX*);
  auto getOptions = librarySymbol<GetOptions>("SSL_CTX_get_options");
  ASSERT_NE(nullptr, getOptions);
  Crypto::Provider::OpenSSL& api = Crypto::Provider::OpenSSL::getInstance();
  enum { GetMinProtoVersion = 130, GetMaxProtoVersion = 131 };
  struct Case {
    Crypto::SSL::ProtocolVersion min, max;
    long wireMin, wireMax;  // 0: the library's highest
  };
  const Case cases[] = {
      {Crypto::SSL::TLS12, Crypto::SSL::HIGHEST_AVAILABLE, 0x0303, 0},
      {Crypto::SSL::TLS10, Crypto::SSL::TLS11, 0x0301, 0x0302},
      {Crypto::SSL::TLS12, Crypto::SSL::TLS12, 0x0303, 0x0303},
      {Crypto::SSL::HIGHEST_AVAILABLE, Crypto::SSL::HIGHEST_AVAILABLE, 0x0304, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.min) + "-" + std::to_string(k.max));
    Side s = server();
    s.minVersion = k.min;
    s.maxVersion = k.max;
    Crypto::ConfigurationHndl c = makeConfiguration(s);
    ContextHndl h = makeContext(*c);
    ossl::SSL_CTX* ctx = openSSL(h).getHandle();
    EXPECT_EQ(k.wireMin, api.SSL_CTX_ctrl(ctx, GetMinProtoVersion, 0, nullptr));
    EXPECT_EQ(k.wireMax, api.SSL_CTX_ctrl(ctx, GetMaxProtoVersion, 0, nullptr));
    // SSL_OP_ALL of OpenSSL 3, no SSLv3, the server's cipher order.
    const uint64_t expected = 0x80000850ULL | 0x02000000ULL | 0x00400000ULL;
    EXPECT_EQ(expected, getOptions(ctx) & expected);
  }
}

TEST_F(TlsContext, EnginesOnlyOfTheTwoRolesAndOnlyFromAnInitialisedContext) {
  Crypto::ConfigurationHndl c = makeConfiguration(server());
  ContextHndl h = makeContext(*c);
  EXPECT_EQ(Crypto::Provider::TypeOpenSSL, h->getProviderType());
  EXPECT_STREQ(Material::get().server().c_str(), h->getKeyStore()->getName());
  EXPECT_EQ(Engine::TypeInitiator,
            h->createEngine(Engine::TypeInitiator, Crypto::getAllocator())->getType());
  EXPECT_EQ(Engine::TypeAcceptor,
            h->createEngine(Engine::TypeAcceptor, Crypto::getAllocator())->getType());
  EXPECT_EQ(300012, raisedBy([&] {
              h->createEngine(static_cast<Engine::Type>(2), Crypto::getAllocator());
            }).number);

  // Constructed, never initialised.
  ContextHndl bare;
  duz::allocator& a = Crypto::getAllocator();
  new (bare.mem_ref(sizeof(Crypto::SSL::OpenSSL::Context)), a, sizeof(Crypto::SSL::OpenSSL::Context))
      Crypto::SSL::OpenSSL::Context(c.get(), Crypto::SSL::EXTERNAL, a);
  EXPECT_EQ(300012, raisedBy([&] { bare->createEngine(Engine::TypeInitiator, a); }).number);
}

TEST_F(TlsContext, SystemPKIIsRefusedByTheConstructor) {
  Crypto::ConfigurationHndl c = makeConfiguration(server());
  c->setSystemPKIKeyStoreName(Material::get().server().c_str());
  const Raised r = raisedBy([&] { makeContext(*c, Crypto::SSL::SMART_DATA_ACCESS); });
  EXPECT_NE(0, r.number);
  EXPECT_STREQ("Feature not supported: System PKI not possible with OpenSSL!", r.message.c_str());
}

TEST_F(TlsContext, ContextTypeNames) {
  EXPECT_STREQ("EXTERNAL", Crypto::SSL::convertContextTypeToString(Crypto::SSL::EXTERNAL));
  EXPECT_STREQ("INTERNAL", Crypto::SSL::convertContextTypeToString(Crypto::SSL::INTERNAL));
  EXPECT_STREQ("SMART_DATA_ACCESS",
               Crypto::SSL::convertContextTypeToString(Crypto::SSL::SMART_DATA_ACCESS));
  EXPECT_STREQ("DATABASE_REPLICATION",
               Crypto::SSL::convertContextTypeToString(Crypto::SSL::DATABASE_REPLICATION));
  EXPECT_STREQ("UNKNOWN",
               Crypto::SSL::convertContextTypeToString(static_cast<Crypto::SSL::ContextType>(9)));
}

}  // namespace
