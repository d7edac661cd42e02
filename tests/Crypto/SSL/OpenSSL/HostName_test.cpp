// The engine's host name rules, against OpenSSL's own X509_check_host on
// certificates made with the openssl command, and the choice between the
// subject alternative names and the common name.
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

// X509_check_host's verdict on a certificate made with subject and
// extension, for each host; empty when the certificate cannot be made.
std::vector<int> libraryVerdicts(const std::string& subject, const std::string& san,
                                 const std::vector<std::string>& hosts) {
  typedef int (*CheckHost)(ossl::X509*, const char*, size_t, unsigned int, char**);
  auto checkHost = librarySymbol<CheckHost>("X509_check_host");
  Crypto::Provider::OpenSSL& api = Crypto::Provider::OpenSSL::getInstance();
  veldra_test::TempDir dir("veldra-host");
  const std::string pem = dir.file("c.pem");
  std::string command = "openssl req -x509 -key '" + Material::get().file("server.key") +
                        "' -out '" + pem + "' -days 1 -subj '" + subject + "'";
  if (!san.empty()) command += " -addext 'subjectAltName=" + san + "'";
  if (checkHost == nullptr || !run(command + " >/dev/null 2>&1", dir.path())) return {};
  ossl::BIO* bio = api.BIO_new_file(pem.c_str(), "r");
  ossl::X509* x509 = bio != nullptr ? api.PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  if (bio != nullptr) api.BIO_free(bio);
  std::vector<int> verdicts;
  for (const std::string& host : hosts)
    verdicts.push_back(x509 != nullptr ? checkHost(x509, host.c_str(), host.size(), 0, nullptr) : -9);
  if (x509 != nullptr) api.X509_free(x509);
  return verdicts;
}

typedef TlsTest HostName;

TEST_F(HostName, PatternsMatchAsOpenSSLMatchesThem) {
  struct Case {
    const char* pattern;
    std::vector<std::string> matching;
    std::vector<std::string> notMatching;
  };
  const Case cases[] = {
      {"db.example.com", {"db.example.com", "DB.Example.COM"}, {"db.example.co", "xdb.example.com", "example.com"}},
      {"*.example.com", {"db.example.com", "A-1.EXAMPLE.com", "xn--bcher-kva.example.com"}, {"example.com", "a.b.example.com"}},
      {"db*.example.com", {"db1.example.com", "db.example.com"}, {"xdb1.example.com", "db1.x.example.com"}},
      {"*db.example.com", {"xdb.example.com"}, {"xdbx.example.com", "xn--db.example.com"}},
      {"d*b.example.com", {}, {"dxb.example.com", "db.example.com"}},  // no "foo*bar"
      {"*.com", {}, {"example.com"}},        // too few labels: only itself
      {"a.*.example.com", {}, {"a.b.example.com"}},
      {"**.example.com", {}, {"ab.example.com"}},
      {"*.xn--80ak6aa92e.com", {"db.xn--80ak6aa92e.com"}, {"xn--80ak6aa92e.com"}},
      {"xn--*.example.com", {}, {"xn--a.example.com"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pattern);
    std::vector<std::string> hosts(k.matching);
    hosts.insert(hosts.end(), k.notMatching.begin(), k.notMatching.end());
    const std::vector<int> library = libraryVerdicts("/CN=ignored", std::string("DNS:") + k.pattern, hosts);
    ASSERT_EQ(hosts.size(), library.size()) << "certificate not made";
    for (size_t i = 0; i < hosts.size(); ++i) {
      const bool expected = i < k.matching.size();
      std::string pattern(k.pattern);
      EXPECT_EQ(expected, Engine::validateHostName_withWildCard(&pattern[0], hosts[i].c_str()))
          << hosts[i];
      EXPECT_EQ(expected ? 1 : 0, library[i]) << "OpenSSL on " << hosts[i];
      EXPECT_EQ(k.pattern, pattern);  // only read
    }
  }
}

TEST_F(HostName, WildcardValidity) {
  struct Case {
    const char* pattern;
    bool valid;
  };
  const Case cases[] = {{"*.example.com", true},   {"db*.example.com", true}, {"*db.example.com", true},
                        {"d*b.example.com", false}, {"*.com", false},          {"example.com", false},    {"a.*.example.com", false},
                        {"*.*.example.com", false}, {"xn--*.example.com", false},
                        {"*.example..com", false}, {"*.example.com.", false}, {"*", false},
                        {"", false}};
  for (const Case& k : cases) EXPECT_EQ(k.valid, Engine::checkForValidWildcard(k.pattern)) << k.pattern;
  EXPECT_FALSE(Engine::checkForValidWildcard(nullptr));
  EXPECT_FALSE(Engine::validateHostName_withWildCard(nullptr, "a"));
  char pattern[] = "*.example.com";
  EXPECT_FALSE(Engine::validateHostName_withWildCard(pattern, nullptr));
  EXPECT_FALSE(Engine::validateHostName_withWildCard(pattern, ""));
  // A leading dot names no host here (X509_check_host reads it as "any
  // subdomain", a lookup of its own callers, not a host name).
  EXPECT_FALSE(Engine::validateHostName_withWildCard(pattern, ".example.com"));
}

// An engine whose peer certificate and configuration the test chooses.
class CertificateEngine : public Engine {
 public:
  CertificateEngine(Crypto::Configuration* configuration, Crypto::X509::CertificateHndl certificate,
                    duz::allocator& a)
      : Engine(a), configuration_(configuration), certificate_(certificate) {}
  Result getHandshakeStatus() override { return Finished; }
  size_t getPacketBufferSize() override { return 16384; }
  ContextHndl getContext() override { return ContextHndl(); }
  Crypto::Configuration* getConfiguration() override { return configuration_; }
  Crypto::X509::CertificateHndl getPeerCertificate() override { return certificate_; }
  bool getCipherSuite(duz::string&) override { return false; }
  Type getType() override { return TypeInitiator; }
  void getErrorDescription(duz::string&) override {}
  void cleanErrorStack() override {}
  void shutdown(void*&, size_t&) override {}
  Result evaluate(const void*, size_t, void*&, size_t&) override { return Ok; }
  Result encrypt(const void*, size_t, void*&, size_t&) override { return Ok; }
  Result decrypt(const void*, size_t, void*&, size_t&) override { return Ok; }

 private:
  Crypto::Configuration* configuration_;
  Crypto::X509::CertificateHndl certificate_;
};

// The peer certificate of a real handshake against a server whose
// certificate has the given subject and names (none: no extension).
Crypto::X509::CertificateHndl peerCertificate(const std::string& subject, const std::string& san) {
  veldra_test::TempDir dir("veldra-peer");
  const std::string pem = dir.file("key.pem");
  std::string command = "openssl req -x509 -key '" + Material::get().file("server.key") + "' -out '" +
                        dir.file("c.pem") + "' -days 1 -subj '" + subject + "'";
  if (!san.empty()) command += " -addext 'subjectAltName=" + san + "'";
  if (!run(command + " >/dev/null 2>&1 && cat '" + dir.file("c.pem") + "' '" +
           Material::get().file("server.key") + "' > '" + pem + "'",
           dir.path()))
    return Crypto::X509::CertificateHndl();
  Side server;
  server.keyStore = pem;
  server.trustStore = Material::get().trust();
  server.verify = false;
  Side client = server;
  client.keyStore = Material::get().client();
  ContextPair contexts(server, client);
  Connection conn(contexts.client, contexts.server);
  if (!conn.handshake()) return Crypto::X509::CertificateHndl();
  return conn.initiator->getPeerCertificate();
}

TEST_F(HostName, AlternativeNamesComeFirstAndTheCommonNameOnlyWithoutThem) {
  struct Case {
    const char* subject;
    const char* san;
    const char* host;
    bool accepted;
  };
  const Case cases[] = {
      {"/CN=db.example.com", "DNS:other.example.com", "other.example.com", true},
      {"/CN=db.example.com", "DNS:other.example.com", "db.example.com", false},
      {"/CN=db.example.com", "", "db.example.com", true},
      {"/CN=*.example.com", "", "db.example.com", true},
      {"/CN=db.example.com", "", "other.example.com", false},
      {"/O=no common name", "", "db.example.com", false},
      {"/CN=db.example.com", "IP:127.0.0.1", "db.example.com", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.subject) + " " + k.san + " " + k.host);
    Crypto::X509::CertificateHndl certificate = peerCertificate(k.subject, k.san);
    ASSERT_TRUE(certificate.is_valid());
    const std::vector<int> library = libraryVerdicts(k.subject, k.san, {k.host});
    ASSERT_EQ(1u, library.size());
    EXPECT_EQ(k.accepted ? 1 : 0, library[0]) << "OpenSSL";

    Crypto::ConfigurationHndl c = makeBlankConfiguration();
    c->setTargetPrincipalName(k.host);
    EngineHndl engine;
    duz::allocator& a = Crypto::getAllocator();
    new (engine.mem_ref(sizeof(CertificateEngine)), a, sizeof(CertificateEngine))
        CertificateEngine(c.get(), certificate, a);
    const Raised r = raisedBy([&] { engine->validateHostName(); });
    EXPECT_EQ(k.accepted ? 0 : 300015, r.number) << r.errorText;
  }
}

TEST_F(HostName, NothingToCheckWithoutAnExpectedNameAndNoCertificateIsRefused) {
  Crypto::ConfigurationHndl c = makeBlankConfiguration();
  duz::allocator& a = Crypto::getAllocator();
  EngineHndl engine;
  new (engine.mem_ref(sizeof(CertificateEngine)), a, sizeof(CertificateEngine))
      CertificateEngine(c.get(), Crypto::X509::CertificateHndl(), a);
  EXPECT_EQ(0, raisedBy([&] { engine->validateHostName(); }).number);
  c->setTargetPrincipalName("db.example.com");
  const Raised r = raisedBy([&] { engine->validateHostName(); });
  EXPECT_EQ(300015, r.number);
  EXPECT_NE(std::string::npos, r.errorText.find("db.example.com")) << r.errorText;
}

}  // namespace
