// The server's password tools: the generator makes the stored verifier the
// python model makes (password_model.py) and the checker accepts the
// model's verifier with the right password only, with the methods the
// factories build; list handling with scripted methods.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Authentication/DefaultConfiguration.hpp"
#include "Authentication/Manager/ManagerChecker.hpp"
#include "Authentication/Manager/ManagerGenerator.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/support/password_golden.h"
#include "Authentication/support/random_source.h"
#include "Authentication/support/scripted_method.h"
#include "duz/test_allocator.h"

namespace {

using namespace Authentication;
using auth_test::ProvidedMechanismsScope;
using auth_test::ScriptedFamilies;
using auth_test::ScriptedMethod;

// Walks the list from getFirstMethod through each getNext until null and returns the types in list
// order. An empty list gives an empty vector, so a size or a vector comparison stands for the
// whole list.
std::vector<MethodType> typesOf(const Manager& m) {
  std::vector<MethodType> types;
  for (Method* method = m.getFirstMethod(); method != nullptr; method = method->getNext())
    types.push_back(method->getType());
  return types;
}

// TearDown resets the shared default configuration, because a test switches a method off through
// that singleton and the change would otherwise carry into later tests.
class PasswordTools : public ::testing::Test {
 protected:
  void TearDown() override { DefaultConfiguration::getConfiguration()->resetToDefaults(); }

  // Every block the managers and their methods allocate comes from here, so a test can end by
  // requiring that nothing is still outstanding.
  test::TestAllocator a;
  ProvidedMechanismsScope gss{{}, false};  // no GSS library: no Kerberos method
};

// Runs the generator in its required order: calls made before initialize, then initialize, logon
// name and plain password, and last reading the hashed verifier, which must equal the model's
// token byte for byte.
TEST_F(PasswordTools, GeneratorMakesTheModelsVerifier) {
  // A deterministic source makes the salt, and so the verifier bytes, the same on every run, so
  // they can be compared with a fixed golden token.
  auth_test::DeterministicRandom random;
  {
    // Inner scope, so the generator is destroyed before the outstanding-allocation check at the
    // end.
    Manager::Generator generator(a);
    EXPECT_EQ(generator.getType(), Manager::TypeGenerator);
    void* data = nullptr;
    size_t length = 0;
    // Before initialize there is no method to hash with, so no verifier can be read. The
    // out-parameters start as null and zero.
    EXPECT_FALSE(generator.getHashedVerifier(data, length));  // before initialize
    // Before initialize the password call still answers true, even though no method exists yet to
    // receive it.
    EXPECT_TRUE(generator.setPlainVerifier("x", 1));          // nothing to hand it to yet
    // Switched-off methods are built all the same: only the acceptor asks.
    DefaultConfiguration::getConfiguration()->setAuthenticationMethodActive(TypeSCRAMSHA256, false);
    // Initialize builds the methods. The switch-off above must not keep SCRAMSHA256 out, because
    // the verifier read below comes from that method.
    ASSERT_TRUE(generator.initialize(false));
    // Right after initialize the generator is at InitialRequest. It is still there after the
    // verifier is read, so producing a verifier does not advance the exchange.
    EXPECT_EQ(generator.getInternalStatus(), Manager::InitialRequest);
    ASSERT_TRUE(generator.setLogonName(auth_test::modelName()));
    const std::string password = auth_test::modelPassword();
    ASSERT_TRUE(generator.setPlainVerifier(password.data(), password.size()));
    // The stored form comes back as a pointer and a length, and is compared as raw bytes of that
    // length.
    ASSERT_TRUE(generator.getHashedVerifier(data, length));
    EXPECT_EQ(std::string(static_cast<const char*>(data), length),
              auth_test::passwordToken("SCRAMSHA256", "verifier, salt from the source"));
    EXPECT_EQ(generator.getInternalStatus(), Manager::InitialRequest);
  }
  // Confirms that the generator freed every block it allocated when it went out of scope.
  EXPECT_EQ(a.outstanding(), 0u);
}

// Builds one fresh checker for each password: the right one, a wrong one and an empty one, all
// checked against the same model verifier.
TEST_F(PasswordTools, CheckerKeepsTheFittingMethodsAndChecksThePassword) {
  const std::string verifier = auth_test::passwordToken("SCRAMSHA256", "verifier");
  const struct {
    const char* password;
    bool accepted;
  } cases[] = {{auth_test::modelPassword(), true}, {auth_test::modelWrongPassword(), false}, {"", false}};
  for (const auto& c : cases) {
    {
      Manager::Checker checker(a);
      EXPECT_EQ(checker.getType(), Manager::TypeChecker);
      ASSERT_TRUE(checker.initialize(false));
      // Counted right after initialize, before a verifier narrows the list.
      const size_t before = typesOf(checker).size();
      EXPECT_GT(before, 1u);  // the cookie method and more beside SCRAMSHA256
      ASSERT_TRUE(checker.setLogonName(auth_test::modelName()));
      // Handing over the hashed verifier drops every method it does not fit. The next line
      // requires that only SCRAMSHA256 is left.
      ASSERT_TRUE(checker.setHashedVerifier(verifier.data(), verifier.size()));
      EXPECT_EQ(typesOf(checker), std::vector<MethodType>{TypeSCRAMSHA256}) << c.password;
      // Once the verifier is set, the checker waits for the plain password and reports
      // VerifierRequest.
      EXPECT_EQ(checker.getInternalStatus(), Manager::VerifierRequest);
      checker.setPlainVerifier(c.password);
      Manager::Status status = Manager::StatusInitial;
      // evaluate returns true only when the password matches. Its out-parameter becomes Complete
      // on a match and Error otherwise, and getStatus must report the same value.
      EXPECT_EQ(checker.evaluate(status), c.accepted) << c.password;
      EXPECT_EQ(status, c.accepted ? Manager::StatusComplete : Manager::StatusError);
      EXPECT_EQ(checker.getStatus(), status);
      // A refused password leaves the checker at FollowUpRequest rather than Completed, and no
      // actual method is chosen, so getActualAuthMethod stays null.
      EXPECT_EQ(checker.getInternalStatus(), c.accepted ? Manager::Completed : Manager::FollowUpRequest);
      EXPECT_EQ(checker.isAuthenticated(), c.accepted);
      EXPECT_EQ(checker.getActualAuthMethod() != nullptr, c.accepted);
    }
    // Checked after each case's scope closes, so any leak is tied to the case that caused it.
    EXPECT_EQ(a.outstanding(), 0u);
  }
}

TEST_F(PasswordTools, VerifierThatFitsNoMethodEmptiesTheList) {
  // The server never builds SCRAMMD5: its stored verifier fits nothing.
  const std::string verifier = auth_test::passwordToken("SCRAMMD5", "verifier");
  Manager::Checker checker(a);
  ASSERT_TRUE(checker.initialize(false));
  // setHashedVerifier still answers true when no method keeps the verifier. The list is simply
  // left empty, as the next line shows.
  EXPECT_TRUE(checker.setHashedVerifier(verifier.data(), verifier.size()));
  EXPECT_EQ(checker.getFirstMethod(), nullptr);
  EXPECT_TRUE(checker.setPlainVerifier(auth_test::modelPassword()));
  Manager::Status status = Manager::StatusInitial;
  // With no method left, evaluate fails with Error even when given the right password.
  EXPECT_FALSE(checker.evaluate(status));
  EXPECT_EQ(status, Manager::StatusError);
  EXPECT_EQ(checker.getInternalStatus(), Manager::FollowUpRequest);
}

// Without initialize, setHashedVerifier refuses, setPlainVerifier still answers true, and evaluate
// refuses. getStatus already reports Error.
TEST_F(PasswordTools, CheckerBeforeInitializeRefusesEverything) {
  Manager::Checker checker(a);
  EXPECT_FALSE(checker.setHashedVerifier("v", 1));
  EXPECT_TRUE(checker.setPlainVerifier("p"));
  // Starts at Continue, so an out-parameter that evaluate never writes is visible after the call.
  Manager::Status status = Manager::StatusContinue;
  EXPECT_FALSE(checker.evaluate(status));
  EXPECT_EQ(status, Manager::StatusContinue);  // not written
  EXPECT_EQ(checker.getStatus(), Manager::StatusError);
  EXPECT_FALSE(checker.isAuthenticated());
}

// With no families registered, initialize adds nothing, and the list holds only the scripted
// methods a test adds. The allocator is declared before the checker, so it already exists when the
// checker is built from it.
class ScriptedChecker : public ::testing::Test {
 protected:
  auth_test::NoFamilies none;
  test::TestAllocator a;
  Manager::Checker checker{a};

  // Makes a scripted method on the fixture allocator, sets whether a hashed verifier fits it, and
  // appends it to the checker's list. After that, removeMethod destroys it, as the next test
  // counts.
  ScriptedMethod* add(MethodType type, const char* wire, bool fits = true) {
    ScriptedMethod* m = ScriptedMethod::make(a, type, wire);
    m->verifierFits = fits;
    checker.addMethod(m);
    return m;
  }
};

TEST_F(ScriptedChecker, RemoveMethodRelinksTheList) {
  ScriptedMethod* first = add(TypeSAML, "A");
  ScriptedMethod* second = add(TypeQORLogon, "B");
  // Baseline count of live scripted methods, used to tell whether removeMethod destroyed one.
  const int alive = ScriptedMethod::alive();
  // A null argument is ignored.
  checker.removeMethod(nullptr);
  ScriptedMethod* stranger = ScriptedMethod::make(a, TypeSAML, "C");
  checker.removeMethod(stranger);  // not in the list: nothing happens
  // The only new live method is the stranger, so removeMethod left it alone. The test therefore
  // destroys it itself.
  EXPECT_EQ(ScriptedMethod::alive(), alive + 1);
  Method::destroy(stranger);
  // Removing the tail of two must destroy it, bringing the live count one below the baseline, and
  // must leave the first method's next pointer null.
  checker.removeMethod(second);  // the last of two
  EXPECT_EQ(ScriptedMethod::alive(), alive - 1);
  ASSERT_EQ(checker.getFirstMethod(), first);
  EXPECT_EQ(first->getNext(), nullptr);
  // Removing the only method left sets the list head to null.
  checker.removeMethod(first);
  EXPECT_EQ(checker.getFirstMethod(), nullptr);
  checker.removeMethod(checker.getFirstMethod());  // an empty list: nothing happens
}

TEST_F(ScriptedChecker, VerifierGoesOnlyToTheMethodsItFits) {
  ScriptedFamilies families;
  // The hook runs on each method the families build during initialize. Here every type except SAML
  // accepts a hashed verifier.
  families.configure = [](ScriptedMethod& m) { m.verifierFits = m.getType() != TypeSAML; };
  ASSERT_TRUE(checker.initialize(false));
  ASSERT_TRUE(checker.setHashedVerifier("stored", 6));
  std::vector<MethodType> kept = typesOf(checker);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), TypeSAML), 0);
  EXPECT_FALSE(kept.empty());
  for (Method* m = checker.getFirstMethod(); m != nullptr; m = m->getNext()) {
    // Each method that stays holds exactly one verifier, and was asked whether it fits exactly
    // once.
    EXPECT_EQ(static_cast<ScriptedMethod*>(m)->hashedVerifiers, std::vector<std::string>{"stored"});
    // Removing a method does not ask the ones before it again.
    EXPECT_EQ(static_cast<ScriptedMethod*>(m)->verifierQuestions, 1) << m->getMethodName();
  }
  // A refusal stops the hand-over and answers false.
  static_cast<ScriptedMethod*>(checker.getFirstMethod())->refuseVerifier = true;
  // Once the first method refuses, the second hand-over answers false.
  EXPECT_FALSE(checker.setHashedVerifier("again", 5));
}

}  // namespace
