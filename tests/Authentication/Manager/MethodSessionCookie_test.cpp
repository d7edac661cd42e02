// The session cookie method: the client's tokens, the server's parsing of
// the client's verifier, its check against the in-memory catalog and the
// connect step.
#include <gtest/gtest.h>

#include <string>

#include "Authentication/Manager/MethodSessionCookie.hpp"
#include "Authentication/SessionCookie/SessionCookieManager.hpp"
#include "Authentication/support/auth_trace.h"
#include "Authentication/support/catalog.h"
#include "Authentication/support/method_step.h"
#include "Authentication/support/secret_scan.h"
#include "duz/test_allocator.h"
#include "support/hex.h"

namespace {

using namespace Authentication;
using auth_test::MethodStep;
using auth_test::runStep;
using auth_test::shortToken;
using Authentication::Catalog::MemoryCatalogInfo;

// 32 characters: the cookie length the server splits off before the process id and host.
const std::string kCookie = "0123456789abcdef0123456789abcdef";

// The fixture fills an in-memory catalog with SCOTT and a fixed clock, and installs it through
// ScopedCatalog for each test's lifetime. catalog is declared before installed, so it exists when
// its address is taken and outlives the installation.
class SessionCookieMethod : public ::testing::Test {
 protected:
  SessionCookieMethod() : installed(&catalog) {
    catalog.addUser("SCOTT");
    catalog.setClock(1700000000);
  }

  // A cookie registered for user on client.example, process 4242.
  std::string registerCookie(const std::string& text = kCookie, const char* userName = "scott") {
    // text.copy writes exactly 32 characters, with no terminator, into the cookie buffer. The
    // cookie is hashed before it is registered, and the hashed form is returned.
    SessionCookie::SessionCookieManager manager(a);
    SessionCookie::Cookie c;
    text.copy(c.getCookie(), 32);
    manager.hashCookie(c);
    duz::string user(userName, a), host("client.example", a);
    EXPECT_TRUE(manager.registerCookie(user, host, 4242, c));
    return c.getHashedCookie();
  }

  void TearDown() override { EXPECT_EQ(a.outstanding(), 0u); }

  test::TestAllocator a;
  MemoryCatalogInfo catalog;
  auth_test::ScopedCatalog installed;
};

// A client with no logon name fails and stays Initialized. With one, it sends the verifier
// unchanged under the method name. The server's empty reply is echoed back with StatusFinal.
// isAuthenticated is then true while isCompleted turns false.
TEST_F(SessionCookieMethod, ClientSendsItsVerifierUnchangedThenAnEmptyParameter) {
  MethodSessionCookie::Initiator c(nullptr, 0, a);
  const std::string verifier = kCookie + "4242@client.example";
  ASSERT_TRUE(c.setPlainVerifier(verifier.c_str()));
  // No logon name yet: nothing is written.
  MethodStep none = runStep(c, "");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(c.getInternalStatus(), MethodSessionCookie::Initialized);
  ASSERT_TRUE(c.setLogonName("scott"));

  MethodStep s1 = runStep(c, "");
  ASSERT_TRUE(s1.ok);
  EXPECT_EQ(s1.status, Manager::StatusContinue);
  EXPECT_EQ(s1.out, shortToken({"SessionCookie", verifier}));
  EXPECT_TRUE(c.isCompleted());
  EXPECT_FALSE(c.isAuthenticated());

  MethodStep s2 = runStep(c, shortToken({"SessionCookie", ""}));
  ASSERT_TRUE(s2.ok);
  EXPECT_EQ(s2.status, Manager::StatusFinal);
  EXPECT_EQ(s2.out, shortToken({"SessionCookie", ""}));
  EXPECT_TRUE(c.isAuthenticated());
  EXPECT_FALSE(c.isCompleted());

  // A client with no verifier cannot write its first token. Null and zero-length verifiers are
  // refused.
  MethodSessionCookie::Initiator empty(nullptr, 0, a);
  ASSERT_TRUE(empty.setLogonName("scott"));
  EXPECT_FALSE(empty.setPlainVerifier(nullptr, 3));
  EXPECT_FALSE(empty.setPlainVerifier("x", 0));
  EXPECT_FALSE(runStep(empty, "").ok) << "no verifier to send";
}

// A token applies only with exactly two parameters and the name "SessionCookie" matched exactly,
// case included; the second parameter may be empty. isApplicableVerifier refuses, while
// setHashedVerifier accepts but leaves checkVerifier failing.
TEST_F(SessionCookieMethod, TokensOfExactlyTwoParametersNamedSessionCookieAreApplicable) {
  MethodSessionCookie::Acceptor s(a);
  struct Case {
    std::string token;
    bool applicable;
  } cases[] = {
      {shortToken({"SessionCookie", "x"}), true},       {shortToken({"SessionCookie", ""}), true},
      {shortToken({"SessionCookie", "x", "y"}), false}, {shortToken({"SessionCookie"}), false},
      {shortToken({"sessioncookie", "x"}), false},      {shortToken({"SessionCookieX", "x"}), false},
  };
  for (const Case& k : cases)
    EXPECT_EQ(s.isApplicableToken(Common::Buffer(k.token.data(), Length(k.token.size()))), k.applicable)
        << veldra_test::hex(k.token);
  EXPECT_FALSE(s.isApplicableToken(nullptr, 4));
  EXPECT_EQ(s.getType(), TypeSessionCookie);
  EXPECT_STREQ(s.getMethodName(), "SessionCookie");
  EXPECT_STREQ(s.getMethodNameForView(), "SESSIONCOOKIE");
  EXPECT_FALSE(s.isApplicableVerifier("x", 1));
  EXPECT_TRUE(s.setHashedVerifier("x", 1));
  EXPECT_FALSE(s.checkVerifier());
}

// parseAuthRequest takes the first 32 characters as the cookie and then needs an "@" after them.
// The text before that "@" is the process id and the text after it is the host; either may be
// empty. An "@" inside the first 32 does not count: "0123@...ef12@h" gives pid "12" and host "h".
TEST_F(SessionCookieMethod, ServerParsesCookieProcessIdAndHost) {
  struct Case {
    std::string verifier;
    bool parsed;
    std::string pid, host;
  } cases[] = {
      {kCookie + "4242@client.example", true, "4242", "client.example"},
      {kCookie + "@client.example", true, "", "client.example"},
      {kCookie + "12@host@with@signs", true, "12", "host@with@signs"},
      {kCookie + "12@", true, "12", ""},
      {kCookie, false, "", ""},                             // exactly 32 characters
      {"0123@56789abcdef0123456789abcdef", false, "", ""},  // "@" only inside the cookie
      {"0123@56789abcdef0123456789abcdef12", false, "", ""},
      {"0123@56789abcdef0123456789abcdef12@h", true, "12", "h"},  // the first "@" after the cookie counts
      {"short@host", false, "", ""},
      {"", false, "", ""},
  };
  MethodSessionCookie::Acceptor s(a);
  for (const Case& k : cases) {
    duz::string cookie(a), pid(a), host(a);
    const std::string t = shortToken({"SessionCookie", k.verifier});
    EXPECT_EQ(s.parseAuthRequest(t.data(), Length(t.size()), cookie, pid, host), k.parsed) << k.verifier;
    if (!k.parsed) continue;
    EXPECT_EQ(std::string(cookie.c_str()), k.verifier.substr(0, 32));
    EXPECT_EQ(std::string(pid.c_str()), k.pid);
    EXPECT_EQ(std::string(host.c_str()), k.host);
  }
  duz::string cookie(a), pid(a), host(a);
  // Three parameters, or another method name, fail even with a well-formed verifier.
  const std::string three = shortToken({"SessionCookie", kCookie + "1@h", "x"});
  EXPECT_FALSE(s.parseAuthRequest(three.data(), Length(three.size()), cookie, pid, host));
  const std::string named = shortToken({"SAML", kCookie + "1@h"});
  EXPECT_FALSE(s.parseAuthRequest(named.data(), Length(named.size()), cookie, pid, host));
}

// parsePid reads a signed 64-bit decimal with an optional sign, and empty text gives 0. Overflow
// in either direction, stray characters, a leading space or a lone sign fail. pid starts at 99, so
// a success that never writes would be caught.
TEST(SessionCookieProcessId, ReadAsSigned64BitDecimal) {
  struct Case {
    const char* text;
    bool ok;
    int64_t pid;
  } cases[] = {
      {"", true, 0},
      {"0", true, 0},
      {"4242", true, 4242},
      {"-1", true, -1},
      {"+7", true, 7},
      {"4294967296", true, int64_t(1) << 32},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999", false, 0},
      {"12abc", false, 0},
      {" 12", false, 0},
      {"-", false, 0},
      {"+", false, 0},
  };
  test::TestAllocator a;
  for (const Case& k : cases) {
    int64_t pid = 99;
    duz::string text(k.text, a);
    EXPECT_EQ(MethodSessionCookie::Acceptor::parsePid(text, pid), k.ok) << k.text;
    if (k.ok) {
      EXPECT_EQ(pid, k.pid) << k.text;
    }
  }
}

// A registered cookie with matching process and host completes at the first step with an empty
// reply. The logon name matches despite "SCott" differing in case from the registered "scott" and
// the catalog's SCOTT. lastConnect stays 0 until the second step.
TEST_F(SessionCookieMethod, ServerAcceptsARegisteredCookieAndRecordsTheConnect) {
  const std::string hashed = registerCookie();
  MethodSessionCookie::Acceptor s(a);
  ASSERT_TRUE(s.setLogonName("SCott"));
  MethodStep s1 = runStep(s, shortToken({"SessionCookie", kCookie + "4242@client.example"}));
  ASSERT_TRUE(s1.ok);
  EXPECT_EQ(s1.status, Manager::StatusComplete);
  EXPECT_EQ(s1.out, shortToken({"SessionCookie", ""}));
  EXPECT_TRUE(s.isAuthenticated());
  EXPECT_EQ(catalog.records()[0].lastConnect, 0u);

  // The clock is moved so the recorded time can only come from the second step, which also traces
  // the update.
  catalog.setClock(1700000500);
  auth_test::TraceCapture trace;
  MethodStep s2 = runStep(s, shortToken({"SessionCookie", ""}));
  ASSERT_TRUE(s2.ok);
  EXPECT_EQ(s2.status, Manager::StatusComplete);
  EXPECT_EQ(s2.out, shortToken({"SessionCookie", ""}));
  EXPECT_EQ(catalog.records()[0].lastConnect, 1700000500u);
  EXPECT_FALSE(trace.startingWith("SessionCookie: updated last connect time").empty());
  EXPECT_TRUE(s.isAuthenticated());
}

// Each mismatch of host, process, process id, cookie or user fails with the same
// unsuccessful-login trace. A missing logon name gets its own trace. A verifier that is only the
// cookie fails with no trace at all. Output stays null throughout.
TEST_F(SessionCookieMethod, ServerRefusesEveryOtherLogon) {
  registerCookie();
  struct Case {
    const char* what;
    const char* logonName;  // null: none
    std::string verifier;
    const char* trace;  // the Error or Info line; null: none
  } cases[] = {
      {"other host", "scott", kCookie + "4242@client.other", "unsuccessful login attempt with SessionCookie!"},
      {"other process", "scott", kCookie + "4243@client.example", "unsuccessful login attempt with SessionCookie!"},
      {"empty process id", "scott", kCookie + "@client.example", "unsuccessful login attempt with SessionCookie!"},
      {"process id not a number", "scott", kCookie + "42x@client.example",
       "unsuccessful login attempt with SessionCookie!"},
      {"other cookie", "scott", "f" + kCookie.substr(1) + "4242@client.example",
       "unsuccessful login attempt with SessionCookie!"},
      {"other user", "tiger", kCookie + "4242@client.example", "unsuccessful login attempt with SessionCookie!"},
      {"no logon name", nullptr, kCookie + "4242@client.example", "logon name is NULL!"},
      {"no client id", "scott", kCookie, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    MethodSessionCookie::Acceptor s(a);
    if (k.logonName != nullptr) {
      ASSERT_TRUE(s.setLogonName(k.logonName));
    }
    auth_test::TraceCapture trace(Diagnose::Trace_Info, Diagnose::Trace_Error);
    MethodStep s1 = runStep(s, shortToken({"SessionCookie", k.verifier}));
    EXPECT_FALSE(s1.ok);
    EXPECT_EQ(s1.status, Manager::StatusError);
    EXPECT_TRUE(s1.outputNull);
    // A failure leaves the status at Completed rather than a separate error state.
    EXPECT_EQ(s.getInternalStatus(), MethodSessionCookie::Completed);
    if (k.trace != nullptr) {
      EXPECT_FALSE(trace.startingWith(k.trace).empty()) << trace.all();
    } else {
      EXPECT_EQ(trace.all(), "");
    }
    // After a failure every step fails, with no output.
    MethodStep s2 = runStep(s, shortToken({"SessionCookie", ""}));
    EXPECT_FALSE(s2.ok);
    EXPECT_EQ(s2.status, Manager::StatusError);
    EXPECT_TRUE(s2.outputNull);
  }
  // An empty first input also fails and ends Completed.
  MethodSessionCookie::Acceptor s(a);
  EXPECT_FALSE(runStep(s, "").ok);
  EXPECT_EQ(s.getInternalStatus(), MethodSessionCookie::Completed);
}

// The user must be in the catalog. Tiger's registered cookie fails until the catalog holds
// "Tiger"; then the same logon succeeds.
TEST_F(SessionCookieMethod, ServerRefusesAUserTheCatalogDoesNotKnow) {
  const std::string cookie = "fedcba9876543210fedcba9876543210";
  registerCookie(cookie, "tiger");
  MethodSessionCookie::Acceptor unknown(a);
  ASSERT_TRUE(unknown.setLogonName("tiger"));
  EXPECT_FALSE(runStep(unknown, shortToken({"SessionCookie", cookie + "4242@client.example"})).ok);
  catalog.addUser("Tiger");
  MethodSessionCookie::Acceptor known(a);
  ASSERT_TRUE(known.setLogonName("tiger"));
  EXPECT_TRUE(runStep(known, shortToken({"SessionCookie", cookie + "4242@client.example"})).ok);
}

TEST_F(SessionCookieMethod, ServerWithoutACatalogRefuses) {
  registerCookie();
  // Installing null replaces the fixture's catalog while this object lives. The step then fails
  // with exactly one Error line.
  auth_test::ScopedCatalog none(nullptr);
  MethodSessionCookie::Acceptor s(a);
  ASSERT_TRUE(s.setLogonName("scott"));
  auth_test::TraceCapture trace(Diagnose::Trace_Error, Diagnose::Trace_Error);
  EXPECT_FALSE(runStep(s, shortToken({"SessionCookie", kCookie + "4242@client.example"})).ok);
  EXPECT_EQ(trace.lines(), (std::vector<auth_test::TraceLine>{{"auth", 1, "CatalogInfo is NULL!"}}));
}

// The scanner watches for the cookie text. The client sets its verifier twice, and both sides run
// the full exchange. After both are destroyed, no freed block may still hold the cookie.
TEST_F(SessionCookieMethod, TheCookieIsOverwrittenBeforeItsMemoryGoesBack) {
  registerCookie();
  auth_test::SecretScanningAllocator scan(kCookie);
  {
    MethodSessionCookie::Initiator c(nullptr, 0, scan);
    ASSERT_TRUE(c.setLogonName("scott"));
    ASSERT_TRUE(c.setPlainVerifier((kCookie + "4242@client.example").c_str()));
    ASSERT_TRUE(c.setPlainVerifier((kCookie + "4242@client.example").c_str()));
    const MethodStep s1 = runStep(c, "");
    ASSERT_TRUE(s1.ok);
    MethodSessionCookie::Acceptor s(scan);
    ASSERT_TRUE(s.setLogonName("scott"));
    ASSERT_TRUE(runStep(s, s1.out).ok);
    ASSERT_TRUE(runStep(s, shortToken({"SessionCookie", ""})).ok);
  }
  EXPECT_EQ(scan.outstanding(), 0u);
  EXPECT_EQ(scan.blocksWithSecret, 0);
}

}  // namespace
