// The method contract, its three factories and the order of offer, driven
// through scripted method families and a stand-in for the GSS library's
// mechanism list; the manager base's list and logon name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Authentication/DefaultConfiguration.hpp"
#include "Authentication/Manager/ManagerInitiator.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/MethodInfo.hpp"
#include "Authentication/support/auth_trace.h"
#include "Authentication/support/scripted_method.h"
#include "duz/test_allocator.h"
#include "support/skip.h"

namespace {

using namespace Authentication;
using auth_test::ProvidedMechanismsScope;
using auth_test::ScriptedFamilies;
using auth_test::ScriptedMethod;
using auth_test::TraceCapture;
using auth_test::TraceLine;

// Dotted mechanism identifiers that the mechanism list may report; in the order-of-offer cases
// GSSAPI is offered only when KRB5 is among them, while SPNEGO alone leaves it out.
const char* const KRB5 = "1.2.840.113554.1.2.2";
const char* const SPNEGO = "1.3.6.1.5.5.2";

// A manager of any type, for the order of offer.
class TestManager : public Manager {
 public:
  // The policy is set after the base is built, so each case can pair any manager type with any
  // policy, including one the enum does not name.
  TestManager(duz::allocator& a, Type type, AuthenticationPolicy policy = PolicyDefault) : Manager(a), type_(type) {
    setPolicy(policy);
  }
  Type getType() const override { return type_; }

 private:
  Type type_;
};

// Collects only the types the iterator visits, without building methods; the loop stops at the
// first getNext that returns false, so the vector holds the whole order of offer.
std::vector<MethodType> orderOf(Manager& manager) {
  std::vector<MethodType> types;
  Method::Iter iter(&manager);
  while (iter.getNext()) types.push_back(iter.getType());
  return types;
}

class MethodTest : public ::testing::Test {
 protected:
  test::TestAllocator a;
  // The configuration is reset so that a method deactivated in one test does not carry into the
  // next; the two checks then require every test to destroy each method it builds and free every
  // allocation it makes.
  void TearDown() override {
    DefaultConfiguration::getConfiguration()->resetToDefaults();
    EXPECT_EQ(ScriptedMethod::alive(), 0);
    EXPECT_EQ(a.outstanding(), 0u);
  }
};

// ---- factories -----------------------------------------------------------------

TEST_F(MethodTest, ClientFactoryBuildsWhatTheTableAllows) {
  // While this object is in scope, the factories hand their build requests to the scripted
  // families, and calls records each request with its type, name and flags.
  ScriptedFamilies families;
  struct Case {
    MethodType type;
    bool withName, built;
  };
  // The SCRAM initiators need a logon name, and the other five built types need none; SPNEGO,
  // None, Plain, JWT and the out-of-range values 11 and -1 are never built, even with a name.
  const Case cases[] = {
      {TypeSCRAMMD5, true, true},      {TypeSCRAMMD5, false, false},
      {TypeSCRAMSHA256, true, true},   {TypeSCRAMSHA256, false, false},
      {TypeGSSAPI, false, true},       {TypeSAML, false, true},
      {TypeQORLogon, false, true},     {TypeSessionCookie, false, true},
      {TypeX509Internal, false, true}, {TypeSpnegoInternal, true, false},
      {TypeNone, true, false},         {TypePlain, true, false},
      {TypeJWT, true, false},          {MethodType(11), true, false},
      {MethodType(-1), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << (c.withName ? " with a name" : " without a name"));
    families.calls.clear();
    // The pointer-and-length form: "Alice" is passed with length 5, and the cases without a name
    // pass null and 0.
    Method* method =
        Method::create(c.type, c.withName ? static_cast<const void*>("Alice") : nullptr, c.withName ? 5 : 0, a);
    EXPECT_EQ(method != nullptr, c.built);
    ASSERT_EQ(families.calls.size(), c.built ? 1u : 0u) << "the family is asked only for what it may build";
    if (c.built) {
      EXPECT_EQ(families.calls[0].type, c.type);
      EXPECT_EQ(families.calls[0].name, c.withName ? "Alice" : "");
      EXPECT_EQ(method->getType(), c.type);
      EXPECT_EQ(&method->getAllocator(), &a);
    }
    // Destroy is also called with null for the cases that built nothing, so it must accept a null
    // method.
    Method::destroy(method);
  }

  // The zero-terminated form: an empty name counts as none.
  families.calls.clear();
  // SCRAM is refused because "" carries no name, while SAML is still built and its request is
  // flagged as having no name.
  EXPECT_EQ(Method::create(TypeSCRAMSHA256, "", a), nullptr);
  Method* saml = Method::create(TypeSAML, "", a);
  ASSERT_NE(saml, nullptr);
  ASSERT_EQ(families.calls.size(), 1u);
  EXPECT_FALSE(families.calls[0].hasName);
  Method::destroy(saml);
  Method* scram = Method::create(TypeSCRAMSHA256, "Bob", a);
  ASSERT_NE(scram, nullptr);
  EXPECT_EQ(families.calls.back().name, "Bob");
  Method::destroy(scram);
}

TEST_F(MethodTest, ServerFactoryBuildsEveryAcceptorTypeAndPassesTheFlag) {
  ScriptedFamilies families;
  // Runs from -1 to 11, so both values just outside the range are covered; the server side builds
  // exactly the types from TypeSCRAMMD5 through TypeSpnegoInternal, and the forced flag follows
  // parity, e.g. t = 0 passes true and t = 1 passes false.
  for (int t = -1; t <= 11; ++t) {
    const MethodType type = MethodType(t);
    const bool built = type >= TypeSCRAMMD5 && type <= TypeSpnegoInternal;
    families.calls.clear();
    Method* method = Method::create(type, a, t % 2 == 0);
    EXPECT_EQ(method != nullptr, built) << t;
    ASSERT_EQ(families.calls.size(), built ? 1u : 0u) << t;
    if (built) {
      EXPECT_EQ(families.calls[0].forced, t % 2 == 0) << t;
    }
    Method::destroy(method);
  }
}

TEST_F(MethodTest, SpnegoOnTheClientIsTracedAndTheLandedFamiliesBuildTheirHalves) {
  TraceCapture capture;
  // The client factory refuses SPNEGO even with a name, and writes one line at level 2 on the auth
  // channel saying why.
  EXPECT_EQ(Method::create(TypeSpnegoInternal, "Alice", 5, a), nullptr);
  EXPECT_EQ(
      capture.lines(),
      (std::vector<TraceLine>{{"auth", 2, "cannot create authentication method: SPNEGO not supported at client"}}));
  // The wire and view names of the halves each factory builds; null view:
  // no such half (yet).
  struct Built {
    MethodType type;
    const char* name;
    const char* client;
    const char* server;
  } table[] = {
      {TypeNone, nullptr, nullptr, nullptr},
      {TypePlain, nullptr, nullptr, nullptr},
      {TypeGSSAPI, "GSS", "KERBEROS", "KERBEROS"},
      {TypeSpnegoInternal, "GSS", nullptr, "SPNEGO"},
      {TypeSCRAMMD5, "SCRAMMD5", "PASSWORD", "PASSWORD"},
      {TypeSCRAMSHA256, "SCRAMSHA256", "PASSWORD", "PASSWORD"},
      {TypeSessionCookie, "SessionCookie", "SESSIONCOOKIE", "SESSIONCOOKIE"},
      {TypeJWT, nullptr, nullptr, nullptr},
  };
  // Every row asks both factories; EXPECT_STREQ treats two null pointers as equal, so a row with a
  // null view name expects that no method was built.
  for (const Built& row : table) {
    Method* client = Method::create(row.type, "Alice", 5, a);
    Method* server = Method::create(row.type, a, false);
    EXPECT_STREQ(client != nullptr ? client->getMethodNameForView() : nullptr, row.client) << row.type;
    EXPECT_STREQ(server != nullptr ? server->getMethodNameForView() : nullptr, row.server) << row.type;
    if (client != nullptr) {
      EXPECT_EQ(client->getType(), row.type);
      EXPECT_STREQ(client->getMethodName(), row.name) << row.type;
      // The buffer takes the test allocator, so TearDown's outstanding check also covers the name
      // copy.
      duz::string name(a);
      client->getLogonName(name);
      // The session cookie initiator takes its name from the manager later.
      EXPECT_STREQ(name.c_str(), row.type == TypeSessionCookie ? "" : "Alice");
    }
    if (server != nullptr) {
      EXPECT_EQ(server->getType(), row.type);
      EXPECT_STREQ(server->getMethodName(), row.name) << row.type;
    }
    Method::destroy(client);
    Method::destroy(server);
  }
}

// A method whose constructor raises leaves nothing behind in the allocator.
TEST_F(MethodTest, AFailedConstructionReturnsTheMemory) {
  // The constructor throws an int after the base has been built; construct must still hand the raw
  // memory back before the exception leaves.
  struct Raising : ScriptedMethod {
    explicit Raising(duz::allocator& a) : ScriptedMethod(a, TypeSAML, "SAML") { throw 42; }
  };
  EXPECT_THROW(Method::construct<Raising>(a, a), int);
  EXPECT_EQ(a.outstanding(), 0u);
  // A zero budget makes the allocation itself fail, so construct throws before any constructor
  // runs; the budget goes back to -1 before TearDown checks the allocator.
  a.budget = 0;
  EXPECT_ANY_THROW(Method::construct<ScriptedMethod>(a, a, TypeSAML, std::string("SAML")));
  a.budget = -1;
}

// ---- the order of offer ----------------------------------------------------------

TEST_F(MethodTest, OrderOfOfferAndAcceptance) {
  struct Case {
    const char* name;
    Manager::Type type;
    Manager::AuthenticationPolicy policy;
    bool provider;
    std::vector<std::string> mechanisms;
    std::vector<MethodType> expected;
    size_t kerberosLines;
  };
  // The "client, unknown policy" case expects this value to give the same SCRAM pair as the
  // default policy.
  const auto P = Manager::AuthenticationPolicy(7);
  // The client under default, password or unknown policy offers SCRAM SHA-256 and then MD5
  // whatever the mechanisms are; session cookie offers only that type; external puts GSSAPI ahead
  // of SAML and QORLogon only when KRB5 is listed. The acceptor and generator offer the full list
  // whatever their policy, with GSSAPI first if KRB5 is listed. The Kerberos trace line appears
  // once only when a library is present and lists mechanisms without KRB5.
  const Case cases[] = {
      {"client, default",
       Manager::TypeInitiator,
       Manager::PolicyDefault,
       true,
       {KRB5},
       {TypeSCRAMSHA256, TypeSCRAMMD5},
       0},
      {"client, password",
       Manager::TypeInitiator,
       Manager::PolicyPassword,
       true,
       {},
       {TypeSCRAMSHA256, TypeSCRAMMD5},
       0},
      {"client, unknown policy", Manager::TypeInitiator, P, true, {}, {TypeSCRAMSHA256, TypeSCRAMMD5}, 0},
      {"client, session cookie",
       Manager::TypeInitiator,
       Manager::PolicySessionCookie,
       true,
       {KRB5},
       {TypeSessionCookie},
       0},
      {"client, external, Kerberos 5",
       Manager::TypeInitiator,
       Manager::PolicyExternal,
       true,
       {SPNEGO, KRB5},
       {TypeGSSAPI, TypeSAML, TypeQORLogon},
       0},
      {"client, external, no GSS library",
       Manager::TypeInitiator,
       Manager::PolicyExternal,
       false,
       {},
       {TypeSAML, TypeQORLogon},
       0},
      {"client, external, no mechanisms",
       Manager::TypeInitiator,
       Manager::PolicyExternal,
       true,
       {},
       {TypeSAML, TypeQORLogon},
       0},
      {"client, external, without Kerberos 5",
       Manager::TypeInitiator,
       Manager::PolicyExternal,
       true,
       {SPNEGO},
       {TypeSAML, TypeQORLogon},
       1},
      {"server, Kerberos 5",
       Manager::TypeAcceptor,
       Manager::PolicyDefault,
       true,
       {KRB5},
       {TypeGSSAPI, TypeSAML, TypeQORLogon, TypeSessionCookie, TypeSCRAMSHA256},
       0},
      {"server, without Kerberos 5",
       Manager::TypeAcceptor,
       Manager::PolicyExternal,
       true,
       {SPNEGO},
       {TypeSAML, TypeQORLogon, TypeSessionCookie, TypeSCRAMSHA256},
       1},
      {"checker",
       Manager::TypeChecker,
       Manager::PolicyDefault,
       false,
       {},
       {TypeSAML, TypeQORLogon, TypeSessionCookie, TypeSCRAMSHA256},
       0},
      {"generator",
       Manager::TypeGenerator,
       Manager::PolicySessionCookie,
       true,
       {KRB5},
       {TypeGSSAPI, TypeSAML, TypeQORLogon, TypeSessionCookie, TypeSCRAMSHA256},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Installs the case's mechanism list, and whether a GSS library is present at all, for as long
    // as the case runs.
    ProvidedMechanismsScope gss(c.mechanisms, c.provider);
    TestManager manager(a, c.type, c.policy);
    TraceCapture capture;
    EXPECT_EQ(orderOf(manager), c.expected);
    EXPECT_EQ(capture.startingWith("Kerberos initialization failed - Kerberos 5 not provided by the lib!").size(),
              c.kerberosLines);
    // Every trace line, the Kerberos one included, must come on the auth channel at level 1.
    for (const TraceLine& l : capture.lines()) EXPECT_EQ(l, (TraceLine{"auth", 1, l.text}));
  }
}

TEST_F(MethodTest, IterationEndsAndKeepsItsLastType) {
  ProvidedMechanismsScope gss({});
  TestManager manager(a, Manager::TypeInitiator);
  // Before the first getNext the iterator reports TypeNone; the client's default row holds two
  // types, so the third call ends it.
  Method::Iter iter(&manager);
  EXPECT_EQ(iter.getType(), TypeNone);
  ASSERT_TRUE(iter.getNext());
  ASSERT_TRUE(iter.getNext());
  EXPECT_EQ(iter.getType(), TypeSCRAMMD5);
  // Reaching the end does not reset the type, so later calls continue from TypeSCRAMMD5 under
  // whatever policy the manager then has.
  EXPECT_FALSE(iter.getNext());
  EXPECT_EQ(iter.getType(), TypeSCRAMMD5);

  // Any type outside the session cookie row leads to its one type.
  manager.setPolicy(Manager::PolicySessionCookie);
  ASSERT_TRUE(iter.getNext());
  EXPECT_EQ(iter.getType(), TypeSessionCookie);
  EXPECT_FALSE(iter.getNext());
  // A type outside the row ends the others.
  manager.setPolicy(Manager::PolicyExternal);
  EXPECT_FALSE(iter.getNext());
}

TEST_F(MethodTest, MechanismsAreAskedForAgainOnlyWhileNoneAreKnown) {
  ProvidedMechanismsScope gss({}, false);
  TestManager manager(a, Manager::TypeInitiator, Manager::PolicyExternal);
  Method::Iter iter(&manager);
  // With no library present the mechanisms are unknown, so each call asks again, which makes two
  // questions.
  EXPECT_FALSE(iter.initMethodKerberos());
  EXPECT_FALSE(iter.initMethodKerberos());
  EXPECT_EQ(gss.questions(), 2);
  gss.set({KRB5});
  // The third question finds KRB5; the list is then kept, so emptying it afterwards changes
  // neither the result nor the count.
  EXPECT_TRUE(iter.initMethodKerberos());
  gss.set({});
  EXPECT_TRUE(iter.initMethodKerberos());
  EXPECT_EQ(gss.questions(), 3) << "a known mechanism list is kept";
}

// ---- selection -------------------------------------------------------------------

TEST_F(MethodTest, ServerSkipsDeactivatedMethods) {
  ScriptedFamilies families;
  ProvidedMechanismsScope gss({KRB5});
  // Only SAML and SCRAM SHA-256 are switched off, so the acceptor's list keeps GSS, QORLOGON and
  // SESSIONCOOKIE in its order of offer.
  DefaultConfiguration::getConfiguration()->setAuthenticationMethodActive(TypeSAML, false);
  DefaultConfiguration::getConfiguration()->setAuthenticationMethodActive(TypeSCRAMSHA256, false);
  TestManager manager(a, Manager::TypeAcceptor);
  TraceCapture capture(Diagnose::Trace_Debug);
  ASSERT_TRUE(manager.initialize(true));
  std::vector<std::string> names;
  for (Method* m = manager.getFirstMethod(); m != nullptr; m = m->getNext()) names.push_back(m->getMethodName());
  EXPECT_EQ(names, (std::vector<std::string>{"GSS", "QORLOGON", "SESSIONCOOKIE"}));
  // initialize(true) reaches every acceptor build as the forced flag.
  for (const ScriptedFamilies::Call& call : families.calls) EXPECT_TRUE(call.forced);
  // The lines follow the order of offer, and a skipped type is traced by its number at the point
  // where it would have been added.
  EXPECT_EQ(capture.lines(), (std::vector<TraceLine>{
                                 {"auth", 5, "Prepare authentication: added method GSS"},
                                 {"auth", 5, "Prepare authentication: method deactivated 5"},
                                 {"auth", 5, "Prepare authentication: added method QORLOGON"},
                                 {"auth", 5, "Prepare authentication: added method SESSIONCOOKIE"},
                                 {"auth", 5, "Prepare authentication: method deactivated 3"},
                             }));
}

// Only the server asks its settings: other managers take every type.
TEST_F(MethodTest, OnlyTheAcceptorAsksTheServerSettings) {
  ScriptedFamilies families;
  ProvidedMechanismsScope gss({});
  DefaultConfiguration::getConfiguration()->setAuthenticationMethodActive(TypeSAML, false);
  TestManager checker(a, Manager::TypeChecker);
  ASSERT_TRUE(checker.initialize(false));
  // With no Kerberos 5 listed, the checker's order starts at SAML, so a first method named SAML
  // shows that the deactivation was ignored.
  EXPECT_EQ(std::string(checker.getFirstMethod()->getMethodName()), "SAML");
}

TEST_F(MethodTest, ClientSelectionPassesTheLogonName) {
  ScriptedFamilies families;
  ProvidedMechanismsScope gss({});
  TestManager named(a, Manager::TypeInitiator);
  named.setLogonName("Alice");
  ASSERT_TRUE(named.initialize(true));
  // One request for each type in the client's default row: SHA-256 first with the manager's name,
  // then MD5.
  ASSERT_EQ(families.calls.size(), 2u);
  EXPECT_EQ(families.calls[0].name, "Alice");
  EXPECT_EQ(families.calls[1].type, TypeSCRAMMD5);
  EXPECT_EQ(named.getInternalStatus(), Manager::InitialRequest);
  // A second initialize on a manager that already holds its methods fails.
  EXPECT_FALSE(named.initialize(true)) << "initialised once";

  // Without a logon name neither SCRAM initiator is built: no method at all.
  families.calls.clear();
  TestManager anonymous(a, Manager::TypeInitiator);
  // Initialize fails and leaves the status Uninitialized with an empty list, because neither
  // factory call reaches the families.
  EXPECT_FALSE(anonymous.initialize(true));
  EXPECT_TRUE(families.calls.empty());
  EXPECT_EQ(anonymous.getInternalStatus(), Manager::Uninitialized);
  EXPECT_EQ(anonymous.getFirstMethod(), nullptr);
}

// ---- the method base ---------------------------------------------------------------

TEST_F(MethodTest, LogonNameIsWrittenOnceAndThenCompared) {
  struct Case {
    const char* first;
    const char* second;
    bool secondAccepted;
  };
  // Once a name is stored, a later name is accepted only if it matches exactly; case, a missing or
  // extra character, or an empty string each cause a refusal, and the first name stays stored.
  const Case cases[] = {
      {"Alice", "Alice", true},   {"Alice", "alice", false}, {"Alice", "Alic", false},
      {"Alice", "Alice ", false}, {"Alice", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    ScriptedMethod method(a, TypeSCRAMSHA256, "SCRAMSHA256");
    EXPECT_TRUE(method.setLogonName(c.first));
    EXPECT_EQ(method.setLogonName(c.second), c.secondAccepted);
    duz::string stored(a);
    method.getLogonName(stored);
    EXPECT_STREQ(stored.c_str(), c.first);
  }
  ScriptedMethod method(a, TypeSCRAMSHA256, "SCRAMSHA256");
  // A null pointer with a nonzero length and a zero length are both refused, and with no name
  // stored getLogonName empties the target instead of leaving "stale" in it.
  EXPECT_FALSE(method.setLogonName(nullptr, 3));
  EXPECT_FALSE(method.setLogonName("x", 0));
  duz::string none("stale", a);
  method.getLogonName(none);
  EXPECT_TRUE(none.empty());
  {
    // At debug level both the first store and the later comparison are traced on auth at level 5,
    // showing the new and the stored name.
    TraceCapture capture(Diagnose::Trace_Debug);
    EXPECT_TRUE(method.setLogonName(duz::string("Alice", a)));
    EXPECT_FALSE(method.setLogonName("ALICE", 5));
    EXPECT_EQ(capture.lines(),
              (std::vector<TraceLine>{{"auth", 5, "set logon name=Alice"},
                                      {"auth", 5, "comparing logon name=ALICE with existing logon name=Alice"}}));
  }
}

TEST_F(MethodTest, CompareIgnoreCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Only ASCII letters are folded: '[' and '{' differ only in the 0x20 bit yet stay unequal, as do
  // the two high bytes in the last case; strings of different length never match.
  const Case cases[] = {
      {"SYSTEM", "system", true}, {"Alice", "aLICE", true}, {"", "", true},    {"abc", "abd", false},
      {"abc", "ab", false},       {"a@b", "A@B", true},     {"[", "{", false}, {"\xc4", "\xe4", false},
  };
  for (const Case& c : cases) {
    duz::string x(c.a, a), y(c.b, a);
    EXPECT_EQ(Method::compareIgnoreCase(x, y), c.equal) << c.a << " / " << c.b;
  }
}

TEST_F(MethodTest, BaseDefaults) {
  ScriptedMethod method(a, TypeSAML, "SAML");
  Method& base = method;
  // Calls qualified with Method:: skip the scripted overrides, so these checks see the base
  // class's own defaults.
  EXPECT_FALSE(base.Method::setMechanism(*reinterpret_cast<const GSS::Oid*>(&method)));
  EXPECT_TRUE(base.Method::setExternalName("x", 1));
  duz::string name("stale", a);
  // Besides returning false, the base parse clears the output name.
  EXPECT_FALSE(base.Method::parseExternalName(Common::Buffer("\x02\x00\x04SAML\x01x", 9), name));
  EXPECT_TRUE(name.empty());
  EXPECT_EQ(base.Method::getMethodInfo(), nullptr);
  duz::string error("kept", a);
  // The base getError leaves its target unchanged instead of clearing it.
  base.Method::getError(error);
  EXPECT_STREQ(error.c_str(), "kept");
  base.Method::activateSessionCookie("client", 6);
  EXPECT_EQ(base.Method::getSessionCookieStr(), nullptr);
  EXPECT_FALSE(base.Method::getSessionCookie(*reinterpret_cast<SessionCookie::Cookie*>(&method)));
  base.Method::setClientHostName("host");
  base.Method::setClientPid("42");
  // The base setters for client host and pid do not reach the derived method's hostName.
  EXPECT_EQ(method.hostName, "");
}

// ---- the manager base --------------------------------------------------------------

TEST_F(MethodTest, ManagerOwnsItsMethodsInTheOrderAdded) {
  {
    duz::smart_ptr<Manager::Initiator> manager = Manager::createInitiatorSmartPtr(a);
    ASSERT_TRUE(manager.is_valid());
    EXPECT_EQ(manager->getType(), Manager::TypeInitiator);
    EXPECT_EQ(manager->getInternalStatus(), Manager::Uninitialized);
    EXPECT_EQ(manager->getPolicy(), Manager::PolicyDefault);
    EXPECT_EQ(manager->getActualAuthMethod(), nullptr);
    EXPECT_FALSE(manager->isAuthenticated());
    void* data = &a;
    size_t length = 9;
    // With no name stored, getLogonName returns false and sets both outputs to null and 0,
    // overwriting the values given.
    EXPECT_FALSE(manager->getLogonName(data, length));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);

    manager->addMethod(ScriptedMethod::make(a, TypeSAML, "ONE"));
    // A null method is ignored, so the list still holds three methods in the order they were
    // added.
    manager->addMethod(nullptr);
    manager->addMethod(ScriptedMethod::make(a, TypeSAML, "TWO"));
    manager->addMethod(ScriptedMethod::make(a, TypeSAML, "THREE"));
    std::string names;
    for (Method* m = manager->getFirstMethod(); m != nullptr; m = m->getNext()) names += m->getMethodName();
    EXPECT_EQ(names, "ONETWOTHREE");
    EXPECT_EQ(ScriptedMethod::alive(), 3);

    ASSERT_TRUE(manager->setLogonName("Alice"));
    ASSERT_TRUE(manager->getLogonName(data, length));
    EXPECT_EQ(std::string(static_cast<const char*>(data), length), "Alice");
    ASSERT_TRUE(manager->setLogonName("Bob", 3));
    EXPECT_STREQ(manager->getLogonName().c_str(), "Bob");
    // A null pointer with a nonzero length is refused, whereas the zero-terminated form accepts
    // null and clears the stored name.
    EXPECT_FALSE(manager->setLogonName(nullptr, 2));
    ASSERT_TRUE(manager->setLogonName(nullptr));
    EXPECT_TRUE(manager->getLogonName().empty());
  }
  // Leaving the block releases the smart pointer, and the manager destroys every method it owns
  // along with it.
  EXPECT_EQ(ScriptedMethod::alive(), 0) << "the manager destroys its methods";
}

TEST_F(MethodTest, LengthsAbove32BitsAreRefusedOnX86_64) {
#if SIZE_MAX > UINT32_MAX
  duz::smart_ptr<Manager::Initiator> manager = Manager::createInitiatorSmartPtr(a);
  const char name[] = "Alice";
  // A length of 2^32 + 5 is refused before any byte is read, and the name stays empty.
  EXPECT_FALSE(manager->setLogonName(name, (size_t(1) << 32) + 5));
  EXPECT_TRUE(manager->getLogonName().empty());
  Length n = 0;
  // toLength accepts values up to UINT32_MAX and rejects UINT32_MAX + 1.
  EXPECT_FALSE(toLength(size_t(UINT32_MAX) + 1, n));
  EXPECT_TRUE(toLength(UINT32_MAX, n));
  EXPECT_EQ(n, UINT32_MAX);
#else
  // On a build where size_t is 32 bits no length can exceed the contracts' type, so the test is
  // skipped.
  VELDRA_SKIP_BY_DESIGN("size_t is 32 bits on this build: no length exceeds the contracts' type");
#endif
}

}  // namespace
