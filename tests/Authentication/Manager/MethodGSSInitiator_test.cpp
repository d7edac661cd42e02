// The Kerberos initiator over a GSS provider the tests script (fake_gss.h):
// every message it sends is the python writer's (golden_gss_tokens.inc),
// every server message it reads comes from there too. The state table with
// its trace texts and levels, the expected-target check of the server's
// service principal name and the delegation it allows, the exported
// credential as verifier, the connect reply's cookie, and what never
// reaches a trace.
#include "Authentication/Manager/MethodGSSInitiator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Authentication/GSS/Manager.hpp"
#include "Authentication/support/auth_trace.h"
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

// The session cookie that the golden "server 7 cookie" reply carries. Tests compare
// getSessionCookieStr with it and search whole traces for it, so its plain text must never appear
// in one.
const char* const COOKIE = "0123456789abcdef0123456789abcdef";

// The fixture owns the counting allocator, the scripted GSS scope and at most one live method.
// TearDown checks that every allocation came back and that no thread delegation outlives the
// method.
class GssInitiatorTest : public ::testing::Test {
 protected:
  // By default the context needs two steps: the first asks for more and yields init-1, the second
  // completes with no token. Tests that need another sequence overwrite initSteps before calling
  // make.
  GssInitiatorTest() { fake.gss.initSteps = {step(false, "init-1"), step(true, "")}; }
  void TearDown() override {
    // The method is destroyed before the outstanding check, so its own memory counts as returned.
    Method::destroy(method);
    EXPECT_EQ(a.outstanding(), 0u);
    EXPECT_EQ(GSS::Manager::getInstance()->getDelegationHandle(), nullptr) << "no delegation outlives the method";
  }
  MethodGSS::Initiator& make(const char* logonName = "ALICE") {
    // The logon name is passed with an explicit length from strlen. The same allocator serves both
    // the construction and the method's internal allocations.
    method = Method::construct<MethodGSS::Initiator>(a, logonName, Length(std::strlen(logonName)), a);
    return *method;
  }
  // Feeds the python writer's bytes for the named golden row into one evaluate step.
  StepResult run(const char* row) { return stepOf(*method, goldenGss(row)); }
  // The first two steps: type 1 out, the server's type 2 in.
  void toContinue(const char* reply = "server 2") {
    // The first step ignores its input, so an empty input flagged as null is enough here.
    ASSERT_TRUE(stepOf(*method, "", true).ok);
    ASSERT_TRUE(run(reply).ok);
    // An ASSERT in a void helper only returns from the helper, so the calling test keeps running
    // after a failure here.
    ASSERT_EQ(method->getInternalStatus(), MethodGSS::CONTINUE);
  }

  test::TestAllocator a;
  // Installs the scripted provider for the test's lifetime. Tests change its script and read its
  // counters and recorded inputs.
  FakeGssScope fake;
  // Reset to null after each early destroy, so that TearDown never destroys the same method twice.
  MethodGSS::Initiator* method = nullptr;
};

TEST_F(GssInitiatorTest, RunsTheExchangeWithThePythonMessages) {
  make();
  EXPECT_STREQ(method->getMethodName(), "GSS");
  EXPECT_STREQ(method->getMethodNameForView(), "KERBEROS");
  EXPECT_EQ(method->getType(), TypeGSSAPI);
  struct Row {
    const char* received;  // null: the first step, input ignored
    const char* sent;
    Manager::Status status;
    MethodGSS::InternalStatus state;
  } rows[] = {
      {nullptr, "client 1", Manager::StatusContinue, MethodGSS::SERVICE_PRINCIPAL_NAME_REQUESTED},
      {"server 2", "client 3 init-1", Manager::StatusContinue, MethodGSS::CONTINUE},
      {"server 6 accept-1", "client 5", Manager::StatusFinal, MethodGSS::ESTABLISHED},
      {"server 7 cookie", "client 5", Manager::StatusFinal, MethodGSS::ESTABLISHED},
      {"client 5", "client 5", Manager::StatusFinal, MethodGSS::ESTABLISHED},
  };
  // Each row is one evaluate step. Type 1 waits for the name, and type 2 makes the context and
  // sends 3 with init-1. Reply 6 finishes the context and gets a 5, since the script's second step
  // has no token. Replies 7 and 5 keep the method in ESTABLISHED and answer 5 again.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.received != nullptr ? row.received : "first step");
    // The first row passes non-null garbage to show that its input is not read.
    const StepResult r = row.received != nullptr ? run(row.received) : stepOf(*method, "ignored", false);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.output, goldenGss(row.sent));
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(method->getInternalStatus(), row.state);
    // The initiator never reports completed or authenticated, even when the context is
    // ESTABLISHED.
    EXPECT_FALSE(method->isCompleted());
    EXPECT_FALSE(method->isAuthenticated());
  }
  // The target name is the server's, of its name type; the context saw no
  // input first, then the server's token.
  EXPECT_EQ(fake.gss.targets, std::vector<std::string>{"host/db.example.com@TEST.LOCAL|1.2.840.113554.1.2.2.1"});
  // The context stepped exactly twice. Replies 7 and 5 made no further context step.
  EXPECT_EQ(fake.gss.initInputs, (std::vector<std::string>{"(none)", "accept-1"}));
  // The cookie from the "server 7 cookie" row survives the later row that carries none.
  EXPECT_STREQ(method->getSessionCookieStr(), COOKIE);
  duz::string name(a);
  method->getLogonName(name);
  EXPECT_STREQ(name.c_str(), "ALICE");
}

TEST_F(GssInitiatorTest, TheFirstStepIgnoresItsInputEvenNull) {
  make();
  // The input is flagged null, and type 1 still goes out.
  const StepResult r = stepOf(*method, "", true);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.output, goldenGss("client 1"));
  EXPECT_EQ(r.status, Manager::StatusContinue);
}

TEST_F(GssInitiatorTest, ServerThatNeedsMoreAndClientThatCompletesFirst) {
  // 4 while the server needs more, answered by 3; then the client
  // completes on a 4 and sends 5 with its last token, StatusContinue.
  fake.gss.initSteps = {step(false, "init-1"), step(false, "init-2"), step(true, "init-3")};
  make();
  toContinue();
  // First 4: the context takes its second step without completing, sends 3 with init-2 and stays
  // in CONTINUE.
  StepResult r = run("server 4 accept-1");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.output, goldenGss("client 3 init-2"));
  EXPECT_EQ(r.status, Manager::StatusContinue);
  EXPECT_EQ(method->getInternalStatus(), MethodGSS::CONTINUE);
  // Second 4: the context completes, so the state is ESTABLISHED. The server still needs init-3,
  // so 5 carries it with StatusContinue, not the StatusFinal that follows a 6.
  r = run("server 4 accept-1");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.output, goldenGss("client 5 init-3"));
  EXPECT_EQ(r.status, Manager::StatusContinue);
  EXPECT_EQ(method->getInternalStatus(), MethodGSS::ESTABLISHED);
  EXPECT_EQ(fake.gss.initInputs, (std::vector<std::string>{"(none)", "accept-1", "accept-1"}));
  // A reply 4 without a token gives the context nothing to step on.
  Method::destroy(method);
  // Only one step is scripted. The tokenless 4 must fail before any second context step is asked
  // for.
  fake.gss.initSteps = {step(false, "init-1")};
  make();
  toContinue();
  EXPECT_FALSE(run("server 4").ok);
  // GSSERROR, not REJECTED: the context was never asked to step.
  EXPECT_EQ(method->getInternalStatus(), MethodGSS::GSSERROR);
}

TEST_F(GssInitiatorTest, TheLastTokenGoesWithTheFinalMessage) {
  fake.gss.initSteps = {step(false, "init-1"), step(true, "init-2")};
  make();
  toContinue();
  // A 6 says that the server is done, so the client's last token rides on 5 with StatusFinal.
  const StepResult r = run("server 6 accept-1");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.output, goldenGss("client 5 init-2"));
  EXPECT_EQ(r.status, Manager::StatusFinal);
}

TEST_F(GssInitiatorTest, TracesTheStepsAtTheirLevels) {
  make();
  // The capture starts before the first step, so the whole trace of four steps is seen.
  TraceCapture capture(Diagnose::Trace_Debug);
  ASSERT_TRUE(stepOf(*method, "", true).ok);
  ASSERT_TRUE(run("server 2").ok);
  ASSERT_TRUE(run("server 6 accept-1").ok);
  ASSERT_TRUE(run("server 7 cookie").ok);
  // The level-2 line appears because setTarget was never called: the name is taken unchecked and
  // delegation is off.
  const std::vector<TraceLine> expected = {
      {"auth", 5, "ENTER evaluate, status=INITIAL"},
      {"auth", 5, "Using default credential."},
      {"auth", 3, "Kerberos: Using Service Principal Name alice@TEST.LOCAL with name type: GSS_KRB5_NT_PRINCIPAL_NAME"},
      {"auth", 5, "Got principal name: alice@TEST.LOCAL"},
      {"auth", 5, "createServicePrincipalNameRequest OK!"},
      {"auth", 5, "Finished evaluate, status=SERVICE_PRINCIPAL_NAME_REQUESTED"},
      {"auth", 5, "ENTER evaluate, status=SERVICE_PRINCIPAL_NAME_REQUESTED"},
      {"auth", 5, "handleServicePrincipalNameRequest servicePrincipalName=host/db.example.com@TEST.LOCAL"},
      {"auth", 2,
       "Kerberos: no expected target; service principal name host/db.example.com@TEST.LOCAL taken unchecked, no "
       "credential delegation"},
      {"auth", 5, "comparing logon name=ALICE with existing logon name=ALICE"},
      {"auth", 5, "Finished evaluate, status=CONTINUE"},
      {"auth", 5, "ENTER evaluate, status=CONTINUE"},
      {"auth", 5, "Finished evaluate, status=ESTABLISHED"},
      {"auth", 5, "ENTER evaluate, status=ESTABLISHED"},
      {"auth", 5, "evaluate: received requestType ConnectReply"},
      {"auth", 5, "Finished evaluate, status=ESTABLISHED"},
  };
  std::vector<TraceLine> auth;
  // Keeps only the state-machine lines: level 4 lines and the isApplicableToken checks are dropped
  // before the comparison.
  for (const TraceLine& l : capture.lines())
    if (l.topic == "auth" && l.level != 4 && l.text.find("isApplicableToken") == std::string::npos) auth.push_back(l);
  EXPECT_EQ(auth, expected);
}

TEST_F(GssInitiatorTest, TheCookieIsTracedOnlyAsItsHash) {
  make();
  toContinue();
  ASSERT_TRUE(run("server 6 accept-1").ok);
  // The capture starts after the handshake, so only the two connect replies are traced.
  TraceCapture capture(Diagnose::Trace_FullDebug);
  ASSERT_TRUE(run("server 7 cookie").ok);
  // The expected hash text comes from the golden file and is not computed here.
  EXPECT_EQ(capture.startingWith("evaluate: sessionCookieHashed="),
            (std::vector<TraceLine>{{"auth", 5, "evaluate: sessionCookieHashed=" + goldenGss("cookie hash")}}));
  // A 7 without the parameter traces its absence exactly once.
  ASSERT_TRUE(run("server 7").ok);
  EXPECT_EQ(capture.startingWith("evaluate: no sessionCookie received").size(), 1u);
  // No line from either reply contains the plain cookie.
  EXPECT_EQ(capture.all().find(COOKIE), std::string::npos) << capture.all();
}

TEST_F(GssInitiatorTest, ConnectReplyCookies) {
  make();
  toContinue();
  ASSERT_TRUE(run("server 6 accept-1").ok);
  // No connect reply yet, so there is no cookie.
  EXPECT_EQ(method->getSessionCookieStr(), nullptr);
  struct Row {
    const char* reply;
    const char* cookie;  // null: none
  } rows[] = {
      {"server 7 cookie", COOKIE},  // 32 characters are handed out
      {"server 7", COOKIE},         // no parameter keeps the earlier one
      {"server 7 empty", nullptr},  // an empty one gives none
      {"server 7", nullptr},
  };
  // All rows run in order on one method, and each depends on the one before it. The third row
  // clears the cookie, and the fourth shows that it stays cleared.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    const StepResult r = run(row.reply);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.output, goldenGss("client 5")) << "after a connect reply the client still answers 5";
    EXPECT_EQ(r.status, Manager::StatusFinal);
    if (row.cookie == nullptr)
      EXPECT_EQ(method->getSessionCookieStr(), nullptr);
    else
      EXPECT_STREQ(method->getSessionCookieStr(), row.cookie);
  }
}

// Each row builds a fresh method, sends type 1 and then gives one reply in
// SERVICE_PRINCIPAL_NAME_REQUESTED.
TEST_F(GssInitiatorTest, ServicePrincipalNameReplies) {
  struct Row {
    const char* reply;
    bool ok;
    MethodGSS::InternalStatus state;
    int contexts;  // initiator contexts made
  } rows[] = {
      {"server 2", true, MethodGSS::CONTINUE, 1},
      {"server 2 no logon name", true, MethodGSS::CONTINUE, 1},
      {"server 2 empty logon name", true, MethodGSS::CONTINUE, 1},
      {"server 2 other logon name", false, MethodGSS::GSSERROR, 1},
      // Read, but no context: the unestablished request cannot be made.
      {"server 2 empty name", false, MethodGSS::REJECTED, 0},
      {"server 4 accept-1", false, MethodGSS::GSSERROR, 0},
      {"client 5", false, MethodGSS::GSSERROR, 0},
      {"one parameter", false, MethodGSS::GSSERROR, 0},
      {"wire name gss", false, MethodGSS::GSSERROR, 0},
      {"message without type", false, MethodGSS::GSSERROR, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    // Only initSteps is restored from this copy, so each row starts from the default script.
    auth_test::FakeGss before = fake.gss;
    // Reset so that the contexts column counts only this row's contexts.
    fake.gss.initiatorContexts = 0;
    make();
    ASSERT_TRUE(stepOf(*method, "", true).ok);
    TraceCapture capture(Diagnose::Trace_Debug);
    const StepResult r = run(row.reply);
    EXPECT_EQ(r.ok, row.ok);
    EXPECT_EQ(method->getInternalStatus(), row.state);
    // Zero means that the reply failed before any context was made. The other-logon-name row fails
    // with its context already made.
    EXPECT_EQ(fake.gss.initiatorContexts, row.contexts);
    if (row.ok) {
      EXPECT_EQ(r.output, goldenGss("client 3 init-1"));
    } else {
      EXPECT_EQ(r.status, Manager::StatusError);
      // A failed step leaves the caller's output buffer untouched.
      EXPECT_FALSE(r.touched);
    }
    // Matches only the two accepted rows with a missing or empty logon name. Both trace the same
    // line, so an empty name counts as none.
    if (std::string(row.reply).find("logon name") != std::string::npos && row.ok) {
      EXPECT_EQ(capture.startingWith("evaluate: no logonName received").size(), 1u);
    }
    Method::destroy(method);
    method = nullptr;
    fake.gss.initSteps = before.initSteps;
  }
}

TEST_F(GssInitiatorTest, EveryLaterStepNeedsInput) {
  make();
  ASSERT_TRUE(stepOf(*method, "", true).ok);
  TraceCapture capture(Diagnose::Trace_Debug);
  // A later step with null input fails in parseInput.
  const StepResult r = stepOf(*method, "", true);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.touched);
  EXPECT_EQ(r.status, Manager::StatusError);
  EXPECT_EQ(method->getInternalStatus(), MethodGSS::GSSERROR);
  EXPECT_EQ(capture.startingWith("parseInput failed!"), (std::vector<TraceLine>{{"auth", 5, "parseInput failed!"}}));
  // No closing trace line, so the failure returns before the state machine's end.
  EXPECT_TRUE(capture.startingWith("Finished evaluate").empty());
  // Final: even a right message fails now.
  EXPECT_FALSE(run("server 2").ok);
  EXPECT_EQ(method->getInternalStatus(), MethodGSS::GSSERROR);
}

TEST_F(GssInitiatorTest, InContinueOnlyTheServersContextRepliesRunAStep) {
  for (const char* reply : {"server 2", "client 3 init-1", "client 5", "server 7 cookie"}) {
    SCOPED_TRACE(reply);
    make();
    toContinue();
    // A snapshot of the context steps taken so far. The wrong message must add none.
    const size_t steps = fake.gss.initInputs.size();
    const StepResult r = run(reply);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, Manager::StatusError);
    EXPECT_EQ(method->getInternalStatus(), MethodGSS::GSSERROR);
    EXPECT_EQ(fake.gss.initInputs.size(), steps);
    Method::destroy(method);
    method = nullptr;
  }
}

TEST_F(GssInitiatorTest, ARefusedContextStepEndsInRejected) {
  // The very first context step is refused.
  fake.gss.initSteps = {auth_test::refused()};
  make();
  ASSERT_TRUE(stepOf(*method, "", true).ok);
  StepResult r = run("server 2");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, Manager::StatusError);
  EXPECT_EQ(method->getInternalStatus(), MethodGSS::REJECTED);
  duz::string text(a);
  method->getError(text);
  // The text carries the major and minor codes that the script gives the refusal.
  EXPECT_EQ(std::string(text.c_str()), "Kerberos error. major 589824: minor 7");
  // Later: one that the server's token refuses.
  fake.gss.initSteps = {step(false, "init-1"), auth_test::refused()};
  Method::destroy(method);
  make();
  toContinue();
  r = run("server 6 accept-1");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(method->getInternalStatus(), MethodGSS::REJECTED);
  // A name the library refuses makes no context: the step fails.
  Method::destroy(method);
  // The name import fails, so no context exists to refuse. This gives GSSERROR, where a refused
  // context step gives REJECTED.
  fake.gss.nameFails = true;
  make();
  ASSERT_TRUE(stepOf(*method, "", true).ok);
  EXPECT_FALSE(run("server 2").ok);
  EXPECT_EQ(method->getInternalStatus(), MethodGSS::GSSERROR);
}

TEST_F(GssInitiatorTest, NoClientPrincipalNoFirstMessage) {
  // Without a client principal, type 1 cannot be built.
  fake.gss.clientPrincipal = "";
  make();
  TraceCapture capture(Diagnose::Trace_Debug);
  const StepResult r = stepOf(*method, "", true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, Manager::StatusError);
  EXPECT_EQ(method->getInternalStatus(), MethodGSS::GSSERROR);
  EXPECT_EQ(capture.startingWith("createServicePrincipalNameRequest: ok=false").size(), 1u);
  EXPECT_EQ(capture.startingWith("Kerberos error during ClientName retrieval: ").size(), 1u);
  // The retrieval error is a level-2 warning line.
  EXPECT_EQ(capture.startingWith("Kerberos error during ClientName retrieval: ")[0].level, 2);
}

// The server names its service; the client takes the name only when it is
// the expected target, and delegates only to such a server when allowed.
TEST_F(GssInitiatorTest, ExpectedTargetAndDelegation) {
  struct Row {
    const char* host;
    const char* spn;
    bool delegate;
    const char* reply;
    bool ok;
    // 54 is the set without delegation (see MethodGSS_test); 55 is 54 with the GSS-API delegation
    // bit 1 added. Here 55 appears only with a matching target and delegation allowed.
    OM_uint32 flags;
    const char* error;  // getError's text after a mismatch
  } rows[] = {
      {nullptr, nullptr, true, "server 2", true, 54, nullptr},
      {"db.example.com", nullptr, true, "server 2", true, 55, nullptr},
      {"DB.Example.COM.", nullptr, true, "server 2", true, 55, nullptr},
      {"db.example.com", nullptr, false, "server 2", true, 54, nullptr},
      {"db.example.com", nullptr, true, "server 2 host-based", true, 55, nullptr},
      {"db.example.com", nullptr, true, "server 2 evil", false, 0,
       "Kerberos error. Miscellaneous failure: The server's service principal name "
       "host/evil.example.com@TEST.LOCAL does not name the host db.example.com"},
      {"example.com", nullptr, true, "server 2", false, 0, nullptr},
      {"db.example.co", nullptr, true, "server 2", false, 0, nullptr},
      {nullptr, "host/db.example.com@TEST.LOCAL", true, "server 2", true, 55, nullptr},
      {"elsewhere", "host/db.example.com@TEST.LOCAL", true, "server 2", true, 55, nullptr},
      {"db.example.com", "host/other.example.com@TEST.LOCAL", true, "server 2", false, 0,
       "Kerberos error. Miscellaneous failure: The server's service principal name "
       "host/db.example.com@TEST.LOCAL is not the configured host/other.example.com@TEST.LOCAL"},
  };
  // A host matches whatever its letter case and a trailing dot, but not a parent domain or a
  // cut-off name. A configured principal is compared whole and makes the host irrelevant. With no
  // target at all, delegation stays off.
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << (row.host ? row.host : "-") << " " << (row.spn ? row.spn : "-") << " "
                                    << row.reply);
    fake.gss.initFlags.clear();
    fake.gss.nameCalls = 0;
    make();
    // The target and the delegation choice must be set before the first step.
    method->setTarget(row.host, row.spn);
    method->setCredentialDelegation(row.delegate);
    ASSERT_TRUE(stepOf(*method, "", true).ok);
    // Only Warning-level lines are captured, so the single mismatch line can be counted exactly.
    TraceCapture capture(Diagnose::Trace_Warning, Diagnose::Trace_Warning);
    const StepResult r = run(row.reply);
    EXPECT_EQ(r.ok, row.ok);
    if (row.ok) {
      ASSERT_EQ(fake.gss.initFlags.size(), 1u);
      EXPECT_EQ(fake.gss.initFlags[0], row.flags);
      EXPECT_EQ(method->getContext()->getFlags(), row.flags);
    } else {
      EXPECT_EQ(r.status, Manager::StatusError);
      EXPECT_EQ(method->getInternalStatus(), MethodGSS::REJECTED);
      // The target check runs before the name import, so a mismatch costs no provider call.
      EXPECT_EQ(fake.gss.nameCalls, 0) << "no name, no context for a server that is not the target";
      EXPECT_FALSE(method->getContext().is_valid());
      duz::string text(a);
      method->getError(text);
      if (row.error != nullptr) {
        EXPECT_EQ(std::string(text.c_str()), row.error);
      }
      EXPECT_FALSE(text.empty());
      // A mismatch leaves exactly one warning, at level 2.
      EXPECT_EQ(capture.lines().size(), 1u);
      EXPECT_EQ(capture.lines()[0].level, 2);
    }
    Method::destroy(method);
    method = nullptr;
  }
}

// Delegation hands the user's ticket-granting ticket to the service: only
// to a service of the expected realm, the configured principal's, else the
// client's own (its principal's, or the imported credential's). Otherwise
// the logon goes on without delegation, with a Warning.
TEST_F(GssInitiatorTest, DelegatesOnlyWithinTheExpectedRealm) {
  const char* const foreign =
      "Kerberos: the service principal name host/db.example.com@EVIL.EXAMPLE is not of the realm TEST.LOCAL; "
      "no credential delegation";
  struct Row {
    const char* client;  // the client's principal
    bool imported;       // of an imported credential, else of the default one
    const char* host;
    const char* spn;  // configured
    const char* reply;
    OM_uint32 flags;
    const char* warning;  // null: none
  } rows[] = {
      {"alice@TEST.LOCAL", false, "db.example.com", nullptr, "server 2", 55, nullptr},
      {"alice@TEST.LOCAL", false, "db.example.com", nullptr, "server 2 no realm", 55, nullptr},
      {"alice@TEST.LOCAL", false, "db.example.com", nullptr, "server 2 host-based", 55, nullptr},
      {"alice@TEST.LOCAL", false, "db.example.com", nullptr, "server 2 foreign realm", 54, foreign},
      {"bob@TEST.LOCAL", true, "db.example.com", nullptr, "server 2 foreign realm", 54, foreign},
      {"bob@TEST.LOCAL", true, "db.example.com", nullptr, "server 2", 55, nullptr},
      {"bob@EVIL.EXAMPLE", true, "db.example.com", nullptr, "server 2 foreign realm", 55, nullptr},
      {"alice@OTHER.REALM", false, "db.example.com", nullptr, "server 2", 54,
       "Kerberos: the service principal name host/db.example.com@TEST.LOCAL is not of the realm OTHER.REALM; "
       "no credential delegation"},
      // Realms are compared with their letter case.
      {"alice@test.local", false, "db.example.com", nullptr, "server 2", 54,
       "Kerberos: the service principal name host/db.example.com@TEST.LOCAL is not of the realm test.local; "
       "no credential delegation"},
      // The whole realm, not a part of it: one that begins or ends with the
      // expected realm is another realm.
      {"alice@TEST.LOCAL", false, "x", nullptr, "server 2 realm with a tail", 54,
       "Kerberos: the service principal name host/x@TEST.LOCAL.EVIL.EXAMPLE is not of the realm TEST.LOCAL; "
       "no credential delegation"},
      {"alice@TEST.LOCAL", false, "x", nullptr, "server 2 realm with a head", 54,
       "Kerberos: the service principal name host/x@EVIL.TEST.LOCAL is not of the realm TEST.LOCAL; "
       "no credential delegation"},
      {"bob@TEST.LOCAL", true, "x", nullptr, "server 2 realm with a tail", 54,
       "Kerberos: the service principal name host/x@TEST.LOCAL.EVIL.EXAMPLE is not of the realm TEST.LOCAL; "
       "no credential delegation"},
      // A configured principal names the realm the user chose.
      {"alice@TEST.LOCAL", false, nullptr, "host/db.example.com@EVIL.EXAMPLE", "server 2 foreign realm", 55, nullptr},
      {"alice@TEST.LOCAL", false, "db.example.com", "host/db.example.com", "server 2 no realm", 55, nullptr},
      // Without a realm of the client, only a name that names none.
      {"alice", false, "db.example.com", nullptr, "server 2 no realm", 55, nullptr},
      {"alice", false, "db.example.com", nullptr, "server 2", 54,
       "Kerberos: the client's realm is not known; no credential delegation to host/db.example.com@TEST.LOCAL"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.client << " " << (row.host ? row.host : "-") << " "
                                    << (row.spn ? row.spn : "-") << " " << row.reply);
    fake.gss.initFlags.clear();
    // For an imported credential the default principal is a third name. The realm must then come
    // from the imported credential's principal, not the default one.
    fake.gss.clientPrincipal = row.imported ? "carol@TEST.LOCAL" : row.client;
    fake.gss.importedPrincipal = row.client;
    make();
    method->setTarget(row.host, row.spn);
    method->setCredentialDelegation(true);
    if (row.imported) {
      // Puts the fake's valid exported credential in as the verifier before type 1.
      ASSERT_TRUE(method->setPlainVerifier(fake.gss.goodCredential.c_str()));
    }
    ASSERT_TRUE(stepOf(*method, "", true).ok);
    TraceCapture capture(Diagnose::Trace_Warning, Diagnose::Trace_Warning);
    const StepResult r = run(row.reply);
    // Every row succeeds. A realm mismatch only drops delegation (54 instead of 55), never the
    // logon.
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, Manager::StatusContinue);
    ASSERT_EQ(fake.gss.initFlags.size(), 1u);
    EXPECT_EQ(fake.gss.initFlags[0], row.flags);
    std::vector<TraceLine> expected;
    if (row.warning != nullptr) expected.push_back({"auth", 2, row.warning});
    // Comparing with an empty vector also proves that rows without a warning trace nothing at this
    // level.
    EXPECT_EQ(capture.lines(), expected);
    Method::destroy(method);
    method = nullptr;
  }
}

TEST_F(GssInitiatorTest, AnExportedCredentialIsTheClientsIdentity) {
  make();
  TraceCapture capture(Diagnose::Trace_FullDebug);
  const std::string secret = fake.gss.goodCredential;
  // The credential text goes in as the plain verifier before type 1, so type 1 speaks for its
  // principal.
  ASSERT_TRUE(method->setPlainVerifier(secret.c_str()));
  StepResult r = stepOf(*method, "", true);
  ASSERT_TRUE(r.ok);
  // Type 1 names the imported credential's principal, not the default one.
  EXPECT_EQ(r.output, goldenGss("client 1 bob"));
  // The imported credential is not placed as the manager's thread delegation.
  EXPECT_EQ(GSS::Manager::getInstance()->getDelegationHandle(), nullptr) << "the method keeps it to itself";
  ASSERT_TRUE(run("server 2").ok);
  EXPECT_EQ(GSS::Manager::getInstance()->getDelegationHandle(), nullptr);
  EXPECT_EQ(fake.gss.initWithCredential, std::vector<bool>{true}) << "the context initiates with it";
  // The traced size is the credential's length; only the size is traced, never the bytes.
  EXPECT_EQ(capture.startingWith("GSS setPlainVerifier with size 6").size(), 1u);
  EXPECT_EQ(capture.startingWith("Got a credential as input token.").size(), 1u);
  EXPECT_EQ(capture.startingWith("Got a delegated credential.").size(), 1u);
  // No trace line contains the credential itself.
  EXPECT_EQ(capture.all().find(secret), std::string::npos) << capture.all();
}

TEST_F(GssInitiatorTest, AnotherThreadsStepImportsTheCredentialForItself) {
  make();
  ASSERT_TRUE(method->setPlainVerifier(fake.gss.goodCredential.c_str()));
  ASSERT_TRUE(stepOf(*method, "", true).ok);
  bool ok = false;
  // The step on another thread imports the credential again there, so there are two imports in
  // all. The context still starts with the credential exactly once.
  std::thread([&] {
    ok = run("server 2").ok;
    Method::destroy(method);  // its delegation ends on this thread
    method = nullptr;
  }).join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(fake.gss.imports, 2);
  EXPECT_EQ(fake.gss.initWithCredential, std::vector<bool>{true});
  // Runs cleanupDelegation on the main thread before TearDown checks that no delegation handle
  // remains.
  GSS::Manager::getInstance()->cleanupDelegation();
}

TEST_F(GssInitiatorTest, WithoutACredentialTokenTheThreadsDelegationIsNotUsed) {
  // A delegation left on the thread by someone else.
  GSS::Error e(a);
  duz::string token(fake.gss.goodCredential.c_str(), a);
  GSS::OidList list = GSS::Oid::createSet(a);
  list->push_back(GSS::Oid(GSS::OID_KRB5, a));
  const OM_uint32 initiate = 1;
  duz::smart_ptr<GSS::DelegatedCredentialHandle> other =
      GSS::Manager::getInstance()->setDelegatedCredential(list, initiate, e, token);
  ASSERT_TRUE(other.is_valid());
  make();
  const StepResult r = stepOf(*method, "", true);
  ASSERT_TRUE(r.ok);
  // Plain type 1: the default principal, because the method has no credential token.
  EXPECT_EQ(r.output, goldenGss("client 1"));
  ASSERT_TRUE(run("server 2").ok);
  // The context starts without a credential, even though one is set on the thread.
  EXPECT_EQ(fake.gss.initWithCredential, std::vector<bool>{false});
}

TEST_F(GssInitiatorTest, ATokenThatIsNoCredentialFailsTheFirstStep) {
  make();
  ASSERT_TRUE(method->setPlainVerifier("not-a-credential"));
  TraceCapture capture(Diagnose::Trace_Error);
  const StepResult r = stepOf(*method, "", true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, Manager::StatusError);
  EXPECT_EQ(method->getInternalStatus(), MethodGSS::GSSERROR);
  // One Error line at level 1.
  EXPECT_EQ(capture.lines(), (std::vector<TraceLine>{{"auth", 1, "Not a valid GSS credential token."}}));
  duz::string text(a);
  method->getError(text);
  // getError reports the same failure in the Kerberos error form.
  EXPECT_EQ(std::string(text.c_str()), "Kerberos error. Miscellaneous failure: Bad token");
  // An empty verifier is none.
  Method::destroy(method);
  make();
  ASSERT_TRUE(method->setPlainVerifier("not-a-credential"));
  // A null pointer with zero length clears the earlier bad token, so the first step uses the
  // default credential and succeeds.
  ASSERT_TRUE(method->setPlainVerifier(nullptr, 0));
  EXPECT_TRUE(stepOf(*method, "", true).ok);
}

}  // namespace
