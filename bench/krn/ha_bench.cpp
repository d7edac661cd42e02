// The hash family against OpenSSL's software digests and zlib's CRC-32.
// Run with OPENSSL_ia32cap=0 in the environment so that OpenSSL takes its
// plain paths (no SHA extensions, AVX or SSSE3); the variable is read when
// libcrypto loads, so it cannot be set from main.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <vector>

#include "krn/ha/haxxhmac.h"

namespace {

// Every hash and CRC benchmark digests this many bytes (16 KiB) per iteration, and each
// SetBytesProcessed call multiplies by the same figure, so throughput is reported per byte of
// input.
constexpr size_t kBlock = 16 * 1024;

// The static local's initializer runs once, on first call, and all benchmarks share the result, so
// filling the block is never timed and both sides of each comparison hash identical input.
const std::vector<QOR_RAW>& block() {
  static std::vector<QOR_RAW> b = [] {
    std::vector<QOR_RAW> v(kBlock);
    for (size_t i = 0; i < v.size(); ++i) v[i] = QOR_RAW(i * 131 + 7);
    return v;
  }();
  return b;
}

// The context is re-initialised every pass, so each timed iteration covers init, one update over
// the whole block and final. The const_cast exists only because haUpdate takes a non-const
// pointer. Reading the first digest word through DoNotOptimize keeps the compiler from dropping
// the work.
void BM_Ours(benchmark::State& state, haHashAlgorithm_et alg) {
  const std::vector<QOR_RAW>& b = block();
  haxx_CTX ctx;
  for (auto _ : state) {
    haInit(&ctx, alg);
    haUpdate(&ctx, const_cast<QOR_RAW*>(b.data()), unsigned(b.size()));
    haFinal(&ctx);
    benchmark::DoNotOptimize(ctx.digest.generic[0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlock));
}

// Same shape as BM_Ours on OpenSSL's EVP interface. The context is allocated once outside the loop
// and re-initialised by EVP_DigestInit_ex each pass, so allocation is not timed. The md getter,
// such as EVP_sha256, is called once.
void BM_OpenSsl(benchmark::State& state, const EVP_MD* (*md)()) {
  const std::vector<QOR_RAW>& b = block();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const EVP_MD* m = md();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned outLen = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, m, nullptr);
    EVP_DigestUpdate(ctx, b.data(), b.size());
    EVP_DigestFinal_ex(ctx, out, &outLen);
    benchmark::DoNotOptimize(out[0]);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlock));
}

// Each pair registers one algorithm for both implementations under the same capture name, so they
// print side by side. CRC-32 has no OpenSSL counterpart here and is compared with zlib instead.
BENCHMARK_CAPTURE(BM_Ours, md5, HA_ALG_MD5);
BENCHMARK_CAPTURE(BM_OpenSsl, md5, EVP_md5);
BENCHMARK_CAPTURE(BM_Ours, sha1, HA_ALG_SHA1);
BENCHMARK_CAPTURE(BM_OpenSsl, sha1, EVP_sha1);
BENCHMARK_CAPTURE(BM_Ours, sha256, HA_ALG_SHA256);
BENCHMARK_CAPTURE(BM_OpenSsl, sha256, EVP_sha256);
BENCHMARK_CAPTURE(BM_Ours, sha384, HA_ALG_SHA384);
BENCHMARK_CAPTURE(BM_OpenSsl, sha384, EVP_sha384);
BENCHMARK_CAPTURE(BM_Ours, sha512, HA_ALG_SHA512);
BENCHMARK_CAPTURE(BM_OpenSsl, sha512, EVP_sha512);
BENCHMARK_CAPTURE(BM_Ours, crc32, HA_ALG_CRC32);

// crc32(0, Z_NULL, 0) returns zlib's initial CRC value, and the second call covers the whole block
// in one go.
void BM_ZlibCrc32(benchmark::State& state) {
  const std::vector<QOR_RAW>& b = block();
  for (auto _ : state) {
    uLong c = crc32(0L, Z_NULL, 0);
    c = crc32(c, b.data(), uInt(b.size()));
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlock));
}
BENCHMARK(BM_ZlibCrc32);

// One fixed 32-byte key shared by both HMAC benchmarks, so both compute a MAC over the same key
// and data.
const QOR_RAW kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Only the first 64 bytes of the block are authenticated, so keying and finishing weigh heavily in
// each call. The byte counter is 64 per iteration accordingly.
void BM_OursHmacSha256_64(benchmark::State& state) {
  const std::vector<QOR_RAW>& b = block();
  QOR_RAW mac[32];
  for (auto _ : state) {
    haHMACAll_SHA256(b.data(), 64, kKey, sizeof kKey, mac);
    benchmark::DoNotOptimize(mac[0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_OursHmacSha256_64);

// The EVP_sha256 lookup sits inside the loop, so it is part of each timed one-shot HMAC call.
void BM_OpenSslHmacSha256_64(benchmark::State& state) {
  const std::vector<QOR_RAW>& b = block();
  unsigned char mac[32];
  unsigned macLen = 0;
  for (auto _ : state) {
    HMAC(EVP_sha256(), kKey, sizeof kKey, b.data(), 64, mac, &macLen);
    benchmark::DoNotOptimize(mac[0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_OpenSslHmacSha256_64);

const char kPassword[] = "correct horse battery staple";
const QOR_RAW kSalt[16] = {0x5A, 0x17, 0x3C, 0x99, 0x01, 0xEE, 0x42, 0x7B,
                           0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};

// Derives 32 bytes with 10000 iterations. sizeof kPassword - 1 leaves out the terminating NUL, so
// both implementations see the same password bytes. Timing is in milliseconds because each call is
// slow, and no byte counter is set.
void BM_OursPbkdf2Sha256_10000(benchmark::State& state) {
  QOR_RAW out[32];
  for (auto _ : state) {
    haPBKDF2(HA_ALG_SHA256, reinterpret_cast<const QOR_RAW*>(kPassword), sizeof kPassword - 1,
             kSalt, sizeof kSalt, 10000, sizeof out, out);
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_OursPbkdf2Sha256_10000)->Unit(benchmark::kMillisecond);

void BM_OpenSslPbkdf2Sha256_10000(benchmark::State& state) {
  unsigned char out[32];
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt, 10000, EVP_sha256(),
                      sizeof out, out);
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_OpenSslPbkdf2Sha256_10000)->Unit(benchmark::kMillisecond);

}  // namespace
