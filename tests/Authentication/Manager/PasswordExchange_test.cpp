// A client manager and a server manager in one process with the methods the
// factories build: password logons over SCRAMSHA256 and a logon with a
// session cookie, every token on the wire the python model's
// (password_model.py); and the same logons (SCRAMMD5 too) in an allocator
// that looks into every block given back for the secrets of the logon.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Authentication/DefaultConfiguration.hpp"
#include "Authentication/Manager/ManagerAcceptor.hpp"
#include "Authentication/Manager/ManagerInitiator.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/SessionCookie/SessionCookieManager.hpp"
#include "Authentication/support/catalog.h"
#include "Authentication/support/fake_provider.h"
#include "Authentication/support/password_golden.h"
#include "Authentication/support/random_source.h"
#include "Authentication/support/secret_scan.h"
#include "duz/test_allocator.h"

namespace {

using namespace Authentication;
using auth_test::exchangeToken;

std::string bytes(const void* data, size_t length) {
  return data != nullptr ? std::string(static_cast<const char*>(data), length) : std::string();
}

// The cookie the server made and registered at an earlier logon of scott
// from process 4242 of client.example, in a catalog that knows SCOTT.
bool registerCookie(Catalog::MemoryCatalogInfo& catalog, SessionCookie::Cookie& made) {
  catalog.addUser("SCOTT");
  catalog.setClock(1700000000);
  auth_test::ScopedFakeProvider provider;
  test::TestAllocator a;
  SessionCookie::SessionCookieManager manager(a);
  manager.createCookie(made);
  manager.hashCookie(made);
  duz::string user("scott", a), host("client.example", a);
  return manager.registerCookie(user, host, 4242, made);
}

// A client manager in a that logs scott on with the cookie from process
// 4242 of client.example; null when it cannot be set up.
duz::smart_ptr<Manager::Initiator> cookieClient(duz::allocator& a, const SessionCookie::Cookie& cookie) {
  duz::smart_ptr<Manager::Initiator> client = Manager::createInitiatorSmartPtr(a);
  client->setPolicy(Manager::PolicySessionCookie);
  const std::string verifier = std::string(cookie.getCookie()) + "4242@client.example";
  if (!client->setLogonName("scott") || !client->initialize(false) ||
      !client->setPlainVerifier(verifier.data(), verifier.size()))
    client.reset();
  return client;
}

class PasswordExchange : public ::testing::Test {
 protected:
  PasswordExchange() : server(false, a) {}
  void TearDown() override { DefaultConfiguration::getConfiguration()->resetToDefaults(); }

  duz::smart_ptr<Manager::Initiator> passwordClient(const char* password) {
    duz::smart_ptr<Manager::Initiator> client = Manager::createInitiatorSmartPtr(a);
    EXPECT_TRUE(client->setLogonName(auth_test::modelName()));
    client->setPolicy(Manager::PolicyDefault);
    EXPECT_TRUE(client->initialize(true));
    EXPECT_TRUE(client->setPlainVerifier(password, std::strlen(password)));
    return client;
  }

  // The server with every method its settings allow and the model's stored
  // SCRAMSHA256 verifier.
  void startServer() {
    ASSERT_TRUE(server.initialize(true));
    const std::string verifier = auth_test::passwordToken("SCRAMSHA256", "verifier");
    ASSERT_TRUE(server.setHashedVerifier(verifier.data(), verifier.size()));
  }

  // The client's token of a step (empty input: its first).
  std::string request(Manager::Initiator& client, const std::string& reply, Manager::Status& status) {
    void* out = nullptr;
    size_t outLength = 0;
    if (!client.evaluate(reply.empty() ? nullptr : reply.data(), reply.size(), out, outLength, status))
      return "(failed)";
    return bytes(out, outLength);
  }

  // The server's reply to a client token; empty when it refuses.
  std::string serve(const std::string& request, bool connect, Manager::Status& status) {
    void* out = nullptr;
    size_t outLength = 0;
    if (!server.setInputToken(request.data(), request.size())) return std::string();
    const bool ok =
        connect ? server.evaluateConnectRequest(status, "osuser", "client.example", "4242") : server.evaluate(status);
    if (!ok || !server.getOutputToken(out, outLength)) return std::string();
    return bytes(out, outLength);
  }

  test::TestAllocator a;
  auth_test::DeterministicRandom random;
  Manager::Acceptor server;
};

TEST_F(PasswordExchange, RightPasswordLogsOnWithSCRAMSHA256) {
  duz::smart_ptr<Manager::Initiator> client = passwordClient(auth_test::modelPassword());
  startServer();
  Manager::Status status = Manager::StatusInitial, serverStatus = Manager::StatusInitial;
  const std::string request1 = request(*client, "", status);
  EXPECT_EQ(request1, exchangeToken("request 1"));

  const std::string reply1 = serve(request1, false, serverStatus);
  EXPECT_EQ(reply1, exchangeToken("reply 1")) << "the server picks SCRAMSHA256";
  EXPECT_EQ(serverStatus, Manager::StatusContinue);
  ASSERT_NE(server.getActualAuthMethod(), nullptr);
  EXPECT_EQ(server.getActualAuthMethod()->getType(), TypeSCRAMSHA256);

  const std::string request2 = request(*client, reply1, status);
  EXPECT_EQ(status, Manager::StatusFinal);
  EXPECT_EQ(request2, exchangeToken("request 2"));

  const std::string reply2 = serve(request2, true, serverStatus);
  EXPECT_EQ(reply2, exchangeToken("reply 2"));
  EXPECT_EQ(serverStatus, Manager::StatusComplete);
  EXPECT_TRUE(server.isAuthenticated());
  EXPECT_EQ(server.getInternalStatus(), Manager::Completed);

  EXPECT_EQ(request(*client, reply2, status), "") << "no token after the last reply";
  EXPECT_EQ(status, Manager::StatusComplete);
  ASSERT_NE(client->getActualAuthMethod(), nullptr);
  EXPECT_STREQ(client->getActualAuthMethod()->getMethodName(), "SCRAMSHA256");
  EXPECT_TRUE(client->getActualAuthMethod()->isAuthenticated());
}

TEST_F(PasswordExchange, WrongPasswordIsRefusedAtTheProof) {
  duz::smart_ptr<Manager::Initiator> client = passwordClient(auth_test::modelWrongPassword());
  startServer();
  Manager::Status status = Manager::StatusInitial, serverStatus = Manager::StatusInitial;
  const std::string reply1 = serve(request(*client, "", status), false, serverStatus);
  ASSERT_EQ(reply1, exchangeToken("reply 1"));
  const std::string request2 = request(*client, reply1, status);
  EXPECT_EQ(request2, exchangeToken("request 2, wrong password"));
  EXPECT_EQ(serve(request2, true, serverStatus), "");
  EXPECT_EQ(serverStatus, Manager::StatusError);
  EXPECT_FALSE(server.isAuthenticated());
}

TEST_F(PasswordExchange, ServerRefusesAnOfferOfSCRAMMD5Alone) {
  startServer();
  for (Method* m = server.getFirstMethod(); m != nullptr; m = m->getNext()) EXPECT_NE(m->getType(), TypeSCRAMMD5);
  Manager::Status serverStatus = Manager::StatusInitial;
  EXPECT_EQ(serve(exchangeToken("request 1, SCRAMMD5 alone"), false, serverStatus), "");
  EXPECT_EQ(serverStatus, Manager::StatusError);
  // The SCRAMMD5 verifier fits no method of the server's.
  const std::string md5 = auth_test::passwordToken("SCRAMMD5", "verifier");
  Manager::Acceptor other(false, a);
  ASSERT_TRUE(other.initialize(true));
  for (Method* m = other.getFirstMethod(); m != nullptr; m = m->getNext())
    EXPECT_FALSE(m->isApplicableVerifier(md5.data(), Length(md5.size()))) << m->getMethodName();
}

TEST_F(PasswordExchange, SessionCookieLogonAfterARegisteredCookie) {
  Catalog::MemoryCatalogInfo catalog;
  auth_test::ScopedCatalog installed(&catalog);
  SessionCookie::Cookie made;
  ASSERT_TRUE(registerCookie(catalog, made));
  const auth_test::GoldenCookie& golden = auth_test::kGoldenCookies[0];
  ASSERT_STREQ(made.getCookie(), golden.cookie);
  ASSERT_EQ(catalog.records().size(), 1u);
  EXPECT_EQ(catalog.records()[0].hashedCookie, golden.hashed) << "python3 hashlib.sha256 of the cookie";

  duz::smart_ptr<Manager::Initiator> client = cookieClient(a, made);
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(server.initialize(true));

  Manager::Status status = Manager::StatusInitial, serverStatus = Manager::StatusInitial;
  const std::string request1 = request(*client, "", status);
  EXPECT_EQ(status, Manager::StatusContinue);
  EXPECT_EQ(request1, exchangeToken("cookie: request 1"));

  const std::string reply1 = serve(request1, false, serverStatus);
  EXPECT_EQ(reply1, exchangeToken("cookie: reply 1"));
  EXPECT_EQ(serverStatus, Manager::StatusComplete);

  const std::string request2 = request(*client, reply1, status);
  EXPECT_EQ(status, Manager::StatusFinal);
  EXPECT_EQ(request2, exchangeToken("cookie: request 2"));

  catalog.setClock(1700000300);
  const std::string reply2 = serve(request2, true, serverStatus);
  EXPECT_EQ(reply2, exchangeToken("cookie: reply 2"));
  EXPECT_EQ(serverStatus, Manager::StatusComplete);
  EXPECT_EQ(catalog.records()[0].lastConnect, 1700000300u);
  EXPECT_TRUE(server.isAuthenticated());

  // A cookie logon from another process of the same host is refused.
  Manager::Acceptor second(false, a);
  ASSERT_TRUE(second.initialize(true));
  const std::string otherProcess = exchangeToken("cookie: request 1");
  std::string forged = otherProcess;
  forged.replace(forged.find("4242@"), 4, "4243");
  ASSERT_TRUE(second.setInputToken(forged.data(), forged.size()));
  EXPECT_FALSE(second.evaluate(serverStatus));
}

// After the server chose SCRAMSHA256, replies of SCRAMMD5 (its challenge,
// which would make the client send a second proof, or its connect reply)
// fail the logon.
TEST_F(PasswordExchange, TheClientKeepsToTheMethodTheServerChoseFirst) {
  const struct {
    const char* name;
    std::string reply;
  } rows[] = {
      {"SCRAMMD5 connect reply", auth_test::passwordToken("SCRAMMD5", "token 4")},
      {"SCRAMMD5 challenge", auth_test::passwordToken("SCRAMMD5", "token 2")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auth_test::DeterministicRandom fromTheStart;
    duz::smart_ptr<Manager::Initiator> client = passwordClient(auth_test::modelPassword());
    Manager::Status status = Manager::StatusInitial;
    ASSERT_EQ(request(*client, "", status), exchangeToken("request 1"));
    ASSERT_EQ(request(*client, exchangeToken("reply 1"), status), exchangeToken("request 2"));
    ASSERT_EQ(status, Manager::StatusFinal);
    EXPECT_EQ(request(*client, row.reply, status), "(failed)");
    EXPECT_EQ(status, Manager::StatusError);
    duz::string text(a);
    client->getError(text);
    EXPECT_STREQ(text.c_str(), "The server answered for method SCRAMMD5 after it chose SCRAMSHA256");
    ASSERT_NE(client->getActualAuthMethod(), nullptr);
    EXPECT_EQ(client->getActualAuthMethod()->getType(), TypeSCRAMSHA256);
    EXPECT_FALSE(client->getActualAuthMethod()->isAuthenticated());
  }
}

TEST_F(PasswordExchange, ServerSkipsTheMethodsItsSettingsSwitchedOff) {
  DefaultConfiguration::getConfiguration()->setAuthenticationMethodActive(TypeSCRAMSHA256, false);
  ASSERT_TRUE(server.initialize(true));
  for (Method* m = server.getFirstMethod(); m != nullptr; m = m->getNext()) EXPECT_NE(m->getType(), TypeSCRAMSHA256);
  Manager::Status serverStatus = Manager::StatusInitial;
  EXPECT_EQ(serve(exchangeToken("request 1"), false, serverStatus), "");
}

// ---- no secret left in freed memory -----------------------------------------------

// The tokens of one whole logon as the client runtime drives it, requests
// and replies in turn: AUTHENTICATE round trips while the client continues,
// the CONNECT request once it is final, and the connect reply handed to the
// client once more.
struct Logon {
  std::vector<std::string> tokens;
  Manager::Status client = Manager::StatusInitial, server = Manager::StatusInitial;
  bool ended = false;  // the client took the connect reply
};

Logon runLogon(Manager::Initiator& client, Manager::Acceptor& server) {
  Logon l;
  std::string reply;
  bool connected = false;
  for (int round = 0; round < 4; ++round) {
    void* out = nullptr;
    size_t outLength = 0;
    if (!client.evaluate(round == 0 ? nullptr : reply.data(), reply.size(), out, outLength, l.client)) return l;
    if (connected) {
      l.ended = true;
      return l;
    }
    const std::string request = bytes(out, outLength);
    l.tokens.push_back(request);
    connected = l.client == Manager::StatusFinal;
    if (!server.setInputToken(request.data(), request.size())) return l;
    if (!(connected ? server.evaluateConnectRequest(l.server, "osuser", "client.example", "4242")
                    : server.evaluate(l.server)))
      return l;
    server.getOutputToken(out, outLength);
    reply = bytes(out, outLength);
    l.tokens.push_back(reply);
  }
  return l;
}

struct PasswordFamily {
  MethodType type;
  const char* name;
  size_t hashSize;  // of the proof and the stored verifier
};

const PasswordFamily kPasswordFamilies[] = {{TypeSCRAMSHA256, "SCRAMSHA256", 32}, {TypeSCRAMMD5, "SCRAMMD5", 16}};

class WipedPasswordLogon : public ::testing::TestWithParam<PasswordFamily> {
 protected:
  void TearDown() override { DefaultConfiguration::getConfiguration()->resetToDefaults(); }

  // A password logon of the family through both managers in allocator a,
  // the random bytes the model's from the start.
  Logon logon(duz::allocator& a) {
    auth_test::DeterministicRandom random;
    const PasswordFamily& f = GetParam();
    duz::smart_ptr<Manager::Initiator> client = Manager::createInitiatorSmartPtr(a);
    EXPECT_TRUE(client->setLogonName(auth_test::modelName()));
    client->setPolicy(Manager::PolicyDefault);
    EXPECT_TRUE(client->initialize(true));
    EXPECT_TRUE(client->setPlainVerifier(auth_test::modelPassword(), std::strlen(auth_test::modelPassword())));
    Manager::Acceptor server(false, a);
    if (f.type == TypeSCRAMMD5) {
      // The server order holds no SCRAMMD5 acceptor: one added by hand, and
      // SCRAMSHA256 switched off so that the client's second pair is taken.
      DefaultConfiguration::getConfiguration()->setAuthenticationMethodActive(TypeSCRAMSHA256, false);
      server.addMethod(Method::create(TypeSCRAMMD5, a, false));
    }
    EXPECT_TRUE(server.initialize(true));
    const std::string verifier = auth_test::passwordToken(f.name, "verifier");
    EXPECT_TRUE(server.setHashedVerifier(verifier.data(), verifier.size()));
    Logon l = runLogon(*client, server);
    EXPECT_TRUE(l.ended);
    EXPECT_EQ(l.server, Manager::StatusComplete);
    EXPECT_TRUE(server.isAuthenticated());
    EXPECT_TRUE(client->getActualAuthMethod() != nullptr && client->getActualAuthMethod()->getType() == f.type);
    return l;
  }
};

TEST_P(WipedPasswordLogon, PasswordVerifierAndProofAreOverwrittenBeforeTheirMemoryGoesBack) {
  const PasswordFamily& f = GetParam();
  // The proof the client sends: the last bytes of its connect request.
  std::string proof;
  {
    test::TestAllocator plain;
    const Logon l = logon(plain);
    ASSERT_EQ(l.tokens.size(), 4u);
    proof = l.tokens[2].substr(l.tokens[2].size() - f.hashSize);
    if (f.type == TypeSCRAMSHA256) {
      EXPECT_EQ(l.tokens[2], exchangeToken("request 2"));
    }
  }
  const std::string verifier = auth_test::passwordToken(f.name, "verifier");
  auth_test::SecretScanningAllocator scan;
  scan.watch("password", auth_test::modelPassword());
  scan.watch("verifier", verifier.substr(verifier.size() - f.hashSize));
  scan.watch("proof", proof);
  const Logon l = logon(scan);
  ASSERT_EQ(l.tokens.size(), 4u);
  EXPECT_EQ(l.tokens[2].substr(l.tokens[2].size() - f.hashSize), proof) << "the same logon again";
  EXPECT_EQ(scan.outstanding(), 0u);
  EXPECT_GT(scan.allocations, 0u);
  EXPECT_EQ(scan.found, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Families, WipedPasswordLogon, ::testing::ValuesIn(kPasswordFamilies),
                         [](const ::testing::TestParamInfo<PasswordFamily>& info) {
                           return std::string(info.param.name);
                         });

TEST(WipedCookieLogon, TheCookieIsOverwrittenBeforeItsMemoryGoesBack) {
  Catalog::MemoryCatalogInfo catalog;
  auth_test::ScopedCatalog installed(&catalog);
  SessionCookie::Cookie made;
  ASSERT_TRUE(registerCookie(catalog, made));
  auth_test::SecretScanningAllocator scan;
  scan.watch("cookie", made.getCookie());
  {
    duz::smart_ptr<Manager::Initiator> client = cookieClient(scan, made);
    ASSERT_TRUE(client.is_valid());
    Manager::Acceptor server(false, scan);
    ASSERT_TRUE(server.initialize(true));
    const Logon l = runLogon(*client, server);
    EXPECT_TRUE(l.ended);
    EXPECT_EQ(l.server, Manager::StatusComplete);
    EXPECT_TRUE(server.isAuthenticated());
    ASSERT_EQ(l.tokens.size(), 4u);
    EXPECT_NE(l.tokens[0].find(made.getCookie()), std::string::npos) << "the first request carries the cookie";
  }
  EXPECT_EQ(scan.outstanding(), 0u);
  EXPECT_EQ(scan.found, std::vector<std::string>{});
}

}  // namespace
