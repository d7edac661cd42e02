// The client manager with scripted methods: the secret handed to every
// method, the first request, the replies, the error texts and the session
// cookie. Tokens are compared with the python writer's (golden_tokens.inc).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Authentication/Manager/ManagerInitiator.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/support/auth_trace.h"
#include "Authentication/support/golden.h"
#include "Authentication/support/scripted_method.h"
#include "Authentication/support/tokens.h"
#include "duz/test_allocator.h"

namespace {

using namespace Authentication;
using auth_test::answers;
using auth_test::fails;
using auth_test::ScriptedMethod;
using auth_test::Step;
using auth_test::TraceCapture;
using auth_test::TraceLine;

// Looks up a golden token by name.
std::string golden(const char* name) { return auth_test::goldenToken(name); }

// Writes each string as one parameter, in order, through a Codec on the given allocator, and
// serialises the result. This builds replies and expected requests that are not in the golden set.
std::string tokenOf(const std::vector<std::string>& params, duz::allocator& a) {
  duz::smart_ptr<Codec> codec = Codec::create(a);
  for (const std::string& p : params) codec->writeParameter(p.data(), Length(p.size()));
  return auth_test::tokenOf(*codec);
}

// With no families registered, initialize adds nothing beyond A and B. Each test builds its
// methods through start.
class InitiatorTest : public ::testing::Test {
 protected:
  auth_test::NoFamilies noFamilies;
  test::TestAllocator a;
  duz::smart_ptr<Manager::Initiator> manager = Manager::createInitiatorSmartPtr(a);
  ScriptedMethod* A = nullptr;
  ScriptedMethod* B = nullptr;

  // Two methods, A before B, then initialize (no family builds more).
  void start(std::vector<Step> scriptA, std::vector<Step> scriptB, const char* logonName = "Alice",
             MethodType typeA = TypeSCRAMSHA256) {
    // A null logonName sets no name at all, for the test that runs without one.
    if (logonName != nullptr) manager->setLogonName(logonName);
    A = ScriptedMethod::make(a, typeA, "SCRIPTA", std::move(scriptA));
    B = ScriptedMethod::make(a, TypeSCRAMMD5, "SCRIPTB", std::move(scriptB));
    manager->addMethod(A);
    manager->addMethod(B);
    ASSERT_TRUE(manager->initialize(true));
  }
  // Runs one evaluate. An empty input is passed as null with length zero, and a null output
  // becomes an empty string.
  bool step(const std::string& input, std::string& output, Manager::Status& status) {
    void* out = nullptr;
    size_t length = 0;
    const bool ok = manager->evaluate(input.empty() ? nullptr : input.data(), input.size(), out, length, status);
    output = out != nullptr ? std::string(static_cast<const char*>(out), length) : std::string();
    return ok;
  }
  // Fills the string with "stale" first, so a result of "" shows that getError replaced the
  // contents with an empty text.
  std::string errors() {
    duz::string text("stale", a);
    manager->getError(text);
    return text.c_str();
  }
  // Resets the manager first, so that its methods are destroyed before the checks that no scripted
  // method is alive and no block is outstanding.
  void TearDown() override {
    manager.reset();
    EXPECT_EQ(ScriptedMethod::alive(), 0);
    EXPECT_EQ(a.outstanding(), 0u);
  }
};

// Before initialize, both setPlainVerifier overloads answer true but reach no method. evaluate
// fails, leaves status untouched and records no error text.
TEST_F(InitiatorTest, NothingHappensBeforeInitialize) {
  ScriptedMethod* m =
      ScriptedMethod::make(a, TypeSCRAMSHA256, "SCRIPTA", {answers(Manager::StatusContinue, {"SCRIPTA", "x"})});
  manager->addMethod(m);
  EXPECT_TRUE(manager->setPlainVerifier("secret", 6));
  EXPECT_TRUE(manager->setPlainVerifier("secret"));
  EXPECT_TRUE(m->plainVerifiers.empty());
  std::string out;
  Manager::Status status = Manager::StatusInitial;
  EXPECT_FALSE(step("", out, status));
  EXPECT_TRUE(m->inputs.empty());
  EXPECT_EQ(status, Manager::StatusInitial);
  EXPECT_EQ(errors(), "");
}

// After start, the secret goes to both A and B, and each of them now also carries the manager's
// logon name.
TEST_F(InitiatorTest, TheSecretGoesToEveryMethodWithTheLogonName) {
  start({}, {});
  ASSERT_TRUE(manager->setPlainVerifier("secret", 6));
  for (ScriptedMethod* m : {A, B}) {
    EXPECT_EQ(m->plainVerifiers, std::vector<std::string>{"secret"});
    duz::string name(a);
    m->getLogonName(name);
    EXPECT_STREQ(name.c_str(), "Alice");
  }
  ASSERT_TRUE(manager->setPlainVerifier("again"));
  // The scripted method records the NUL-terminated overload with a "text:" prefix, which tells it
  // apart from the pointer-and-length form.
  EXPECT_EQ(B->plainVerifiers.back(), "text:again");

  // The first refusal stops the walk.
  A->refuseVerifier = true;
  // A refuses the third secret, so the call fails. A has recorded three secrets, including the
  // refused one, while B stays at two.
  EXPECT_FALSE(manager->setPlainVerifier("third", 5));
  EXPECT_EQ(A->plainVerifiers.size(), 3u);
  EXPECT_EQ(B->plainVerifiers.size(), 2u);
}

TEST_F(InitiatorTest, AMethodWithAnotherLogonNameIsNotGivenTheSecret) {
  start({}, {});
  // A now carries a logon name that differs from the manager's. setPlainVerifier fails, and
  // neither A nor B receives the secret.
  ASSERT_TRUE(A->setLogonName("Mallory"));
  EXPECT_FALSE(manager->setPlainVerifier("secret", 6));
  EXPECT_TRUE(A->plainVerifiers.empty());
  EXPECT_TRUE(B->plainVerifiers.empty());
}

TEST_F(InitiatorTest, WithoutLogonNameOnlyTheSecretIsSet) {
  start({answers(Manager::StatusContinue, {"SCRIPTA", "a-first"})},
        {answers(Manager::StatusContinue, {"SCRIPTB", "b-first"})}, nullptr);
  ASSERT_TRUE(manager->setPlainVerifier("secret", 6));
  duz::string name(a);
  A->getLogonName(name);
  // When the manager has no logon name, its methods get none either.
  EXPECT_TRUE(name.empty());
  std::string out;
  Manager::Status status;
  ASSERT_TRUE(step("", out, status));
  // The first request is then built without a logon name in front.
  EXPECT_EQ(out, golden("no logon name: request 1"));
}

TEST_F(InitiatorTest, FirstRequestCarriesEveryMethodThatAnswered) {
  start({fails("A refused")}, {answers(Manager::StatusContinue, {"SCRIPTB", "b-first"})});
  std::string out;
  Manager::Status status = Manager::StatusInitial;
  TraceCapture capture(Diagnose::Trace_Warning, Diagnose::Trace_None);
  ASSERT_TRUE(step("", out, status));
  // The request holds the logon name followed by B's wire name and token only. A's failure left A
  // out, yet the call still succeeds.
  EXPECT_EQ(out, tokenOf({"Alice", "SCRIPTB", "b-first"}, a));
  EXPECT_EQ(status, Manager::StatusContinue);
  EXPECT_EQ(errors(), "A refused");
  // A's error text is kept for getError and also traced once, at level 2 under "auth".
  EXPECT_EQ(capture.lines(), (std::vector<TraceLine>{{"auth", 2, "evaluate() returned with error: A refused"}}));
  // After the first request the manager waits for a follow-up, and no method is chosen yet.
  EXPECT_EQ(manager->getInternalStatus(), Manager::FollowUpRequest);
  EXPECT_EQ(manager->getActualAuthMethod(), nullptr);
}

TEST_F(InitiatorTest, NoMethodAnsweringIsAFailureWithEveryText) {
  start({fails("A")}, {fails("B")});
  std::string out = "kept";
  Manager::Status status = Manager::StatusInitial;
  EXPECT_FALSE(step("", out, status));
  // When no method answers, evaluate fails and every method's text is kept, joined by newlines in
  // list order.
  EXPECT_EQ(errors(), "A\nB");
  // With nothing sent, the manager stays at InitialRequest.
  EXPECT_EQ(manager->getInternalStatus(), Manager::InitialRequest);
}

TEST_F(InitiatorTest, RepliesGoToTheMethodTheyName) {
  start({answers(Manager::StatusContinue, {"SCRIPTA", "a-first"})},
        {answers(Manager::StatusContinue, {"SCRIPTB", "b-first"}),
         answers(Manager::StatusFinal, {"SCRIPTB", "b-second"}), answers(Manager::StatusComplete, {})});
  // B's cookie is reported by the manager only once the exchange completes. Before that,
  // getSessionCookieStr returns null.
  B->cookie = "0123456789abcdef0123456789abcdef";
  std::string out;
  Manager::Status status;
  ASSERT_TRUE(step("", out, status));
  EXPECT_EQ(out, golden("round trips: request 1"));
  EXPECT_EQ(manager->getSessionCookieStr(), nullptr);

  const std::string reply1 = golden("round trips: reply 1");
  ASSERT_TRUE(step(reply1, out, status));
  EXPECT_EQ(status, Manager::StatusFinal);
  EXPECT_EQ(out, golden("round trips: request 2"));
  // The reply went in full to B, the method it names, and this choice makes B the actual method. A
  // received only its first-step input.
  EXPECT_EQ(B->inputs.back(), reply1);
  EXPECT_EQ(A->inputs.size(), 1u);
  EXPECT_EQ(manager->getActualAuthMethod(), B);

  // Complete: no token; the caller's output stays as it was.
  void* kept = &status;
  // The output pointer and length start at sentinels. A completed step that produces no token must
  // leave both untouched.
  size_t keptLength = 77;
  const std::string reply2 = golden("round trips: reply 2");
  ASSERT_TRUE(manager->evaluate(reply2.data(), reply2.size(), kept, keptLength, status));
  EXPECT_EQ(status, Manager::StatusComplete);
  EXPECT_EQ(kept, static_cast<void*>(&status));
  EXPECT_EQ(keptLength, 77u);
  // After completion the manager reports the chosen method's cookie.
  EXPECT_STREQ(manager->getSessionCookieStr(), "0123456789abcdef0123456789abcdef");
}

TEST_F(InitiatorTest, AReplyNoMethodTakesIsAnError) {
  start({answers(Manager::StatusContinue, {"SCRIPTA", "a-first"})}, {fails("")});
  std::string out;
  Manager::Status status;
  ASSERT_TRUE(step("", out, status));
  // Three replies that no method can take: one naming a wire name that was never offered, a
  // two-byte raw string, and an empty reply. Each one must fail with Error.
  for (const std::string& reply : {tokenOf({"SCRIPTC", "x"}, a), std::string("\x01\x00", 2), std::string()}) {
    status = Manager::StatusContinue;
    EXPECT_FALSE(step(reply, out, status));
    EXPECT_EQ(status, Manager::StatusError);
  }
  // Neither these refusals nor B's empty failure text leave anything in the error text.
  EXPECT_EQ(errors(), "");
}

TEST_F(InitiatorTest, AFailedFollowUpKeepsItsTextAndTheActualMethod) {
  start({answers(Manager::StatusContinue, {"SCRIPTA", "a-first"}), answers(Manager::StatusContinue, {"SCRIPTA", "a2"}),
         fails("proof rejected")},
        {fails("B first")});
  std::string out;
  Manager::Status status;
  ASSERT_TRUE(step("", out, status));
  ASSERT_TRUE(step(tokenOf({"SCRIPTA", "r1"}, a), out, status));
  EXPECT_EQ(manager->getActualAuthMethod(), A);
  EXPECT_FALSE(step(tokenOf({"SCRIPTA", "r2"}, a), out, status));
  // The first-step text from B is still there, and A's failed follow-up text is appended after a
  // newline.
  EXPECT_EQ(errors(), "B first\nproof rejected");
  // A stays the actual method even though its follow-up failed.
  EXPECT_EQ(manager->getActualAuthMethod(), A);
}

// Once a reply chose a method, the exchange stays with it: a later reply for
// another method fails the logon and goes to no method, and nothing more is
// sent.
TEST_F(InitiatorTest, ALaterReplyForAnotherMethodFailsTheLogon) {
  start({answers(Manager::StatusContinue, {"SCRIPTA", "a-first"}), answers(Manager::StatusContinue, {"SCRIPTA", "a2"}),
         answers(Manager::StatusFinal, {"SCRIPTA", "a3"})},
        {answers(Manager::StatusContinue, {"SCRIPTB", "b-first"}), answers(Manager::StatusFinal, {"SCRIPTB", "b2"})});
  std::string out;
  Manager::Status status;
  ASSERT_TRUE(step("", out, status));
  ASSERT_TRUE(step(tokenOf({"SCRIPTA", "r1"}, a), out, status));
  ASSERT_EQ(manager->getActualAuthMethod(), A);

  TraceCapture capture(Diagnose::Trace_Warning, Diagnose::Trace_Warning);
  void* kept = &status;
  size_t keptLength = 77;
  status = Manager::StatusContinue;
  const std::string other = tokenOf({"SCRIPTB", "r2"}, a);
  // A reply naming B arrives after A was chosen. It fails with Error, and the sentinel output
  // shows that nothing was written.
  EXPECT_FALSE(manager->evaluate(other.data(), other.size(), kept, keptLength, status));
  EXPECT_EQ(status, Manager::StatusError);
  EXPECT_EQ(kept, static_cast<void*>(&status)) << "nothing more is sent";
  EXPECT_EQ(keptLength, 77u);
  // The reply for B never reached B, which still holds only its first-step input.
  EXPECT_EQ(B->inputs.size(), 1u) << "B saw only the first step";
  EXPECT_EQ(manager->getActualAuthMethod(), A);
  const char* text = "The server answered for method SCRIPTB after it chose SCRIPTA";
  EXPECT_EQ(errors(), text);
  EXPECT_EQ(capture.lines(), (std::vector<TraceLine>{{"auth", 2, text}}));

  // A reply for no method at all is refused as before, without a text.
  EXPECT_FALSE(step(tokenOf({"SCRIPTC", "r2"}, a), out, status));
  EXPECT_EQ(status, Manager::StatusError);
  EXPECT_EQ(errors(), text);
  // The chosen method's reply is still taken.
  ASSERT_TRUE(step(tokenOf({"SCRIPTA", "r2"}, a), out, status));
  EXPECT_EQ(out, tokenOf({"Alice", "SCRIPTA", "a3"}, a));
}

// Only SAML, GSSAPI and QORLogon count as external. Each row's type is given to A, the method the
// first reply chooses.
TEST_F(InitiatorTest, ExternalIsTheActualMethodOfAnOutsideIdentity) {
  const struct {
    MethodType type;
    bool external;
  } rows[] = {
      {TypeSAML, true},          {TypeGSSAPI, true},    {TypeQORLogon, true},
      {TypeSCRAMSHA256, false},  {TypeSCRAMMD5, false}, {TypeSessionCookie, false},
      {TypeX509Internal, false}, {TypePlain, false},    {TypeSpnegoInternal, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    // Reassigning the pointer destroys the previous manager together with its methods, and each
    // row starts fresh.
    manager = Manager::createInitiatorSmartPtr(a);
    start({answers(Manager::StatusContinue, {"SCRIPTA", "a-first"}), answers(Manager::StatusFinal, {"SCRIPTA", "a2"})},
          {answers(Manager::StatusContinue, {"SCRIPTB", "b-first"})}, "Alice", row.type);
    EXPECT_FALSE(manager->actualMethodIsExternal()) << "no actual method yet";
    std::string out;
    Manager::Status status;
    ASSERT_TRUE(step("", out, status));
    EXPECT_FALSE(manager->actualMethodIsExternal()) << "the first request chooses nothing";
    ASSERT_TRUE(step(tokenOf({"SCRIPTA", "r1"}, a), out, status));
    ASSERT_EQ(manager->getActualAuthMethod(), A);
    // Only after a reply has chosen A does actualMethodIsExternal follow A's type.
    EXPECT_EQ(manager->actualMethodIsExternal(), row.external);
  }
}

TEST_F(InitiatorTest, ALogonNameLearnedByAnExternalMethodLeadsTheNextRequest) {
  for (MethodType type : {TypeSAML, TypeGSSAPI, TypeQORLogon, TypeSCRAMSHA256}) {
    SCOPED_TRACE(type);
    manager = Manager::createInitiatorSmartPtr(a);
    Step final = answers(Manager::StatusFinal, {"SCRIPTA", "a-final"});
    // The final step reports a learned name. For the three external types the next request carries
    // the "learned name" golden token, while for SCRAMSHA256 the original logon name stays in
    // front.
    final.learnedName = "bob@idp";
    start({answers(Manager::StatusContinue, {"SCRIPTA", "a-first"}), final}, {}, "Alice", type);
    std::string out;
    Manager::Status status;
    ASSERT_TRUE(step("", out, status));
    ASSERT_TRUE(step(tokenOf({"SCRIPTA", "challenge"}, a), out, status));
    if (type == TypeSCRAMSHA256)
      EXPECT_EQ(out, tokenOf({"Alice", "SCRIPTA", "a-final"}, a));
    else
      EXPECT_EQ(out, golden("learned name: request 2"));
  }
}

}  // namespace
