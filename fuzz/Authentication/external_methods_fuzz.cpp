// Drives the SAML, logon-ticket and X509Internal methods with received
// tokens: both halves of each through their whole exchange. The server
// halves ask table-driven stand-ins (one known secret each); the X.509
// server must refuse every address a token names unless a client half of
// this process registered it (none is here). Every token lies in a heap
// block of exactly its size; a failed server step must report StatusError
// and no output.
// Input: one selector byte (bits 0-1: the family, bit 2: client or
// server), then tokens, each a length of two bytes (low byte first) and
// that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Authentication/Catalog/MemoryCatalogInfo.hpp"
#include "Authentication/Manager/MethodQORLogon.hpp"
#include "Authentication/Manager/MethodSAML.hpp"
#include "Authentication/Manager/MethodX509Internal.hpp"
#include "Authentication/QORLogon/AbstractQORLogonManager.hpp"
#include "Authentication/SAML/AbstractSAMLAuthenticator.hpp"
#include "Authentication/method_steps.h"
#include "Crypto/Primitive/RNG.hpp"
#include "duz/allocator"

namespace {

using namespace Authentication;
using namespace method_fuzz;

struct Setup {
  Setup() { Crypto::Primitive::RNG::setSysSource(&fixedSource); }
  OutsideComponents outside;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* setup = new Setup;
  (void)setup;
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const std::vector<std::vector<uint8_t>> tokens = tokensOf(data + 1, size - 1);
  static const MethodType kTypes[] = {TypeSAML, TypeQORLogon, TypeX509Internal, TypeSAML};
  const MethodType type = kTypes[selector & 3];
  duz::allocator& a = duz::allocator::global_allocator();
  if (selector & 4) {
    Method* client = Method::create(type, static_cast<const void*>(nullptr), 0, a);
    if (type == TypeX509Internal) {
      MethodX509Internal::Chain chain(a);
      client->setPlainVerifier(&chain, 0);
      for (const auto& t : tokens) step(*client, t, false);
      Method::destroy(client);
      return 0;
    }
    client->setPlainVerifier("secret");
    step(*client, std::vector<uint8_t>(), false);
    for (const auto& t : tokens) step(*client, t, false);
    Method::destroy(client);
  } else {
    Method* server = Method::create(type, a, (selector & 8) != 0);
    server->setClientHostName("host");
    server->setClientPid("42");
    for (const auto& t : tokens) {
      const bool ok = step(*server, t, true);
      if (type == TypeX509Internal) check(!ok);  // nothing is registered here
    }
    Method::destroy(server);
  }
  return 0;
}
