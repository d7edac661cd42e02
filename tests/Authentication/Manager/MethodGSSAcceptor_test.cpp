// The Kerberos acceptor over a GSS provider the tests script (fake_gss.h),
// fed the python writer's client messages (golden_gss_tokens.inc): the
// state table with its texts, the principal checks, the connect reply with
// and without cookie, the process id it registers the cookie under (against
// glibc's strtoll), and the external name read from a client's first data.
#include "Authentication/Manager/MethodGSSAcceptor.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Authentication/DefaultConfiguration.hpp"
#include "Authentication/Manager/Token.hpp"
#include "Authentication/support/auth_trace.h"
#include "Authentication/support/catalog.h"
#include "Authentication/support/fake_gss.h"
#include "Authentication/support/gss_golden.h"
#include "Authentication/support/gss_method.h"
#include "duz/test_allocator.h"

namespace {

using namespace Authentication;
using auth_test::FakeGssScope;
using auth_test::goldenGss;
using auth_test::step;
using auth_test::stepOf;
using auth_test::StepResult;
using auth_test::TraceCapture;
using auth_test::TraceLine;

// The parameters of a GSS message inside method data: mechanism, type byte,
// then the rest.
std::vector<std::string> messageOf(const std::string& data, duz::allocator& a) {
  // Decodes the outer codec of the method data. Unless it holds exactly the wire name "GSS" and
  // one message, a single sentinel string comes back, so a comparison against a real message fails
  // visibly instead of indexing past the end.
  duz::smart_ptr<Codec> outer = Codec::create(data.data(), Length(data.size()), a);
  std::vector<std::string> params = auth_test::parametersOf(*outer);
  if (params.size() != 2 || params[0] != "GSS") return {"(not GSS method data)"};
  // The second outer parameter is decoded again with the same allocator. Callers index the result
  // as [0] mechanism, [1] type byte, and then whatever the message carries.
  duz::smart_ptr<Codec> inner = Codec::create(params[1].data(), Length(params[1].size()), a);
  return auth_test::parametersOf(*inner);
}

// The last n texts: the acceptor's own statements follow whatever the codec
// traced on the way.
std::vector<std::string> lastOf(const std::vector<std::string>& texts, size_t n) {
  // std::min clamps n, so asking for more texts than were traced yields all of them rather than an
  // iterator before begin. For example, 3 texts with n=2 gives the last two; with n=5 it gives all
  // 3, and the caller's comparison then fails on size.
  return std::vector<std::string>(texts.end() - std::min(n, texts.size()), texts.end());
}

// Fixture: each test starts with an acceptor whose scripted provider completes on its first accept
// step. Every replacement of method must destroy the previous one first, because TearDown checks
// that the allocator has nothing outstanding.
class GssAcceptorTest : public ::testing::Test {
 protected:
  GssAcceptorTest() {
    // A single completing step that returns "accept-1" means one client token establishes the
    // context, and the type 6 reply carries that token.
    fake.gss.acceptSteps = {step(true, "accept-1")};
    method = Method::construct<MethodGSS::Acceptor>(a, a);
    method->setExternalName("ALICE@test.local", 16);  // letter case aside the claimed principal
    // The logon name goes into the type 2 reply (compare "server 2" with "server 2 empty logon
    // name") and is the user a connect cookie is registered under.
    method->setLogonName("ALICE");
  }
  void TearDown() override {
    // The acceptor is destroyed before the configuration reset and the allocator check, so
    // anything it or its cookie still holds shows up as outstanding.
    Method::destroy(method);
    // ConnectReplies changes the shared default configuration; resetting it here keeps cookie
    // settings from reaching the next test.
    DefaultConfiguration::getConfiguration()->resetToDefaults();
    EXPECT_EQ(a.outstanding(), 0u);
  }
  // Feeds one golden message as method data with the given manager status. The third argument is
  // false here; FailuresAndTheirTexts passes true only for empty input.
  StepResult run(const char* row, Manager::Status status = Manager::StatusInitial) {
    return stepOf(*method, goldenGss(row), false, status);
  }
  void established() {
    // In a void helper, an ASSERT failure returns only from the helper, so callers keep running
    // after a failed establishment.
    ASSERT_TRUE(run("client 1").ok);
    ASSERT_TRUE(run("client 3 init-1").ok);
    ASSERT_EQ(method->getInternalStatus(), MethodGSS::ESTABLISHED);
  }
  // A new acceptor moved on by the client's messages: 0 INITIAL, 1
  // CONTINUE, 2 ESTABLISHED, 3 AUTHENTICATED.
  void fresh(int reached) {
    // Unlike the fixture constructor, fresh sets no logon name.
    Method::destroy(method);
    method = Method::construct<MethodGSS::Acceptor>(a, a);
    method->setExternalName("alice@TEST.LOCAL", 16);
    const char* const messages[] = {"client 1", "client 3 init-1", "client 5"};
    // Each message moves the state by one. With reached 0 none is applied and the state stays
    // INITIAL; with 3 all three apply and the state ends AUTHENTICATED.
    for (int i = 0; i < reached; ++i) ASSERT_TRUE(run(messages[i]).ok) << messages[i];
  }
  std::string errorText() {
    duz::string text(a);
    method->getError(text);
    // The text is copied into a std::string so the duz::string is freed here, before TearDown
    // counts outstanding memory.
    return text.c_str();
  }

  // Declared first, so it is constructed before and destroyed after the fake and the acceptor that
  // allocate from it.
  test::TestAllocator a;
  // fake.gss holds the script the tests set (accept steps, failures, names) and the counters they
  // read.
  FakeGssScope fake;
  MethodGSS::Acceptor* method = nullptr;
};

// Full exchange: type 1 is answered by 2, type 3 by 6 with the accept token, and type 5 by 7. The
// manager status stays Continue until the type 7 reply, which is Complete.
TEST_F(GssAcceptorTest, AnswersTheExchangeWithThePythonMessages) {
  EXPECT_EQ(method->getType(), TypeGSSAPI);
  StepResult r = run("client 1");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.output, goldenGss("server 2"));
  EXPECT_EQ(r.status, Manager::StatusContinue);
  EXPECT_EQ(method->getInternalStatus(), MethodGSS::CONTINUE);

  r = run("client 3 init-1");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.output, goldenGss("server 6 accept-1"));
  EXPECT_EQ(r.status, Manager::StatusContinue);
  EXPECT_EQ(method->getInternalStatus(), MethodGSS::ESTABLISHED);
  EXPECT_STREQ(method->getUserFromGssContext().c_str(), "alice@TEST.LOCAL");
  EXPECT_EQ(fake.gss.acceptInputs, std::vector<std::string>{"init-1"});
  EXPECT_FALSE(method->isAuthenticated());

  r = run("client 5");
  ASSERT_TRUE(r.ok);
  // With the default configuration the type 7 reply carries an empty parameter rather than a
  // cookie.
  EXPECT_EQ(r.output, goldenGss("server 7 empty")) << "no cookie unless configured";
  EXPECT_EQ(r.status, Manager::StatusComplete);
  EXPECT_EQ(method->getInternalStatus(), MethodGSS::AUTHENTICATED);
  EXPECT_TRUE(method->isAuthenticated());
  EXPECT_FALSE(method->isCompleted());
  EXPECT_EQ(method->getSessionCookieStr(), nullptr) << "the acceptor hands out no cookie";
  // One credential and one acceptor context serve the whole exchange; the type 5 message reuses
  // them.
  EXPECT_EQ(fake.gss.credentialCalls, 1);
  EXPECT_EQ(fake.gss.acceptorContexts, 1);
}

TEST_F(GssAcceptorTest, AServerThatNeedsMoreAnswersFour) {
  // An incomplete first step gives a type 4 reply carrying the provider's token, and the state
  // stays CONTINUE until another type 3 completes the context.
  fake.gss.acceptSteps = {step(false, "accept-1"), step(true, "")};
  ASSERT_TRUE(run("client 1").ok);
  StepResult r = run("client 3 init-1");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.output, goldenGss("server 4 accept-1"));
  EXPECT_EQ(method->getInternalStatus(), MethodGSS::CONTINUE);
  // Complete without a token of its own: 6 without a token parameter.
  r = run("client 3 init-2");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.output, goldenGss("server 6"));
  EXPECT_EQ(method->getInternalStatus(), MethodGSS::ESTABLISHED);
  // A client that completed first sends 5 with its last token.
  Method::destroy(method);
  method = Method::construct<MethodGSS::Acceptor>(a, a);
  method->setExternalName("alice@TEST.LOCAL", 16);
  // Neither step yields a token, so the type 4 reply has no token parameter. A type 5 carrying
  // init-2 is accepted because the second step completes. The "five before complete" row in
  // ContextFailures shows the same message failing when that step is incomplete.
  fake.gss.acceptSteps = {step(false, ""), step(true, "")};
  ASSERT_TRUE(run("client 1").ok);
  r = run("client 3 init-1");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.output, goldenGss("server 4"));
  r = run("client 5 init-2");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.output, goldenGss("server 6"));
  // Without a logon name the reply carries an empty one.
  EXPECT_EQ(messageOf(goldenGss("server 2 empty logon name"), a).back(), "");
}

TEST_F(GssAcceptorTest, WithoutALogonNameTheReplyCarriesAnEmptyOne) {
  // The new acceptor gets an external name but no logon name.
  Method::destroy(method);
  method = Method::construct<MethodGSS::Acceptor>(a, a);
  method->setExternalName("alice@TEST.LOCAL", 16);
  const StepResult r = run("client 1");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.output, goldenGss("server 2 empty logon name"));
}

TEST_F(GssAcceptorTest, TheClientsRefusalLeavesTheStatus) {
  // For every reached state 0 to 3, a type 0 message yields REJECTED, status Final, untouched
  // output and one Warning. Any message after that turns REJECTED into GSSERROR.
  for (int reached = 0; reached < 4; ++reached) {
    SCOPED_TRACE(reached);
    fresh(reached);
    TraceCapture capture(Diagnose::Trace_Warning, Diagnose::Trace_Warning);
    const StepResult r = run("client 0", Manager::StatusFinal);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.touched);
    EXPECT_EQ(r.status, Manager::StatusFinal);
    EXPECT_EQ(method->getInternalStatus(), MethodGSS::REJECTED);
    // Level 2 is the Warning level in these captures, as ConnectReplies also expects.
    EXPECT_EQ(capture.lines(), (std::vector<TraceLine>{{"auth", 2, "Kerberos: authentication rejected by client"}}));
    // From REJECTED every other message fails.
    EXPECT_FALSE(run("client 1").ok);
    EXPECT_EQ(method->getInternalStatus(), MethodGSS::GSSERROR);
  }
}

TEST_F(GssAcceptorTest, FailuresAndTheirTexts) {
  struct Row {
    int reached;  // 0 INITIAL, 1 CONTINUE, 2 ESTABLISHED, 3 AUTHENTICATED
    const char* received;
    std::vector<std::string> texts;  // the Warning statements
  } rows[] = {
      {0, "client 3 init-1", {"evaluate: unexpected request type (expected: 1, was: 3)"}},
      {0, "server 2", {"evaluate: unexpected request type (expected: 1, was: 2)"}},
      {1, "client 1", {"evaluate: unexpected request type (expected: 3 or 5, was: 1)"}},
      {1, "server 7 cookie", {"evaluate: unexpected request type (expected: 3 or 5, was: 7)"}},
      {2, "client 3 init-1", {"evaluate: unexpected request type (expected: 5, was: 3)"}},
      {3, "client 5", {"evaluate: invalid state"}},
      {0,
       "one parameter",
       {"parseInput: Wrong parameter count! found=1, expected=2", "evaluate: parseInputData failed"}},
      {0,
       "three parameters",
       {"parseInput: Wrong parameter count! found=3, expected=2", "evaluate: parseInputData failed"}},
      {0, "wire name gss", {"Wrong method in input token! found=gss, expected=GSS", "evaluate: parseInputData failed"}},
      {0,
       "wire name GSSX",
       {"Wrong method in input token! found=GSSX, expected=GSS", "evaluate: parseInputData failed"}},
      {0, "message not a token", {"parseInput: could not assign input token", "evaluate: parseInputData failed"}},
      // The mechanism is not compared here (the manager chose the method by
      // it): the message reads on and lacks the name type.
      {0,
       "message with empty mechanism",
       {"checkUserPrincipalName: could not read name type", "evaluate: check UPN failed"}},
      {0, "message without type", {"evaluate: could not read request type"}},
      {0, "", {"parseInputData: got empty input data", "evaluate: parseInputData failed"}},
  };
  // Each row drives a fresh acceptor to a state and feeds it an unfitting or malformed message.
  // Every failure gives status Error, GSSERROR and untouched output; only the trailing texts are
  // compared, since the codec may trace first.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.received);
    fresh(row.reached);
    TraceCapture capture(Diagnose::Trace_Warning, Diagnose::Trace_Warning);
    // An empty received string means no data at all: goldenGss is not consulted and stepOf gets
    // true as its third argument.
    const std::string input = *row.received != 0 ? goldenGss(row.received) : std::string();
    // Final is passed in, yet Error is expected: on failure the acceptor overwrites the status.
    const StepResult r = stepOf(*method, input, input.empty(), Manager::StatusFinal);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.touched);
    EXPECT_EQ(r.status, Manager::StatusError);
    EXPECT_EQ(method->getInternalStatus(), MethodGSS::GSSERROR);
    std::vector<std::string> texts;
    for (const TraceLine& l : capture.lines())
      if (l.topic == "auth") texts.push_back(l.text);
    EXPECT_EQ(lastOf(texts, row.texts.size()), row.texts);
  }
}

TEST_F(GssAcceptorTest, TheClaimedPrincipalMustBeTheExternalName) {
  // bob differs from the claimed alice beyond letter case, so type 1 fails in the UPN check,
  // before any acceptor context is made.
  method->setExternalName("bob@TEST.LOCAL", 14);
  TraceCapture capture(Diagnose::Trace_Warning, Diagnose::Trace_Warning);
  EXPECT_FALSE(run("client 1").ok);
  EXPECT_EQ(method->getInternalStatus(), MethodGSS::GSSERROR);
  EXPECT_EQ(fake.gss.acceptorContexts, 0) << "refused before any context step";
  std::vector<std::string> texts;
  for (const TraceLine& l : capture.lines()) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"checkUserPrincipalName: User Principal Name != External Name! "
                                             "UPN=alice@TEST.LOCAL, EN=bob@TEST.LOCAL",
                                             "evaluate: check UPN failed"}));
}

TEST_F(GssAcceptorTest, TheAuthenticatedPrincipalMustBeTheClaimedOne) {
  // The claim matches the external name, so type 1 passes. After the context step the
  // authenticated name differs, and the stored user stays empty.
  fake.gss.sourceName = "mallory@TEST.LOCAL";
  ASSERT_TRUE(run("client 1").ok);
  // Capturing from Debug lets the level 5 "comparing" line in as well.
  TraceCapture capture(Diagnose::Trace_Debug, Diagnose::Trace_Warning);
  EXPECT_FALSE(run("client 3 init-1").ok);
  EXPECT_EQ(method->getInternalStatus(), MethodGSS::GSSERROR);
  EXPECT_TRUE(method->getUserFromGssContext().empty());
  std::vector<TraceLine> found;
  for (const TraceLine& l : capture.lines())
    if (l.topic == "auth" && (l.level == 2 || l.text.compare(0, 9, "comparing") == 0)) found.push_back(l);
  EXPECT_EQ(found, (std::vector<TraceLine>{
                       {"auth", 5,
                        "comparing User Principal Name: alice@TEST.LOCAL with GSS context name: "
                        "mallory@TEST.LOCAL"},
                       {"auth", 2, "User Principal Name is not equal to GSS context name!"},
                       {"auth", 2, "processGssToken: validation of external user failed"},
                       {"auth", 2, "evaluate: process GSS token failed"},
                   }));
  // Letter case aside it passes.
  Method::destroy(method);
  method = Method::construct<MethodGSS::Acceptor>(a, a);
  method->setExternalName("alice@test.local", 16);
  fake.gss.sourceName = "ALICE@test.LOCAL";
  established();
}

// Each row scripts one provider failure, passes type 1, and then sees the row's message fail with
// status Error and GSSERROR.
TEST_F(GssAcceptorTest, ContextFailures) {
  struct Row {
    const char* name;
    std::function<void(auth_test::FakeGss&)> script;
    const char* received;
    std::vector<std::string> texts;
  } rows[] = {
      {"no credential",
       [](auth_test::FakeGss& g) { g.credentialFails = true; },
       "client 3 init-1",
       {"evaluate: establish GSS context failed"}},
      {"refused token",
       [](auth_test::FakeGss& g) { g.acceptSteps = {auth_test::refused()}; },
       "client 3 init-1",
       {"processGssToken: accept security context failed", "evaluate: process GSS token failed"}},
      {"no source name",
       [](auth_test::FakeGss& g) { g.sourceFails = true; },
       "client 3 init-1",
       {"Error during Kerberos: Kerberos error. major 524288",
        "processGssToken: getting authenticated user from GSS context failed", "evaluate: process GSS token failed"}},
      {"five before complete",
       [](auth_test::FakeGss& g) { g.acceptSteps = {step(false, "x")}; },
       "client 5 init-2",
       {"processGssToken: unexpected request type - rejecting client (expected: 3, was: 5)",
        "evaluate: process GSS token failed"}},
      {"no token",
       [](auth_test::FakeGss&) {},
       "client 5",
       {"processGssToken: could not get input token", "evaluate: process GSS token failed"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Method::destroy(method);
    method = Method::construct<MethodGSS::Acceptor>(a, a);
    method->setExternalName("alice@TEST.LOCAL", 16);
    // The script is restored after each row so it cannot reach the next one. An ASSERT failure
    // ends the whole test, so no row ever runs with a stale script.
    auth_test::FakeGss saved = fake.gss;
    row.script(fake.gss);
    // Type 1 still passes with a failing credential; that failure surfaces only at the type 3
    // message.
    ASSERT_TRUE(run("client 1").ok);
    TraceCapture capture(Diagnose::Trace_Warning, Diagnose::Trace_Warning);
    const StepResult r = run(row.received);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, Manager::StatusError);
    EXPECT_EQ(method->getInternalStatus(), MethodGSS::GSSERROR);
    std::vector<std::string> texts;
    for (const TraceLine& l : capture.lines()) texts.push_back(l.text);
    EXPECT_EQ(lastOf(texts, row.texts.size()), row.texts);
    fake.gss = saved;
  }
}

TEST_F(GssAcceptorTest, NoServiceNameNoReply) {
  // With no service principal, type 1 cannot take the name type the type 2 reply needs, and three
  // Warnings trace the chain.
  fake.gss.servicePrincipal = "";
  TraceCapture capture(Diagnose::Trace_Warning, Diagnose::Trace_Warning);
  EXPECT_FALSE(run("client 1").ok);
  EXPECT_EQ(method->getInternalStatus(), MethodGSS::GSSERROR);
  std::vector<std::string> texts;
  for (const TraceLine& l : capture.lines()) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Kerberos error during retrieval of Service Principal Name: Kerberos error. No credentials "
                       "were supplied",
                       "handleServicePrincipalNameRequest: could not get name type from SPN",
                       "evaluate: handle SPN request failed"}));
}

// The connect reply: an empty parameter, nothing, or a new cookie.
TEST_F(GssAcceptorTest, ConnectReplies) {
  // Rows, in order: cookies off, empty host, empty pid and empty logon name each give an empty
  // parameter. An inactive cookie method gives no parameter. Everything set gives a cookie, with
  // and without a catalog.
  struct Row {
    bool useCookie, cookieActive;
    const char* host;
    const char* pid;
    const char* logonName;
    int cookie;    // -1: no parameter after the type, 0: an empty one, 32: a cookie
    bool catalog;  // a server catalog is installed
  } rows[] = {
      {false, true, "client.example", "4242", "ALICE", 0, true},
      {true, true, "", "4242", "ALICE", 0, true},
      {true, true, "client.example", "", "ALICE", 0, true},
      {true, true, "client.example", "4242", "", 0, true},
      {true, false, "client.example", "4242", "ALICE", -1, true},
      {true, true, "client.example", "4242", "ALICE", 32, true},
      {true, true, "client.example", "4242", "ALICE", 32, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.useCookie << row.cookieActive << " host=" << row.host << " pid=" << row.pid
                                    << " name=" << row.logonName << " catalog=" << row.catalog);
    Catalog::MemoryCatalogInfo catalog;
    // When catalog is false the scope gets nullptr, so the last row runs without a server catalog.
    auth_test::ScopedCatalog installed(row.catalog ? &catalog : nullptr);
    Method::destroy(method);
    method = Method::construct<MethodGSS::Acceptor>(a, a);
    method->setExternalName("alice@TEST.LOCAL", 16);
    // An empty logonName means setLogonName is not called at all.
    if (*row.logonName != 0) method->setLogonName(row.logonName);
    DefaultConfiguration::Handle configuration = DefaultConfiguration::getConfiguration();
    configuration->setUseSessionCookieForKerberos(row.useCookie);
    configuration->setAuthenticationMethodActive(TypeSessionCookie, row.cookieActive);
    // The configuration is set before establishing; host and pid are set afterwards, just before
    // the type 5 message that builds the reply.
    established();
    method->setClientHostName(row.host);
    method->setClientPid(row.pid);
    // Capturing from FullDebug covers the decision line and lets the plain-cookie search see every
    // level.
    TraceCapture capture(Diagnose::Trace_FullDebug, Diagnose::Trace_Warning);
    const StepResult r = run("client 5");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, Manager::StatusComplete);
    const std::vector<std::string> message = messageOf(r.output, a);
    ASSERT_GE(message.size(), 2u);
    EXPECT_EQ(message[0], "1.2.840.113554.1.2.2");
    // Mechanism and type 7 are present in every row; only the third parameter varies.
    EXPECT_EQ(message[1], std::string("\x07", 1));
    if (row.cookie < 0) {
      EXPECT_EQ(message.size(), 2u);
      EXPECT_EQ(capture.startingWith("skipping session cookie in connect reply").size(), 1u);
    } else if (row.cookie == 0) {
      EXPECT_EQ(message, (std::vector<std::string>{"1.2.840.113554.1.2.2", "\x07", ""}));
      EXPECT_EQ(capture.startingWith("createConnectReply: no cookie created!").size(), 1u);
    } else {
      ASSERT_EQ(message.size(), 3u);
      const std::string& cookie = message[2];
      EXPECT_EQ(cookie.size(), 32u);
      EXPECT_EQ(cookie.find_first_not_of("0123456789abcdef"), std::string::npos) << cookie;
      // The whole capture is searched, so the plain cookie must appear at no level.
      EXPECT_EQ(capture.all().find(cookie), std::string::npos) << "the plain cookie is never traced";
      const std::vector<TraceLine> warning = capture.startingWith("createConnectReply: session cookie ");
      if (row.catalog) {
        // Registered hashed under the logon name, host and process id.
        EXPECT_TRUE(warning.empty()) << capture.all();
        const std::vector<Catalog::MemoryCatalogInfo::Record> records = catalog.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].user, "ALICE");
        EXPECT_EQ(records[0].host, "client.example");
        EXPECT_EQ(records[0].pid, 4242);
        EXPECT_EQ(records[0].hashedCookie.size(), 64u);
        // The catalog holds a 64-character hash whose first half differs from the 32-character
        // cookie, so the plain cookie is not what is stored.
        EXPECT_NE(records[0].hashedCookie.substr(0, 32), cookie);
      } else {
        // Without a catalog the cookie is not registered: the logon goes on,
        // and a Warning says so.
        ASSERT_EQ(warning.size(), 1u) << capture.all();
        EXPECT_EQ(warning[0].level, 2);
      }
    }
    // Rows without a cookie register nothing, with or without a catalog.
    if (row.cookie <= 0) {
      EXPECT_TRUE(catalog.records().empty());
    }
    // std::to_string of a bool gives "0" or "1". For the first row the expected prefix reads
    // "useCookie=0, client host empty=0, client PID empty=0, m_LogonName=ALICE".
    EXPECT_EQ(capture
                  .startingWith("createConnectReply: useCookie=" + std::to_string(row.useCookie) +
                                ", client host empty=" + std::to_string(*row.host == 0) + ", client PID empty=" +
                                std::to_string(*row.pid == 0) + ", m_LogonName=" + row.logonName)
                  .size(),
              1u)
        << capture.all();
  }
}

TEST_F(GssAcceptorTest, ProcessIdsAreSigned64BitDecimals) {
  // glibc's strtoll is the reference: leading blanks and a sign, the leading
  // digits, saturated at the ends.
  const char* const texts[] = {"4242",
                               "4242abc",
                               "abc",
                               "",
                               " 12",
                               "+7",
                               "-17",
                               "99999999999",
                               "9223372036854775807",
                               "9223372036854775808",
                               "-9223372036854775808",
                               "-9223372036854775809",
                               "123456789012345678901234567890",
                               "0x10",
                               "4 2"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Each text is compared with strtoll in base 10: "4242abc" gives 4242, "abc" and "" give 0,
    // "0x10" gives 0 because parsing stops at x, and "4 2" gives 4. Out-of-range values saturate,
    // so "9223372036854775808" gives 9223372036854775807.
    EXPECT_EQ(MethodGSS::Acceptor::processIdOf(duz::string(text, a)), int64_t(std::strtoll(text, nullptr, 10)));
  }
}

TEST_F(GssAcceptorTest, ReadsTheClaimedPrincipalOfAClientsFirstData) {
  struct Row {
    const char* data;
    bool ok;
    const char* name;
  } rows[] = {
      {"client 1", true, "alice@TEST.LOCAL"}, {"client 1 host-based", true, "alice@TEST.LOCAL"},
      {"client 3 init-1", false, "old"},      {"client 1 spnego", false, "old"},
      {"wire name gss", false, "old"},        {"message not a token", false, "old"},
      {"three parameters", false, ""},        {"one parameter", false, ""},
  };
  // True only for type 1 first data, including the host-based form. Parameter-count failures clear
  // the name to empty, while later failures leave "old" in place.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.data);
    const std::string data = goldenGss(row.data);
    duz::string name("old", a);
    EXPECT_EQ(method->parseExternalName(Common::Buffer(data.data(), Length(data.size())), name), row.ok);
    EXPECT_STREQ(name.c_str(), row.name);
  }
  duz::string name("old", a);
  // An empty buffer returns false and leaves the name untouched.
  EXPECT_FALSE(method->parseExternalName(Common::Buffer(), name));
  EXPECT_STREQ(name.c_str(), "old");
}

}  // namespace
