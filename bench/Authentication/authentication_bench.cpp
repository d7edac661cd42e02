// One SCRAMSHA256 password logon with both managers in one process (tokens
// 1 to 4: the client offers SCRAMSHA256 and SCRAMMD5, the server picks
// SCRAMSHA256 and checks the proof against a stored verifier), beside the
// primitive's generateClient, the floor of the client's share.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "Authentication/Manager/ManagerAcceptor.hpp"
#include "Authentication/Manager/ManagerInitiator.hpp"
#include "Crypto/Allocator.hpp"
#include "Crypto/Primitive/SCRAM.hpp"
#include "duz/allocator"

namespace {

using namespace Authentication;

// Passed without its terminating NUL: sizeof kPassword - 1 is 8 bytes.
const char kPassword[] = "Manager1";
// The stored verifier of kPassword (password_model.py).
const unsigned char kVerifier[] = {0x03, 0x00, 0x02, 0x24, 0x31, 0x10, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                   0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0xdc, 0xad, 0x7f, 0x67, 0x80,
                                   0xe0, 0xa6, 0x26, 0x74, 0x9b, 0xac, 0x72, 0x26, 0x9e, 0x89, 0xa7, 0x5a, 0xec, 0xa3,
                                   0x35, 0x91, 0x85, 0x6f, 0x95, 0x5b, 0x86, 0x3b, 0xfe, 0xc7, 0x6c, 0x98, 0x74};

void BM_SCRAMSHA256_Exchange(benchmark::State& s) {
  duz::allocator& a = duz::allocator::global_allocator();
  // Each iteration builds a fresh client and server, so their setup is part of the timed logon.
  for (auto _ : s) {
    duz::smart_ptr<Manager::Initiator> client = Manager::createInitiatorSmartPtr(a);
    client->setLogonName("SYSTEM");
    client->setPolicy(Manager::PolicyDefault);
    client->initialize(true);
    client->setPlainVerifier(kPassword, sizeof kPassword - 1);
    Manager::Acceptor server(false, a);
    server.initialize(true);
    // The server checks the client's proof against this stored verifier instead of a password.
    server.setHashedVerifier(kVerifier, sizeof kVerifier);

    void* out = nullptr;
    size_t outLength = 0;
    Manager::Status status = Manager::StatusInitial, serverStatus = Manager::StatusInitial;
    // Each step runs only while ok holds, so the first failure skips the rest of the exchange.
    bool ok = client->evaluate(nullptr, 0, out, outLength, status);  // token 1
    ok = ok && server.setInputToken(out, outLength) && server.evaluate(serverStatus) &&
         server.getOutputToken(out, outLength);                           // token 2
    // out carries the server's token in and receives the client's next token.
    ok = ok && client->evaluate(out, outLength, out, outLength, status);  // token 3
    ok = ok && server.setInputToken(out, outLength) &&
         server.evaluateConnectRequest(serverStatus, "osuser", "client.example", "4242") &&
         server.getOutputToken(out, outLength);  // token 4
    // The client reads token 4; success needs the client's status to be StatusComplete and the
    // server to be authenticated.
    ok = ok && client->evaluate(out, outLength, out, outLength, status);
    // Stops the benchmark at the first failed logon rather than timing partial runs.
    if (!ok || status != Manager::StatusComplete || !server.isAuthenticated()) {
      s.SkipWithError("the logon failed");
      break;
    }
  }
}
BENCHMARK(BM_SCRAMSHA256_Exchange);

void BM_SCRAM_SHA256_GenerateClient(benchmark::State& s) {
  using Crypto::Primitive::SCRAM;
  // Created once outside the loop, so only generateClient is timed; it is destroyed after the
  // loop.
  SCRAM* scram = SCRAM::create(SCRAM::TypeSHA256, Crypto::getAllocator());
  // proof holds 32 bytes, the length of a SHA-256 digest; the other buffers are fixed inputs.
  unsigned char salt[16], cchal[64], schal[48], proof[32];
  // Constant fills give every iteration the same inputs, and so the same work.
  std::memset(salt, 1, sizeof salt);
  std::memset(cchal, 2, sizeof cchal);
  std::memset(schal, 3, sizeof schal);
  for (auto _ : s) {
    scram->generateClient(proof, nullptr, cchal, sizeof cchal, salt, sizeof salt, schal, sizeof schal, kPassword,
                          sizeof kPassword - 1);
    // Keeps the compiler from dropping the proof as an unused result.
    benchmark::DoNotOptimize(proof);
  }
  SCRAM::destroy(scram);
}
BENCHMARK(BM_SCRAM_SHA256_GenerateClient);

}  // namespace
