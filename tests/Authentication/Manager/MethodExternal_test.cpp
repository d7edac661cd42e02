// The SAML and logon-ticket methods: both halves over the tokens of the
// python writer (token_model.py, golden_tokens.inc; long secrets in the
// 0xFF form), the table-driven SAML authenticator and logon-ticket manager,
// session cookies registered in the in-memory catalog, the result records,
// and no secret in a trace or in freed memory.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "Authentication/DefaultConfiguration.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/Manager/MethodQORLogon.hpp"
#include "Authentication/Manager/MethodSAML.hpp"
#include "Authentication/QORLogon/AbstractQORLogonManager.hpp"
#include "Authentication/SAML/AbstractSAMLAuthenticator.hpp"
#include "Authentication/SAML/impl/SAMLAuthenticationInfo.hpp"
#include "Authentication/support/auth_trace.h"
#include "Authentication/support/catalog.h"
#include "Authentication/support/golden.h"
#include "Authentication/support/secret_scan.h"
#include "duz/test_allocator.h"

namespace {

using namespace Authentication;
using auth_test::goldenToken;
using auth_test::TraceCapture;

// Outcome of one method step: the return value, the status, the copied output bytes, and whether
// the method set the output to null with zero length.
struct Outcome {
  bool ok;
  Manager::Status status;
  std::string output;
  bool outputNull;
};

// One step; status starts as StatusVerifierRequest so that a step that
// leaves it alone shows.
Outcome step(Method& m, const std::string& input) {
  // The output pointer starts at the method's own address and the length at 77. This separates a
  // step that writes nothing from one that clears the output, and only a pointer that is neither
  // null nor this sentinel is copied.
  void* out = &m;
  Length length = 77;
  Manager::Status status = Manager::StatusVerifierRequest;
  const bool ok = m.evaluate(input.empty() ? nullptr : input.data(), Length(input.size()), out, length, status);
  // outputNull is true only when the method wrote both a null pointer and a zero length.
  Outcome o{ok, status, std::string(), out == nullptr && length == 0};
  if (out != nullptr && out != &m) o.output.assign(static_cast<const char*>(out), length);
  return o;
}

std::string logonName(Method& m, duz::allocator& a) {
  duz::string name(a);
  m.getLogonName(name);
  return name.c_str();
}

// The secret that token 1 carries, from the golden token (behind the wire
// name).
std::string secretOf(const std::string& token, const std::string& name) {
  // Skips 2 + 1 + wire-name bytes, which for "SAML" is 7. A 0xFF byte there marks the long form,
  // whose secret starts three bytes further on. Otherwise it starts one byte on, and in both forms
  // it runs to the end of the token.
  size_t at = 2 + 1 + name.size();
  const unsigned char prefix = static_cast<unsigned char>(token[at]);
  if (prefix == 0xFF) return token.substr(at + 3);
  return token.substr(at + 1);
}

struct Family {
  const char* name;
  MethodType type;
};

class ExternalMethod : public ::testing::TestWithParam<Family> {
 protected:
  // Adds the user to the in-memory catalog and an entry for each secret length to both tables. It
  // then installs the tables as the global authenticator and ticket manager, keeping the previous
  // ones for TearDown.
  void SetUp() override {
    catalog_.addUser("ALICE");
    saml_.add({secret("short"), "ALICE", "alice@idp", SAML::ERR_SAML_AUTH_NONE, false});
    saml_.add({secret("long"), "ALICE", "alice@idp", SAML::ERR_SAML_AUTH_NONE, false});
    // In the tickets table the short-secret entry is of type QORLOGON and the long one
    // QORASSERTION.
    tickets_.add({secret("short"), "ALICE", QORLogon::QORLOGON, QORLogon::OK, "ok", false});
    tickets_.add({secret("long"), "ALICE", QORLogon::QORASSERTION, QORLogon::OK, "ok", false});
    previousSaml_ = SAML::setAuthenticator(&saml_);
    previousTickets_ = QORLogon::AbstractQORLogonManager::setQORLogonManager(&tickets_);
  }
  // Restores the previous global handlers and resets the configuration, so no table or switch
  // carries into another test.
  void TearDown() override {
    SAML::setAuthenticator(previousSaml_);
    QORLogon::AbstractQORLogonManager::setQORLogonManager(previousTickets_);
    DefaultConfiguration::getConfiguration()->resetToDefaults();
  }

  std::string name() const { return GetParam().name; }
  bool isSAML() const { return GetParam().type == TypeSAML; }
  // Golden token names have the form "<family>: <what>".
  std::string golden(const std::string& what) const { return goldenToken((name() + ": " + what).c_str()); }
  // Takes the secret out of the matching token 1, so each table entry matches exactly what the
  // client sends.
  std::string secret(const char* length) const {
    return secretOf(golden(std::string("token 1, ") + length + " secret"), name());
  }
  // The client half is created with no verifier bytes. Its secret is set later through
  // setPlainVerifier.
  Method* client() { return Method::create(GetParam().type, static_cast<const void*>(nullptr), 0, a); }
  // The true flag is what ServerNamesTheUserOfAnAcceptedSecret later finds at the ticket manager
  // as lastForcedActivation.
  Method* server() { return Method::create(GetParam().type, a, true); }
  // Counts calls to the table this family uses, to show that a step never consulted it.
  int checks() { return isSAML() ? saml_.calls() : tickets_.calls(); }
  // A server after token 1 of the short secret, with client host and pid.
  Method* authenticatedServer(const char* host = "client.example", const char* pid = "4242") {
    Method* s = server();
    s->setClientHostName(host);
    s->setClientPid(pid);
    EXPECT_TRUE(step(*s, golden("token 1, short secret")).ok);
    return s;
  }

  test::TestAllocator a;
  Catalog::MemoryCatalogInfo catalog_;
  // Keeps catalog_ installed for the fixture's lifetime. Being declared after it, this scope is
  // destroyed first.
  auth_test::ScopedCatalog scoped_{&catalog_};
  SAML::TableSAMLAuthenticator saml_;
  QORLogon::TableQORLogonManager tickets_;
  SAML::AbstractSAMLAuthenticator* previousSaml_ = nullptr;
  QORLogon::AbstractQORLogonManager* previousTickets_ = nullptr;
};

TEST_P(ExternalMethod, ClientRunsTheThreeSteps) {
  for (const char* length : {"short", "long"}) {
    SCOPED_TRACE(length);
    Method* c = client();
    // A null pointer or a zero length is refused as a secret.
    EXPECT_FALSE(c->setPlainVerifier(nullptr, 3));
    EXPECT_FALSE(c->setPlainVerifier("x", 0));
    const std::string s = secret(length);
    ASSERT_TRUE(c->setPlainVerifier(s.data(), Length(s.size())));
    const Outcome first = step(*c, "");
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.status, Manager::StatusContinue);
    EXPECT_EQ(first.output, golden(std::string("token 1, ") + length + " secret"));
    EXPECT_TRUE(c->isCompleted());

    // Token 2 is the server's reply. The client answers with token 3, the connect request, at
    // status Final, and takes the catalog user name from the reply.
    const Outcome connect = step(*c, golden("token 2"));
    EXPECT_TRUE(connect.ok);
    EXPECT_EQ(connect.status, Manager::StatusFinal);
    EXPECT_EQ(connect.output, golden("token 3"));
    EXPECT_EQ(logonName(*c, a), "ALICE");
    EXPECT_TRUE(c->isAuthenticated());
    EXPECT_EQ(c->getSessionCookieStr(), nullptr);

    // Token 4 carries the cookie. The client stores it and answers with token 3 again, at status
    // Continue.
    const Outcome cookie = step(*c, golden("token 4"));
    EXPECT_TRUE(cookie.ok);
    EXPECT_EQ(cookie.status, Manager::StatusContinue);
    EXPECT_EQ(cookie.output, golden("token 3"));
    ASSERT_NE(c->getSessionCookieStr(), nullptr);
    EXPECT_STREQ(c->getSessionCookieStr(), "0123456789abcdef0123456789ABCDEF");
    EXPECT_EQ(logonName(*c, a), "ALICE");
    Method::destroy(c);
  }
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST_P(ExternalMethod, ClientRefusesRepliesOfAnotherShape) {
  // With a logon name set the first step fails and leaves status alone.
  Method* named = client();
  ASSERT_TRUE(named->setLogonName("BOB"));
  Outcome o = step(*named, "");
  EXPECT_FALSE(o.ok);
  // The sentinel status is still in place, so the failed first step did not write it.
  EXPECT_EQ(o.status, Manager::StatusVerifierRequest);
  EXPECT_EQ(o.output, "");
  Method::destroy(named);

  const struct {
    const char* reply;
    bool afterToken2;  // the reply answers the connect request
  } cases[] = {
      {"reply with 3 parameters", false},
      {"reply in lower case", false},
      {"token 4 without cookie", false},
      {"reply with 3 parameters", true},
      {"reply in lower case", true},
      {"token 4 without cookie", true},
      {"", false},
      {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.reply) + (c.afterToken2 ? " as connect reply" : " as reply to token 1"));
    Method* m = client();
    ASSERT_TRUE(m->setPlainVerifier("assertion"));
    ASSERT_TRUE(step(*m, "").ok);
    if (c.afterToken2) {
      ASSERT_TRUE(step(*m, golden("token 2")).ok);
    }
    // Each bad reply is tried both after token 1 and after the connect step. A refusal must leave
    // the internal status as it was and set no cookie.
    const auto before = static_cast<MethodExternal*>(m)->getInternalStatus();
    // An empty reply name stands for an empty input.
    o = step(*m, *c.reply ? golden(c.reply) : std::string());
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.status, Manager::StatusVerifierRequest);
    EXPECT_EQ(static_cast<MethodExternal*>(m)->getInternalStatus(), before);
    EXPECT_EQ(m->getSessionCookieStr(), nullptr);
    Method::destroy(m);
  }
}

TEST_P(ExternalMethod, TokensOfAnotherShapeAreNotApplicable) {
  Method* s = server();
  const struct {
    const char* token;
    bool applicable;
  } cases[] = {{"token 2", true},
               {"token 1, long secret", true},
               {"token 4 without cookie", false},
               {"reply with 3 parameters", false},
               {"reply in lower case", false}};
  for (const auto& c : cases) {
    const std::string t = golden(c.token);
    // The pointer-and-length overload and the Buffer overload must agree for every case.
    EXPECT_EQ(s->isApplicableToken(t.data(), Length(t.size())), c.applicable) << c.token;
    EXPECT_EQ(s->isApplicableToken(Common::Buffer(t.data(), Length(t.size()))), c.applicable) << c.token;
  }
  EXPECT_FALSE(s->isApplicableToken(nullptr, 0));
  Method::destroy(s);
}

TEST_P(ExternalMethod, ServerNamesTheUserOfAnAcceptedSecret) {
  for (const char* length : {"short", "long"}) {
    SCOPED_TRACE(length);
    Method* s = server();
    const Outcome o = step(*s, golden(std::string("token 1, ") + length + " secret"));
    EXPECT_TRUE(o.ok);
    // On the server, token 1 alone completes authentication. It answers with token 2 and leaves a
    // method info with result Success.
    EXPECT_EQ(o.status, Manager::StatusComplete);
    EXPECT_EQ(o.output, golden("token 2"));
    EXPECT_EQ(logonName(*s, a), "ALICE");
    EXPECT_TRUE(s->isAuthenticated());
    ASSERT_NE(s->getMethodInfo(), nullptr);
    EXPECT_EQ(s->getMethodInfo()->getResult(), MethodInfo::Success);
    Method::destroy(s);
  }
  // Only the ticket manager records the forced-activation flag.
  if (!isSAML()) {
    EXPECT_TRUE(tickets_.lastForcedActivation());  // the factory's flag
  }
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST_P(ExternalMethod, ServerRefusesBeforeAskingWhenTheSecretIsMissing) {
  const struct {
    const char* token;
    bool installed;
  } cases[] = {{"token 1, empty secret", true},
               {"token 4 without cookie", true},
               {"reply with 3 parameters", true},
               {"token 1, short secret", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    TraceCapture trace(Diagnose::Trace_Debug);
    // With no handler installed the server has nothing to ask, and for QORLogon it traces the
    // missing manager once.
    if (!c.installed) {
      SAML::setAuthenticator(nullptr);
      QORLogon::AbstractQORLogonManager::setQORLogonManager(nullptr);
    }
    const int before = checks();
    Method* s = server();
    const Outcome o = step(*s, golden(c.token));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.status, Manager::StatusError);
    EXPECT_TRUE(o.outputNull);
    // No table was consulted and no method info was made. The output was set to null with zero
    // length.
    EXPECT_EQ(checks(), before);
    EXPECT_EQ(s->getMethodInfo(), nullptr);
    if (!c.installed && !isSAML()) {
      EXPECT_EQ(trace.startingWith("could not validate QORLogon/QORAssertion ticket! No QORLogonManager!").size(), 1u);
    }
    // A failed server is completed and refuses any later step, even a valid token 1.
    EXPECT_TRUE(s->isCompleted());
    EXPECT_FALSE(step(*s, golden("token 1, short secret")).ok);  // nothing after a failure
    Method::destroy(s);
    // Reinstalls the tables for the next case.
    SAML::setAuthenticator(&saml_);
    QORLogon::AbstractQORLogonManager::setQORLogonManager(&tickets_);
  }
  // An empty first input also fails, and that method then refuses a valid token.
  Method* s = server();
  EXPECT_FALSE(step(*s, "").ok);
  EXPECT_FALSE(step(*s, golden("token 1, short secret")).ok);
  Method::destroy(s);
}

TEST_P(ExternalMethod, ConnectStepHandsOutARegisteredCookie) {
  Method* s = authenticatedServer();
  std::string cookies[2];
  for (std::string& cookie : cookies) {
    const Outcome o = step(*s, golden("token 3"));
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.status, Manager::StatusComplete);
    ASSERT_EQ(o.output.size(), golden("token 4").size());
    // The reply has token 4's length and matches its bytes except for the last 32, which are the
    // fresh hex cookie.
    EXPECT_EQ(o.output.substr(0, o.output.size() - 32), golden("token 4").substr(0, o.output.size() - 32));
    cookie = o.output.substr(o.output.size() - 32);
    for (char ch : cookie) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(ch))) << cookie;
    // Only the SAML case also reads the cookie back through getSessionCookie.
    if (isSAML()) {
      SessionCookie::Cookie made;
      ASSERT_TRUE(s->getSessionCookie(made));
      EXPECT_EQ(std::string(made.getCookie()), cookie);
    }
  }
  // The two connect steps must give different cookies. Each is registered with the user, the host,
  // and the pid string "4242" stored as the number 4242.
  EXPECT_NE(cookies[0], cookies[1]);
  const std::vector<Catalog::MemoryCatalogInfo::Record> records = catalog_.records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.user, "ALICE");
    EXPECT_EQ(r.host, "client.example");
    EXPECT_EQ(r.pid, 4242);
  }
  Method::destroy(s);
}

TEST_P(ExternalMethod, ConnectStepWithoutCookiesOrClientData) {
  {
    // With session cookies switched off, the connect reply is token 4 without a cookie, and a
    // debug trace says why.
    DefaultConfiguration::getConfiguration()->setAuthenticationMethodActive(TypeSessionCookie, false);
    TraceCapture trace(Diagnose::Trace_Debug);
    Method* s = authenticatedServer();
    const Outcome o = step(*s, golden("token 3"));
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.output, golden("token 4 without cookie"));
    EXPECT_EQ(
        trace.startingWith("skipping session cookie in connect reply, because sessioncookie is not activated").size(),
        1u);
    SessionCookie::Cookie none;
    EXPECT_FALSE(s->getSessionCookie(none));
    Method::destroy(s);
    // Resets here so the cases below run with cookies switched on again.
    DefaultConfiguration::getConfiguration()->resetToDefaults();
  }
  // An empty host or an empty pid makes the connect step fail with Error, and nothing is
  // registered.
  for (const auto& client : {std::make_pair("", "4242"), std::make_pair("client.example", "")}) {
    Method* s = authenticatedServer(client.first, client.second);
    const Outcome o = step(*s, golden("token 3"));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.status, Manager::StatusError);
    EXPECT_TRUE(catalog_.records().empty());
    Method::destroy(s);
  }
  // A catalog that refuses the cookie: traced at Warning, the cookie still
  // goes out.
  {
    Method* s = authenticatedServer();
    // The catalog is removed only after the server has authenticated, so only the registration
    // fails.
    auth_test::ScopedCatalog none(nullptr);
    TraceCapture trace(Diagnose::Trace_Debug);
    const Outcome o = step(*s, golden("token 3"));
    EXPECT_TRUE(o.ok);
    // The reply still has token 4's full length, cookie included.
    EXPECT_EQ(o.output.size(), golden("token 4").size());
    bool warned = false;
    for (const auto& line : trace.lines())
      warned = warned || (line.level == Diagnose::Trace_Warning &&
                          line.text.find("session cookie could not be registered") != std::string::npos);
    EXPECT_TRUE(warned) << trace.all();
    Method::destroy(s);
  }
}

TEST_P(ExternalMethod, NoSecretReachesATraceOrFreedMemory) {
  const std::string secret = this->secret("long");
  // Counts blocks freed while still holding a 40-byte slice of the long secret, taken from offset
  // 100.
  auth_test::SecretScanningAllocator scanning(secret.substr(100, 40));
  TraceCapture trace(Diagnose::Trace_FullDebug, Diagnose::Trace_FullDebug);
  // Both halves allocate through the scanning allocator, so every block they free is checked.
  Method* c = Method::create(GetParam().type, static_cast<const void*>(nullptr), 0, scanning);
  Method* s = Method::create(GetParam().type, scanning, false);
  s->setClientHostName("client.example");
  s->setClientPid("17");
  ASSERT_TRUE(c->setPlainVerifier(secret.data(), Length(secret.size())));
  // Runs a full exchange: token 1 from the client, token 2 from the server, token 3 from the
  // client, token 4 from the server, and the client taking the cookie.
  const Outcome t1 = step(*c, "");
  const Outcome t2 = step(*s, t1.output);
  ASSERT_TRUE(t2.ok);
  const Outcome t3 = step(*c, t2.output);
  const Outcome t4 = step(*s, t3.output);
  ASSERT_TRUE(t4.ok);
  ASSERT_TRUE(step(*c, t4.output).ok);
  // Copied before the client is destroyed, so the trace can be searched for it afterwards.
  const std::string cookie = c->getSessionCookieStr();
  Method::destroy(c);
  Method::destroy(s);
  EXPECT_EQ(scanning.blocksWithSecret, 0);
  const std::string all = trace.all();
  EXPECT_EQ(all.find(secret.substr(100, 40)), std::string::npos);
  EXPECT_EQ(all.find(cookie), std::string::npos) << all;
  // The secret's length, unlike the secret itself, is expected to appear in the trace.
  EXPECT_NE(all.find(std::to_string(secret.size())), std::string::npos);  // the length is traced
}

// Runs every ExternalMethod test once for SAML and once for QORLogon, naming each instance after
// its family.
INSTANTIATE_TEST_SUITE_P(Families, ExternalMethod,
                         ::testing::Values(Family{"SAML", TypeSAML}, Family{"QORLogon", TypeQORLogon}),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

// ---- what only one of the two does -------------------------------------------------------

class SAMLServer : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SAML::setAuthenticator(&saml_); }
  void TearDown() override { SAML::setAuthenticator(previous_); }
  test::TestAllocator a;
  SAML::TableSAMLAuthenticator saml_;
  SAML::AbstractSAMLAuthenticator* previous_ = nullptr;
};

TEST_F(SAMLServer, RefusedAssertionKeepsCodeMessageAndMappedUser) {
  const std::string token = goldenToken("SAML: token 1, short secret");
  const std::string assertion = secretOf(token, "SAML");
  const struct {
    const char* name;
    SAML::TableSAMLAuthenticator::Entry entry;
    const char* user;
    bool pending;
  } cases[] = {
      {"expired, user mapped", {assertion, "ALICE", "", SAML::ERR_SAML_AUTH_ASSERTION_EXPIRED, false}, "ALICE", false},
      {"no mapping", {assertion, "", "", SAML::ERR_SAML_AUTH_NO_SAML_MAPPING, false}, "", false},
      {"the check raises", {assertion, "ALICE", "", SAML::ERR_SAML_AUTH_NONE, true}, "", true},
      {"accepted without a user", {assertion, "", "", SAML::ERR_SAML_AUTH_NONE, false}, "", false},
  };
  // Every case fails the step, but the method info keeps the outcome. The result is Success only
  // when the code is NONE and the check did not raise, and the info also holds the error code and
  // message or the pending exception.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SAML::TableSAMLAuthenticator authenticator;
    authenticator.add(c.entry);
    SAML::setAuthenticator(&authenticator);
    Method* s = Method::create(TypeSAML, a, false);
    const Outcome o = step(*s, token);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.status, Manager::StatusError);
    auto* info = dynamic_cast<MethodSAMLInfo*>(s->getMethodInfo());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getResult(),
              c.entry.code == SAML::ERR_SAML_AUTH_NONE && !c.pending ? MethodInfo::Success : MethodInfo::Failure);
    EXPECT_EQ(info->getPendingException() != nullptr, c.pending);
    if (!c.pending) {
      EXPECT_EQ(info->getErrorCode(), c.entry.code);
      EXPECT_STREQ(info->getErrorMessage(), authenticator.getErrorMessage(c.entry.code));
    }
    // A mapped user survives an expired assertion. A check that raises leaves the name empty,
    // although its entry maps one.
    EXPECT_EQ(logonName(*s, a), c.user);
    Method::destroy(s);
    // Puts the fixture's authenticator back before the local one goes out of scope.
    SAML::setAuthenticator(&saml_);
  }
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(QORLogonServer, TicketTypeChoosesTheViewNameAndFailuresKeepTheRecord) {
  test::TestAllocator a;
  const std::string token = goldenToken("QORLogon: token 1, short secret");
  const std::string ticket = secretOf(token, "QORLogon");
  const struct {
    const char* name;
    QORLogon::TableQORLogonManager::Entry entry;
    bool ok;
    const char* view;
  } cases[] = {
      {"logon ticket", {ticket, "ALICE", QORLogon::QORLOGON, QORLogon::OK, "fine", false}, true, "QORLOGON"},
      {"assertion ticket",
       {ticket, "ALICE", QORLogon::QORASSERTION, QORLogon::OK, "fine", false},
       true,
       "QORASSERTION"},
      {"refused",
       {ticket, "ALICE", QORLogon::QORASSERTION, QORLogon::FAILURE, "ticket expired", false},
       false,
       "QORASSERTION"},
      {"the check raises", {ticket, "ALICE", QORLogon::QORLOGON, QORLogon::OK, "boom", true}, false, "QORLOGON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QORLogon::TableQORLogonManager manager;
    manager.add(c.entry);
    QORLogon::AbstractQORLogonManager* previous = QORLogon::AbstractQORLogonManager::setQORLogonManager(&manager);
    TraceCapture trace(Diagnose::Trace_Info);
    Method* s = Method::create(TypeQORLogon, a, false);
    // Before any step the view name is QORLOGON.
    EXPECT_STREQ(s->getMethodNameForView(), "QORLOGON");
    EXPECT_EQ(step(*s, token).ok, c.ok);
    // A server created with false passes no forced activation to the manager.
    EXPECT_FALSE(manager.lastForcedActivation());
    // After the step the view name follows the entry's ticket type, whether or not the ticket was
    // accepted. A check that raises keeps QORLOGON.
    EXPECT_STREQ(s->getMethodNameForView(), c.view);
    auto* info = dynamic_cast<MethodQORLogonInfo*>(s->getMethodInfo());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getResult(), c.ok ? MethodInfo::Success : MethodInfo::Failure);
    // The error code is OK only on success. A check that raises records FAILURE, although its
    // entry says OK.
    EXPECT_EQ(info->getErrorCode(), c.ok ? QORLogon::OK : QORLogon::FAILURE);
    EXPECT_EQ(info->getPendingException() != nullptr, c.entry.raises);
    EXPECT_STREQ(info->getErrorMessage(), c.entry.message.c_str());
    EXPECT_EQ(info->getTicketType(), c.entry.raises ? QORLogon::QORLOGON : c.entry.type);
    // A failed ticket is traced once at info level. An accepted one is not traced.
    EXPECT_EQ(trace.startingWith("unsuccessful login attempt with QORLogon/QORAssertion ticket!").size(),
              c.ok ? 0u : 1u);
    Method::destroy(s);
    // Restores the previous manager before the local one is destroyed.
    QORLogon::AbstractQORLogonManager::setQORLogonManager(previous);
  }
  EXPECT_EQ(a.outstanding(), 0u);
}

// A new info record starts as FAILURE with type QORLOGON, a null message and an empty user name.
TEST(QORLogonInfo, StartsFailedWithoutMessage) {
  MethodQORLogonInfo info;
  EXPECT_EQ(info.getErrorCode(), QORLogon::FAILURE);
  EXPECT_EQ(info.getTicketType(), QORLogon::QORLOGON);
  EXPECT_EQ(info.getErrorMessage(), nullptr);
  EXPECT_TRUE(info.getAuthenticationInfo().username.empty());
}

}  // namespace
