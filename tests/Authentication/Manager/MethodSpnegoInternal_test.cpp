// The SPNEGO internal methods: both halves against each other over MIT's
// SPNEGO and the test realm, our acceptor against a token of a plain MIT
// gss_init_sec_context with the SPNEGO mechanism; then, over a GSS provider
// the tests script (fake_gss.h), the statuses of each step, the refused
// manager entry point and a library without SPNEGO.
#include "Authentication/Manager/MethodSpnegoInternalAcceptor.hpp"
#include "Authentication/Manager/MethodSpnegoInternalInitiator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Authentication/GSS/MitGss.h"
#include "Authentication/GSS/Realm.h"
#include "Authentication/support/auth_trace.h"
#include "Authentication/support/fake_gss.h"
#include "duz/test_allocator.h"

namespace {

using namespace Authentication;
using auth_test::step;
using auth_test::TraceCapture;
using auth_test::TraceLine;

// gss_mech_spnego, 1.3.6.1.5.5.2.
gss_OID_desc s_spnego = {6, const_cast<char*>("\x2B\x06\x01\x05\x05\x02")};
// GSS_C_NT_HOSTBASED_SERVICE, 1.2.840.113554.1.2.1.4.
gss_OID_desc s_hostbased = {10, const_cast<char*>("\x2A\x86\x48\x86\xF7\x12\x01\x02\x01\x04")};

struct ServerStep {
  bool ok;
  std::string output;
  Manager::Status status;
  std::string externalId;
};

// Runs one acceptor step with the external id preset to externalIdBefore, so a test can tell
// whether the step overwrote it. Output bytes are copied only when the step succeeded and returned
// a buffer; otherwise output stays empty. The id is copied back whatever the outcome.
ServerStep serverStep(MethodGSS::SpnegoInternalAcceptor& acceptor, const std::string& input,
                      const char* externalIdBefore = "") {
  ServerStep s{false, "", Manager::StatusInitial, externalIdBefore};
  void* out = nullptr;
  Length length = 0;
  // Allocated from the global allocator, not the fixture's test allocator, so it never counts in
  // the TearDown leak check.
  duz::string id(externalIdBefore, duz::allocator::global_allocator());
  s.ok = acceptor.evaluate(input.data(), Length(input.size()), out, length, id, s.status);
  if (s.ok && out != nullptr) s.output.assign(static_cast<const char*>(out), length);
  s.externalId = id.c_str();
  return s;
}

// Fixture for runs against the test realm. SetUp fails the test with the reason gss_test::realm
// reports when no realm is available. TearDown requires every allocation made through a to be
// released, so each test must destroy the methods it constructs.
class SpnegoRealm : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    realm_ = gss_test::realm(&why);
    ASSERT_NE(realm_, nullptr) << why;
  }
  void TearDown() override { EXPECT_EQ(a.outstanding(), 0u); }
  test::TestAllocator a;
  const gss_test::Realm* realm_ = nullptr;
};

TEST_F(SpnegoRealm, BothHalvesOverMitsSpnego) {
  MethodGSS::SpnegoInternalInitiator* client = Method::construct<MethodGSS::SpnegoInternalInitiator>(a, a);
  MethodGSS::SpnegoInternalAcceptor* server = Method::construct<MethodGSS::SpnegoInternalAcceptor>(a, a);
  ASSERT_TRUE(client->setMechanism(GSS::Oid(GSS::OID_SPNEGO, a)));
  client->setServicePrincipalName("host@localhost");
  ASSERT_TRUE(server->initialize());
  std::string token;
  Manager::Status cs = Manager::StatusInitial;
  ServerStep ss{true, "", Manager::StatusContinue, ""};
  int rounds = 0;
  // Client and server alternate for at most six rounds. The client's first call passes no input,
  // and each later call passes the server's last token. The loop ends when both sides report
  // complete, or when the server completes with nothing to send back.
  for (; rounds < 6; ++rounds) {
    void* out = nullptr;
    Length length = 0;
    ASSERT_TRUE(client->evaluate(rounds == 0 ? nullptr : token.data(), Length(token.size()), out, length, cs))
        << rounds;
    // A missing output buffer is taken as an empty token.
    token.assign(out != nullptr ? static_cast<const char*>(out) : "", length);
    // ss.status still holds the server's previous result, so a client that finishes on the
    // server's last token ends the exchange without another server call.
    if (cs == Manager::StatusComplete && ss.status == Manager::StatusComplete) break;
    // While either side is pending, the client must hand the server a token; an empty one would
    // stall the exchange.
    ASSERT_FALSE(token.empty());
    ss = serverStep(*server, token);
    ASSERT_TRUE(ss.ok) << rounds;
    token = ss.output;
    // A server that completes with nothing to send leaves the client without input, so the loop
    // stops here rather than calling the client again.
    if (ss.status == Manager::StatusComplete && token.empty()) break;
  }
  EXPECT_EQ(ss.status, Manager::StatusComplete);
  // The realm's client principal, written as client@REALM.
  EXPECT_EQ(ss.externalId, realm_->client + "@" + realm_->realm);
  EXPECT_STREQ(server->getExternalName().c_str(), ss.externalId.c_str());
  EXPECT_EQ(server->getInternalStatus(), MethodGSS::AUTHENTICATED);
  EXPECT_TRUE(server->isAuthenticated());
  EXPECT_EQ(client->getContext()->getFlags(), 54u) << "SPNEGO never delegates";
  EXPECT_FALSE(client->isCompleted());
  EXPECT_EQ(client->getInternalStatus(), MethodGSS::INITIAL);
  Method::destroy(client);
  Method::destroy(server);
}

// Drives the initiator with the MIT library directly. The first init_sec_context, with an empty
// input token, yields the SPNEGO token for the acceptor. The acceptor's answer is then fed to a
// second init_sec_context on the same context.
TEST_F(SpnegoRealm, OurAcceptorTakesAPlainMitSpnegoToken) {
  const gss_test::Mit* mit = gss_test::mit();
  ASSERT_NE(mit, nullptr);
  ASSERT_NE(mit->init_sec_context, nullptr);
  OM_uint32 minor = 0;
  gss_buffer_desc name{14, const_cast<char*>("host@localhost")};
  gss_name_t target = nullptr;
  ASSERT_EQ(mit->import_name(&minor, &name, &s_hostbased, &target), 0u);
  gss_ctx_id_t context = nullptr;
  gss_buffer_desc in{0, nullptr}, out{0, nullptr};
  OM_uint32 major = mit->init_sec_context(&minor, nullptr, &context, target, &s_spnego, 2 | 32, 0, nullptr, &in,
                                          nullptr, &out, nullptr, nullptr);
  // 0 is GSS_S_COMPLETE and 1 is GSS_S_CONTINUE_NEEDED, so either outcome of the first call is
  // accepted.
  ASSERT_LE(major, 1u);

  MethodGSS::SpnegoInternalAcceptor* server = Method::construct<MethodGSS::SpnegoInternalAcceptor>(a, a);
  ASSERT_TRUE(server->initialize());
  // The id starts as "before" so the expectation below shows that a completed step replaced it.
  ServerStep s = serverStep(*server, std::string(static_cast<char*>(out.value), out.length), "before");
  // The token was already copied into a std::string, so the MIT buffer is released before any
  // ASSERT below could return and leave it allocated.
  mit->release_buffer(&minor, &out);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.status, Manager::StatusComplete);
  EXPECT_EQ(s.externalId, realm_->client + "@" + realm_->realm);
  // MIT completes on the acceptor's answer.
  gss_buffer_desc answer{s.output.size(), const_cast<char*>(s.output.data())};
  major = mit->init_sec_context(&minor, nullptr, &context, target, &s_spnego, 2 | 32, 0, nullptr, &answer, nullptr,
                                &out, nullptr, nullptr);
  EXPECT_EQ(major, 0u);
  mit->release_buffer(&minor, &out);
  // The context and the imported name are MIT objects and go back to MIT; only the acceptor goes
  // through Method::destroy.
  mit->delete_sec_context(&minor, &context, nullptr);
  mit->release_name(&minor, &target);
  Method::destroy(server);
}

// ---- scripted ------------------------------------------------------------------

class SpnegoScripted : public ::testing::Test {
 protected:
  // Adds SPNEGO to the mechanisms the scripted provider reports, so initialize and setMechanism
  // find it; InitializeWithoutSpnegoLeavesNoMechanism replaces this list.
  SpnegoScripted() { fake.gss.mechanisms.push_back(GSS::OID_SPNEGO); }
  void TearDown() override { EXPECT_EQ(a.outstanding(), 0u); }
  test::TestAllocator a;
  auth_test::FakeGssScope fake;
};

TEST_F(SpnegoScripted, TheClientContinuesWhileTheLibraryAsksForMore) {
  // The scripted library answers the first init call with a continue step carrying "spnego-1", and
  // the second with completion and no token.
  fake.gss.initSteps = {step(false, "spnego-1"), step(true, "")};
  MethodGSS::SpnegoInternalInitiator* client = Method::construct<MethodGSS::SpnegoInternalInitiator>(a, a);
  ASSERT_TRUE(client->setMechanism(GSS::Oid(GSS::OID_SPNEGO, a)));
  client->setServicePrincipalName("host@db.example.com");
  // The Debug-to-Warning range includes the ENTER and LEAVE lines filtered below.
  TraceCapture capture(Diagnose::Trace_Debug, Diagnose::Trace_Warning);
  void* out = nullptr;
  Length length = 0;
  Manager::Status status = Manager::StatusInitial;
  ASSERT_TRUE(client->evaluate(nullptr, 0, out, length, status));
  EXPECT_EQ(status, Manager::StatusContinue);
  EXPECT_EQ(std::string(static_cast<char*>(out), length), "spnego-1");
  ASSERT_TRUE(client->evaluate("answer", 6, out, length, status));
  EXPECT_EQ(status, Manager::StatusComplete);
  EXPECT_EQ(length, 0u);
  // The fake records each target as name|OID; here the name type is the host-based service OID.
  EXPECT_EQ(fake.gss.targets, std::vector<std::string>{"host@db.example.com|1.2.840.113554.1.2.1.4"});
  // "(none)" is how the fake records the first call's absent input.
  EXPECT_EQ(fake.gss.initInputs, (std::vector<std::string>{"(none)", "answer"}));
  // The same flags go to the library on every init call.
  EXPECT_EQ(fake.gss.initFlags, (std::vector<OM_uint32>{54, 54}));
  std::vector<std::string> steps;
  for (const TraceLine& l : capture.lines())
    if (l.text.find("evaluate, status=") != std::string::npos) steps.push_back(l.text);
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "ENTER evaluate, status=StatusInitial", "LEAVE evaluate, status=StatusContinue",
                       "ENTER evaluate, status=StatusContinue", "LEAVE evaluate, status=StatusComplete"}));
  Method::destroy(client);
}

TEST_F(SpnegoScripted, TheClientWithoutAContextFails) {
  // Three failure modes, one per pass: name import fails, context creation fails, or the library
  // refuses the step.
  for (int failing = 0; failing < 3; ++failing) {
    SCOPED_TRACE(failing);
    fake.gss.nameFails = failing == 0;
    fake.gss.contextFails = failing == 1;
    fake.gss.initSteps = {failing == 2 ? auth_test::refused() : step(true, "x")};
    MethodGSS::SpnegoInternalInitiator* client = Method::construct<MethodGSS::SpnegoInternalInitiator>(a, a);
    ASSERT_TRUE(client->setMechanism(GSS::Oid(GSS::OID_SPNEGO, a)));
    client->setServicePrincipalName("host@db.example.com");
    TraceCapture capture(Diagnose::Trace_Warning, Diagnose::Trace_Warning);
    // out and length start at sentinel values, so the expectations show that a failed evaluate
    // leaves them untouched.
    void* out = &a;
    Length length = 3;
    Manager::Status status = Manager::StatusInitial;
    EXPECT_FALSE(client->evaluate(nullptr, 0, out, length, status));
    EXPECT_EQ(status, Manager::StatusError);
    EXPECT_EQ(out, &a);
    EXPECT_EQ(length, 3u);
    // Only the first two modes move the initiator to GSSERROR and trace the establish failure.
    if (failing < 2) {
      EXPECT_EQ(client->getInternalStatus(), MethodGSS::GSSERROR);
      EXPECT_EQ(capture.startingWith("evaluate: establish GSS context failed").size(), 1u);
    } else {
      EXPECT_EQ(client->getInternalStatus(), MethodGSS::INITIAL) << "a refused step changes no state";
    }
    Method::destroy(client);
  }
}

// The acceptor refuses the generic entry point outright. Output and status keep their prior
// values, one warning is traced, and no acceptor context is created.
TEST_F(SpnegoScripted, TheServersManagerEntryPointNeverSucceeds) {
  MethodGSS::SpnegoInternalAcceptor* server = Method::construct<MethodGSS::SpnegoInternalAcceptor>(a, a);
  ASSERT_TRUE(server->initialize());
  TraceCapture capture(Diagnose::Trace_Warning, Diagnose::Trace_Warning);
  void* out = &a;
  Length length = 3;
  Manager::Status status = Manager::StatusFinal;
  // Called through a Method reference, which reaches the five-argument entry point rather than the
  // acceptor's overload that also returns the external id.
  Method& asMethod = *server;
  EXPECT_FALSE(asMethod.evaluate("token", 5, out, length, status));
  EXPECT_EQ(out, &a);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(status, Manager::StatusFinal);
  EXPECT_EQ(capture.lines(), (std::vector<TraceLine>{{"auth", 2, "SPNEGO not supported for external authentication"}}));
  EXPECT_EQ(fake.gss.acceptorContexts, 0);
  Method::destroy(server);
}

TEST_F(SpnegoScripted, TheServerStepByStep) {
  // The first accept call continues with "more" and the second completes with "done".
  fake.gss.acceptSteps = {step(false, "more"), step(true, "done")};
  MethodGSS::SpnegoInternalAcceptor* server = Method::construct<MethodGSS::SpnegoInternalAcceptor>(a, a);
  ASSERT_TRUE(server->initialize());
  ServerStep s = serverStep(*server, "first", "untouched");
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.status, Manager::StatusContinue);
  EXPECT_EQ(s.output, "more");
  // While the exchange continues, the id keeps its given value; only completion sets it.
  EXPECT_EQ(s.externalId, "untouched");
  EXPECT_EQ(server->getInternalStatus(), MethodGSS::CONTINUE);
  s = serverStep(*server, "second");
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.status, Manager::StatusComplete);
  EXPECT_EQ(s.output, "done");
  // The principal the fake provider reports for the completed context.
  EXPECT_EQ(s.externalId, "alice@TEST.LOCAL");
  EXPECT_EQ(server->getInternalStatus(), MethodGSS::AUTHENTICATED);
  EXPECT_EQ(fake.gss.acceptInputs, (std::vector<std::string>{"first", "second"}));
  Method::destroy(server);

  // Each row makes a single accept step fail in its own way and names the internal state and trace
  // text expected.
  struct Row {
    const char* name;
    bool credentialFails, refuse, sourceFails;
    MethodGSS::InternalStatus state;
    const char* text;
  } rows[] = {
      {"no context", true, false, false, MethodGSS::GSSERROR, "SPNEGO: establish context failed"},
      {"refused", false, true, false, MethodGSS::REJECTED, "SPNEGO: request rejected"},
      {"no principal", false, false, true, MethodGSS::REJECTED, "SPNEGO: getting external ID from context failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake.gss.credentialFails = row.credentialFails;
    fake.gss.sourceFails = row.sourceFails;
    // A refused step, or a step that completes so that later checks such as the source name can
    // fail.
    fake.gss.acceptSteps = {row.refuse ? auth_test::refused() : step(true, "")};
    server = Method::construct<MethodGSS::SpnegoInternalAcceptor>(a, a);
    ASSERT_TRUE(server->initialize());
    TraceCapture capture(Diagnose::Trace_Warning, Diagnose::Trace_Warning);
    s = serverStep(*server, "token", "untouched");
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.status, Manager::StatusError);
    // A failed step never writes the external id.
    EXPECT_EQ(s.externalId, "untouched");
    EXPECT_EQ(server->getInternalStatus(), row.state);
    EXPECT_EQ(capture.startingWith(row.text).size(), 1u) << capture.all();
    Method::destroy(server);
  }
}

TEST_F(SpnegoScripted, InitializeWithoutSpnegoLeavesNoMechanism) {
  fake.gss.mechanisms = {GSS::OID_KRB5};
  MethodGSS::SpnegoInternalAcceptor* server = Method::construct<MethodGSS::SpnegoInternalAcceptor>(a, a);
  TraceCapture capture(Diagnose::Trace_Error, Diagnose::Trace_Error);
  EXPECT_FALSE(server->initialize());
  // A failed initialize leaves the mechanism unset rather than keeping a partial one.
  EXPECT_FALSE(server->getMechanism().is_valid());
  EXPECT_EQ(capture.lines(),
            (std::vector<TraceLine>{{"auth", 1, "initialize failed - SPNEGO not provided by the lib"}}));
  // Even a token in GSS framing is refused while no mechanism is set.
  EXPECT_FALSE(server->isApplicableToken("\x02\x00\x03GSS\x01x", 9)) << "without mechanism nothing is taken";
  Method::destroy(server);
  // Nor without any GSS library.
  gss_test::ProviderScope none{duz::smart_ptr<GSS::Provider>()};
  server = Method::construct<MethodGSS::SpnegoInternalAcceptor>(a, a);
  EXPECT_FALSE(server->initialize());
  EXPECT_FALSE(server->getMechanism().is_valid());
  Method::destroy(server);
}

}  // namespace
