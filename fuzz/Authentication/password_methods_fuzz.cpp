// Drives the password and session cookie methods with received tokens: the
// SCRAMSHA256 and SCRAMMD5 halves, the plain password halves and the session
// cookie server, each through its whole exchange, and the readers of stored
// verifiers. Every token lies in a heap block of exactly its size, so a read
// past it is caught; a failed step must report StatusError and no output.
// Input: one selector byte (bits 0-2: what runs), then tokens, each a length
// of two bytes (low byte first) and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Authentication/Catalog/MemoryCatalogInfo.hpp"
#include "Authentication/Manager/MethodPlain.hpp"
#include "Authentication/Manager/MethodSCRAMMD5.hpp"
#include "Authentication/Manager/MethodSCRAMSHA256.hpp"
#include "Authentication/Manager/MethodSessionCookie.hpp"
#include "Authentication/SessionCookie/SessionCookieManager.hpp"
#include "Authentication/method_steps.h"
#include "Crypto/Primitive/RNG.hpp"
#include "duz/allocator"

namespace {

using namespace Authentication;
using namespace method_fuzz;

const char kCookie[] = "0123456789abcdef0123456789abcdef";

void runClient(Method& client, const std::vector<std::vector<uint8_t>>& tokens, bool password) {
  if (password) check(client.setPlainVerifier("Manager1"));
  step(client, std::vector<uint8_t>());
  for (const std::vector<uint8_t>& t : tokens) {
    client.isApplicableToken(t.empty() ? nullptr : t.data(), Length(t.size()));
    step(client, t);
  }
}

void runServer(Method& server, const uint8_t* verifier, size_t verifierLength,
               const std::vector<std::vector<uint8_t>>& tokens) {
  if (server.isApplicableVerifier(verifier, Length(verifierLength)))
    check(server.setHashedVerifier(verifier, Length(verifierLength)));
  check(server.setLogonName("SYSTEM"));
  for (const std::vector<uint8_t>& t : tokens) step(server, t);
}

void runCookieServer(duz::allocator& a, const std::vector<std::vector<uint8_t>>& tokens) {
  Catalog::MemoryCatalogInfo catalog;
  Catalog::AbstractCatalogInfo* previous = Catalog::AbstractCatalogInfo::setInstance(&catalog);
  catalog.addUser("scott");
  catalog.setClock(1700000000);
  {
    SessionCookie::SessionCookieManager manager(a);
    SessionCookie::Cookie c;
    std::memcpy(c.getCookie(), kCookie, sizeof kCookie);
    manager.hashCookie(c);
    duz::string user("scott", a), host("client.example", a);
    manager.registerCookie(user, host, 4242, c);
  }
  MethodSessionCookie::Acceptor server(a);
  check(server.setLogonName("scott"));
  for (const std::vector<uint8_t>& t : tokens) {
    duz::string cookie(a), pid(a), host(a);
    if (!t.empty()) server.parseAuthRequest(t.data(), Length(t.size()), cookie, pid, host);
    int64_t value = 0;
    const char* text = t.empty() ? "" : reinterpret_cast<const char*>(t.data());
    MethodSessionCookie::Acceptor::parsePid(duz::string(text, t.size(), a), value);
    step(server, t);
  }
  Catalog::AbstractCatalogInfo::setInstance(previous);
}

// Every reader of stored verifiers takes every token.
void readVerifiers(duz::allocator& a, const std::vector<std::vector<uint8_t>>& tokens) {
  MethodSCRAMSHA256::Acceptor sha(a);
  MethodSCRAMMD5::Acceptor md5(a);
  MethodPlain::Acceptor plain(a);
  Method* readers[] = {&sha, &md5, &plain};
  for (const std::vector<uint8_t>& t : tokens)
    for (Method* m : readers) {
      const uint8_t* data = t.empty() ? nullptr : t.data();
      m->isApplicableVerifier(data, Length(t.size()));
      m->setHashedVerifier(data, Length(t.size()));
      m->setPlainVerifier("Manager1");
      m->checkVerifier();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Crypto::Primitive::RNG::Source installed = Crypto::Primitive::RNG::setSysSource(&fixedSource);
  (void)installed;
  if (size < 1) return 0;
  duz::allocator& a = duz::allocator::global_allocator();
  const std::vector<std::vector<uint8_t>> tokens = tokensOf(data + 1, size - 1);
  switch (data[0] & 7) {
    case 0: {
      MethodSCRAMSHA256::Initiator client("SYSTEM", 6, a);
      runClient(client, tokens, (data[0] & 0x80) == 0);
      break;
    }
    case 1: {
      MethodSCRAMSHA256::Acceptor server(a);
      runServer(server, kVerifierSHA256, sizeof kVerifierSHA256, tokens);
      break;
    }
    case 2: {
      MethodSCRAMMD5::Initiator client("SYSTEM", 6, a);
      runClient(client, tokens, (data[0] & 0x80) == 0);
      break;
    }
    case 3: {
      MethodSCRAMMD5::Acceptor server(a);
      runServer(server, kVerifierMD5, sizeof kVerifierMD5, tokens);
      break;
    }
    case 4: {
      MethodPlain::Initiator client(a);
      runClient(client, tokens, (data[0] & 0x80) == 0);
      break;
    }
    case 5: {
      MethodPlain::Acceptor server(a);
      runServer(server, (data[0] & 0x80) ? kVerifierMD5 : kVerifierSHA256,
                (data[0] & 0x80) ? sizeof kVerifierMD5 : sizeof kVerifierSHA256, tokens);
      break;
    }
    case 6: runCookieServer(a, tokens); break;
    default: readVerifiers(a, tokens); break;
  }
  return 0;
}
