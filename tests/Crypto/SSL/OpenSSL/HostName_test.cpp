// The engine's host name rules, against OpenSSL's own X509_check_host on
// certificates made with the openssl command, and the choice between the
// subject alternative names and the common name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Crypto/Raised.h"
#include "Crypto/SSL/OpenSSL/TlsSupport.h"
#include "Crypto/X509/OpenSSL/Certificate.hpp"

namespace {

using namespace tls_test;
using crypto_test::Raised;
using crypto_test::raisedBy;
namespace ossl = Crypto::Provider::ossl;

// X509_check_host's verdict (X509_check_ip_asc's with addresses) on a
// certificate made with subject and extension, for each host; empty when
// the certificate cannot be made.
std::vector<int> libraryVerdicts(const std::string& subject, const std::string& san,
                                 const std::vector<std::string>& hosts, bool addresses = false) {
  // Signatures of the two library checks, which are looked up by name because the binding's table
  // does not carry them; each pointer is null when the loaded library lacks the symbol.
  typedef int (*CheckHost)(ossl::X509*, const char*, size_t, unsigned int, char**);
  typedef int (*CheckAddress)(ossl::X509*, const char*, unsigned int);
  auto checkHost = librarySymbol<CheckHost>("X509_check_host");
  auto checkAddress = librarySymbol<CheckAddress>("X509_check_ip_asc");
  Crypto::Provider::OpenSSL& api = Crypto::Provider::OpenSSL::getInstance();
  veldra_test::TempDir dir("veldra-host");
  const std::string pem = dir.file("c.pem");
  // The certificate is self-signed with the shared server key and valid for one day. Subject and
  // extension go inside single quotes, so neither may itself contain a quote.
  std::string command = "openssl req -x509 -key '" + Material::get().file("server.key") +
                        "' -out '" + pem + "' -days 1 -subj '" + subject + "'";
  // With an empty extension argument the certificate has no subjectAltName, and the library then
  // falls back to the common name.
  if (!san.empty()) command += " -addext 'subjectAltName=" + san + "'";
  // A missing symbol or a failed command gives an empty vector rather than verdicts. Callers
  // compare its size with the host count to tell this case apart.
  if (checkHost == nullptr || checkAddress == nullptr || !run(command + " >/dev/null 2>&1", dir.path())) return {};
  ossl::BIO* bio = api.BIO_new_file(pem.c_str(), "r");
  // An unreadable file does not return early: every host then gets -9, which equals neither 0 nor
  // 1, so each host's expectation fails and names the host.
  ossl::X509* x509 = bio != nullptr ? api.PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  if (bio != nullptr) api.BIO_free(bio);
  std::vector<int> verdicts;
  // Flags 0 keep the library's default matching rules. The host check is given the string length
  // explicitly; the address check takes the text and parses it itself.
  for (const std::string& host : hosts)
    verdicts.push_back(x509 == nullptr ? -9
                       : addresses     ? checkAddress(x509, host.c_str(), 0)
                                       : checkHost(x509, host.c_str(), host.size(), 0, nullptr));
  // Freed only after every host has been checked, because each check reads the same certificate.
  if (x509 != nullptr) api.X509_free(x509);
  return verdicts;
}

// Gives the tests the suite name HostName while reusing TlsTest's setup: it skips without OpenSSL
// or certificate material, and it installs the PEM file store for the test's duration.
typedef TlsTest HostName;

TEST_F(HostName, PatternsMatchAsOpenSSLMatchesThem) {
  struct Case {
    const char* pattern;
    std::vector<std::string> matching;
    std::vector<std::string> notMatching;
  };
  // Each pattern is checked against the engine and the library at once, so the two must agree. For
  // example, "*.com" has too few labels, so it matches nothing, not even "example.com".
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
    // Hosts that should match come first. An index below matching.size() therefore means a match
    // is expected; for "db*.example.com", indices 0 and 1 expect true and 2 and 3 expect false.
    std::vector<std::string> hosts(k.matching);
    hosts.insert(hosts.end(), k.notMatching.begin(), k.notMatching.end());
    // The pattern goes only into a DNS entry. Because the extension is present, the library
    // ignores the common name "ignored", so only the pattern decides.
    const std::vector<int> library = libraryVerdicts("/CN=ignored", std::string("DNS:") + k.pattern, hosts);
    ASSERT_EQ(hosts.size(), library.size()) << "certificate not made";
    for (size_t i = 0; i < hosts.size(); ++i) {
      const bool expected = i < k.matching.size();
      // The engine takes a writable char*, so it gets a fresh copy for each host. The comparison
      // after the call shows the copy came back unchanged.
      std::string pattern(k.pattern);
      EXPECT_EQ(expected, Engine::validateHostName_withWildCard(&pattern[0], hosts[i].c_str()))
          << hosts[i];
      // The library returns 1 for a match and 0 for no match. Negative values signal errors, and
      // those fail here as well.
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
  // Only the leftmost label may hold a wildcard, once and at one of its ends. At least two labels
  // must follow it, none of them empty, with no trailing dot. A name without "*" is not a wildcard
  // either.
  const Case cases[] = {{"*.example.com", true},   {"db*.example.com", true}, {"*db.example.com", true},
                        {"d*b.example.com", false}, {"*.com", false},          {"example.com", false},    {"a.*.example.com", false},
                        {"*.*.example.com", false}, {"xn--*.example.com", false},
                        {"*.example..com", false}, {"*.example.com.", false}, {"*", false},
                        {"", false}};
  for (const Case& k : cases) EXPECT_EQ(k.valid, Engine::checkForValidWildcard(k.pattern)) << k.pattern;
  // Null and empty inputs give false in every position instead of reaching string handling.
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
  // An engine with no session: every override returns a fixed value, so validateHostName sees only
  // the given configuration and peer certificate.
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
  // Not owned. In each test the configuration handle is declared before the engine handle, so it
  // outlives the engine.
  Crypto::Configuration* configuration_;
  Crypto::X509::CertificateHndl certificate_;
};

// The peer certificate of a real handshake against a server whose
// certificate has the given subject and names (none: no extension).
Crypto::X509::CertificateHndl peerCertificate(const std::string& subject, const std::string& san) {
  // key.pem holds the certificate followed by its key, the layout the context reads as a key
  // store.
  veldra_test::TempDir dir("veldra-peer");
  const std::string pem = dir.file("key.pem");
  std::string command = "openssl req -x509 -key '" + Material::get().file("server.key") + "' -out '" +
                        dir.file("c.pem") + "' -days 1 -subj '" + subject + "'";
  if (!san.empty()) command += " -addext 'subjectAltName=" + san + "'";
  // The cat runs only after openssl succeeds, because of the &&. Either failure yields an empty
  // handle, which the callers assert against.
  if (!run(command + " >/dev/null 2>&1 && cat '" + dir.file("c.pem") + "' '" +
           Material::get().file("server.key") + "' > '" + pem + "'",
           dir.path()))
    return Crypto::X509::CertificateHndl();
  // Verification is off, so the client accepts the untrusted self-signed server certificate. The
  // copy keeps that setting and the trust store; only the key store changes. No host name is set,
  // so the handshake itself checks none.
  Side server;
  server.keyStore = pem;
  server.trustStore = Material::get().trust();
  server.verify = false;
  Side client = server;
  client.keyStore = Material::get().client();
  ContextPair contexts(server, client);
  Connection conn(contexts.client, contexts.server);
  // An empty handle when the handshake fails; otherwise the certificate the client received.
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
  // The last case shows that an extension with only an address entry still lets the common name
  // stand for a DNS host.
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
    // The library checks a separately made certificate with the same subject, extension and key,
    // so both hold the same names.
    const std::vector<int> library = libraryVerdicts(k.subject, k.san, {k.host});
    ASSERT_EQ(1u, library.size());
    EXPECT_EQ(k.accepted ? 1 : 0, library[0]) << "OpenSSL";

    Crypto::ConfigurationHndl c = makeBlankConfiguration();
    c->setTargetPrincipalName(k.host);
    EngineHndl engine;
    duz::allocator& a = Crypto::getAllocator();
    // Placement new builds the engine in memory from the handle's allocator, and the handle then
    // owns it.
    new (engine.mem_ref(sizeof(CertificateEngine)), a, sizeof(CertificateEngine))
        CertificateEngine(c.get(), certificate, a);
    const Raised r = raisedBy([&] { engine->validateHostName(); });
    // Acceptance raises nothing (0). Every refusal in this file expects the same error number.
    EXPECT_EQ(k.accepted ? 0 : 300015, r.number) << r.errorText;
  }
}

// What validateHostName says of certificate for host: 0 or the error number.
Raised checkedAs(const Crypto::X509::CertificateHndl& certificate, const std::string& host) {
  // Builds a configuration and engine exactly as the loop above does. Both locals stay alive until
  // raisedBy has returned.
  Crypto::ConfigurationHndl c = makeBlankConfiguration();
  c->setTargetPrincipalName(host.c_str());
  EngineHndl engine;
  duz::allocator& a = Crypto::getAllocator();
  new (engine.mem_ref(sizeof(CertificateEngine)), a, sizeof(CertificateEngine))
      CertificateEngine(c.get(), certificate, a);
  return raisedBy([&] { engine->validateHostName(); });
}

// An address target matches the address entries octet by octet, as
// X509_check_ip_asc matches them: never a DNS entry or the common name.
TEST_F(HostName, AddressesMatchAddressEntriesAsOpenSSLMatchesThem) {
  struct Case {
    const char* subject;
    const char* san;
    std::vector<std::string> matching;
    std::vector<std::string> notMatching;
  };
  const Case cases[] = {
      {"/CN=localhost", "DNS:localhost,IP:127.0.0.1", {"127.0.0.1"}, {"127.0.0.2", "::1", "::ffff:127.0.0.1"}},
      {"/CN=127.0.0.1", "", {}, {"127.0.0.1"}},                      // no common name for an address
      {"/CN=127.0.0.1", "DNS:127.0.0.1", {}, {"127.0.0.1"}},         // nor a DNS entry
      {"/CN=x", "IP:10.0.0.1,IP:2001:db8::5", {"10.0.0.1", "2001:DB8::5", "2001:db8:0:0:0:0:0:5"}, {"2001:db8::"}},
      {"/CN=x", "IP:::1", {"::1", "0:0:0:0:0:0:0:1"}, {"127.0.0.1", "::"}},
      {"/CN=x", "IP:::ffff:127.0.0.1", {"::ffff:127.0.0.1", "::ffff:7f00:1"}, {"127.0.0.1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.subject) + " " + k.san);
    Crypto::X509::CertificateHndl certificate = peerCertificate(k.subject, k.san);
    ASSERT_TRUE(certificate.is_valid());
    std::vector<std::string> hosts(k.matching);
    hosts.insert(hosts.end(), k.notMatching.begin(), k.notMatching.end());
    // The final true makes the library use its address check instead of the host check.
    const std::vector<int> library = libraryVerdicts(k.subject, k.san, hosts, true);
    ASSERT_EQ(hosts.size(), library.size()) << "certificate not made";
    for (size_t i = 0; i < hosts.size(); ++i) {
      // The engine must reach the same verdict as the library for each address, including every
      // spelling of one address. For example, "2001:db8:0:0:0:0:0:5" matches the entry written
      // "2001:db8::5".
      const bool expected = i < k.matching.size();
      EXPECT_EQ(expected ? 1 : 0, library[i]) << "OpenSSL on " << hosts[i];
      const Raised r = checkedAs(certificate, hosts[i]);
      EXPECT_EQ(expected ? 0 : 300015, r.number) << hosts[i] << ": " << r.errorText;
    }
  }
}

// A certificate made by the openssl command with subject and extension,
// read from its file (a TLS context would not take such a certificate as
// its own).
Crypto::X509::CertificateHndl fileCertificate(const std::string& subject, const std::string& san) {
  Crypto::Provider::OpenSSL& api = Crypto::Provider::OpenSSL::getInstance();
  veldra_test::TempDir dir("veldra-file");
  const std::string pem = dir.file("c.pem");
  std::string command = "openssl req -x509 -key '" + Material::get().file("server.key") + "' -out '" + pem +
                        "' -days 1 -subj '" + subject + "'";
  if (!san.empty()) command += " -addext 'subjectAltName=" + san + "'";
  if (!run(command + " >/dev/null 2>&1", dir.path())) return Crypto::X509::CertificateHndl();
  // Read straight from the file, because a context would not load such a certificate as its own,
  // as noted above.
  ossl::BIO* bio = api.BIO_new_file(pem.c_str(), "r");
  ossl::X509* x509 = bio != nullptr ? api.PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  if (bio != nullptr) api.BIO_free(bio);
  if (x509 == nullptr) return Crypto::X509::CertificateHndl();
  // Wraps the parsed X509 in the library's certificate class, using the crypto allocator.
  return Crypto::X509::OpenSSL::Certificate::create(x509, api, Crypto::getAllocator());
}

// Alternative names that are there but cannot be decoded (OpenSSL's own
// check then falls back to the common name) match nothing.
TEST_F(HostName, UnreadableAlternativeNamesNeverFallBackToTheCommonName) {
  const struct {
    const char* san;
    const char* host;
  } cases[] = {
      {"DER:30:05:82:01:41", "db.example.com"},  // announces more than it holds
      {"DER:04:00", "db.example.com"},           // not a list of names
      {"DER:30:05:82:01:41", "127.0.0.1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.san) + " " + k.host);
    Crypto::X509::CertificateHndl certificate = fileCertificate("/CN=db.example.com", k.san);
    ASSERT_TRUE(certificate.is_valid());
    duz::vector<duz::string> names(Crypto::getAllocator()), addresses(Crypto::getAllocator());
    // getHostNames returns false when the extension is present but cannot be decoded, so the
    // caller knows the name lists are not to be trusted.
    EXPECT_FALSE(certificate->getHostNames(names, addresses));
    const Raised r = checkedAs(certificate, k.host);
    EXPECT_EQ(300015, r.number);
    // The refusal names its cause, which separates it from an ordinary mismatch that has the same
    // number.
    EXPECT_NE(std::string::npos, r.errorText.find("cannot be read")) << r.errorText;
  }
  // Without the extension the common name still stands in.
  EXPECT_EQ(0, checkedAs(fileCertificate("/CN=db.example.com", ""), "db.example.com").number);
}

TEST_F(HostName, NothingToCheckWithoutAnExpectedNameAndNoCertificateIsRefused) {
  Crypto::ConfigurationHndl c = makeBlankConfiguration();
  duz::allocator& a = Crypto::getAllocator();
  EngineHndl engine;
  // No peer certificate at all: an empty handle.
  new (engine.mem_ref(sizeof(CertificateEngine)), a, sizeof(CertificateEngine))
      CertificateEngine(c.get(), Crypto::X509::CertificateHndl(), a);
  // With no target principal name configured, validateHostName raises nothing, even without a
  // certificate.
  EXPECT_EQ(0, raisedBy([&] { engine->validateHostName(); }).number);
  c->setTargetPrincipalName("db.example.com");
  const Raised r = raisedBy([&] { engine->validateHostName(); });
  EXPECT_EQ(300015, r.number);
  // Once a name is expected, a missing certificate is refused, and the error text carries the
  // expected name.
  EXPECT_NE(std::string::npos, r.errorText.find("db.example.com")) << r.errorText;
}

}  // namespace
