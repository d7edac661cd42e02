// The server manager with scripted methods: the server order and its
// settings, the choice of method from the client's offer, external names,
// stored verifiers, later rounds and the connect request. Client tokens come
// from the python writer (golden_tokens.inc) where the exchange has one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Authentication/DefaultConfiguration.hpp"
#include "Authentication/Manager/ManagerAcceptor.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/support/auth_trace.h"
#include "Authentication/support/golden.h"
#include "Authentication/support/scripted_method.h"
#include "duz/test_allocator.h"

namespace {

using namespace Authentication;
using auth_test::answers;
using auth_test::fails;
using auth_test::goldenToken;
using auth_test::ProvidedMechanismsScope;
using auth_test::ScriptedFamilies;
using auth_test::ScriptedMethod;
using auth_test::Step;
using auth_test::TraceCapture;
using auth_test::TraceLine;

// Writes each string as one parameter through a fresh Codec, so tests can compare tokens byte for
// byte. The codec comes from the tracked allocator, so anything it keeps shows up in TearDown's
// outstanding count.
std::string tokenOf(const std::vector<std::string>& params, duz::allocator& a) {
  duz::smart_ptr<Codec> codec = Codec::create(a);
  for (const std::string& p : params) codec->writeParameter(p.data(), Length(p.size()));
  return auth_test::tokenOf(*codec);
}

// Members initialize in declaration order, so the family stub, the allocator and the mechanism
// scope exist before the acceptor is constructed. Every test starts from an acceptor built with
// the flag true.
class AcceptorTest : public ::testing::Test {
 protected:
  auth_test::NoFamilies noFamilies;  // tests install scripted families over it
  test::TestAllocator a;
  // One provided mechanism, scoped to the fixture's lifetime.
  ProvidedMechanismsScope gss{{"1.2.840.113554.1.2.2"}};
  // This is a raw pointer so a test can delete it and put in a new acceptor. TearDown deletes
  // whichever acceptor it points to at the end.
  Manager::Acceptor* acceptor = new Manager::Acceptor(true, a);

  // The acceptor is deleted first because it destroys the methods handed to it. Only after that
  // can the live-method count and the allocator's outstanding bytes be expected to be zero.
  // Resetting the default configuration keeps one test's settings out of the next.
  void TearDown() override {
    delete acceptor;
    DefaultConfiguration::getConfiguration()->resetToDefaults();
    EXPECT_EQ(ScriptedMethod::alive(), 0);
    EXPECT_EQ(a.outstanding(), 0u);
  }
  // Hands a scripted method to the acceptor, which then owns it. The returned pointer lets the
  // test read what the method received or change its flags afterwards.
  ScriptedMethod* add(MethodType type, const char* wire, std::vector<Step> script = {}) {
    ScriptedMethod* m = ScriptedMethod::make(a, type, wire, std::move(script));
    acceptor->addMethod(m);
    return m;
  }
  // A false result means the acceptor refused the token's shape.
  bool input(const std::string& token) { return acceptor->setInputToken(token.data(), token.size()); }
  // data and length are preset to a non-null address and 99, so an output that was never written
  // cannot pass for an empty one. A null data pointer becomes an empty string.
  std::string output() {
    void* data = &a;
    size_t length = 99;
    EXPECT_TRUE(acceptor->getOutputToken(data, length));
    return data != nullptr ? std::string(static_cast<const char*>(data), length) : std::string();
  }
  // The same sentinels are used here, but the return value is ignored. The result is true only
  // when the acceptor itself set both to null and zero.
  bool outputIsEmpty() {
    void* data = &a;
    size_t length = 99;
    acceptor->getOutputToken(data, length);
    return data == nullptr && length == 0;
  }
};

TEST_F(AcceptorTest, SelectsTheServerOrderOnce) {
  ScriptedFamilies families;
  TraceCapture capture(Diagnose::Trace_Debug);
  Manager::Status status = Manager::StatusInitial;
  // Before initialize, evaluate fails and also sets the status to error.
  EXPECT_FALSE(acceptor->evaluate(status));
  EXPECT_EQ(status, Manager::StatusError);
  EXPECT_FALSE(acceptor->setHashedVerifier("v", 1));
  EXPECT_FALSE(input(tokenOf({"Alice", "GSS", "x"}, a)));
  EXPECT_FALSE(acceptor->isAuthenticated());

  // false is passed here, yet the loop below expects every family call to see forced true. The
  // flag given to the constructor is what reaches the families.
  ASSERT_TRUE(acceptor->initialize(false));
  EXPECT_EQ(acceptor->getType(), Manager::TypeAcceptor);
  EXPECT_EQ(acceptor->getInternalStatus(), Manager::InitialRequest);
  std::vector<std::string> names;
  // The server order is read by walking the method list through getNext.
  for (Method* m = acceptor->getFirstMethod(); m != nullptr; m = m->getNext()) names.push_back(m->getMethodName());
  EXPECT_EQ(names, (std::vector<std::string>{"GSS", "SAML", "QORLOGON", "SESSIONCOOKIE", "SCRAMSHA256"}));
  for (const ScriptedFamilies::Call& call : families.calls)
    EXPECT_TRUE(call.forced) << "the flag given at construction";
  const std::vector<TraceLine> lines = capture.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), (TraceLine{"auth", 5, "Prepare authentication: adding available methods"}));
  // A second initialize returns false, so the order is built only once.
  EXPECT_FALSE(acceptor->initialize(false));
}

// With no families and no added methods, initialize has nothing to add and fails, and the status
// stays Uninitialized. Setting an external name still succeeds, because no method is there to
// refuse it.
TEST_F(AcceptorTest, WithoutAnyMethodItStaysUninitialized) {
  EXPECT_FALSE(acceptor->initialize(true));
  EXPECT_EQ(acceptor->getInternalStatus(), Manager::Uninitialized);
  EXPECT_TRUE(acceptor->setExternalName("x", 1)) << "an empty list refuses nothing";
}

TEST_F(AcceptorTest, PicksTheFirstOfferedMethodItHas) {
  ScriptedFamilies families;
  families.scripts[TypeSCRAMSHA256] = {answers(Manager::StatusContinue, {"SCRAMSHA256", "server-key"})};
  ASSERT_TRUE(acceptor->initialize(false));
  Manager::Status status;

  // The server never accepts SCRAMMD5.
  ASSERT_TRUE(input(tokenOf({"Alice", "SCRAMMD5", "key"}, a)));
  // No offered method is in the list, so evaluate fails, both status reads say error, and there is
  // no reply.
  EXPECT_FALSE(acceptor->evaluate(status));
  EXPECT_EQ(status, Manager::StatusError);
  EXPECT_EQ(acceptor->getStatus(), Manager::StatusError);
  EXPECT_TRUE(outputIsEmpty());

  // After the logon name, the token holds pairs of method name and data. The pairs are scanned in
  // the client's order, and the first method the server has is taken, so SCRAMMD5 is skipped and
  // SCRAMSHA256 is chosen.
  ASSERT_TRUE(input(tokenOf({"Alice", "SCRAMMD5", "key", "SCRAMSHA256", "key"}, a)));
  ASSERT_TRUE(acceptor->evaluate(status));
  EXPECT_EQ(status, Manager::StatusContinue);
  EXPECT_EQ(output(), tokenOf({"SCRAMSHA256", "server-key"}, a));
  ScriptedMethod* scram = families.made.back();
  EXPECT_EQ(acceptor->getActualAuthMethod(), scram);
  // The method receives only its own pair, re-encoded as a token. The logon name has already been
  // injected when it evaluates.
  EXPECT_EQ(scram->inputs, std::vector<std::string>{tokenOf({"SCRAMSHA256", "key"}, a)});
  EXPECT_EQ(scram->namesAtEvaluate, std::vector<std::string>{"Alice"});
  // After a first round that continues, the exchange moves to FollowUpRequest.
  EXPECT_EQ(acceptor->getInternalStatus(), Manager::FollowUpRequest);
  EXPECT_STREQ(acceptor->getLogonName().c_str(), "Alice");
}

// SAML's scripted failure sends the acceptor on to the next offer. The logon name is injected into
// each candidate it tries, hence two trace lines.
TEST_F(AcceptorTest, AFailedCandidateHandsOverToTheNextOffer) {
  ScriptedMethod* saml = add(TypeSAML, "SAML", {fails("assertion expired")});
  ScriptedMethod* scram = add(TypeSCRAMSHA256, "SCRAMSHA256", {answers(Manager::StatusContinue, {"SCRAMSHA256", "k"})});
  ASSERT_TRUE(acceptor->initialize(false));
  ASSERT_TRUE(input(tokenOf({"Alice", "SAML", "x", "SCRAMSHA256", "y"}, a)));
  // Capturing starts after input, so only the trace lines written during evaluate are counted.
  TraceCapture capture(Diagnose::Trace_Debug);
  Manager::Status status;
  ASSERT_TRUE(acceptor->evaluate(status));
  EXPECT_EQ(saml->inputs, std::vector<std::string>{tokenOf({"SAML", "x"}, a)});
  EXPECT_EQ(saml->namesAtEvaluate, std::vector<std::string>{"Alice"});
  EXPECT_EQ(scram->namesAtEvaluate, std::vector<std::string>{"Alice"});
  EXPECT_EQ(acceptor->getActualAuthMethod(), scram);
  EXPECT_EQ(capture.startingWith("Injecting logon name into method: Alice").size(), 2u);
}

// JWT has no method in the list, and the two methods that do match both fail. The step reports
// false, leaves no reply and no chosen method, and returns the exchange to InitialRequest.
TEST_F(AcceptorTest, EveryOfferFailingIsAFalseStep) {
  add(TypeSAML, "SAML", {fails("one")});
  add(TypeSCRAMSHA256, "SCRAMSHA256", {fails("two")});
  ASSERT_TRUE(acceptor->initialize(false));
  ASSERT_TRUE(input(tokenOf({"Alice", "SAML", "x", "SCRAMSHA256", "y", "JWT", "z"}, a)));
  Manager::Status status;
  EXPECT_FALSE(acceptor->evaluate(status));
  EXPECT_EQ(status, Manager::StatusError);
  EXPECT_TRUE(outputIsEmpty());
  EXPECT_EQ(acceptor->getInternalStatus(), Manager::InitialRequest);
  EXPECT_EQ(acceptor->getActualAuthMethod(), nullptr);
}

// Two methods share the wire name SCRIPTA, and a2 sets no external name.
TEST_F(AcceptorTest, AnEmptyLogonNameCollectsExternalNames) {
  ScriptedMethod* a1 = add(TypeX509Internal, "SCRIPTA", {answers(Manager::StatusContinue, {"SCRIPTA", "welcome"})});
  ScriptedMethod* b = add(TypeSAML, "SCRIPTB");
  ScriptedMethod* a2 = add(TypeSCRAMSHA256, "SCRIPTA");
  a1->externalName = "CN=alice";
  b->externalName = "bob@idp";
  ASSERT_TRUE(acceptor->initialize(false));

  duz::vector<duz::string> names(a);
  names.push_back(duz::string("untouched", a));
  // Before any token, nothing is collected and the caller's vector keeps its one entry.
  EXPECT_EQ(acceptor->getExternalNames(names), 0u);
  ASSERT_EQ(names.size(), 1u);

  TraceCapture capture(Diagnose::Trace_Info, Diagnose::Trace_None);
  // The python writer's token, with its count in the second header byte.
  ASSERT_TRUE(input(goldenToken("external names: request 1 (count in byte 1)")));
  EXPECT_EQ(
      capture.lines(),
      (std::vector<TraceLine>{{"auth", 3, "Extending list of expected external names by CN=alice (method: SCRIPTA)"},
                              {"auth", 3, "Extending list of expected external names by bob@idp (method: SCRIPTB)"}}));
  // The vector now holds exactly the two collected names, in list order. The earlier entry is
  // gone.
  EXPECT_EQ(acceptor->getExternalNames(names), 2u);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_STREQ(names[0].c_str(), "CN=alice");
  EXPECT_STREQ(names[1].c_str(), "bob@idp");
  EXPECT_TRUE(acceptor->getLogonName().empty());

  Manager::Status status;
  ASSERT_TRUE(acceptor->evaluate(status));
  EXPECT_EQ(a1->inputs, std::vector<std::string>{goldenToken("external names: pair A")});
  EXPECT_EQ(output(), goldenToken("external names: reply 1"));
  // The SCRIPTA offer went to the first method with that name, so the later a2 receives nothing.
  EXPECT_TRUE(a2->inputs.empty());
}

// The verifier goes to every method that reports it fits, and each accepted call leaves the
// exchange at VerifierRequest.
TEST_F(AcceptorTest, StoredVerifiersGoToTheMethodsTheyFit) {
  ScriptedMethod* first = add(TypeSCRAMSHA256, "ONE");
  ScriptedMethod* other = add(TypeSAML, "TWO");
  ScriptedMethod* third = add(TypeSCRAMSHA256, "THREE");
  // TWO says the verifier does not fit, so it never receives one.
  other->verifierFits = false;
  ASSERT_TRUE(acceptor->initialize(false));
  ASSERT_TRUE(acceptor->setHashedVerifier("hash", 4));
  EXPECT_EQ(acceptor->getInternalStatus(), Manager::VerifierRequest);
  ASSERT_TRUE(acceptor->setHashedVerifier("hash2", 5));
  EXPECT_EQ(acceptor->getInternalStatus(), Manager::VerifierRequest);
  EXPECT_EQ(first->hashedVerifiers, (std::vector<std::string>{"hash", "hash2"}));
  EXPECT_TRUE(other->hashedVerifiers.empty());
  EXPECT_EQ(third->hashedVerifiers.size(), 2u);

  // After a refusal the others are still asked whether it fits, not given it.
  first->refuseVerifier = true;
  EXPECT_FALSE(acceptor->setHashedVerifier("hash3", 5));
  // THREE was asked three times, once per call including the refused one. It was not given hash3,
  // so it still holds only two verifiers.
  EXPECT_EQ(third->verifierQuestions, 3);
  EXPECT_EQ(third->hashedVerifiers.size(), 2u);
}

// This runs before initialize, on the methods added directly. The name goes to each method in list
// order.
TEST_F(AcceptorTest, ExternalNameGoesToEachMethodUntilARefusal) {
  ScriptedMethod* first = add(TypeSAML, "ONE");
  ScriptedMethod* second = add(TypeSAML, "TWO");
  ScriptedMethod* third = add(TypeSAML, "THREE");
  ASSERT_TRUE(acceptor->setExternalName("CN=x", 4));
  second->refuseExternalName = true;
  EXPECT_FALSE(acceptor->setExternalName("CN=y", 4));
  // The refusing method still received CN=y and is counted. The method after it is never reached,
  // and the call returns false.
  EXPECT_EQ(first->externalNamesGiven, (std::vector<std::string>{"CN=x", "CN=y"}));
  EXPECT_EQ(second->externalNamesGiven.size(), 2u);
  EXPECT_EQ(third->externalNamesGiven, std::vector<std::string>{"CN=x"});
}

TEST_F(AcceptorTest, RefusesClientTokensOfTheWrongShape) {
  add(TypeSAML, "SAML", {answers(Manager::StatusContinue, {"SAML", "ok"})});
  ASSERT_TRUE(acceptor->initialize(false));
  // Refused shapes include a logon name alone, a method with no data, and a trailing method name
  // without its pair. Two hand-built byte strings and an empty token are refused as well.
  const std::string refused[] = {
      tokenOf({"Alice"}, a),
      tokenOf({"Alice", "SAML"}, a),
      tokenOf({"Alice", "SAML", "x", "SAML"}, a),
      std::string("\x01\x02\x01"
                  "a",
                  4),
      std::string("\x03\x00\x05"
                  "Alice\x04"
                  "SAML",
                  12),
      std::string(),
  };
  for (const std::string& token : refused) {
    // A hex dump of the token is attached to any failure message.
    SCOPED_TRACE(veldra_test::hex(token));
    EXPECT_FALSE(input(token));
    Manager::Status status;
    EXPECT_FALSE(acceptor->evaluate(status)) << "a refused token is not evaluated";
  }
  ASSERT_TRUE(input(tokenOf({"Alice", "SAML", "x"}, a)));
  Manager::Status status;
  // After all the refusals, a well-formed token is still accepted and evaluated.
  EXPECT_TRUE(acceptor->evaluate(status));
}

// The first round's outcome per method type and status: which logon name
// the manager keeps and where the exchange stands.
TEST_F(AcceptorTest, FirstRoundOutcomeByTypeAndStatus) {
  struct Case {
    MethodType type;
    Manager::Status status;
    const char* logonName;
    Manager::InternalStatus internal;
  };
  // On StatusComplete, SAML, GSSAPI, QORLogon and X509Internal take the method's learned name,
  // while SCRAMSHA256 and TypeNone keep the client's. Only X509Internal ends Completed, and
  // TypeNone stays at InitialRequest. Continue and Final keep the client's name and reach
  // FollowUpRequest.
  const Case cases[] = {
      {TypeSAML, Manager::StatusComplete, "learned", Manager::FollowUpRequest},
      {TypeGSSAPI, Manager::StatusComplete, "learned", Manager::FollowUpRequest},
      {TypeQORLogon, Manager::StatusComplete, "learned", Manager::FollowUpRequest},
      {TypeX509Internal, Manager::StatusComplete, "learned", Manager::Completed},
      {TypeSCRAMSHA256, Manager::StatusComplete, "Alice", Manager::FollowUpRequest},
      {TypeNone, Manager::StatusComplete, "Alice", Manager::InitialRequest},
      {TypeSAML, Manager::StatusContinue, "Alice", Manager::FollowUpRequest},
      {TypeX509Internal, Manager::StatusFinal, "Alice", Manager::FollowUpRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", status " << c.status);
    // Each case gets a fresh acceptor built with the flag false. Deleting the previous one frees
    // its single method, so the allocator checks in TearDown still hold.
    delete acceptor;
    acceptor = new Manager::Acceptor(false, a);
    Step step = answers(c.status, {"M", "reply"});
    step.learnedName = "learned";
    add(c.type, "M", {step});
    ASSERT_TRUE(acceptor->initialize(false));
    ASSERT_TRUE(input(tokenOf({"Alice", "M", "x"}, a)));
    Manager::Status status;
    ASSERT_TRUE(acceptor->evaluate(status));
    EXPECT_EQ(status, c.status);
    EXPECT_STREQ(acceptor->getLogonName().c_str(), c.logonName);
    EXPECT_EQ(acceptor->getInternalStatus(), c.internal);
  }
}

// Round one completes and takes the method's name, and the exchange is Completed. The next token
// then goes through the connect request as a later round.
TEST_F(AcceptorTest, X509LogonEndsCompletedAndLaterTokensTakeTheLaterRoundPath) {
  Step first = answers(Manager::StatusComplete, {"SCRIPTX", "accepted"});
  first.learnedName = "CN=x509user";
  ScriptedMethod* x509 =
      add(TypeX509Internal, "SCRIPTX", {first, answers(Manager::StatusComplete, {"SCRIPTX", "connected"})});
  ASSERT_TRUE(acceptor->initialize(false));
  ASSERT_TRUE(input(goldenToken("x509: request 1")));
  Manager::Status status;
  {
    // The capture is scoped so that only the first evaluate's lines are counted.
    TraceCapture capture(Diagnose::Trace_Debug);
    ASSERT_TRUE(acceptor->evaluate(status));
    EXPECT_EQ(capture.startingWith("Got logon name from method: CN=x509user").size(), 1u);
  }
  EXPECT_EQ(acceptor->getInternalStatus(), Manager::Completed);
  EXPECT_EQ(output(), goldenToken("x509: reply 1"));

  ASSERT_TRUE(input(goldenToken("x509: request 2")));
  // The connect request passes host name and pid to the method, while the acceptor keeps the OS
  // user name.
  ASSERT_TRUE(acceptor->evaluateConnectRequest(status, "osuser", "client.example", "4711"));
  EXPECT_EQ(x509->inputs.back(), goldenToken("x509: method input 2"));
  EXPECT_EQ(x509->hostName, "client.example");
  EXPECT_EQ(x509->pid, "4711");
  EXPECT_STREQ(acceptor->getClientOsUserName().c_str(), "osuser");
  EXPECT_EQ(output(), goldenToken("x509: reply 2"));
  EXPECT_EQ(acceptor->getInternalStatus(), Manager::Completed);
  EXPECT_STREQ(acceptor->getLogonName().c_str(), "CN=x509user") << "a later token's name is not looked at";
}

TEST_F(AcceptorTest, LaterRounds) {
  Step final = answers(Manager::StatusFinal, {"SAML", "final"});
  final.learnedName = "saml-user";
  ScriptedMethod* saml = add(TypeSAML, "SAML", {answers(Manager::StatusContinue, {"SAML", "one"}), final});
  ASSERT_TRUE(acceptor->initialize(false));
  ASSERT_TRUE(input(tokenOf({"Alice", "SAML", "x"}, a)));
  Manager::Status status;
  ASSERT_TRUE(acceptor->evaluate(status));

  // A later token for no method of the list.
  ASSERT_TRUE(input(tokenOf({"Alice", "OTHER", "y"}, a)));
  // A later token naming a method not in the list fails and leaves no reply.
  EXPECT_FALSE(acceptor->evaluate(status));
  EXPECT_TRUE(outputIsEmpty());

  // The logon field of a later token is not used. The final step's learned name replaces the
  // client's even for SAML, and the exchange stays at FollowUpRequest.
  ASSERT_TRUE(input(tokenOf({"ignored", "SAML", "y"}, a)));
  ASSERT_TRUE(acceptor->evaluate(status));
  EXPECT_EQ(status, Manager::StatusFinal);
  EXPECT_STREQ(acceptor->getLogonName().c_str(), "saml-user");
  EXPECT_EQ(acceptor->getInternalStatus(), Manager::FollowUpRequest);
  // A plain evaluate still sets the method's host name, to an empty string.
  EXPECT_EQ(saml->hostName, "") << "set, empty, before the connect request";

  // isAuthenticated follows the chosen method's own flag.
  EXPECT_FALSE(acceptor->isAuthenticated());
  saml->authenticated = true;
  EXPECT_TRUE(acceptor->isAuthenticated());
}

// OTHER is in the list, but SAML was already chosen. The connect request fails with a warning,
// leaves no reply and does not move the exchange forward.
TEST_F(AcceptorTest, ALaterTokenForAnotherMethodEndsTheLogon) {
  ScriptedMethod* saml = add(TypeSAML, "SAML", {answers(Manager::StatusContinue, {"SAML", "one"})});
  ScriptedMethod* other = add(TypeSCRAMSHA256, "OTHER", {answers(Manager::StatusFinal, {"OTHER", "final"})});
  ASSERT_TRUE(acceptor->initialize(false));
  ASSERT_TRUE(input(tokenOf({"Alice", "SAML", "x"}, a)));
  Manager::Status status;
  ASSERT_TRUE(acceptor->evaluate(status));
  ASSERT_EQ(acceptor->getActualAuthMethod(), saml);

  ASSERT_TRUE(input(tokenOf({"Alice", "OTHER", "y"}, a)));
  {
    TraceCapture capture(Diagnose::Trace_Warning);
    EXPECT_FALSE(acceptor->evaluateConnectRequest(status, "osuser", "client.example", "4711"));
    EXPECT_EQ(capture.startingWith("The client sent a token for method OTHER after SAML was chosen").size(), 1u);
  }
  EXPECT_EQ(status, Manager::StatusError);
  EXPECT_TRUE(outputIsEmpty());
  EXPECT_TRUE(other->inputs.empty()) << "the other method never sees the token";
  EXPECT_EQ(acceptor->getInternalStatus(), Manager::FollowUpRequest);
}

}  // namespace
