// The plain password method, built directly (no factory makes it), against
// the tokens and stored verifiers of password_model.py.
#include <gtest/gtest.h>

#include <string>

#include "Authentication/Manager/MethodPlain.hpp"
#include "Authentication/support/method_step.h"
#include "Authentication/support/password_golden.h"
#include "Authentication/support/secret_scan.h"
#include "duz/test_allocator.h"

namespace {

using namespace Authentication;
using auth_test::MethodStep;
using auth_test::passwordToken;
using auth_test::plainToken;
using auth_test::runStep;
using auth_test::shortToken;

// Fixture shared by every test in this file. Each test builds its methods on one counting
// allocator. TearDown fails the test if any block is still outstanding, so every method must
// return all it allocated before the test body ends.
class PlainMethod : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(a.outstanding(), 0u); }
  test::TestAllocator a;
};

// The client runs three steps. An empty input yields token 1 with StatusContinue. The server's
// opening yields token 3 with StatusFinal. A last non-empty token yields StatusComplete with empty
// output. isCompleted turns true after the second step, but isAuthenticated only after the third.
TEST_F(PlainMethod, ClientSendsThePasswordAfterTheServersOpening) {
  MethodPlain::Initiator c(a);
  ASSERT_TRUE(c.setPlainVerifier(auth_test::modelPassword()));
  MethodStep s1 = runStep(c, "");
  ASSERT_TRUE(s1.ok);
  EXPECT_EQ(s1.status, Manager::StatusContinue);
  EXPECT_EQ(s1.out, plainToken("token 1"));
  // The second parameter of the server's opening is not looked at.
  MethodStep s2 = runStep(c, shortToken({"PLAINPASSWORD", "X"}));
  ASSERT_TRUE(s2.ok);
  EXPECT_EQ(s2.status, Manager::StatusFinal);
  EXPECT_EQ(s2.out, plainToken("token 3"));
  EXPECT_TRUE(c.isCompleted());
  EXPECT_FALSE(c.isAuthenticated());
  // Any non-empty last token ends it, whatever it holds.
  MethodStep s3 = runStep(c, "whatever");
  ASSERT_TRUE(s3.ok);
  EXPECT_EQ(s3.status, Manager::StatusComplete);
  EXPECT_TRUE(s3.out.empty());
  EXPECT_TRUE(c.isAuthenticated());
  // Once authenticated, a further step fails and moves the internal status to Error.
  EXPECT_FALSE(runStep(c, "again").ok);
  EXPECT_EQ(c.getInternalStatus(), MethodSCRAM::Error);
}

// With no password set, the server's opening gets StatusVerifierRequest instead of token 3. After
// setVerifier, the same opening is answered with token 3.
TEST_F(PlainMethod, ClientWithoutPasswordAsksOnceAndRefusesOtherOpenings) {
  MethodPlain::Initiator c(a);
  ASSERT_TRUE(runStep(c, "").ok);
  MethodStep asked = runStep(c, plainToken("token 2"));
  ASSERT_TRUE(asked.ok);
  EXPECT_EQ(asked.status, Manager::StatusVerifierRequest);
  EXPECT_EQ(c.getInternalStatus(), MethodSCRAM::VerifierRequest);
  ASSERT_TRUE(c.setVerifier(auth_test::modelPassword()));
  EXPECT_EQ(runStep(c, plainToken("token 2")).out, plainToken("token 3"));

  // Each reply here is refused: an empty one, the name with one or with three parameters instead
  // of two, the name in lower case, and bytes that are not a token at all.
  const std::string refused[] = {"", shortToken({"PLAINPASSWORD"}), shortToken({"PLAINPASSWORD", "B", "C"}),
                                 shortToken({"plainpassword", "B"}), "not a token"};
  for (const std::string& reply : refused) {
    // A fresh initiator per reply, so one refusal cannot leave state behind for the next.
    MethodPlain::Initiator other(a);
    // This overload takes an explicit length: 2 bytes here.
    ASSERT_TRUE(other.setVerifier("pw", 2));
    ASSERT_TRUE(runStep(other, "").ok);
    MethodStep s = runStep(other, reply);
    EXPECT_FALSE(s.ok) << veldra_test::hex(reply);
    EXPECT_EQ(s.status, Manager::StatusError);
  }
  // A second opening while still waiting for the password fails. The verifier request is made only
  // once.
  MethodPlain::Initiator twice(a);
  ASSERT_TRUE(runStep(twice, "").ok);
  ASSERT_EQ(runStep(twice, plainToken("token 2")).status, Manager::StatusVerifierRequest);
  EXPECT_FALSE(runStep(twice, plainToken("token 2")).ok);
}

// The server takes a verifier token of either SCRAM family, reads its hash type from it, and
// checks the clear password with that hash. The right password gives token 4 and StatusComplete.
// The wrong one gives StatusError with empty output.
TEST_F(PlainMethod, ServerChecksThePasswordAgainstEitherSCRAMVerifier) {
  struct Case {
    const char* family;
    const char* password;
    bool accepted;
    Crypto::Primitive::SCRAM::HashType hash;
  } cases[] = {
      {"SCRAMSHA256", auth_test::modelPassword(), true, Crypto::Primitive::SCRAM::TypeSHA256},
      {"SCRAMSHA256", auth_test::modelWrongPassword(), false, Crypto::Primitive::SCRAM::TypeSHA256},
      {"SCRAMMD5", auth_test::modelPassword(), true, Crypto::Primitive::SCRAM::TypeMD5},
      {"SCRAMMD5", auth_test::modelWrongPassword(), false, Crypto::Primitive::SCRAM::TypeMD5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.family) + " " + k.password);
    MethodPlain::Acceptor s(a);
    const std::string v = passwordToken(k.family, "verifier");
    // isApplicableVerifier only inspects the bytes; setHashedVerifier then stores them.
    ASSERT_TRUE(s.isApplicableVerifier(v.data(), Length(v.size())));
    ASSERT_TRUE(s.setHashedVerifier(v.data(), Length(v.size())));
    EXPECT_EQ(s.getHashType(), k.hash);
    MethodStep s1 = runStep(s, plainToken("token 1"));
    ASSERT_TRUE(s1.ok);
    EXPECT_EQ(s1.status, Manager::StatusContinue);
    EXPECT_EQ(s1.out, plainToken("token 2"));
    // The client's second token is the method name followed by the password in clear.
    MethodStep s2 = runStep(s, shortToken({"PLAINPASSWORD", k.password}));
    EXPECT_EQ(s2.ok, k.accepted);
    EXPECT_EQ(s2.status, k.accepted ? Manager::StatusComplete : Manager::StatusError);
    EXPECT_EQ(s2.out, k.accepted ? plainToken("token 4") : std::string());
    EXPECT_EQ(s.isAuthenticated(), k.accepted);
  }
}

// With no stored verifier, even the first step fails. With a verifier set, a second token with an
// empty password, no password, another method's name, or nothing at all is refused.
TEST_F(PlainMethod, ServerRefusesWithoutVerifierOrPassword) {
  MethodPlain::Acceptor none(a);
  EXPECT_FALSE(runStep(none, plainToken("token 1")).ok);
  EXPECT_EQ(none.getInternalStatus(), MethodSCRAM::Error);

  const std::string v = passwordToken("SCRAMSHA256", "verifier");
  const std::string seconds[] = {shortToken({"PLAINPASSWORD", ""}), shortToken({"PLAINPASSWORD"}),
                                 shortToken({"SCRAMSHA256", "Manager1"}), ""};
  for (const std::string& second : seconds) {
    MethodPlain::Acceptor s(a);
    ASSERT_TRUE(s.setHashedVerifier(v.data(), Length(v.size())));
    ASSERT_TRUE(runStep(s, plainToken("token 1")).ok);
    MethodStep s2 = runStep(s, second);
    EXPECT_FALSE(s2.ok) << veldra_test::hex(second);
    EXPECT_EQ(s2.status, Manager::StatusError);
  }
}

// Stored verifiers whose lengths do not belong together are refused by the
// check itself too, not only by isApplicableVerifier.
TEST_F(PlainMethod, VerifierShapes) {
  const std::string s8(8, 's'), s16(16, 's'), v16(16, 'v'), v32(32, 'v');
  struct Case {
    std::string token;
    bool applicable;
  } cases[] = {
      {shortToken({"anything", s16, v32}), true},
      {shortToken({"", s16, v32}), true},
      {shortToken({s8, v16}), true},
      {shortToken({s8, v32}), false},
      {shortToken({s16, v16}), false},
      {shortToken({"$1", s8, v32}), false},
      {shortToken({s16, v32}), true},
      {shortToken({"$1", s16, v32, "x"}), false},
      {shortToken({s16}), false},
  };
  for (const Case& k : cases) {
    MethodPlain::Acceptor s(a);
    EXPECT_EQ(s.isApplicableVerifier(k.token.data(), Length(k.token.size())), k.applicable)
        << veldra_test::hex(k.token);
    // Applicable shapes are covered by the earlier test; only refused shapes go on.
    if (k.applicable) continue;
    // Taken anyway, such a verifier never lets a password through.
    if (s.setHashedVerifier(k.token.data(), Length(k.token.size()))) {
      ASSERT_TRUE(runStep(s, plainToken("token 1")).ok);
      EXPECT_FALSE(runStep(s, shortToken({"PLAINPASSWORD", "pw"})).ok);
    }
  }
  MethodPlain::Acceptor s(a);
  // A null pointer with a non-zero length is refused.
  EXPECT_FALSE(s.isApplicableVerifier(nullptr, 3));
  EXPECT_FALSE(s.setHashedVerifier(shortToken({"a", "b", "c", "d"}).data(), 10));
}

// A token applies only when its first parameter equals "PLAINPASSWORD" in both case and length,
// and the token has exactly two parameters.
TEST_F(PlainMethod, TokenIsApplicableOnlyWithTheExactName) {
  struct Case {
    std::string token;
    bool applicable;
  } cases[] = {
      {plainToken("token 2"), true},
      {shortToken({"PLAINPASSWORDX", "B"}), false},
      {shortToken({"plainpassword", "B"}), false},
      {shortToken({"PLAINPASSWORD"}), false},
      {shortToken({"PLAINPASSWORD", "B", "C"}), false},
  };
  MethodPlain::Initiator c(a);
  for (const Case& k : cases)
    EXPECT_EQ(c.isApplicableToken(Common::Buffer(k.token.data(), Length(k.token.size()))), k.applicable)
        << veldra_test::hex(k.token);
  EXPECT_EQ(c.getType(), TypePlain);
  EXPECT_STREQ(c.getMethodName(), "PLAINPASSWORD");
  EXPECT_STREQ(c.getMethodNameForView(), "PLAINPASSWORD");
  // The plain client offers no hashed verifier and cannot check one.
  void* data = nullptr;
  Length length = 0;
  EXPECT_FALSE(c.getHashedVerifier(data, length));
  EXPECT_FALSE(c.checkVerifier());
  // A null pointer with a non-zero length is refused, and so is a zero length.
  EXPECT_FALSE(c.setVerifier(nullptr, 4));
  EXPECT_FALSE(c.setVerifier("x", 0));
}

// The scanning allocator is given the password and counts freed blocks that still hold it. Setting
// the password twice makes the first copy get released. Both the client and the server run past
// the step that carries the password before they are destroyed.
TEST_F(PlainMethod, ThePasswordIsOverwrittenBeforeItsMemoryGoesBack) {
  auth_test::SecretScanningAllocator scan(auth_test::modelPassword());
  {
    MethodPlain::Initiator c(scan);
    ASSERT_TRUE(c.setVerifier(auth_test::modelPassword()));
    ASSERT_TRUE(c.setVerifier(auth_test::modelPassword()));
    ASSERT_TRUE(runStep(c, "").ok);
    ASSERT_TRUE(runStep(c, plainToken("token 2")).ok);
    MethodPlain::Acceptor s(scan);
    const std::string v = passwordToken("SCRAMSHA256", "verifier");
    ASSERT_TRUE(s.setHashedVerifier(v.data(), Length(v.size())));
    ASSERT_TRUE(runStep(s, plainToken("token 1")).ok);
    // The server is fed the client's token 3, which holds the password.
    ASSERT_TRUE(runStep(s, plainToken("token 3")).ok);
  }
  // Checked after the block closes, so both methods are destroyed and all their memory is back.
  EXPECT_EQ(scan.outstanding(), 0u);
  EXPECT_EQ(scan.blocksWithSecret, 0);
}

}  // namespace
