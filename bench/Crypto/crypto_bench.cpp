// The digests against OpenSSL's EVP digests, one SCRAM SHA-256 client proof,
// and Base64 against EVP_EncodeBlock. Run with OPENSSL_ia32cap=0 (as
// scripts/bench.sh does) so that OpenSSL takes its portable code.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "Crypto/Allocator.hpp"
#include "Crypto/Primitive/Base64.hpp"
#include "Crypto/Primitive/MAC.hpp"
#include "Crypto/Primitive/SCRAM.hpp"

namespace {

using Crypto::Primitive::MAC;

// Deterministic input bytes: i*31+7 truncated to 8 bits. For example, i=0 gives 7, i=1 gives 38,
// and i=9 gives 286, which becomes 30.
std::vector<unsigned char> data(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (unsigned char)(i * 31 + 7);
  return v;
}

constexpr size_t kDigestInput = 16384;

// One MAC object is reused. Each iteration runs initialize, update and final over the same 16 KiB,
// and 32 bytes is enough for the largest digest here, SHA-256.
void ours(benchmark::State& s, MAC::Type type) {
  auto d = data(kDigestInput);
  MAC* m = MAC::create(type, Crypto::getAllocator());
  unsigned char out[32];
  for (auto _ : s) {
    m->initialize();
    m->update(d.data(), d.size());
    m->final(out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  MAC::destroy(m);
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(kDigestInput));
}

void openssl(benchmark::State& s, const EVP_MD* md) {
  auto d = data(kDigestInput);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len;
  for (auto _ : s) {
    // One-shot call: the digest context is set up and released inside each call, and nullptr
    // selects the default implementation.
    EVP_Digest(d.data(), d.size(), out, &len, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(kDigestInput));
}

void BM_MD5_Crypto(benchmark::State& s) { ours(s, MAC::TypeMD5); }
void BM_MD5_OpenSSL(benchmark::State& s) { openssl(s, EVP_md5()); }
void BM_SHA1_Crypto(benchmark::State& s) { ours(s, MAC::TypeSHA1); }
void BM_SHA1_OpenSSL(benchmark::State& s) { openssl(s, EVP_sha1()); }
void BM_SHA256_Crypto(benchmark::State& s) { ours(s, MAC::TypeSHA256); }
void BM_SHA256_OpenSSL(benchmark::State& s) { openssl(s, EVP_sha256()); }
BENCHMARK(BM_MD5_Crypto);
BENCHMARK(BM_MD5_OpenSSL);
BENCHMARK(BM_SHA1_Crypto);
BENCHMARK(BM_SHA1_OpenSSL);
BENCHMARK(BM_SHA256_Crypto);
BENCHMARK(BM_SHA256_OpenSSL);

// One client proof as a logon computes it: the object is made once, as the
// password method does per logon, and reused here.
void BM_SCRAM_SHA256_GenerateClient(benchmark::State& s) {
  using Crypto::Primitive::SCRAM;
  SCRAM* scram = SCRAM::create(SCRAM::TypeSHA256, Crypto::getAllocator());
  // A 16-byte salt, a 64-byte client challenge and a 48-byte server challenge, all from data().
  auto salt = data(16), cchal = data(64), schal = data(48);
  const char password[] = "correct horse battery staple";
  unsigned char proof[32];
  for (auto _ : s) {
    // sizeof password - 1 leaves out the terminating NUL.
    scram->generateClient(proof, nullptr, cchal.data(), cchal.size(), salt.data(), salt.size(),
                          schal.data(), schal.size(), password, sizeof password - 1);
    benchmark::DoNotOptimize(proof);
  }
  SCRAM::destroy(scram);
}
BENCHMARK(BM_SCRAM_SHA256_GenerateClient);

constexpr size_t kBase64Input = 1 << 20;

void BM_Base64Encode_Crypto(benchmark::State& s) {
  auto d = data(kBase64Input);
  // The output string is reused across iterations, so only the first encode needs to grow it.
  duz::string out(Crypto::getAllocator());
  for (auto _ : s) {
    Crypto::Primitive::Base64::encode(d.data(), d.size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(kBase64Input));
}
BENCHMARK(BM_Base64Encode_Crypto);

void BM_Base64Encode_OpenSSL(benchmark::State& s) {
  auto d = data(kBase64Input);
  // EVP_EncodeBlock writes 4*ceil(n/3) characters plus a NUL. For n = 1048576 that is 1398104 + 1,
  // which this formula gives exactly.
  std::vector<unsigned char> out(4 * (kBase64Input + 2) / 3 + 1);
  for (auto _ : s) {
    benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), d.data(), int(d.size())));
    benchmark::DoNotOptimize(out.data());
  }
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(kBase64Input));
}
BENCHMARK(BM_Base64Encode_OpenSSL);

}  // namespace
