// The GSS method base and its abstract halves, over a GSS provider the
// tests script (fake_gss.h): which method data a GSS method takes, the
// defaults of the contract, the mechanism, the error text, the context made
// once, and the pending-error trace of the acceptor's destructor.
#include "Authentication/Manager/MethodGSS.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Authentication/Manager/MethodGSSAcceptor.hpp"
#include "Authentication/Manager/MethodGSSInitiator.hpp"
#include "Authentication/Manager/MethodSpnegoInternalAcceptor.hpp"
#include "Authentication/Manager/MethodSpnegoInternalInitiator.hpp"
#include "Authentication/support/auth_trace.h"
#include "Authentication/support/fake_gss.h"
#include "Authentication/support/gss_golden.h"
#include "duz/mem_ref"
#include "duz/test_allocator.h"

namespace {

using namespace Authentication;
using auth_test::FakeGssScope;
using auth_test::goldenGss;
using auth_test::TraceCapture;
using auth_test::TraceLine;

// TearDown checks that every test returned every allocation made through a.
class GssMethodBaseTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(a.outstanding(), 0u); }
  // Builds a shared Oid from dotted text by placement new into the smart pointer's storage, so
  // that it is charged to the test allocator.
  duz::smart_ptr<GSS::Oid> oid(const char* dotted) {
    duz::smart_ptr<GSS::Oid> o;
    new (o.mem_ref(), a) GSS::Oid(dotted, a);
    return o;
  }
  template <class T, class... Args>
  T* make(Args&&... args) {
    return Method::construct<T>(a, std::forward<Args>(args)...);
  }
  test::TestAllocator a;
  FakeGssScope fake;
};

TEST_F(GssMethodBaseTest, TakesOnlyMethodDataOfItsMechanism) {
  // The Kerberos acceptor takes Kerberos data. The SPNEGO internal acceptor takes none until
  // setMechanism gives it one.
  MethodGSS::Acceptor* krb5 = make<MethodGSS::Acceptor>(a);
  MethodGSS::SpnegoInternalAcceptor* noMechanism = make<MethodGSS::SpnegoInternalAcceptor>(a);
  struct Row {
    const char* data;  // null: a null pointer
    Length length;     // used for null data and the zero-length row
    bool taken;
  } rows[] = {
      {"client 1", 0, true},
      {"server 7 cookie", 0, true},
      {nullptr, 5, false},
      {"client 1", 1, false},  // zero length: given as 0 below
      {"one parameter", 0, false},
      {"three parameters", 0, false},
      {"wire name gss", 0, false},
      {"wire name GSSX", 0, false},
      {"client 1 spnego", 0, false},
      {"message not a token", 0, false},
      {"message with empty mechanism", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.data != nullptr ? row.data : "null");
    const std::string data = row.data != nullptr ? goldenGss(row.data) : std::string();
    // Null rows keep their nonzero length 5, so a null pointer with a length is still refused. The
    // row marked 1 gets length 0, and every other row gets the real size.
    const Length length = row.data == nullptr ? row.length : row.length == 1 ? 0 : Length(data.size());
    EXPECT_EQ(krb5->isApplicableToken(row.data != nullptr ? data.data() : nullptr, length), row.taken);
    // The Buffer overload must give the same answer as the pointer-and-length one.
    EXPECT_EQ(krb5->isApplicableToken(Common::Buffer(row.data != nullptr ? data.data() : nullptr, length)), row.taken);
    EXPECT_FALSE(noMechanism->isApplicableToken(data.data(), Length(data.size()))) << "no mechanism, no data";
  }
  // SPNEGO once set: its own mechanism's data only.
  ASSERT_TRUE(noMechanism->setMechanism(GSS::Oid(GSS::OID_SPNEGO, a)));
  const std::string spnego = goldenGss("client 1 spnego"), kerberos = goldenGss("client 1");
  EXPECT_TRUE(noMechanism->isApplicableToken(spnego.data(), Length(spnego.size())));
  EXPECT_FALSE(noMechanism->isApplicableToken(kerberos.data(), Length(kerberos.size())));
  Method::destroy(krb5);
  Method::destroy(noMechanism);
}

TEST_F(GssMethodBaseTest, TheDefaultsOfTheContract) {
  MethodGSS::Acceptor* m = make<MethodGSS::Acceptor>(a);
  EXPECT_EQ(m->getType(), TypeGSSAPI);
  // The verifier setters all accept their input, while isApplicableVerifier and checkVerifier stay
  // false.
  EXPECT_FALSE(m->isApplicableVerifier("x", 1));
  EXPECT_TRUE(m->setPlainVerifier("x", 1));
  EXPECT_TRUE(m->setPlainVerifier("x"));
  EXPECT_TRUE(m->setHashedVerifier("x", 1));
  void* data = &a;
  Length length = 7;
  // A failing getHashedVerifier leaves both out-parameters exactly as the caller set them.
  EXPECT_FALSE(m->getHashedVerifier(data, length));
  EXPECT_EQ(data, &a);
  EXPECT_EQ(length, 7u);
  EXPECT_FALSE(m->checkVerifier());
  EXPECT_TRUE(m->setDatabaseName("db"));
  EXPECT_TRUE(m->setDatabaseName("db", 2));
  EXPECT_EQ(m->getMethodInfo(), nullptr);
  EXPECT_EQ(m->getSessionCookieStr(), nullptr);
  EXPECT_FALSE(m->isCompleted());
  EXPECT_FALSE(m->isAuthenticated());
  m->setClientHostName("client.example");
  // Null host and pid are accepted without a failure.
  m->setClientHostName(nullptr);
  m->setClientPid(nullptr);
  // The length 16 is exactly the name's length, and the stored name reads back whole.
  EXPECT_TRUE(m->setExternalName("alice@TEST.LOCAL", 16));
  EXPECT_STREQ(m->getExternalName().c_str(), "alice@TEST.LOCAL");
  Method::destroy(m);

  MethodGSS::SpnegoInternalInitiator* s = make<MethodGSS::SpnegoInternalInitiator>(a);
  EXPECT_EQ(s->getType(), TypeSpnegoInternal);
  EXPECT_STREQ(s->getMethodName(), "GSS");
  EXPECT_STREQ(s->getMethodNameForView(), "SPNEGO");
  duz::string name("untouched", a);
  // The failure also empties the caller's string.
  EXPECT_FALSE(s->parseExternalName(Common::Buffer("x", 1), name));
  EXPECT_TRUE(name.empty());
  Method::destroy(s);
}

TEST_F(GssMethodBaseTest, SetMechanismCopiesAndTracesAtFullDebug) {
  MethodGSS::SpnegoInternalAcceptor* m = make<MethodGSS::SpnegoInternalAcceptor>(a);
  {
    // At Debug level, setting the mechanism leaves no trace.
    TraceCapture capture(Diagnose::Trace_Debug);
    const GSS::Oid spnego(GSS::OID_SPNEGO, a);
    ASSERT_TRUE(m->setMechanism(spnego));
    EXPECT_TRUE(capture.startingWith("Kerberos: setting mechanism").empty());
  }
  {
    TraceCapture capture(Diagnose::Trace_FullDebug);
    ASSERT_TRUE(m->setMechanism(GSS::Oid(GSS::OID_KRB5, a)));
    // At FullDebug the trace names the mechanism by its readable name.
    EXPECT_EQ(capture.startingWith("Kerberos: setting mechanism"),
              (std::vector<TraceLine>{{"auth", 5, "Kerberos: setting mechanism Kerberos 5"}}));
  }
  EXPECT_TRUE(m->getMechanism()->equals(GSS::OID_KRB5));
  // Without memory the old mechanism stays.
  a.budget = 0;
  EXPECT_FALSE(m->setMechanism(GSS::Oid(GSS::OID_SPNEGO, duz::allocator::global_allocator())));
  a.budget = -1;
  EXPECT_TRUE(m->getMechanism()->equals(GSS::OID_KRB5));
  Method::destroy(m);
}

TEST_F(GssMethodBaseTest, GetErrorLeavesTheTextWithoutAnError) {
  MethodGSS::Acceptor* m = make<MethodGSS::Acceptor>(a);
  duz::string text("caller's text", a);
  m->getError(text);
  EXPECT_STREQ(text.c_str(), "caller's text");
  // The credential acquisition fails, which leaves an error for getError to format.
  fake.gss.credentialFails = true;
  EXPECT_FALSE(m->establishContext());
  m->getError(text);
  EXPECT_STREQ(text.c_str(), "Kerberos error. No credentials were supplied");
  Method::destroy(m);
}

TEST_F(GssMethodBaseTest, ASecondEstablishContextAsksNothing) {
  MethodGSS::Initiator* initiator = make<MethodGSS::Initiator>("ALICE", Length(5), a);
  duz::string spn("host/db.example.com@TEST.LOCAL", a), other("host/other@TEST.LOCAL", a);
  // The second call has another name type and name. It still returns true but imports nothing and
  // makes no context, and the first name stays.
  ASSERT_TRUE(initiator->establishContext(oid(GSS::OID_KRB5_PRINCIPAL), spn));
  ASSERT_TRUE(initiator->establishContext(oid(GSS::OID_HOSTBASED), other));
  EXPECT_EQ(fake.gss.nameCalls, 1);
  EXPECT_EQ(fake.gss.initiatorContexts, 1);
  ASSERT_TRUE(initiator->getServicePrincipalName().is_valid());
  duz::string shown(a);
  initiator->getServicePrincipalName()->toString(shown);
  EXPECT_STREQ(shown.c_str(), "host/db.example.com@TEST.LOCAL");
  // Kerberos without delegation allowed: mutual, replay, confidentiality,
  // integrity.
  EXPECT_EQ(initiator->getContext()->getFlags(), 54u);
  Method::destroy(initiator);

  MethodGSS::Acceptor* acceptor = make<MethodGSS::Acceptor>(a);
  ASSERT_TRUE(acceptor->establishContext());
  ASSERT_TRUE(acceptor->establishContext());
  // The acceptor also acquires its credential only once.
  EXPECT_EQ(fake.gss.credentialCalls, 1);
  EXPECT_EQ(fake.gss.acceptorContexts, 1);
  Method::destroy(acceptor);

  // No name, no context: false, nothing kept.
  fake.gss.nameFails = true;
  initiator = make<MethodGSS::Initiator>("ALICE", Length(5), a);
  EXPECT_FALSE(initiator->establishContext(oid(GSS::OID_KRB5_PRINCIPAL), spn));
  EXPECT_FALSE(initiator->getContext().is_valid());
  EXPECT_FALSE(initiator->getServicePrincipalName().is_valid());
  Method::destroy(initiator);
}

TEST_F(GssMethodBaseTest, TheAcceptorsDestructorTracesOnlyAPendingError) {
  {
    // Only Error-level lines are captured, so a clean destroy must leave this capture empty.
    TraceCapture capture(Diagnose::Trace_Error, Diagnose::Trace_Error);
    MethodGSS::Acceptor* m = make<MethodGSS::Acceptor>(a);
    ASSERT_TRUE(m->establishContext());
    Method::destroy(m);
    EXPECT_TRUE(capture.lines().empty());
  }
  TraceCapture capture(Diagnose::Trace_Error, Diagnose::Trace_Error);
  fake.gss.credentialFails = true;
  MethodGSS::Acceptor* m = make<MethodGSS::Acceptor>(a);
  EXPECT_FALSE(m->establishContext());
  // The failure itself traces nothing at Error level.
  EXPECT_TRUE(capture.lines().empty());
  // Destroy traces the pending error once, at level 1.
  Method::destroy(m);
  EXPECT_EQ(
      capture.lines(),
      (std::vector<TraceLine>{{"auth", 1, "Error during Kerberos: Kerberos error. No credentials were supplied"}}));
}

TEST_F(GssMethodBaseTest, StatusTexts) {
  const char* const states[] = {"INITIAL",       "REJECTED", "SERVICE_PRINCIPAL_NAME_REQUESTED",
                                "CONTINUE",      "COMPLETE", "ESTABLISHED",
                                "AUTHENTICATED", "ERROR"};
  // internalStatusText and textOf agree on all eight states, in declaration order.
  for (int i = 0; i < 8; ++i) {
    EXPECT_STREQ(MethodGSS::internalStatusText[i], states[i]);
    EXPECT_STREQ(MethodGSS::textOf(MethodGSS::InternalStatus(i)), states[i]);
  }
  const char* const statuses[] = {"StatusInitial", "StatusVerifierRequest", "StatusContinue",
                                  "StatusFinal",   "StatusComplete",        "StatusError"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(MethodGSS::textOf(Manager::Status(i)), statuses[i]);
  // Values just past either range come out as "?".
  EXPECT_STREQ(MethodGSS::textOf(MethodGSS::InternalStatus(8)), "?");
  EXPECT_STREQ(MethodGSS::textOf(Manager::Status(-1)), "?");
}

}  // namespace
