// A whole Kerberos logon through both managers in one process with cached
// tickets: the client manager (PolicyExternal, its Kerberos initiator with
// the expected target) against the server manager (its Kerberos acceptor,
// the user found by the claimed principal, a session cookie in the connect
// reply), messages 1, 2, 3, 6, 5, 7 and the client's last 5; against the
// same GSS exchange written in C against MIT's GSS-API (mit_logon.c), and,
// for scale, the context establishment alone (bench_realm.cpp).
// The program starts a throw-away KDC on loopback and stops it at exit.
#include <benchmark/benchmark.h>

#include "Authentication/Allocator.hpp"
#include "Authentication/DefaultConfiguration.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/bench_realm.h"
#include "Authentication/Manager/ManagerAcceptor.hpp"
#include "Authentication/Manager/ManagerInitiator.hpp"
#include "Authentication/Manager/mit_logon.h"
#include "duz/mem_ref"

namespace {

using namespace Authentication;

bool setUp() {
  static bool ok = [] {
    if (!bench_realm::realm()) return false;
    duz::allocator& a = Authentication::getAllocator();
    GSS::HostnameList hosts;
    new (hosts.mem_ref(), a) duz::vector<duz::string>(a);
    hosts->push_back(duz::string("localhost", a));
    GSS::Manager::getInstance()->setHostnames(hosts);
    DefaultConfiguration::getConfiguration()->setUseSessionCookieForKerberos(true);
    return true;
  }();
  return ok;
}

bool managersLogon() {
  duz::allocator& a = Authentication::getAllocator();
  duz::smart_ptr<Manager::Initiator> client = Manager::createInitiatorSmartPtr(a);
  client->setPolicy(Manager::PolicyExternal);
  client->setServerHost("localhost");
  if (!client->initialize(false)) return false;
  Manager::Acceptor server(false, a);
  if (!server.initialize(false)) return false;
  void* out = nullptr;
  size_t length = 0;
  Manager::Status cs = Manager::StatusInitial, ss = Manager::StatusInitial;
  if (!client->evaluate(nullptr, 0, out, length, cs)) return false;
  duz::vector<duz::string> names(a);
  for (int round = 0; round < 6; ++round) {
    const bool connect = cs == Manager::StatusFinal;
    if (!server.setInputToken(out, length)) return false;
    if (round == 0) {
      if (server.getExternalNames(names) != 1 || !server.setLogonName("ALICE") ||
          !server.setExternalName(names[0].data(), names[0].size()))
        return false;
    }
    if (!(connect ? server.evaluateConnectRequest(ss, "alice", "client.example", "4242") : server.evaluate(ss)))
      return false;
    void* reply = nullptr;
    size_t replyLength = 0;
    server.getOutputToken(reply, replyLength);
    if (!client->evaluate(reply, replyLength, out, length, cs)) return false;
    if (connect) return server.isAuthenticated() && client->getSessionCookieStr() != nullptr;
  }
  return false;
}

void BM_KerberosLogon_Managers(benchmark::State& state) {
  bench_realm::timeSteps(state, setUp, managersLogon, "the logon failed");
}
BENCHMARK(BM_KerberosLogon_Managers);

void BM_KerberosLogon_Mit(benchmark::State& state) {
  bench_realm::timeSteps(
      state, setUp, [] { return mit_logon() == 1; }, "the logon's GSS exchange failed");
}
BENCHMARK(BM_KerberosLogon_Mit);

}  // namespace
