// CRC-32 against zlib, CRC-32C on both paths, MD5 against OpenSSL's
// portable code, GUID text against libuuid.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <uuid/uuid.h>
#include <zlib.h>

#include <vector>

#include "duz/crc32"
#include "duz/guid"
#include "duz/md5"
#include "duz/ext/buffer_stream"

namespace {

// 64 KiB input for the CRC benchmarks; the MD5 benchmarks hash only its first 16384 bytes.
constexpr size_t kSize = 1 << 16;

std::vector<uint8_t> data() {
  std::vector<uint8_t> v(kSize);
  // Deterministic byte pattern, truncated to 8 bits: i=0 gives 7, i=1 gives 38, i=9 gives 286 mod
  // 256 = 30.
  for (size_t i = 0; i < kSize; ++i) v[i] = uint8_t(i * 31 + 7);
  return v;
}

void BM_Crc32_Duz(benchmark::State& s) {
  auto d = data();
  // Starts from 0, the same initial value passed to zlib's crc32 below, so both compute the same
  // checksum.
  for (auto _ : s) benchmark::DoNotOptimize(duz::CRC32::checksum(0u, d.data(), d.size()));
  s.SetBytesProcessed(int64_t(s.iterations()) * kSize);
}
BENCHMARK(BM_Crc32_Duz);

void BM_Crc32_Zlib(benchmark::State& s) {
  auto d = data();
  // zlib takes the length as uInt; 65536 fits.
  for (auto _ : s) benchmark::DoNotOptimize(crc32(0, d.data(), uInt(d.size())));
  s.SetBytesProcessed(int64_t(s.iterations()) * kSize);
}
BENCHMARK(BM_Crc32_Zlib);

void BM_Crc32C(benchmark::State& s) {
  // The argument selects the CRC-32C path: 0 uses the tables and 1 the processor instruction, as
  // the label below reports. The setting is global, which is why it is restored at the end.
  duz::impl::crc32_use_hardware(s.range(0) != 0);
  auto d = data();
  const char* p = reinterpret_cast<const char*>(d.data());
  for (auto _ : s) benchmark::DoNotOptimize(duz::crc32(0xFFFFFFFFu, p, d.size()));
  s.SetBytesProcessed(int64_t(s.iterations()) * kSize);
  s.SetLabel(s.range(0) ? "processor" : "tables");
  // Switches back to the processor path so that the tables run (argument 0) does not change how
  // later code computes CRC-32C.
  duz::impl::crc32_use_hardware(true);
}
BENCHMARK(BM_Crc32C)->Arg(0)->Arg(1);

void BM_Md5_Duz(benchmark::State& s) {
  auto d = data();
  // Hashes 16384 bytes per iteration; SetBytesProcessed below uses the same count.
  for (auto _ : s) benchmark::DoNotOptimize(duz::MD5::checksum(d.data(), 16384));
  s.SetBytesProcessed(int64_t(s.iterations()) * 16384);
}
BENCHMARK(BM_Md5_Duz);

void BM_Md5_OpenSSL(benchmark::State& s) {
  auto d = data();
  unsigned char out[16];
  unsigned len;
  for (auto _ : s) {
    // One-shot digest through the EVP interface; len receives the digest length.
    EVP_Digest(d.data(), 16384, out, &len, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  s.SetBytesProcessed(int64_t(s.iterations()) * 16384);
}
BENCHMARK(BM_Md5_OpenSSL);

// A 36-character uppercase GUID text shared by the parse and print benchmarks.
const char kText[] = "F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6";

void BM_GuidParse_Duz(benchmark::State& s) {
  for (auto _ : s) {
    duz::guid g(kText);
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_GuidParse_Duz);

void BM_GuidParse_Uuid(benchmark::State& s) {
  uuid_t u;
  for (auto _ : s) {
    uuid_parse(kText, u);
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_GuidParse_Uuid);

void BM_GuidPrint_Duz(benchmark::State& s) {
  duz::guid g(kText);
  duz::buffer_stream<64> os;
  for (auto _ : s) {
    // Clearing first keeps one GUID text in the 64-byte stream per iteration instead of appending.
    os.clear();
    g.print(os.getStream());
    benchmark::DoNotOptimize(os.c_str());
  }
}
BENCHMARK(BM_GuidPrint_Duz);

void BM_GuidPrint_Uuid(benchmark::State& s) {
  uuid_t u;
  // Parsed once outside the loop so only uuid_unparse_upper is timed.
  uuid_parse(kText, u);
  char buf[40];
  for (auto _ : s) {
    uuid_unparse_upper(u, buf);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_GuidPrint_Uuid);

}  // namespace
