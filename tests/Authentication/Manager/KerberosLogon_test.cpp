// A whole Kerberos logon through both managers in one process, against the
// throw-away KDC of the GSS tests (Realm.h) and MIT's GSS-API: the client
// offers Kerberos under PolicyExternal, the server finds the user by the
// claimed principal; messages 1, 2, 3, 6, 5 and 7 pass, the tokens that the
// python writer can know in advance are its (golden_gss_tokens.inc), and the
// connect reply's cookie reaches the client, registered in the catalog, and
// logs the client on again through both managers. The client once with the
// ticket cache kinit filled, once with an exported credential as its plain
// verifier; the expected-target check and delegation against the real
// service name, and no delegation to the same service in a foreign realm
// (the second realm of the KDC), seen in the flags the client hands to
// gss_init_sec_context and in what the server's gss_accept_sec_context
// receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Authentication/DefaultConfiguration.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/MitGss.h"
#include "Authentication/GSS/ProviderGSSAPI.hpp"
#include "Authentication/GSS/Realm.h"
#include "Authentication/GSS/ScriptedGss.h"
#include "Authentication/Manager/ManagerAcceptor.hpp"
#include "Authentication/Manager/ManagerInitiator.hpp"
#include "Authentication/Manager/MethodGSSAcceptor.hpp"
#include "Authentication/Manager/MethodGSSInitiator.hpp"
#include "Authentication/support/auth_trace.h"
#include "Authentication/support/catalog.h"
#include "Authentication/support/gss_golden.h"
#include "duz/mem_ref"
#include "duz/test_allocator.h"
#include "support/environment.h"
#include "support/hex.h"

namespace {

using namespace Authentication;
using auth_test::goldenGss;

std::string bytes(const void* data, size_t length) {
  return data != nullptr ? std::string(static_cast<const char*>(data), length) : std::string();
}

// The parameters of a token.
std::vector<std::string> paramsOf(const std::string& token, duz::allocator& a) {
  duz::smart_ptr<Codec> codec = Codec::create(token.data(), Length(token.size()), a);
  if (!codec.is_valid()) return {"(refused)"};
  return auth_test::parametersOf(*codec);
}

// The GSS message type of method data, or -1.
int typeOf(const std::string& methodData, duz::allocator& a) {
  const std::vector<std::string> outer = paramsOf(methodData, a);
  if (outer.size() != 2 || outer[0] != "GSS") return -1;
  const std::vector<std::string> inner = paramsOf(outer[1], a);
  return inner.size() >= 2 && inner[1].size() == 1 ? uint8_t(inner[1][0]) : -1;
}

// The method data behind a request's logon name.
std::string methodDataOf(const std::string& request, duz::allocator& a) {
  const std::vector<std::string> p = paramsOf(request, a);
  if (p.size() != 3) return std::string();
  duz::smart_ptr<Codec> codec = Codec::create(a);
  codec->writeParameter(p[1].data(), Length(p[1].size()));
  codec->writeParameter(p[2].data(), Length(p[2].size()));
  return auth_test::tokenOf(*codec);
}

// MIT's functions with two of them watched: the request flags of every
// gss_init_sec_context call, and whether a gss_accept_sec_context call
// received a delegated credential.
struct ContextCalls {
  std::vector<OM_uint32> requested;
  bool delegated = false;
};

ContextCalls& contextCalls() {
  static ContextCalls calls;
  return calls;
}

const GSS::GSS_API* s_mit = nullptr;

OM_uint32 watchedInit(OM_uint32* minor, gss_cred_id_t credential, gss_ctx_id_t* context, gss_name_t target,
                      gss_OID mechanism, OM_uint32 flags, OM_uint32 lifetime, gss_channel_bindings_t bindings,
                      gss_buffer_t input, gss_OID* actual, gss_buffer_t output, OM_uint32* returned, OM_uint32* time) {
  contextCalls().requested.push_back(flags);
  return s_mit->gss_init_sec_context(minor, credential, context, target, mechanism, flags, lifetime, bindings, input,
                                     actual, output, returned, time);
}

OM_uint32 watchedAccept(OM_uint32* minor, gss_ctx_id_t* context, gss_cred_id_t credential, gss_buffer_t input,
                        gss_channel_bindings_t bindings, gss_name_t* source, gss_OID* mechanism, gss_buffer_t output,
                        OM_uint32* returned, OM_uint32* time, gss_cred_id_t* delegated) {
  const OM_uint32 major = s_mit->gss_accept_sec_context(minor, context, credential, input, bindings, source, mechanism,
                                                        output, returned, time, delegated);
  if (delegated != nullptr && *delegated != nullptr) contextCalls().delegated = true;
  return major;
}

// MIT's table, watched, in the GSS manager for the scope.
class WatchedMit {
 public:
  WatchedMit() : provider_(make()), scope_(provider_) { contextCalls() = ContextCalls(); }

 private:
  static duz::smart_ptr<GSS::Provider> make() {
    static GSS::GSS_API table;
    s_mit = GSS::Manager::getInstance()->getProvider()->getCallInterface();
    table = *s_mit;
    table.gss_init_sec_context = &watchedInit;
    table.gss_accept_sec_context = &watchedAccept;
    return GSS::ProviderGSSAPI::create(table);
  }
  duz::smart_ptr<GSS::Provider> provider_;
  gss_test::ProviderScope scope_;
};

class KerberosLogon : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    realm_ = gss_test::realm(&why);
    ASSERT_NE(realm_, nullptr) << why;
    // The client's tickets come from the ticket cache kinit fills, not from
    // the realm's client keytab.
    env_.unset("KRB5_CLIENT_KTNAME");
    ccache_ = "FILE:" + dir_.file("ccache");
    env_.set("KRB5CCNAME", ccache_.c_str());
    ASSERT_TRUE(gss_test::kinitClient(ccache_));
    // The server's service name is of the host the client connects to.
    GSS::Manager* m = GSS::Manager::getInstance();
    hostnames_ = m->getHostnames();
    GSS::HostnameList localhost;
    new (localhost.mem_ref(), a) duz::vector<duz::string>(a);
    localhost->push_back(duz::string("localhost", a));
    m->setHostnames(localhost);
    DefaultConfiguration::getConfiguration()->setUseSessionCookieForKerberos(true);
  }
  void TearDown() override {
    GSS::Manager::getInstance()->setHostnames(hostnames_);
    DefaultConfiguration::getConfiguration()->resetToDefaults();
  }

  struct Logon {
    std::vector<int> types;  // GSS message types in the order they passed
    std::vector<std::string> tokens;
    std::string cookie;      // the client's session cookie
    std::string failure;     // empty on success
    OM_uint32 flags = 0;     // the client context's request flags
    std::string serverName;  // the principal the server authenticated
  };

  // One logon: client (PolicyExternal, the given target, delegation and
  // verifier) against a server manager of every method it builds.
  Logon logon(const char* serverHost, bool delegate, const std::string& verifier = std::string()) {
    Logon l;
    duz::smart_ptr<Manager::Initiator> client = Manager::createInitiatorSmartPtr(a);
    client->setPolicy(Manager::PolicyExternal);
    client->setServerHost(serverHost);
    client->setCredentialDelegation(delegate);
    if (!client->initialize(false)) return fail(l, "client: no method");
    MethodGSS::Initiator* gss = dynamic_cast<MethodGSS::Initiator*>(client->getFirstMethod());
    if (gss == nullptr) return fail(l, "client: Kerberos is not the first method");
    if (!verifier.empty() && !client->setPlainVerifier(verifier.c_str())) return fail(l, "client: verifier");

    Manager::Acceptor server(false, a);
    if (!server.initialize(false)) return fail(l, "server: no method");
    void* out = nullptr;
    size_t outLength = 0;
    Manager::Status cs = Manager::StatusInitial, ss = Manager::StatusInitial;

    auto clientStep = [&](const std::string& in) {
      const bool ok = in.empty() ? client->evaluate(nullptr, 0, out, outLength, cs)
                                 : client->evaluate(in.data(), in.size(), out, outLength, cs);
      if (!ok) {
        duz::string text(a);
        client->getError(text);
        l.failure = std::string("client: ") + text.c_str();
        return std::string();
      }
      const std::string request = bytes(out, outLength);
      l.tokens.push_back(request);
      l.types.push_back(typeOf(methodDataOf(request, a), a));
      return request;
    };
    auto serverStep = [&](const std::string& in, bool connect) {
      bool ok = server.setInputToken(in.data(), in.size());
      if (ok && server.getInternalStatus() != Manager::FollowUpRequest && server.getExternalNames(names_) != 0) {
        // The host program finds the database user by the claimed name.
        ok = server.setLogonName("ALICE") && server.setExternalName(names_[0].data(), names_[0].size());
      }
      ok = ok && (connect ? server.evaluateConnectRequest(ss, "alice", "client.example", "4242") : server.evaluate(ss));
      if (!ok) {
        l.failure = "server: step failed";
        return std::string();
      }
      server.getOutputToken(out, outLength);
      std::string reply = bytes(out, outLength);
      if (!replaced_.first.empty() && reply == replaced_.first) reply = replaced_.second;
      l.tokens.push_back(reply);
      l.types.push_back(typeOf(reply, a));
      return reply;
    };

    std::string request = clientStep("");
    for (int round = 0; round < 6 && l.failure.empty(); ++round) {
      const bool connect = cs == Manager::StatusFinal;
      const std::string reply = serverStep(request, connect);
      if (!l.failure.empty()) break;
      request = clientStep(reply);
      if (connect) break;
    }
    if (gss->getContext().is_valid()) l.flags = gss->getContext()->getFlags();
    if (l.failure.empty()) {
      if (!server.isAuthenticated() || ss != Manager::StatusComplete || cs != Manager::StatusFinal)
        l.failure = "the exchange did not end";
      const char* cookie = client->getSessionCookieStr();
      l.cookie = cookie != nullptr ? cookie : "";
      if (MethodGSS::Acceptor* accepted = dynamic_cast<MethodGSS::Acceptor*>(server.getActualAuthMethod()))
        l.serverName = accepted->getUserFromGssContext().c_str();
    }
    return l;
  }
  // A logon with the session cookie (PolicySessionCookie) from the given
  // process of client.example; true when the server authenticated it.
  bool cookieLogon(const std::string& cookie, const char* pid) {
    duz::smart_ptr<Manager::Initiator> client = Manager::createInitiatorSmartPtr(a);
    client->setPolicy(Manager::PolicySessionCookie);
    const std::string verifier = cookie + pid + "@client.example";
    if (!client->setLogonName("alice") || !client->initialize(false) ||
        !client->setPlainVerifier(verifier.data(), verifier.size()))
      return false;
    Manager::Acceptor server(false, a);
    if (!server.initialize(true)) return false;
    void* out = nullptr;
    size_t outLength = 0;
    Manager::Status cs = Manager::StatusInitial, ss = Manager::StatusInitial;
    std::string reply;
    for (int round = 0; round < 4; ++round) {
      const bool ok = reply.empty() ? client->evaluate(nullptr, 0, out, outLength, cs)
                                    : client->evaluate(reply.data(), reply.size(), out, outLength, cs);
      if (!ok) return false;
      const bool connect = cs == Manager::StatusFinal;
      if (!server.setInputToken(out, outLength)) return false;
      if (!(connect ? server.evaluateConnectRequest(ss, "alice", "client.example", pid) : server.evaluate(ss)))
        return false;
      if (connect) return ss == Manager::StatusComplete && server.isAuthenticated();
      server.getOutputToken(out, outLength);
      reply = bytes(out, outLength);
    }
    return false;
  }
  Logon& fail(Logon& l, const char* why) {
    l.failure = why;
    return l;
  }

  const gss_test::Realm* realm_ = nullptr;
  // The server's catalog: the cookies of the connect replies land here.
  Catalog::MemoryCatalogInfo catalog_;
  auth_test::ScopedCatalog installed_{&catalog_};
  veldra_test::TempDir dir_{"kerberos-logon"};
  veldra_test::EnvScope env_;
  std::string ccache_;
  GSS::HostnameList hostnames_;
  duz::allocator& a = duz::allocator::global_allocator();
  duz::vector<duz::string> names_{duz::allocator::global_allocator()};
  // A server reply and what goes to the client in its place.
  std::pair<std::string, std::string> replaced_;
};

TEST_F(KerberosLogon, WithTheTicketCacheThroughBothManagers) {
  const Logon l = logon("localhost", false);
  ASSERT_EQ(l.failure, "");
  // 1, 2, 3, 6, 5, 7, and the client's answer 5 to the connect reply.
  EXPECT_EQ(l.types, (std::vector<int>{1, 2, 3, 6, 5, 7, 5}));
  ASSERT_EQ(l.tokens.size(), 7u);
  EXPECT_EQ(l.tokens[0], goldenGss("realm: request 1"));
  EXPECT_EQ(l.tokens[1], goldenGss("realm: reply 1"));
  EXPECT_EQ(l.tokens[4], goldenGss("realm: request 3"));
  EXPECT_EQ(l.tokens[6], goldenGss("realm: request 3"));
  EXPECT_EQ(l.serverName, realm_->client + "@" + realm_->realm);
  EXPECT_EQ(l.flags, 54u) << "no delegation unless configured";
  // The cookie of the connect reply, handed to the client.
  ASSERT_EQ(l.cookie.size(), 32u);
  EXPECT_EQ(l.cookie.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::vector<std::string> reply = paramsOf(paramsOf(l.tokens[5], a).at(1), a);
  ASSERT_EQ(reply.size(), 3u);
  EXPECT_EQ(reply[2], l.cookie);
}

TEST_F(KerberosLogon, DelegatesOnlyToTheExpectedTarget) {
  Logon l = logon("localhost", true);
  ASSERT_EQ(l.failure, "");
  EXPECT_EQ(l.flags, 55u);
  // A server named for another host is not talked to at all.
  l = logon("db.example.com", true);
  EXPECT_NE(l.failure.find("host/localhost@" + realm_->realm + " does not name the host db.example.com"),
            std::string::npos)
      << l.failure;
  EXPECT_EQ(l.types, (std::vector<int>{1, 2}));
  EXPECT_EQ(l.flags, 0u) << "no context was made";
  // Without an expected target: the Part's behaviour, no delegation.
  auth_test::TraceCapture capture(Diagnose::Trace_Warning, Diagnose::Trace_Warning);
  l = logon("", true);
  ASSERT_EQ(l.failure, "");
  EXPECT_EQ(l.flags, 54u);
  EXPECT_EQ(capture.startingWith("Kerberos: no expected target").size(), 1u);
}

// A server naming the right host in another realm gets no delegation: the
// logon goes on with the service of the second realm (the first trusts it),
// with a Warning, and the user's ticket-granting ticket stays home. Named
// with the user's own realm, the service gets it.
TEST_F(KerberosLogon, DelegatesOnlyWithinTheClientsRealm) {
  ASSERT_EQ(realm_->foreignRealm, "EVIL.EXAMPLE");
  ASSERT_NE(GSS::Manager::getInstance()->getProvider().get(), nullptr);
  WatchedMit watched;
  replaced_ = {goldenGss("realm: reply 1"), goldenGss("realm: reply 1, foreign realm")};
  {
    auth_test::TraceCapture capture(Diagnose::Trace_Warning, Diagnose::Trace_Warning);
    const Logon l = logon("localhost", true);
    ASSERT_EQ(l.failure, "");
    EXPECT_EQ(l.types, (std::vector<int>{1, 2, 3, 6, 5, 7, 5}));
    EXPECT_EQ(l.serverName, realm_->client + "@" + realm_->realm);
    EXPECT_EQ(l.flags, 54u);
    ASSERT_FALSE(contextCalls().requested.empty());
    for (OM_uint32 flags : contextCalls().requested) EXPECT_EQ(flags, 54u);
    EXPECT_FALSE(contextCalls().delegated);
    EXPECT_EQ(capture
                  .startingWith("Kerberos: the service principal name host/localhost@EVIL.EXAMPLE is not of the "
                                "realm " +
                                realm_->realm + "; no credential delegation")
                  .size(),
              1u)
        << capture.all();
  }
  replaced_ = {};
  contextCalls() = ContextCalls();
  const Logon l = logon("localhost", true);
  ASSERT_EQ(l.failure, "");
  ASSERT_FALSE(contextCalls().requested.empty());
  for (OM_uint32 flags : contextCalls().requested) EXPECT_EQ(flags, 55u);
  EXPECT_TRUE(contextCalls().delegated);
}

TEST_F(KerberosLogon, WithAnExportedCredentialAsVerifier) {
  ASSERT_NE(gss_test::mit(), nullptr);
  // MIT exports alice's credential of the ticket cache (named: MIT picks
  // an unnamed one's cache only when it first initiates).
  OM_uint32 minor = 0;
  const std::string alice = realm_->client + "@" + realm_->realm;
  gss_buffer_desc aliceText{alice.size(), const_cast<char*>(alice.data())};
  gss_OID_desc principalType{10, const_cast<char*>("\x2A\x86\x48\x86\xF7\x12\x01\x02\x02\x01")};
  gss_name_t aliceName = nullptr;
  ASSERT_EQ(gss_test::mit()->import_name(&minor, &aliceText, &principalType, &aliceName), 0u);
  gss_cred_id_t credential = nullptr;
  ASSERT_EQ(gss_test::mit()->acquire_cred(&minor, aliceName, 0xFFFFFFFFu, nullptr, 1, &credential, nullptr, nullptr),
            0u);
  gss_test::mit()->release_name(&minor, &aliceName);
  gss_buffer_desc exported{0, nullptr};
  ASSERT_EQ(gss_test::mit()->export_cred(&minor, credential, &exported), 0u);
  const std::string text = veldra_test::hex(exported.value, exported.length);
  gss_test::mit()->release_buffer(&minor, &exported);
  gss_test::mit()->release_cred(&minor, &credential);

  // The default credential is gone now: only the exported one can log on.
  const std::string empty = "FILE:" + dir_.file("empty-ccache");
  env_.set("KRB5CCNAME", empty.c_str());
  Logon none = logon("localhost", false);
  EXPECT_NE(none.failure, "");
  EXPECT_TRUE(none.types.empty()) << "no client principal, no first message";

  auth_test::TraceCapture capture(Diagnose::Trace_FullDebug, Diagnose::Trace_Warning);
  const Logon l = logon("localhost", false, text);
  ASSERT_EQ(l.failure, "");
  // The external policy hands the one verifier to each external method
  // (Kerberos, SAML, logon ticket): the first request holds Kerberos's pair
  // first, then theirs; from the server's reply on it is Kerberos alone.
  ASSERT_FALSE(l.tokens.empty());
  const std::vector<std::string> first = paramsOf(l.tokens[0], a);
  const std::vector<std::string> golden = paramsOf(goldenGss("realm: request 1"), a);
  ASSERT_GT(first.size(), golden.size());
  EXPECT_TRUE(std::equal(golden.begin(), golden.end(), first.begin()));
  ASSERT_EQ(l.types.size(), 7u);
  EXPECT_EQ(std::vector<int>(l.types.begin() + 1, l.types.end()), (std::vector<int>{2, 3, 6, 5, 7, 5}));
  EXPECT_EQ(l.serverName, realm_->client + "@" + realm_->realm);
  EXPECT_EQ(capture.all().find(text), std::string::npos) << "the credential never reaches a trace";
  EXPECT_EQ(capture.all().find(l.cookie), std::string::npos) << "nor the cookie";
  EXPECT_EQ(GSS::Manager::getInstance()->getDelegationHandle(), nullptr);
}

TEST_F(KerberosLogon, TheCookieOfTheConnectReplyLogsOnAgain) {
  Catalog::MemoryCatalogInfo& catalog = catalog_;
  catalog.addUser("ALICE");
  catalog.setClock(1700000000);
  auth_test::TraceCapture capture(Diagnose::Trace_FullDebug, Diagnose::Trace_Warning);
  const Logon l = logon("localhost", false);
  ASSERT_EQ(l.failure, "");
  ASSERT_EQ(l.cookie.size(), 32u);
  EXPECT_TRUE(capture.startingWith("createConnectReply: session cookie ").empty()) << "registered: no Warning";
  // Stored hashed, under the logon name, the client's host and process.
  const std::vector<Catalog::MemoryCatalogInfo::Record> records = catalog.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].user, "ALICE");
  EXPECT_EQ(records[0].host, "client.example");
  EXPECT_EQ(records[0].pid, 4242);
  EXPECT_EQ(records[0].hashedCookie.size(), 64u);
  EXPECT_EQ(capture.all().find(l.cookie), std::string::npos) << "the plain cookie never reaches a trace";

  catalog.setClock(1700000300);
  EXPECT_TRUE(cookieLogon(l.cookie, "4242"));
  EXPECT_EQ(catalog.records()[0].lastConnect, 1700000300u);
  // Another process, or a cookie with one character changed, is refused.
  EXPECT_FALSE(cookieLogon(l.cookie, "4243"));
  std::string forged = l.cookie;
  forged[31] = forged[31] == '0' ? '1' : '0';
  EXPECT_FALSE(cookieLogon(forged, "4242"));
}

}  // namespace
