// Triple DES over the v1 mode, 1 MiB, against OpenSSL's DES-EDE3 (CBC and
// ECB). Both do three DES operations per 8-byte block.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "krn/vuzo/rsecdes.h"
#include "krn/vuzo/rsecstoc.h"

namespace {

// 1 MiB (2^20 bytes) is a multiple of both the 32768-byte chunk and the 8-byte DES block, so the
// chunk loop and the unpadded OpenSSL update divide evenly.
constexpr size_t kSize = 1 << 20;
// 24 key bytes; BM_InnerCbcTwoKey passes only the first 16 of them.
const QOR_RAW kKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98,
                          0x76, 0x54, 0x32, 0x10, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78};

// Returns a fresh vector on each call, so each benchmark owns its buffer.
std::vector<QOR_RAW> buffer() {
    std::vector<QOR_RAW> b(kSize);
    for (size_t i = 0; i < kSize; ++i) b[i] = QOR_RAW(i * 131 + 7);
    return b;
}

// The record cipher takes 16-bit lengths: 1 MiB as 32 calls of 32 KiB.
void BM_VuzoTripleV1(benchmark::State& state) {
    auto buf = buffer();
    // Each call encrypts its chunk in place, so from the second iteration on, the input is the
    // previous iteration's output.
    for (auto _ : state) {
        for (size_t off = 0; off < kSize; off += 32768)
            VUzoPEncrypt(kKey, 24, buf.data() + off, 32768, nullptr);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_VuzoTripleV1)->Unit(benchmark::kMillisecond);

void BM_InnerCbcTwoKey(benchmark::State& state) {
    auto buf = buffer();
    for (auto _ : state) {
        // The whole 1 MiB goes through in one call with a 16-byte key, encrypted in place.
        rsecte__t_encryptiC(kKey, 16, buf.data(), kSize);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_InnerCbcTwoKey)->Unit(benchmark::kMillisecond);

// Output goes to a separate buffer, so the input is unchanged across iterations. The context is
// re-keyed with a zero IV each pass and padding is off, and no EncryptFinal call is made.
void openssl_run(benchmark::State& state, const EVP_CIPHER* cipher) {
    auto buf = buffer();
    std::vector<QOR_RAW> out(kSize);
    const unsigned char iv[8] = {0};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0;
        EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, iv);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out.data(), &n, buf.data(), int(kSize));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_OpensslDesEde3Cbc(benchmark::State& state) {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
    // A null result means no loaded provider offers the cipher. The benchmark is then skipped with
    // an error instead of running with null.
    if (!c) return state.SkipWithError("DES-EDE3-CBC not available");
    openssl_run(state, c);
    EVP_CIPHER_free(c);
}
BENCHMARK(BM_OpensslDesEde3Cbc)->Unit(benchmark::kMillisecond);

void BM_OpensslDesEde3Ecb(benchmark::State& state) {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "DES-EDE3-ECB", nullptr);
    if (!c) return state.SkipWithError("DES-EDE3-ECB not available");
    openssl_run(state, c);
    EVP_CIPHER_free(c);
}
BENCHMARK(BM_OpensslDesEde3Ecb)->Unit(benchmark::kMillisecond);

}  // namespace
