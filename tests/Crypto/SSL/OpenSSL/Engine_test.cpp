// The TLS engine over OpenSSL: an initiator and an acceptor made from real
// contexts run the handshake and carry data in memory, record by record, for
// TLS 1.2 and 1.3 with and without client verification; the peers that must
// be refused; the engine's edge cases and the cipher suite name table.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <map>
#include <string>

#include "Crypto/Raised.h"
#include "Crypto/SSL/OpenSSL/TlsSupport.h"
#include "Crypto/support/freed_blocks.h"

namespace {

using namespace tls_test;
using crypto_test::Raised;
using crypto_test::raisedBy;
namespace ossl = Crypto::Provider::ossl;

class TlsEngine : public TlsTest {
 protected:
  static Side serverSide() {
    Side s;
    s.keyStore = Material::get().server();
    s.trustStore = Material::get().trust();
    s.verify = false;
    return s;
  }
  static Side clientSide() {
    Side s;
    s.keyStore = Material::get().client();
    s.trustStore = Material::get().trust();
    s.hostName = "localhost";
    return s;
  }
  static std::string version(const EngineHndl& e) {
    typedef const char* (*GetVersion)(const ossl::SSL*);
    auto getVersion = librarySymbol<GetVersion>("SSL_get_version");
    return getVersion != nullptr ? getVersion(openSSL(e).getHandle()) : "?";
  }

};

TEST_F(TlsEngine, HandshakeAndDataBothWaysForEachVersionAndVerification) {
  struct Case {
    Crypto::SSL::ProtocolVersion max;
    bool verifyClient;
    const char* version;
  };
  const Case cases[] = {
      {Crypto::SSL::TLS12, false, "TLSv1.2"},
      {Crypto::SSL::TLS12, true, "TLSv1.2"},
      {Crypto::SSL::HIGHEST_AVAILABLE, false, "TLSv1.3"},
      {Crypto::SSL::HIGHEST_AVAILABLE, true, "TLSv1.3"},
  };
  std::string big(40000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.version) + (k.verifyClient ? " verifying the client" : ""));
    Side server = serverSide();
    server.verify = k.verifyClient;
    Side client = clientSide();
    client.maxVersion = k.max;
    ContextPair contexts(server, client);
    Connection conn(contexts.client, contexts.server);
    ASSERT_TRUE(conn.handshake());
    EXPECT_EQ(k.version, version(conn.initiator));
    // The initiator's last step: in TLS 1.3 it carries the client's
    // Finished, which the peer must still get; in TLS 1.2 it is empty.
    EXPECT_EQ(Engine::Finished, conn.lastInitiatorResult);
    if (std::string(k.version) == "TLSv1.3")
      EXPECT_GT(conn.lastInitiatorOutput, 0u);
    else
      EXPECT_EQ(0u, conn.lastInitiatorOutput);

    EXPECT_EQ("ping", conn.toServer("ping"));
    EXPECT_EQ("pong", conn.toClient("pong"));
    EXPECT_EQ(big, conn.toServer(big));
    EXPECT_EQ(big, conn.toClient(big));

    duz::string suite(Crypto::getAllocator());
    EXPECT_TRUE(conn.initiator->getCipherSuite(suite));
    EXPECT_FALSE(suite.empty());
    Crypto::X509::CertificateHndl peer = conn.initiator->getPeerCertificate();
    ASSERT_TRUE(peer.is_valid());
    duz::vector<duz::string> names(Crypto::getAllocator());
    peer->getDNSNames(names);
    ASSERT_FALSE(names.empty());
    EXPECT_STREQ("localhost", names[0].c_str());
    EXPECT_EQ(k.verifyClient, conn.acceptor->getPeerCertificate().is_valid());
  }
}

TEST_F(TlsEngine, PeersThatMustBeRefused) {
  struct Case {
    const char* what;
    std::string serverKey;
    std::string serverTrust;  // empty: the test CA
    std::string clientKey;
    std::string hostName;
    bool initiatorFails;  // else the acceptor
    int error;
    const char* text;
  };
  const Material& m = Material::get();
  const Case cases[] = {
      {"untrusted server", m.rogue(), "", m.client(), "localhost", true, 300015,
       "certificate verify failed"},
      {"expired server", m.expired(), "", m.client(), "localhost", true, 300015,
       "certificate verify failed"},
      {"host name not in the SAN", m.server(), "", m.client(), "other.test", true, 300015,
       "certificate verify failed"},
      {"wildcard one label too deep", m.server(), "", m.client(), "a.b.wild.test", true, 300015,
       "certificate verify failed"},
      {"untrusted client", m.server(), "", m.rogue(), "localhost", false, 300015,
       "certificate verify failed"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Side server = serverSide();
    server.keyStore = k.serverKey;
    server.verify = true;
    Side client = clientSide();
    client.keyStore = k.clientKey;
    client.hostName = k.hostName;
    ContextPair contexts(server, client);
    Connection conn(contexts.client, contexts.server);
    const Raised r = raisedBy([&] { conn.handshake(); });
    EXPECT_EQ(k.error, r.number);
    EXPECT_NE(std::string::npos, r.errorText.find(k.text)) << r.errorText;
    Engine& failed = k.initiatorFails ? *conn.initiator : *conn.acceptor;
    EXPECT_EQ(Engine::NotHandshaking, failed.getHandshakeStatus());
    // A failed engine carries nothing.
    void* out = nullptr;
    size_t n = 0;
    EXPECT_EQ(Engine::Closed, failed.wrap("x", 1, out, n));
    EXPECT_EQ(0u, n);
  }
}

TEST_F(TlsEngine, WithoutVerificationAnyServerCertificateIsAccepted) {
  for (const std::string& key : {Material::get().rogue(), Material::get().expired()}) {
    Side client = clientSide();
    client.verify = false;
    client.hostName.clear();
    Side server = serverSide();
    server.keyStore = key;
    ContextPair contexts(server, client);
    Connection conn(contexts.client, contexts.server);
    EXPECT_TRUE(conn.handshake()) << key;
    EXPECT_EQ("data", conn.toServer("data"));
  }
}

TEST_F(TlsEngine, HostNameIsCheckedAgainstThePeerCertificateAfterTheHandshake) {
  // Verification off, a host name given: the library checks no chain and no
  // name, so the engine's own check decides.
  struct Case {
    const char* hostName;
    int error;
  };
  const Case cases[] = {{"localhost", 0}, {"LOCALHOST", 0}, {"x.wild.test", 0},
                        {"other.test", 300015}, {"wild.test", 300015}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.hostName);
    Side client = clientSide();
    client.verify = false;
    client.hostName = k.hostName;
    ContextPair contexts(serverSide(), client);
    Connection conn(contexts.client, contexts.server);
    const Raised r = raisedBy([&] { conn.handshake(); });
    EXPECT_EQ(k.error, r.number) << r.errorText;
    if (k.error != 0) {
      // Refused after the library finished: no data passes either way.
      EXPECT_EQ(Engine::Closed, conn.initiator->getHandshakeStatus());
      void* out = nullptr;
      size_t n = 0;
      EXPECT_EQ(Engine::Closed, conn.initiator->wrap("x", 1, out, n));
      EXPECT_EQ(Engine::Closed, conn.initiator->unwrap("x", 1, out, n));
    }
  }
}

// With verification required, a chain of a trusted CA proves nothing
// without a name to check: no host name (an empty one set on purpose, as
// an empty sslHostNameInCertificate gives) refuses the server before the
// first byte goes out.
TEST_F(TlsEngine, VerificationWithoutAHostNameIsRefusedBeforeAnythingIsSent) {
  Side client = clientSide();
  client.hostName.clear();
  ContextPair contexts(serverSide(), client);
  contexts.clientConfiguration->setTargetPrincipalName("");
  Connection conn(contexts.client, contexts.server);
  void* out = nullptr;
  size_t n = 0;
  const Raised r = raisedBy([&] { conn.initiator->wrap(nullptr, 0, out, n); });
  EXPECT_EQ(300015, r.number);
  EXPECT_NE(std::string::npos, r.errorText.find("no host name")) << r.errorText;
  EXPECT_EQ(0u, n);
  EXPECT_EQ(Engine::Closed, conn.initiator->getHandshakeStatus());
  EXPECT_EQ(Engine::Closed, conn.initiator->wrap(nullptr, 0, out, n));
}

// Decrypted data may be secret: the engine wipes its buffer before it goes
// back to the engine's allocator.
TEST_F(TlsEngine, DecryptedDataIsWipedBeforeItsMemoryGoesBack) {
  ContextPair contexts(serverSide(), clientSide());
  crypto_test::FreedBlocks recorder;
  const std::string secret = "session-cookie-5e0b9f2a71c4d386";
  {
    Connection conn(contexts.client, contexts.server);
    conn.initiator = contexts.client->createEngine(Engine::TypeInitiator, recorder);
    ASSERT_TRUE(conn.handshake());
    EXPECT_EQ(secret, conn.toClient(secret));
  }
  EXPECT_EQ(0u, recorder.outstanding());
  EXPECT_FALSE(recorder.freed.empty());
  EXPECT_EQ(0u, recorder.holding({secret}));
}

TEST_F(TlsEngine, VersionsOutsideThePeersRangeFailTheHandshake) {
  Side server = serverSide();
  server.minVersion = Crypto::SSL::HIGHEST_AVAILABLE;  // TLS 1.3 only
  Side client = clientSide();
  client.maxVersion = Crypto::SSL::TLS12;
  ContextPair contexts(server, client);
  Connection conn(contexts.client, contexts.server);
  const Raised r = raisedBy([&] { conn.handshake(); });
  EXPECT_EQ(300013, r.number);
  EXPECT_NE(std::string::npos, r.errorText.find("protocol")) << r.errorText;
}

TEST_F(TlsEngine, AFlightLargerThanOneRecordBufferIsSentWhole) {
  Side server = serverSide();
  server.keyStore = Material::get().big();
  ContextPair contexts(server, clientSide());
  Connection conn(contexts.client, contexts.server);
  ASSERT_TRUE(conn.handshake());
  EXPECT_GT(conn.largestAcceptorOutput, size_t(Crypto::SSL::OpenSSL::Engine::NetBufferSize));
  EXPECT_EQ("after", conn.toServer("after"));
}

TEST_F(TlsEngine, FirstStepAndBadInput) {
  ContextPair contexts(serverSide(), clientSide());

  // The first step without input gives the ClientHello.
  {
    Connection conn(contexts.client, contexts.server);
    EXPECT_FALSE(conn.initiator->getPeerCertificate().is_valid());
    duz::string suite("untouched", Crypto::getAllocator());
    EXPECT_FALSE(conn.initiator->getCipherSuite(suite));
    EXPECT_STREQ("untouched", suite.c_str());
    void* out = nullptr;
    size_t n = 0;
    EXPECT_EQ(Engine::NeedWrap, conn.initiator->wrap(nullptr, 0, out, n));
    ASSERT_GT(n, 5u);
    EXPECT_EQ(22, static_cast<const unsigned char*>(out)[0]);  // handshake record
    EXPECT_EQ(1, static_cast<const unsigned char*>(out)[5]);   // ClientHello
    // Input the memory channel cannot take whole: no step is run.
    static const char dummy = 0;
    const size_t tooLong = size_t(INT_MAX) + 1;
    EXPECT_EQ(Engine::NotHandshaking, conn.initiator->evaluate(&dummy, tooLong, out, n));
    EXPECT_EQ(0u, n);
  }
  // Records that are no TLS: an error, never a crash.
  const std::string garbage[] = {std::string("\x16\x03\x01\x00\x05hello", 10),
                                 std::string("GET / HTTP/1.1\r\n\r\n"),
                                 std::string("\x17\x03\x03\x00\x00", 5)};
  for (const std::string& g : garbage) {
    Connection conn(contexts.client, contexts.server);
    void* out = nullptr;
    size_t n = 0;
    const Raised r = raisedBy([&] { conn.acceptor->unwrap(g.data(), g.size(), out, n); });
    EXPECT_EQ(300013, r.number) << r.errorText;
    EXPECT_EQ(Engine::NotHandshaking, conn.acceptor->getHandshakeStatus());
  }
  // After the handshake: a forged record closes the connection.
  Connection conn(contexts.client, contexts.server);
  ASSERT_TRUE(conn.handshake());
  void* out = nullptr;
  size_t n = 0;
  ASSERT_EQ(Engine::Ok, conn.initiator->wrap("secret", 6, out, n));
  std::string record(static_cast<const char*>(out), n);
  record[record.size() - 1] ^= 1;
  EXPECT_EQ(Engine::Closed, conn.acceptor->unwrap(record.data(), record.size(), out, n));
  EXPECT_EQ(0u, n);
  // More than one record's worth at once is refused, not cut.
  std::string tooMuch(Crypto::SSL::OpenSSL::Engine::PacketBufferSize + 1, 'x');
  EXPECT_EQ(Engine::BufferOverflow,
            conn.initiator->encrypt(tooMuch.data(), tooMuch.size(), out, n));
  EXPECT_EQ(0u, n);
}

TEST_F(TlsEngine, ShutdownSendsTheClosingAlert) {
  ContextPair contexts(serverSide(), clientSide());
  Connection conn(contexts.client, contexts.server);
  ASSERT_TRUE(conn.handshake());
  EXPECT_EQ("x", conn.toClient("x"));
  void* out = nullptr;
  size_t n = 0;
  conn.initiator->shutdown(out, n);
  ASSERT_GT(n, 5u);
  conn.toAcceptor.put(out, n);
  std::string record;
  ASSERT_TRUE(conn.toAcceptor.take(record));
  EXPECT_EQ(Engine::Closed, conn.acceptor->unwrap(record.data(), record.size(), out, n));

  // An engine without a connection object leaves the output alone.
  typedef Crypto::SSL::OpenSSL::Engine::Initiator Initiator;
  EngineHndl bare;
  duz::allocator& a = Crypto::getAllocator();
  new (bare.mem_ref(sizeof(Initiator)), a, sizeof(Initiator)) Initiator(contexts.client, a);
  char marker = 0;
  void* untouched = &marker;
  size_t length = 77;
  bare->shutdown(untouched, length);
  EXPECT_EQ(&marker, untouched);
  EXPECT_EQ(77u, length);
}

TEST_F(TlsEngine, CipherSuiteNamesComeFromTheTable) {
  using Crypto::SSL::OpenSSL::CipherSuiteNameMap;
  using Crypto::SSL::OpenSSL::findRFCCipherSuiteName;
  size_t rows = 0;
  while (CipherSuiteNameMap[rows].m_OpenSSLName != nullptr) ++rows;
  EXPECT_EQ(74u, rows);
  EXPECT_EQ(nullptr, CipherSuiteNameMap[rows].m_RFCName);
  EXPECT_STREQ("TLS_RSA_WITH_AES_256_CBC_SHA", findRFCCipherSuiteName("AES256-SHA"));
  EXPECT_STREQ("SSL_RSA_WITH_RC4_128_MD5", findRFCCipherSuiteName("RC4-MD5"));  // first row wins
  EXPECT_STREQ("SSL_CK_RC2_128_CBC_WITH_MD5", findRFCCipherSuiteName("RC2-MD5"));
  EXPECT_EQ(nullptr, findRFCCipherSuiteName("ECDHE-RSA-AES256-GCM-SHA384"));

  // Every row OpenSSL still knows names the suite OpenSSL itself names (the
  // SSL 3.0 rows with their "SSL_" prefix).
  veldra_test::TempDir home("veldra-home");
  FILE* p = popen(("HOME='" + home.path() + "' openssl ciphers -stdname 'ALL:COMPLEMENTOFALL' 2>/dev/null").c_str(), "r");
  ASSERT_NE(nullptr, p);
  std::map<std::string, std::string> standard;
  char line[512];
  while (fgets(line, sizeof line, p) != nullptr) {
    char rfc[128], dash[8], name[128];
    if (sscanf(line, "%127s %7s %127s", rfc, dash, name) == 3) standard[name] = rfc;
  }
  pclose(p);
  size_t known = 0;
  for (size_t i = 0; i < rows; ++i) {
    auto it = standard.find(CipherSuiteNameMap[i].m_OpenSSLName);
    if (it == standard.end()) continue;
    std::string ours = findRFCCipherSuiteName(CipherSuiteNameMap[i].m_OpenSSLName);
    if (ours.compare(0, 4, "SSL_") == 0) ours.replace(0, 4, "TLS_");
    EXPECT_EQ(it->second, ours) << CipherSuiteNameMap[i].m_OpenSSLName;
    ++known;
  }
  EXPECT_GT(known, 10u);

  // Negotiated suites: a table name and one that is not in the table.
  struct Case {
    const char* suites;
    Crypto::SSL::ProtocolVersion max;
    const char* expected;
  };
  const Case cases[] = {{"AES256-SHA", Crypto::SSL::TLS12, "TLS_RSA_WITH_AES_256_CBC_SHA"},
                        {"ECDHE-RSA-AES128-GCM-SHA256", Crypto::SSL::TLS12,
                         "ECDHE-RSA-AES128-GCM-SHA256"}};
  for (const Case& k : cases) {
    Side server = serverSide();
    server.cipherSuites = k.suites;
    Side client = clientSide();
    client.cipherSuites = k.suites;
    client.maxVersion = k.max;
    ContextPair contexts(server, client);
    Connection conn(contexts.client, contexts.server);
    ASSERT_TRUE(conn.handshake());
    duz::string suite(Crypto::getAllocator());
    EXPECT_TRUE(conn.acceptor->getCipherSuite(suite));
    EXPECT_STREQ(k.expected, suite.c_str());
  }
}

}  // namespace
