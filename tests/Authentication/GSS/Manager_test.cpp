// The GSS manager: one instance, the mechanism gate (with a provider that
// counts what reaches it), the process without a GSS-API library, the
// per-thread delegation, host names, and a whole Kerberos 5 context
// exchange through the manager against the test realm.
#include "Authentication/GSS/Manager.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "Authentication/GSS/Credential.hpp"
#include "Authentication/GSS/DelegatedCredential.hpp"
#include "Authentication/GSS/Name.hpp"
#include "Authentication/GSS/ProviderGSSAPI.hpp"
#include "Authentication/GSS/Realm.h"
#include "Authentication/GSS/ScriptedGss.h"
#include "Authentication/GSS/Support.h"
#include "Authentication/Trace.hpp"
#include "support/child.h"
#include "support/environment.h"
#include "support/trace_capture.h"

using Authentication::GSS::Context;
using Authentication::GSS::Credential;
using Authentication::GSS::DelegatedCredentialHandle;
using Authentication::GSS::Error;
using Authentication::GSS::Manager;
using Authentication::GSS::Name;
using Authentication::GSS::Oid;
using Authentication::GSS::OidList;
using namespace gss_test;

namespace {

const char* const KRB5 = Authentication::GSS::OID_KRB5;
const char* const SPNEGO = Authentication::GSS::OID_SPNEGO;

// Offers Kerberos 5 only and records what is forwarded to it.
class GateProvider : public Authentication::GSS::Provider {
 public:
  // Each override counts itself in calls. The overrides that take a mechanism list also store its
  // size in lastListSize, which shows whether the manager forwarded the whole list or a filtered
  // one.
  GateProvider() : offered(list({KRB5})) {}
  duz::smart_ptr<Name> createNameFromServicePrincipalName(const duz::string&, const Oid&, const Oid&, Error&) override {
    ++calls;
    return duz::smart_ptr<Name>();
  }
  bool getNameAndTypeFromCanonicalHostname(OidList mechanisms, const OM_uint32&, Error&, duz::string& spn,
                                           duz::smart_ptr<Oid>&) override {
    ++calls;
    lastListSize = mechanisms->size();
    // Each host-name lookup returns a distinct principal, "spn1", "spn2" and so on, so the caller
    // can tell which call's answer it kept. The name-type output is never set here.
    spn.assign(("spn" + std::to_string(calls)).c_str());
    return true;
  }
  duz::smart_ptr<Credential> createCredential(duz::smart_ptr<Name>, int, OidList mechanisms, const OM_uint32&,
                                              Error&) override {
    ++calls;
    lastListSize = mechanisms->size();
    return duz::smart_ptr<Credential>();
  }
  duz::smart_ptr<Credential> createDelegateCredentialForUser(duz::smart_ptr<Name>, int, OidList mechanisms,
                                                             const OM_uint32&, Error&) override {
    ++calls;
    lastListSize = mechanisms->size();
    return duz::smart_ptr<Credential>();
  }
  duz::smart_ptr<Credential> setDelegatedCredential(duz::string&, OidList mechanisms, const OM_uint32&,
                                                    Error&) override {
    ++calls;
    lastListSize = mechanisms->size();
    return duz::smart_ptr<Credential>();
  }
  duz::smart_ptr<Context> createInitiatorContext(duz::smart_ptr<Name>, const Oid&, int, Error&) override {
    ++calls;
    return duz::smart_ptr<Context>();
  }
  duz::smart_ptr<Context> createAcceptorContext(duz::smart_ptr<Credential>, const Oid&, Error&) override {
    ++calls;
    return duz::smart_ptr<Context>();
  }
  // Kerberos 5 is the only mechanism offered, and the tests below expect requests for any other
  // mechanism to stop before a counted call.
  OidList getProvidedMechanisms() override { return offered; }
  void displayMajorStatus(const Oid*, OM_uint32, duz::string&) override {}
  void displayMinorStatus(const Oid*, OM_uint32, duz::string&) override {}
  const Authentication::GSS::GSS_API* getCallInterface() const override { return nullptr; }

  OidList offered;
  int calls = 0;
  size_t lastListSize = 0;
};

// The provider is built in the smart pointer's own storage with the test allocator. holder owns
// it, and provider is a plain pointer for reading the counters, valid only while holder lives.
struct Gate {
  Gate() {
    new (holder.mem_ref(), A()) GateProvider();
    provider = static_cast<GateProvider*>(holder.get());
  }
  duz::smart_ptr<Authentication::GSS::Provider> holder;
  GateProvider* provider;
};

TEST(GssManager, OneInstanceForConcurrentFirstCalls) {
  // The death test style is saved here and restored at the end, so later tests keep the style the
  // run asked for.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no manager yet
  VELDRA_EXPECT_IN_CHILD(([] {
    std::vector<std::thread> threads;
    std::vector<Manager*> seen(8, nullptr);
    std::atomic<bool> go{false};
    for (size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&, i] {
        // Each thread busy-waits until all are started, so every getInstance call lands at nearly
        // the same moment.
        while (!go.load()) {}
        seen[i] = Manager::getInstance();
      });
    go = true;
    for (std::thread& t : threads) t.join();
    // Every thread must get the same manager pointer, and that pointer must not be null.
    for (Manager* m : seen) EXPECT_EQ(m, seen[0]);
    EXPECT_NE(seen[0], nullptr);
  })());
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(GssManager, WithoutTheLibraryEveryCreatingCallGivesNullAndTheFailureIsTracedOnce) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VELDRA_EXPECT_IN_CHILD(([] {
    ::setenv("KRO_GSSAPI_LIBRARY", "libgssapi_missing_for_test.so.9", 1);
    // The library variable is set just before, ahead of any getInstance in the child, so the
    // manager's only load attempt names a library that does not exist. Trace lines are captured
    // from this point.
    veldra_test::TopicTraceCapture trace(TRACE_AUTHENTICATION, Diagnose::Trace_Error);
    std::vector<std::thread> threads;
    // Four concurrent first calls plus a later fifth must still leave a single traced failure
    // line.
    for (int i = 0; i < 4; ++i) threads.emplace_back([] { Manager::getInstance(); });
    for (std::thread& t : threads) t.join();
    Manager* m = Manager::getInstance();
    EXPECT_FALSE(m->getProvider().is_valid());
    const std::string traced = trace.traced();
    EXPECT_EQ(traced, "1: Failed to initialize Kerberos!\n");

    Oid krb5(KRB5, A());
    Error e(A());
    duz::string spn("host@localhost", A()), token("00", A());
    const OM_uint32 usage = 0;
    EXPECT_FALSE(m->getProvidedMechanisms(A()).is_valid());
    EXPECT_FALSE(m->createNameFromServicePrincipalName(spn, krb5, krb5, e).is_valid());
    EXPECT_FALSE(m->createCredential(duz::smart_ptr<Name>(), -1, list({KRB5}), usage, e).is_valid());
    EXPECT_FALSE(m->createDelegateCredentialForUser(duz::smart_ptr<Name>(), -1, list({KRB5}), usage, e).is_valid());
    EXPECT_FALSE(m->createInitiatorContext(duz::smart_ptr<Name>(), krb5, -1, e).is_valid());
    EXPECT_FALSE(m->createAcceptorContext(duz::smart_ptr<Credential>(), krb5, e).is_valid());
    // None of the calls made so far with e wrote to it, so major is still 0.
    EXPECT_EQ(e.getMajor(), 0u);
    EXPECT_FALSE(m->setDelegatedCredential(list({KRB5}), usage, e, token).is_valid());
    // setDelegatedCredential, by contrast, fills the error even without a provider: Miscellaneous
    // failure with its own text.
    EXPECT_EQ(render(e), "Kerberos error. Miscellaneous failure: No GSS Provider.");
    Error e2(A());
    EXPECT_FALSE(m->setupDelegationForUser(spn, e2).is_valid());
    EXPECT_EQ(minorText(e2), "No GSS Provider.");
    duz::string outSpn("old", A());
    duz::smart_ptr<Oid> type;
    // Even without a provider, the lookup empties the output principal that held "old".
    m->getNameAndTypeFromCanonicalHostname(list({KRB5}), usage, e2, outSpn, type);
    EXPECT_TRUE(outSpn.empty());
    // Errors still render, from the table.
    Error e3(A());
    e3.assign(&krb5, 0x00070000, 5);
    EXPECT_EQ(majorText(e3), "No credentials were supplied");
    EXPECT_EQ(trace.traced(), traced);  // no second failure line
  })());
  GTEST_FLAG_SET(death_test_style, style);
}

// GateProvider offers Kerberos 5 only. Each manager call is checked for whether it reaches the
// provider and with which list.
TEST(GssManager, MechanismGate) {
  Gate gate;
  ProviderScope scope(gate.holder);
  Manager* m = Manager::getInstance();
  GateProvider& p = *gate.provider;
  Oid krb5(KRB5, A()), spnego(SPNEGO, A());
  duz::string spn("host@localhost", A()), token("00", A());
  const OM_uint32 usage = 2;

  // Refused: null, error untouched, nothing forwarded.
  Error e(A());
  // The following are refused: an initiator context for SPNEGO, a name whose mechanism (the third
  // argument) is SPNEGO, and credential lists that are SPNEGO only, empty or null.
  EXPECT_FALSE(m->createInitiatorContext(duz::smart_ptr<Name>(), spnego, -1, e).is_valid());
  EXPECT_FALSE(m->createNameFromServicePrincipalName(spn, krb5, spnego, e).is_valid());
  EXPECT_FALSE(m->createCredential(duz::smart_ptr<Name>(), -1, list({SPNEGO}), usage, e).is_valid());
  EXPECT_FALSE(m->createCredential(duz::smart_ptr<Name>(), -1, list({}), usage, e).is_valid());
  EXPECT_FALSE(m->createCredential(duz::smart_ptr<Name>(), -1, OidList(), usage, e).is_valid());
  EXPECT_FALSE(m->createDelegateCredentialForUser(duz::smart_ptr<Name>(), -1, list({SPNEGO}), usage, e).is_valid());
  EXPECT_FALSE(m->setDelegatedCredential(list({SPNEGO}), usage, e, token).is_valid());
  EXPECT_EQ(p.calls, 0);
  // Refused calls leave e as it was built: NullMessage type and major 0.
  EXPECT_EQ(e.getMessageType(), Error::NullMessage);
  EXPECT_EQ(e.getMajor(), 0u);

  // Offered: forwarded once with the whole list.
  struct Forward {
    const char* what;
    std::function<void()> call;
  } forwards[] = {
      {"createCredential",
       [&] {
         // A list passes the gate when one member is offered, and the unoffered SPNEGO is still
         // forwarded with it.
         m->createCredential(duz::smart_ptr<Name>(), -1, list({SPNEGO, KRB5}), usage, e);
       }},
      {"createDelegateCredentialForUser",
       [&] {
         // With the duplicate, the forwarded list has three members, so the check below asks only
         // for at least two.
         m->createDelegateCredentialForUser(duz::smart_ptr<Name>(), -1, list({SPNEGO, KRB5, KRB5}), usage, e);
       }},
      {"setDelegatedCredential",
       [&] {
         m->setDelegatedCredential(list({SPNEGO, KRB5}), usage, e, token);
       }},
  };
  for (const Forward& f : forwards) {
    SCOPED_TRACE(f.what);
    p.calls = 0;
    f.call();
    EXPECT_EQ(p.calls, 1);
    // A size of at least two shows the list reached the provider unfiltered.
    EXPECT_GE(p.lastListSize, 2u);
  }
  p.calls = 0;
  m->createInitiatorContext(duz::smart_ptr<Name>(), krb5, -1, e);
  m->createNameFromServicePrincipalName(spn, krb5, krb5, e);
  // createAcceptorContext is forwarded even for SPNEGO, which makes three calls in all.
  m->createAcceptorContext(duz::smart_ptr<Credential>(), spnego, e);  // no gate
  EXPECT_EQ(p.calls, 3);

  // The host-name lookup: outputs emptied, one call per offered member.
  p.calls = 0;
  duz::string out("old", A());
  duz::smart_ptr<Oid> type;
  // type holds a valid Oid before the call, to show that the lookup resets it.
  new (type.mem_ref(), A()) Oid(krb5);
  // KRB5 appears twice among the offered members, so the provider is called twice and out keeps
  // the last answer, "spn2". The provider never sets type, so it ends invalid.
  m->getNameAndTypeFromCanonicalHostname(list({KRB5, SPNEGO, KRB5}), usage, e, out, type);
  EXPECT_EQ(p.calls, 2);
  EXPECT_EQ(str(out), "spn2");
  EXPECT_FALSE(type.is_valid());
  m->getNameAndTypeFromCanonicalHostname(list({SPNEGO}), usage, e, out, type);
  // With no offered member, no call is made, yet out is still emptied.
  EXPECT_TRUE(out.empty());
}

TEST(GssManager, ProvidedMechanismsOfTheLibrary) {
  // MIT offers Kerberos 5 and SPNEGO.
  EXPECT_TRUE(Authentication::GSS::isMechanismProvided(KRB5));
  EXPECT_TRUE(Authentication::GSS::isMechanismProvided(SPNEGO));
  // An unknown OID and an empty one are both reported as not provided.
  EXPECT_FALSE(Authentication::GSS::isMechanismProvided("1.2.3.4"));
  EXPECT_FALSE(Authentication::GSS::isMechanismProvided(""));
  OidList offered = Authentication::GSS::providedMechanisms(A());
  ASSERT_TRUE(offered.is_valid());
  EXPECT_TRUE(Oid(KRB5, A()).containedIn(offered));
  {
    veldra_test::TopicTraceCapture trace(TRACE_AUTHENTICATION, Diagnose::Trace_FullDebug);
    Manager::getInstance()->getProvidedMechanisms(A());
    // Listing the mechanisms at full debug traces each one by its readable name.
    EXPECT_NE(trace.traced().find("getMechs: provided mechanism=Kerberos 5"), std::string::npos) << trace.traced();
  }
  // ProviderScope puts a null provider in place for the rest of the test. After that, no list and
  // no mechanism is reported.
  ProviderScope none{duz::smart_ptr<Authentication::GSS::Provider>()};
  EXPECT_FALSE(Authentication::GSS::providedMechanisms(A()).is_valid());
  EXPECT_FALSE(Authentication::GSS::isMechanismProvided(KRB5));
}

TEST(GssManager, WithoutProviderTheDelegationCallsSayWhy) {
  ProviderScope none{duz::smart_ptr<Authentication::GSS::Provider>()};
  Manager* m = Manager::getInstance();
  Error e(A());
  duz::string token("00", A()), user("alice", A());
  const OM_uint32 usage = 1;
  // Without a provider, the call fails with Miscellaneous failure (0xD0000), the text "No GSS
  // Provider." and no mechanism. setupDelegationForUser gives the same text.
  EXPECT_FALSE(m->setDelegatedCredential(list({KRB5}), usage, e, token).is_valid());
  EXPECT_EQ(minorText(e), "No GSS Provider.");
  EXPECT_EQ(e.getMajor(), 0xD0000u);
  EXPECT_EQ(e.getMechanism(), nullptr);
  Error e2(A());
  EXPECT_FALSE(m->setupDelegationForUser(user, e2).is_valid());
  EXPECT_EQ(minorText(e2), "No GSS Provider.");
}

TEST(GssManager, ExportWithoutDelegation) {
  Manager* m = Manager::getInstance();
  // This clears any delegation the thread holds from earlier tests, so export has nothing to
  // export.
  m->cleanupDelegation();
  Error e(A());
  duz::string text("kept", A());
  // Export fails with "No Delegated credential." under Miscellaneous failure and leaves the output
  // text as it was.
  m->exportDelegatedCredential(text, e);
  EXPECT_EQ(minorText(e), "No Delegated credential.");
  EXPECT_EQ(e.getMajor(), 0xD0000u);
  EXPECT_EQ(str(text), "kept");
  EXPECT_FALSE(m->getDelegatedCredential().is_valid());
}

TEST(GssManager, ADelegationIsSeenOnlyByItsOwnThread) {
  resetScript();
  // resetScript runs first, so script() starts from its defaults for this test.
  ScriptedProvider scripted;
  Manager* m = Manager::getInstance();
  Error e(A());
  duz::string token("00AB", A());
  const OM_uint32 usage = 1;
  // The returned handle holds the credential, and the manager keeps that same handle as this
  // thread's delegation.
  duz::smart_ptr<DelegatedCredentialHandle> handle = m->setDelegatedCredential(list({KRB5}), usage, e, token);
  ASSERT_TRUE(handle.is_valid()) << render(e);
  EXPECT_EQ(m->getDelegationHandle(), handle.get());
  EXPECT_EQ(m->getDelegatedCredential().get(), handle->get().get());
  bool otherSees = true;
  // A separate thread sees no delegated credential, because delegation is kept per thread.
  std::thread([&] { otherSees = m->getDelegatedCredential().is_valid(); }).join();
  EXPECT_FALSE(otherSees);

  // A failed import clears the thread's delegation.
  script().importMajor = 0x000A0000;
  // With the import scripted to fail (major 0x000A0000), the call returns null and also drops the
  // thread's earlier delegation.
  EXPECT_FALSE(m->setDelegatedCredential(list({KRB5}), usage, e, token).is_valid());
  EXPECT_EQ(m->getDelegationHandle(), nullptr);
  EXPECT_TRUE(handle->is_valid());  // the caller's handle still holds its credential
}

TEST(GssManager, HostNamesAreShared) {
  Manager* m = Manager::getInstance();
  Authentication::GSS::HostnameList previous = m->getHostnames();
  Authentication::GSS::HostnameList hosts;
  new (hosts.mem_ref(), A()) duz::vector<duz::string>(A());
  hosts->push_back(duz::string("db1.example", A()));
  hosts->push_back(duz::string("db2.example", A()));
  {
    veldra_test::TopicTraceCapture trace(TRACE_AUTHENTICATION, Diagnose::Trace_Interface);
    m->setHostnames(hosts);
    // setHostnames keeps the very list it is given, not a copy, so the two pointers are equal.
    EXPECT_EQ(m->getHostnames().get(), hosts.get());
    const std::string t = trace.traced();
    // At interface trace level, setHostnames logs the list size, each host and the stored size.
    EXPECT_NE(t.find("Arg hosts->size() = 2"), std::string::npos) << t;
    EXPECT_NE(t.find("Arg *it = db2.example"), std::string::npos) << t;
    EXPECT_NE(t.find("Arg m_pHostnames->size() = 2"), std::string::npos) << t;
  }
  // The shared list is restored so later tests see what they had before.
  m->setHostnames(previous);
}

TEST(GssManager, ServicePrincipalNameOfThisHostFromTheRealm) {
  std::string why;
  const Realm* r = realm(&why);
  ASSERT_NE(r, nullptr) << why;
  Manager* m = Manager::getInstance();
  Authentication::GSS::HostnameList previous = m->getHostnames();
  Authentication::GSS::HostnameList hosts;
  new (hosts.mem_ref(), A()) duz::vector<duz::string>(A());
  hosts->push_back(duz::string("localhost", A()));
  // Only localhost is listed, so the principal found is host/localhost in the test realm.
  m->setHostnames(hosts);
  Error e(A());
  duz::string spn(A());
  duz::smart_ptr<Oid> type;
  const OM_uint32 accept = 2;
  veldra_test::TopicTraceCapture trace(TRACE_AUTHENTICATION, Diagnose::Trace_Info);
  m->getNameAndTypeFromCanonicalHostname(list({KRB5}), accept, e, spn, type);
  // The list is restored before the checks, so a failing check cannot leave it changed.
  m->setHostnames(previous);
  EXPECT_EQ(str(spn), "host/localhost@" + r->realm) << render(e);
  ASSERT_TRUE(type.is_valid());
  EXPECT_TRUE(type->equals(Authentication::GSS::OID_KRB5_PRINCIPAL));
  EXPECT_NE(trace.traced().find("Kerberos: Using Service Principal Name host/localhost@" + r->realm +
                                " with name type: GSS_KRB5_NT_PRINCIPAL_NAME"),
            std::string::npos)
      << trace.traced();
}

// One Kerberos 5 exchange: an initiator with the client's tickets, an
// acceptor with the service's keytab, both through the manager.
TEST(GssManager, ContextEstablishmentAgainstTheRealm) {
  std::string why;
  const Realm* r = realm(&why);
  ASSERT_NE(r, nullptr) << why;
  // The credential cache is an empty file in a temporary directory, so the initiator gets its
  // tickets from the client keytab and not from any other cache.
  veldra_test::TempDir dir("gss-ctx");
  veldra_test::EnvScope env;
  env.set("KRB5CCNAME", ("FILE:" + dir.file("cc")).c_str());
  Manager* m = Manager::getInstance();
  Oid krb5(KRB5, A()), hostbased(Authentication::GSS::OID_HOSTBASED, A());
  Error e(A());
  // The host-based name "host@localhost" under the Kerberos mechanism names the service the
  // acceptor holds keys for.
  duz::smart_ptr<Name> target =
      m->createNameFromServicePrincipalName(duz::string("host@localhost", A()), hostbased, krb5, e);
  ASSERT_TRUE(target.is_valid()) << render(e);
  duz::smart_ptr<Context> initiator = m->createInitiatorContext(target, krb5, -1, e);
  ASSERT_TRUE(initiator.is_valid()) << render(e);
  initiator->requestMutualAuth();
  initiator->requestReplayDet();
  initiator->requestConf();
  initiator->requestInteg();
  // The four requests set the GSS flags mutual 2, replay 4, confidentiality 0x10 and integrity
  // 0x20, and 2 + 4 + 0x10 + 0x20 = 0x36.
  EXPECT_EQ(initiator->getFlags(), 0x36u);

  duz::smart_ptr<Name> noName;
  // An empty Name with accept usage gets the acceptor credential from the service keytab.
  new (noName.mem_ref(), A()) Name();
  const OM_uint32 accept = Authentication::GSS::GSS_C_ACCEPT;
  duz::smart_ptr<Credential> acceptorCred = m->createCredential(noName, -1, list({KRB5}), accept, e);
  ASSERT_TRUE(acceptorCred.is_valid()) << render(e);
  duz::smart_ptr<Context> acceptor = m->createAcceptorContext(acceptorCred, krb5, e);
  ASSERT_TRUE(acceptor.is_valid());

  void* token = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(initiator->initSecContext(nullptr, 0, token, length, e)) << render(e);
  // A major of 1 is the continue-needed supplementary bit of RFC 2744.
  EXPECT_EQ(e.getMajor(), 1u);  // mutual authentication: one more round
  int rounds = 0;
  // Each round passes the initiator's token to the acceptor and the acceptor's reply back. The
  // count allows at most four rounds, so an exchange that never completes still ends.
  while (!initiator->isEstablished(e) && rounds++ < 4) {
    void* reply = nullptr;
    uint32_t replyLength = 0;
    ASSERT_TRUE(acceptor->acceptSecContext(token, length, reply, replyLength, e)) << render(e);
    // Tokens from the layer are allocated with A(), and the caller frees each one once it has been
    // consumed.
    A().deallocate(token);
    token = nullptr;
    ASSERT_TRUE(initiator->initSecContext(reply, replyLength, token, length, e)) << render(e);
    A().deallocate(reply);
  }
  // This frees the token left from the last initiator call.
  A().deallocate(token);
  EXPECT_TRUE(initiator->isEstablished(e));
  EXPECT_TRUE(acceptor->isEstablished(e));
  duz::smart_ptr<Name> source = acceptor->getSrcName(e);
  ASSERT_TRUE(source.is_valid()) << render(e);
  duz::string text(A());
  source->toString(text);
  // The acceptor sees the realm's client principal as the source of the context.
  EXPECT_EQ(str(text), r->client + "@" + r->realm);

  // A token that is no token fails with the library's status.
  duz::smart_ptr<Context> fresh = m->createAcceptorContext(acceptorCred, krb5, e);
  void* out = nullptr;
  uint32_t outLength = 0;
  // Seven bytes of text are not a valid token: the call returns false, sets a nonzero major and
  // gives no output token.
  EXPECT_FALSE(fresh->acceptSecContext("garbage", 7, out, outLength, e));
  EXPECT_NE(e.getMajor(), 0u);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
