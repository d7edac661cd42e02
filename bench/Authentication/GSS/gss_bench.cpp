// One Kerberos 5 context establishment, initiator and acceptor in one
// process with cached tickets: through the GSS layer (manager, names,
// credentials, contexts over the run-time bound library) against the same
// steps written in C against MIT's GSS-API (mit_context.c, timed by
// bench_realm.cpp). The program starts a throw-away KDC on loopback for
// itself and stops it at exit.
#include <benchmark/benchmark.h>

#include "Authentication/Allocator.hpp"
#include "Authentication/GSS/Credential.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/Name.hpp"
#include "Authentication/GSS/bench_realm.h"

namespace {

using namespace Authentication::GSS;

using bench_realm::realm;

bool layerEstablish() {
  duz::allocator& a = Authentication::getAllocator();
  Manager* m = Manager::getInstance();
  Oid krb5(OID_KRB5, a), hostbased(OID_HOSTBASED, a);
  Error e(a);
  duz::smart_ptr<Name> target =
      m->createNameFromServicePrincipalName(duz::string("host@localhost", a), hostbased, krb5, e);
  duz::smart_ptr<Name> noName;
  new (noName.mem_ref(), a) Name();
  OidList mechs = Oid::createSet(a);
  mechs->push_back(krb5);
  const OM_uint32 accept = GSS_C_ACCEPT;
  duz::smart_ptr<Credential> cred = m->createCredential(noName, -1, mechs, accept, e);
  if (!target.is_valid() || !cred.is_valid()) return false;
  duz::smart_ptr<Context> initiator = m->createInitiatorContext(target, krb5, -1, e);
  duz::smart_ptr<Context> acceptor = m->createAcceptorContext(cred, krb5, e);
  initiator->requestMutualAuth();
  initiator->requestReplayDet();
  initiator->requestConf();
  initiator->requestInteg();
  void* token = nullptr;
  uint32_t length = 0;
  bool ok = initiator->initSecContext(nullptr, 0, token, length, e);
  for (int round = 0; ok && !initiator->isEstablished(e) && round < 4; ++round) {
    void* reply = nullptr;
    uint32_t replyLength = 0;
    ok = acceptor->acceptSecContext(token, length, reply, replyLength, e);
    a.deallocate(token);
    token = nullptr;
    if (ok) ok = initiator->initSecContext(reply, replyLength, token, length, e);
    a.deallocate(reply);
  }
  a.deallocate(token);
  if (!ok || !acceptor->isEstablished(e)) return false;
  duz::smart_ptr<Name> source = acceptor->getSrcName(e);
  duz::string shown(a);
  if (source.is_valid()) source->toString(shown);
  return !shown.empty();
}

void BM_ContextEstablishment_Layer(benchmark::State& state) {
  bench_realm::timeSteps(state, realm, layerEstablish, "establishment failed");
}
BENCHMARK(BM_ContextEstablishment_Layer);

}  // namespace
