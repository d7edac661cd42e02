// Drives both logon managers with received tokens: the server manager as a
// connection's requests reach it (the logon name and the method pairs of
// the first request, the external names, the follow-up and connect
// requests) and the client manager with the server's replies, under each
// policy; the client keeps to the method the server chose first. The
// methods are the library's own; no GSS mechanism is offered,
// the random source is fixed and the server's outside components are the
// table-driven stand-ins. Every token lies in a heap block of exactly its
// size, and every output handed out is read to its end.
// Input: one selector byte (bits 0-1: the server, or the client under the
// password, external or session cookie policy; bit 2: the server's later
// requests come as connect requests; bit 3: the stored verifier is the MD5
// one), then tokens, each a length of two bytes (low byte first) and that
// many bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Authentication/Catalog/MemoryCatalogInfo.hpp"
#include "Authentication/Manager/ManagerAcceptor.hpp"
#include "Authentication/Manager/ManagerInitiator.hpp"
#include "Authentication/Manager/ProvidedMechanisms.hpp"
#include "Authentication/QORLogon/AbstractQORLogonManager.hpp"
#include "Authentication/SAML/AbstractSAMLAuthenticator.hpp"
#include "Authentication/method_steps.h"
#include "Crypto/Primitive/RNG.hpp"
#include "duz/allocator"
#include "duz/string"
#include "duz/vector"

namespace {

using namespace Authentication;
using namespace method_fuzz;

duz::allocator& A() { return duz::allocator::global_allocator(); }

// No GSS library answers: the order of offer skips Kerberos.
ProvidedMechanisms::SetPtr noMechanisms(duz::allocator&) { return ProvidedMechanisms::SetPtr(); }

void readAll(const void* data, size_t length) {
  if (data == nullptr) return;
  volatile uint8_t sink = 0;
  for (size_t i = 0; i < length; ++i) sink ^= static_cast<const uint8_t*>(data)[i];
  (void)sink;
}

void readAll(const char* text) {
  if (text != nullptr) readAll(text, std::strlen(text));
}

struct Setup {
  Setup() {
    Crypto::Primitive::RNG::setSysSource(&fixedSource);
    ProvidedMechanisms::setSource(&noMechanisms);
    outside.catalog.addUser("SYSTEM");
  }
  OutsideComponents outside;
};

void runServer(uint8_t selector, const std::vector<std::vector<uint8_t>>& tokens) {
  Manager::Acceptor server(false, A());
  if (!server.initialize(true)) return;
  if ((selector & 8) != 0)
    server.setHashedVerifier(kVerifierMD5, sizeof kVerifierMD5);
  else
    server.setHashedVerifier(kVerifierSHA256, sizeof kVerifierSHA256);
  bool first = true;
  for (const std::vector<uint8_t>& t : tokens) {
    std::vector<uint8_t> copy(t);  // exactly the token's size
    if (!server.setInputToken(copy.empty() ? nullptr : copy.data(), copy.size())) continue;
    Manager::Status status = Manager::StatusInitial;
    const bool ok = (selector & 4) != 0 && !first ? server.evaluateConnectRequest(status, "alice", "client", "4242")
                                                  : server.evaluate(status);
    first = false;
    void* out = nullptr;
    size_t outLength = 0;
    check(server.getOutputToken(out, outLength));
    if (ok) readAll(out, outLength);
    duz::vector<duz::string> names(A());
    server.getExternalNames(names);
    for (const duz::string& n : names) readAll(n.data(), n.size());
  }
  server.isAuthenticated();
}

void runClient(Manager::AuthenticationPolicy policy, const std::vector<std::vector<uint8_t>>& tokens) {
  duz::smart_ptr<Manager::Initiator> client = Manager::createInitiatorSmartPtr(A());
  if (!client.is_valid()) return;
  client->setPolicy(policy);
  if (policy != Manager::PolicyExternal) client->setLogonName("SYSTEM");
  if (!client->initialize(true)) return;
  client->setPlainVerifier(policy == Manager::PolicyExternal ? "assertion" : "Manager1");
  void* out = nullptr;
  size_t outLength = 0;
  Manager::Status status = Manager::StatusInitial;
  if (client->evaluate(nullptr, 0, out, outLength, status)) readAll(out, outLength);
  // The method the first taken reply chose stays the method.
  const Method* chosen = nullptr;
  for (const std::vector<uint8_t>& t : tokens) {
    std::vector<uint8_t> copy(t);
    out = nullptr;
    outLength = 0;
    if (client->evaluate(copy.empty() ? nullptr : copy.data(), copy.size(), out, outLength, status))
      readAll(out, outLength);
    if (chosen == nullptr) chosen = client->getActualAuthMethod();
    check(client->getActualAuthMethod() == chosen);
    readAll(client->getSessionCookieStr());
  }
  duz::string errors(A());
  client->getError(errors);
  readAll(errors.data(), errors.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* setup = new Setup;
  (void)setup;
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const std::vector<std::vector<uint8_t>> tokens = tokensOf(data + 1, size - 1);
  switch (selector & 3) {
    case 0: runServer(selector, tokens); break;
    case 1: runClient(Manager::PolicyPassword, tokens); break;
    case 2: runClient(Manager::PolicyExternal, tokens); break;
    default: runClient(Manager::PolicySessionCookie, tokens); break;
  }
  return 0;
}
