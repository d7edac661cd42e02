// Both SCRAM families, client and server halves, against the tokens of
// password_model.py (python3 hashlib and hmac), with the random generators'
// deterministic source of the model.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Authentication/Manager/MethodSCRAMMD5.hpp"
#include "Authentication/Manager/MethodSCRAMSHA256.hpp"
#include "Authentication/support/method_step.h"
#include "Authentication/support/password_golden.h"
#include "Authentication/support/random_source.h"
#include "Authentication/support/secret_scan.h"
#include "duz/test_allocator.h"

namespace {

using namespace Authentication;
using auth_test::MethodStep;
using auth_test::passwordToken;
using auth_test::runStep;
using auth_test::shortToken;

// One row per SCRAM family. It holds the method name and type, the expected byte sizes of tokens 1
// to 4 and of the stored verifier, the hash and salt lengths, and factories that build the client
// and server with Method::construct.
struct Family {
  const char* name;
  MethodType type;
  Length tokenSizes[5];  // tokens 1 to 4, verifier
  Length hashSize, saltLength;
  Method* (*initiator)(duz::allocator&, const void*, Length);
  Method* (*acceptor)(duz::allocator&);
};

// Lets gtest print a Family parameter by its name instead of its raw bytes.
void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

template <class M>
Method* makeInitiator(duz::allocator& a, const void* name, Length length) {
  // The allocator goes to construct, and is passed again as the Initiator's last constructor
  // argument after the logon name.
  return Method::construct<typename M::Initiator>(a, name, length, a);
}
template <class M>
Method* makeAcceptor(duz::allocator& a) {
  return Method::construct<typename M::Acceptor>(a, a);
}

const Family kFamilies[] = {
    {"SCRAMSHA256",
     TypeSCRAMSHA256,
     {79, 83, 50, 15, 55},
     32,
     16,
     &makeInitiator<MethodSCRAMSHA256>,
     &makeAcceptor<MethodSCRAMSHA256>},
    {"SCRAMMD5",
     TypeSCRAMMD5,
     {76, 56, 31, 12, 28},
     16,
     8,
     &makeInitiator<MethodSCRAMMD5>,
     &makeAcceptor<MethodSCRAMMD5>},
};

// Makes MethodPtr release each method through Method::destroy rather than delete, so objects built
// with Method::construct are freed at scope end.
struct Destroy {
  void operator()(Method* m) const { Method::destroy(m); }
};
typedef std::unique_ptr<Method, Destroy> MethodPtr;

// The cast holds because every method built by the family factories here is a MethodSCRAM.
MethodSCRAM::InternalStatus stateOf(Method& m) { return static_cast<MethodSCRAM&>(m).getInternalStatus(); }

// Fixture parameterised by Family. token() reads a model token of the current family. client() and
// server() build methods on the fixture allocator. serverWithVerifier also checks and stores the
// model's verifier. The random member gives the deterministic source the model's tokens depend on,
// and TearDown checks that no memory is left.
class SCRAMMethod : public ::testing::TestWithParam<Family> {
 protected:
  std::string token(const char* name) { return passwordToken(GetParam().name, name); }
  MethodPtr client(const std::string& name = auth_test::modelName()) {
    return MethodPtr(GetParam().initiator(a, name.data(), Length(name.size())));
  }
  MethodPtr server() { return MethodPtr(GetParam().acceptor(a)); }
  MethodPtr serverWithVerifier() {
    MethodPtr s = server();
    const std::string v = token("verifier");
    EXPECT_TRUE(s->isApplicableVerifier(v.data(), Length(v.size())));
    EXPECT_TRUE(s->setHashedVerifier(v.data(), Length(v.size())));
    return s;
  }
  void TearDown() override { EXPECT_EQ(a.outstanding(), 0u) << "memory left behind"; }

  test::TestAllocator a;
  auth_test::DeterministicRandom random;
};

// Full client run. An empty input gives token 1. The server's token 2 gives token 3 and
// StatusFinal. Token 4 gives StatusComplete with null output. Token sizes are checked against the
// family row at each step.
TEST_P(SCRAMMethod, ClientSendsTheModelsTokensAndFinishesOnTheServersLast) {
  MethodPtr c = client();
  ASSERT_TRUE(c->setPlainVerifier(auth_test::modelPassword()));
  MethodStep s1 = runStep(*c, "");
  ASSERT_TRUE(s1.ok);
  EXPECT_EQ(s1.status, Manager::StatusContinue);
  EXPECT_EQ(s1.out, token("token 1"));
  EXPECT_EQ(s1.out.size(), GetParam().tokenSizes[0]);
  EXPECT_EQ(stateOf(*c), MethodSCRAM::ClientNounceSent);
  EXPECT_FALSE(c->isCompleted());

  const std::string reply = token("token 2");
  EXPECT_EQ(reply.size(), GetParam().tokenSizes[1]);
  ASSERT_TRUE(c->isApplicableToken(reply.data(), Length(reply.size())));
  MethodStep s2 = runStep(*c, reply);
  ASSERT_TRUE(s2.ok);
  EXPECT_EQ(s2.status, Manager::StatusFinal);
  EXPECT_EQ(s2.out, token("token 3"));
  EXPECT_EQ(s2.out.size(), GetParam().tokenSizes[2]);
  EXPECT_TRUE(c->isCompleted());
  EXPECT_FALSE(c->isAuthenticated());
  // The password went with token 3: no verifier can be made from it now.
  void* v = nullptr;
  Length vLength = 0;
  EXPECT_FALSE(c->getHashedVerifier(v, vLength));

  const std::string last = token("token 4");
  EXPECT_EQ(last.size(), GetParam().tokenSizes[3]);
  MethodStep s3 = runStep(*c, last);
  ASSERT_TRUE(s3.ok);
  EXPECT_EQ(s3.status, Manager::StatusComplete);
  EXPECT_TRUE(s3.outputNull);
  EXPECT_TRUE(c->isAuthenticated());
  // The random source is asked exactly once over the whole run.
  EXPECT_EQ(random.calls(), 1);

  // Authenticated is the end: any further step fails.
  MethodStep s4 = runStep(*c, last);
  EXPECT_FALSE(s4.ok);
  EXPECT_EQ(s4.status, Manager::StatusError);
  EXPECT_EQ(stateOf(*c), MethodSCRAM::Error);
}

// The server holds the model's verifier and logon name, and answers token 1 with the model's token
// 2. A token 3 built from the right password completes with token 4. The wrong-password proof
// fails with null output and status Error.
TEST_P(SCRAMMethod, ServerAnswersTheModelsTokensAndAcceptsOnlyTheRightProof) {
  struct Case {
    const char* token3;
    bool accepted;
  } cases[] = {{"token 3", true}, {"token 3, wrong password", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.token3);
    // A fresh deterministic source per case, so both cases expect the same token 2.
    auth_test::DeterministicRandom fresh;
    MethodPtr s = serverWithVerifier();
    ASSERT_TRUE(s->setLogonName(auth_test::modelName()));
    MethodStep s1 = runStep(*s, token("token 1"));
    ASSERT_TRUE(s1.ok);
    EXPECT_EQ(s1.status, Manager::StatusContinue);
    EXPECT_EQ(s1.out, token("token 2"));
    EXPECT_EQ(stateOf(*s), MethodSCRAM::ServerNounceSent);

    MethodStep s2 = runStep(*s, token(k.token3));
    EXPECT_EQ(s2.ok, k.accepted);
    if (k.accepted) {
      EXPECT_EQ(s2.status, Manager::StatusComplete);
      EXPECT_EQ(s2.out, token("token 4"));
      EXPECT_TRUE(s->isAuthenticated());
    } else {
      EXPECT_EQ(s2.status, Manager::StatusError);
      EXPECT_TRUE(s2.outputNull);
      EXPECT_EQ(stateOf(*s), MethodSCRAM::Error);
      EXPECT_FALSE(s->isAuthenticated());
    }
  }
}

// With no stored verifier, the server still answers token 1 with the model's "no stored verifier"
// token 2. It then refuses the proof.
TEST_P(SCRAMMethod, ServerWithoutAStoredVerifierAnswersWithARandomSaltAndRefusesTheProof) {
  MethodPtr s = server();
  MethodStep s1 = runStep(*s, token("token 1"));
  ASSERT_TRUE(s1.ok);
  EXPECT_EQ(s1.out, token("token 2, no stored verifier"));
  MethodStep s2 = runStep(*s, token("token 3"));
  EXPECT_FALSE(s2.ok);
  EXPECT_EQ(s2.status, Manager::StatusError);
}

// The challenge is the last 64 bytes of token 1. A name of 64 bytes or more gives its first 64
// bytes and uses no random call. A shorter name is padded from the source in one call. For
// example, "ab" is followed by the source's first 62 bytes, and an empty name takes all 64 from
// the source.
TEST_P(SCRAMMethod, ClientChallengeIsTheLogonNamesFirst64BytesFilledUpWithRandomBytes) {
  const std::string name64(64, 'n');
  struct Case {
    std::string name;
    std::string challenge;
    int randomCalls;
  } cases[] = {
      {auth_test::modelLongName(), auth_test::modelLongName().substr(0, 64), 0},
      {name64, name64, 0},
      {"", auth_test::sourceBytes(0, 64), 1},
      {"ab", "ab" + auth_test::sourceBytes(0, 62), 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auth_test::DeterministicRandom fresh;
    MethodPtr c = client(k.name);
    MethodStep s1 = runStep(*c, "");
    ASSERT_TRUE(s1.ok);
    ASSERT_EQ(s1.out.size(), GetParam().tokenSizes[0]);
    EXPECT_EQ(s1.out.substr(s1.out.size() - 64), k.challenge);
    EXPECT_EQ(fresh.calls(), k.randomCalls);
  }
  // A long name also reproduces the model's own token 1 byte for byte.
  auth_test::DeterministicRandom fresh;
  MethodPtr c = client(auth_test::modelLongName());
  EXPECT_EQ(runStep(*c, "").out, token("token 1, long name"));
}

// Every reply of the model's table: the length rule on 32 bits, then a
// sub-token of exactly 2 parameters; an accepted reply gives the model's
// token 3.
TEST_P(SCRAMMethod, ClientTakesAReplyByTheLengthRuleAndTheSubTokensCount) {
  int rows = 0;
  // Only this family's rows are used. Each row gives a reply in hex, whether the client accepts
  // it, and the token 3 it must then produce.
  for (const auth_test::GoldenReply& row : auth_test::kGoldenReplies) {
    if (std::string(row.family) != GetParam().name) continue;
    ++rows;
    SCOPED_TRACE(testing::Message() << "length " << row.length << ", " << row.parameters << " parameters");
    auth_test::DeterministicRandom fresh;
    MethodPtr c = client();
    ASSERT_TRUE(c->setPlainVerifier(auth_test::modelPassword()));
    ASSERT_TRUE(runStep(*c, "").ok);
    MethodStep s = runStep(*c, auth_test::unhexString(row.reply));
    EXPECT_EQ(s.ok, row.accepted);
    if (row.accepted) {
      EXPECT_EQ(s.status, Manager::StatusFinal);
      EXPECT_EQ(s.out, auth_test::unhexString(row.token3));
    } else {
      EXPECT_EQ(s.status, Manager::StatusError);
      // A refused reply produces no output buffer at all, not just an empty one.
      EXPECT_TRUE(s.outputNull);
    }
  }
  // Fails if the table has no rows for this family, so an empty filter is not taken as a pass.
  EXPECT_GT(rows, 0);
}

TEST_P(SCRAMMethod, ClientRefusesTheOtherFamilysReply) {
  // With two families, the other is whichever name this parameter is not.
  const char* other = std::string(GetParam().name) == "SCRAMSHA256" ? "SCRAMMD5" : "SCRAMSHA256";
  MethodPtr c = client();
  ASSERT_TRUE(c->setPlainVerifier(auth_test::modelPassword()));
  ASSERT_TRUE(runStep(*c, "").ok);
  const std::string reply = passwordToken(other, "token 2");
  // The other family's token 2 is refused both by isApplicableToken and by the step itself.
  EXPECT_FALSE(c->isApplicableToken(reply.data(), Length(reply.size())));
  MethodStep s = runStep(*c, reply);
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.status, Manager::StatusError);
}

// Without a password, token 2 gets StatusVerifierRequest with null output. After setPlainVerifier,
// the same token 2 gives token 3. A client that is asked and gets no password fails on the next
// token 2 and ends in Error.
TEST_P(SCRAMMethod, ClientWithoutPasswordAsksForItOnceAndThenAnswersTheSameReply) {
  MethodPtr c = client();
  ASSERT_TRUE(runStep(*c, "").ok);
  MethodStep asked = runStep(*c, token("token 2"));
  ASSERT_TRUE(asked.ok);
  EXPECT_EQ(asked.status, Manager::StatusVerifierRequest);
  EXPECT_TRUE(asked.outputNull);
  EXPECT_EQ(stateOf(*c), MethodSCRAM::VerifierRequest);
  ASSERT_TRUE(c->setPlainVerifier(auth_test::modelPassword()));
  MethodStep s = runStep(*c, token("token 2"));
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.status, Manager::StatusFinal);
  EXPECT_EQ(s.out, token("token 3"));

  auth_test::DeterministicRandom fresh;
  MethodPtr without = client();
  ASSERT_TRUE(runStep(*without, "").ok);
  ASSERT_EQ(runStep(*without, token("token 2")).status, Manager::StatusVerifierRequest);
  MethodStep again = runStep(*without, token("token 2"));
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.status, Manager::StatusError);
  EXPECT_EQ(stateOf(*without), MethodSCRAM::Error);
}

// The last token is accepted when it carries this family's name. Hand-built tokens hold a length
// byte and then the name. The one with extra trailing bytes is taken; the one without them is
// refused, and so is empty input.
TEST_P(SCRAMMethod, ClientTakesAnyLastTokenOfItsNameButNothingElse) {
  const std::string name = GetParam().name;
  struct Case {
    std::string last;
    bool ok;
  } cases[] = {
      {token("token 4"), true},
      {auth_test::unhexString("0200" + veldra_test::hex(std::string(1, char(name.size())) + name) + "03616263"), true},
      {auth_test::unhexString("0100" + veldra_test::hex(std::string(1, char(name.size())) + name)), false},
      {"", false},
  };
  for (const Case& k : cases) {
    auth_test::DeterministicRandom fresh;
    MethodPtr c = client();
    ASSERT_TRUE(c->setPlainVerifier(auth_test::modelPassword()));
    ASSERT_TRUE(runStep(*c, "").ok);
    ASSERT_TRUE(runStep(*c, token("token 2")).ok);
    MethodStep s = runStep(*c, k.last);
    EXPECT_EQ(s.ok, k.ok) << veldra_test::hex(k.last);
    EXPECT_EQ(s.status, k.ok ? Manager::StatusComplete : Manager::StatusError);
  }
}

// A proof of another length fails before the primitive looks at it: a
// 33-byte proof that starts with the right 32 bytes fails too.
TEST_P(SCRAMMethod, ServerRefusesAProofOfAnyOtherLength) {
  // Each proof is wrapped as a sub-token inside the second parameter. For SCRAMSHA256, hashSize is
  // 32, so proofs of 31, 33, 64 and 0 bytes are tried, and each fails.
  const std::string name = GetParam().name;
  const std::string proof = token("proof");
  ASSERT_EQ(proof.size(), GetParam().hashSize);
  const std::string lengths[] = {proof.substr(0, proof.size() - 1), proof + "x", proof + proof, std::string()};
  for (const std::string& p : lengths) {
    SCOPED_TRACE(p.size());
    auth_test::DeterministicRandom fresh;
    MethodPtr s = serverWithVerifier();
    ASSERT_TRUE(runStep(*s, token("token 1")).ok);
    MethodStep s2 = runStep(*s, shortToken({name, shortToken({p})}));
    EXPECT_FALSE(s2.ok);
    EXPECT_EQ(s2.status, Manager::StatusError);
  }
}

// The server refuses a null password or a zero length. A second password returns true but the
// first is kept, so checkVerifier fails with the wrong one. After the first step, no password is
// taken at all.
TEST_P(SCRAMMethod, ServerTakesAPasswordOnlyBeforeItsFirstStep) {
  MethodPtr s = serverWithVerifier();
  EXPECT_FALSE(s->setPlainVerifier(nullptr, 3));
  EXPECT_FALSE(s->setPlainVerifier("x", 0));
  ASSERT_TRUE(s->setPlainVerifier(auth_test::modelWrongPassword()));
  EXPECT_TRUE(s->setPlainVerifier(auth_test::modelPassword()));  // kept the first
  EXPECT_FALSE(s->checkVerifier());
  MethodPtr late = serverWithVerifier();
  ASSERT_TRUE(runStep(*late, token("token 1")).ok);
  EXPECT_TRUE(late->setPlainVerifier(auth_test::modelPassword()));
  EXPECT_FALSE(late->checkVerifier());  // no password was taken
}

// The client derives a stored verifier from its password. With the source's salt it matches the
// model's verifier and has the family's verifier size.
TEST_P(SCRAMMethod, StoredVerifierIsTheModelsAndChecksTheRightPasswordOnly) {
  MethodPtr c = client();
  ASSERT_TRUE(c->setPlainVerifier(auth_test::modelPassword()));
  void* data = nullptr;
  Length length = 0;
  // This overload writes into memory from the caller's allocator, so the test owns data and must
  // deallocate it.
  ASSERT_TRUE(static_cast<MethodSCRAM&>(*c).getHashedVerifier(data, length, a));
  const std::string made(static_cast<const char*>(data), length);
  a.deallocate(data);
  EXPECT_EQ(made, token("verifier, salt from the source"));
  EXPECT_EQ(made.size(), GetParam().tokenSizes[4]);

  // A second one has a fresh salt; the method keeps it in its own memory.
  ASSERT_TRUE(c->getHashedVerifier(data, length));
  const std::string second(static_cast<const char*>(data), length);
  EXPECT_NE(second, made);
  EXPECT_TRUE(c->isApplicableVerifier(second.data(), Length(second.size())));

  // Each stored verifier is checked on a fresh server. The derived ones and the model's match the
  // right password. The wrong password or no password fails. The internal status becomes
  // Authenticated or Error to match.
  struct Case {
    std::string verifier;
    const char* password;
    bool matches;
  } cases[] = {
      {made, auth_test::modelPassword(), true},
      {second, auth_test::modelPassword(), true},
      {token("verifier"), auth_test::modelPassword(), true},
      {token("verifier"), auth_test::modelWrongPassword(), false},
      {token("verifier"), nullptr, false},
  };
  for (const Case& k : cases) {
    MethodPtr s = server();
    if (k.password != nullptr) {
      ASSERT_TRUE(s->setPlainVerifier(k.password));
    }
    ASSERT_TRUE(s->setHashedVerifier(k.verifier.data(), Length(k.verifier.size())));
    EXPECT_EQ(s->checkVerifier(), k.matches);
    EXPECT_EQ(stateOf(*s), k.matches ? MethodSCRAM::Authenticated : MethodSCRAM::Error);
  }
  // A password with no stored verifier also fails and ends in Error.
  MethodPtr none = server();
  ASSERT_TRUE(none->setPlainVerifier(auth_test::modelPassword()));
  EXPECT_FALSE(none->checkVerifier());
  EXPECT_EQ(stateOf(*none), MethodSCRAM::Error);
}

// A failing call must leave the output length untouched. It fails first with no password set, then
// with a caller allocator whose budget is 0.
TEST_P(SCRAMMethod, HashedVerifierIsRefusedWithoutPasswordOrMemoryForTheCaller) {
  MethodPtr c = client();
  void* data = reinterpret_cast<void*>(1);
  Length length = 9;
  EXPECT_FALSE(c->getHashedVerifier(data, length));
  EXPECT_EQ(length, 9u);
  ASSERT_TRUE(c->setPlainVerifier(auth_test::modelPassword()));
  test::TestAllocator caller;
  caller.budget = 0;
  EXPECT_FALSE(static_cast<MethodSCRAM&>(*c).getHashedVerifier(data, length, caller));
  EXPECT_EQ(length, 9u);
}

// A rejected setHashedVerifier keeps the verifier already stored, so checkVerifier still succeeds
// afterwards.
TEST_P(SCRAMMethod, SetHashedVerifierKeepsTheOldOneWhenTheTokenIsShort) {
  MethodPtr s = serverWithVerifier();
  ASSERT_TRUE(s->setPlainVerifier(auth_test::modelPassword()));
  const std::string v = token("verifier");
  // The same token without its last parameter.
  const std::string shortened =
      std::string(1, char(uint8_t(v[0]) - 1)) + v.substr(1, v.size() - 1 - GetParam().hashSize - 1);
  EXPECT_FALSE(s->setHashedVerifier(shortened.data(), Length(shortened.size())));
  EXPECT_FALSE(s->setHashedVerifier(nullptr, 5));
  EXPECT_FALSE(s->setHashedVerifier(v.data(), 0));
  EXPECT_TRUE(s->checkVerifier());
}

// The scanner watches for the password. The client sets it twice and runs through token 3. The
// server takes it, checks it against a stored verifier and makes a verifier. After all are
// destroyed, no freed block may still hold it.
TEST_P(SCRAMMethod, SecretsAreOverwrittenBeforeTheirMemoryGoesBack) {
  const std::string password = auth_test::modelPassword();
  auth_test::SecretScanningAllocator scan(password);
  {
    MethodPtr c(GetParam().initiator(scan, "SYSTEM", 6));
    ASSERT_TRUE(c->setPlainVerifier(password.c_str()));
    ASSERT_TRUE(c->setPlainVerifier(password.c_str()));  // the first copy goes back
    ASSERT_TRUE(runStep(*c, "").ok);
    ASSERT_TRUE(runStep(*c, token("token 2")).ok);
    MethodPtr s(GetParam().acceptor(scan));
    ASSERT_TRUE(s->setPlainVerifier(password.c_str()));
    // tokenSizes[4] equals the verifier token's size. The temporary string lives until the call
    // returns.
    ASSERT_TRUE(s->setHashedVerifier(token("verifier").data(), GetParam().tokenSizes[4]));
    ASSERT_TRUE(s->checkVerifier());
    void* data = nullptr;
    Length length = 0;
    ASSERT_TRUE(s->getHashedVerifier(data, length));
  }
  EXPECT_EQ(scan.outstanding(), 0u);
  // Shows the scanner's allocator was actually used, so a zero count means something.
  EXPECT_GT(scan.allocations, 0u);
  EXPECT_EQ(scan.blocksWithSecret, 0);
}

// With the system generator failing, token 1 still comes out at full size without asking the
// deterministic source. With both generators failing, the first step of both client and server
// fails.
TEST_P(SCRAMMethod, RandomFillFallsBackOnceToTheSecondGenerator) {
  {
    auth_test::FailingRandom sys(Crypto::Primitive::RNG::TypeSysRNG);
    MethodPtr c = client("");
    MethodStep s = runStep(*c, "");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.out.size(), GetParam().tokenSizes[0]);
    EXPECT_EQ(random.calls(), 0);  // the source was not asked
    // The 64 challenge bytes were filled, not left zero.
    EXPECT_NE(s.out.substr(s.out.size() - 64), std::string(64, '\0'));
  }
  auth_test::FailingRandom sys(Crypto::Primitive::RNG::TypeSysRNG);
  auth_test::FailingRandom sha1(Crypto::Primitive::RNG::TypeSHA1PRNG);
  MethodPtr c = client("");
  MethodStep s = runStep(*c, "");
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.status, Manager::StatusError);
  EXPECT_TRUE(s.outputNull);
  MethodPtr srv = serverWithVerifier();
  EXPECT_FALSE(runStep(*srv, token("token 1")).ok);
}

// getMethodName gives the family name, while getMethodNameForView gives "PASSWORD" for both
// families. isApplicableToken accepts either a Buffer or a pointer with a length, and refuses
// null, zero length and a wrong parameter count.
TEST_P(SCRAMMethod, NamesAndApplicableTokens) {
  MethodPtr c = client();
  EXPECT_EQ(c->getType(), GetParam().type);
  EXPECT_STREQ(c->getMethodName(), GetParam().name);
  EXPECT_STREQ(c->getMethodNameForView(), "PASSWORD");
  EXPECT_TRUE(c->setDatabaseName("DB"));
  const std::string t2 = token("token 2");
  EXPECT_TRUE(c->isApplicableToken(Common::Buffer(t2.data(), Length(t2.size()))));
  EXPECT_FALSE(c->isApplicableToken(nullptr, 4));
  EXPECT_FALSE(c->isApplicableToken(t2.data(), 0));
  // Token 2's bytes with the first two replaced by "\x03\x00" and a zero byte appended.
  const std::string t1Manager = std::string("\x03\x00", 2) + t2.substr(2) + '\0';  // 3 parameters
  EXPECT_FALSE(c->isApplicableToken(t1Manager.data(), Length(t1Manager.size())));
}

// One instance per family, named after it, so failures name the family.
INSTANTIATE_TEST_SUITE_P(Families, SCRAMMethod, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

// Stored verifier shapes: [identifier; salt; verifier] of SCRAMSHA256 and
// [salt; verifier] of SCRAMMD5, each refused by the other family.
TEST(SCRAMVerifierShapes, EachFamilyTakesOnlyItsOwn) {
  const std::string s16(16, 's'), s8(8, 's'), s15(15, 's'), v32(32, 'v'), v31(31, 'v'), v16(16, 'v');
  struct Case {
    std::string token;
    bool sha256, md5;
  } cases[] = {
      {shortToken({"$1", s16, v32}), true, false},  {shortToken({"$1x", s16, v32}), true, false},
      {shortToken({"$2", s16, v32}), false, false}, {shortToken({"$", s16, v32}), false, false},
      {shortToken({"$1", s15, v32}), false, false}, {shortToken({"$1", s16, v31}), false, false},
      {shortToken({s16, v32}), false, false},       {shortToken({"$1", s16, v32, "x"}), false, false},
      {shortToken({s8, v16}), false, true},         {shortToken({s8, v32}), false, false},
      {shortToken({"$1", s8, v16}), false, false},
  };
  test::TestAllocator a;
  MethodSCRAMSHA256::Acceptor sha(a);
  MethodSCRAMMD5::Acceptor md5(a);
  for (const Case& k : cases) {
    EXPECT_EQ(sha.isApplicableVerifier(k.token.data(), Length(k.token.size())), k.sha256) << veldra_test::hex(k.token);
    EXPECT_EQ(md5.isApplicableVerifier(k.token.data(), Length(k.token.size())), k.md5) << veldra_test::hex(k.token);
  }
  // A null pointer with a non-zero length is refused.
  EXPECT_FALSE(sha.isApplicableVerifier(nullptr, 5));
}

}  // namespace
