/*
 * Checks the zlib-convention CRC-32 class and the CRC-32C functions against known answers.
 * onEveryPath runs a body once with the table code and once with the processor instruction
 * enabled, and other tests compare the two paths directly. Further tests cover strided 64-bit word
 * input, which must be 8-byte aligned, and crc32_combine, which joins the checks of two adjacent
 * pieces.
 */
#include "duz/crc32"

#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "duz/stdexcept"
#include "support/skip.h"

namespace {

// The 1000-byte pattern (31 i + 7) mod 256 whose checks were taken with
// python3's zlib.crc32 and a bit-wise CRC-32C.
std::vector<uint8_t> pattern(size_t n = 1000) {
  // Each byte is (31 i + 7) truncated to 8 bits, e.g. i = 9 gives 286, stored as 30.
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + 7);
  return v;
}

// The nine ASCII digits with no terminator, the usual check input.
const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Runs the test body on the table path and, where the processor has the
// instruction, on the processor's.
template <class F>
void onEveryPath(F f) {
  // Switching the instruction off must make crc32_supported() report false, which shows the switch
  // took effect before the table run.
  duz::impl::crc32_use_hardware(false);
  ASSERT_FALSE(duz::crc32_supported());
  f("tables");
  duz::impl::crc32_use_hardware(true);
  f("processor");
}

TEST(Crc32, KnownAnswersInZlibConvention) {
  auto p = pattern();
  EXPECT_EQ(duz::CRC32::checksum(0u, kCheck, 9), 0xCBF43926u);
  EXPECT_EQ(duz::CRC32::checksum(0u, p.data(), p.size()), 0x8902161Eu);
  // Zero bytes leave the seed unchanged.
  EXPECT_EQ(duz::CRC32::checksum(0x1234u, p.data(), 0), 0x1234u);
  // Chained calls and single bytes give the value of one call.
  duz::CRC32 c;
  c.putblock(p.data(), 3);
  for (size_t i = 3; i < 10; ++i) c.putch(p[i]);
  c.putblock(p.data() + 10, p.size() - 10);
  EXPECT_EQ(c.get(), 0x8902161Eu);
  c.reset();
  EXPECT_EQ(c.get(), 0u);
}

TEST(Crc32C, Rfc3720AndCheckValues) {
  uint8_t zeros[32] = {}, ones[32], up[32], down[32];
  std::memset(ones, 0xFF, sizeof ones);
  for (int i = 0; i < 32; ++i) up[i] = uint8_t(i), down[i] = uint8_t(31 - i);
  // Each of the four 32-byte buffers (zeros, 0xFF, ascending and descending bytes) has its own
  // expected value. A zero length returns the seed 7.
  EXPECT_EQ(duz::crc32C_iSCSI(0, zeros, 32), 0x8A9136AAu);
  EXPECT_EQ(duz::crc32C_iSCSI(0, ones, 32), 0x62A8AB43u);
  EXPECT_EQ(duz::crc32C_iSCSI(0, up, 32), 0x46DD794Eu);
  EXPECT_EQ(duz::crc32C_iSCSI(0, down, 32), 0x113FDB5Cu);
  EXPECT_EQ(duz::crc32C_iSCSI(0, kCheck, 9), 0xE3069283u);
  EXPECT_EQ(duz::crc32C_iSCSI(7, kCheck, 0), 7u);
}

// The raw entry points take the register value as given; these tests pass 0xFFFFFFFF themselves.
TEST(Crc32C, RawRegisterEntryPointsAgreeOnEveryPath) {
  auto p = pattern();
  onEveryPath([&](const char* path) {
    SCOPED_TRACE(path);
    EXPECT_EQ(duz::crc32(0xFFFFFFFFu, "abc", 3), 0x6616A2E2u);
    EXPECT_EQ(duz::crc32(0xFFFFFFFFu, reinterpret_cast<const char*>(p.data()), 1000), 0x00AD1168u);
    EXPECT_EQ(duz::crc32(5u, "", 0), 5u);
    uint32_t w;
    std::memcpy(&w, "wxyz", 4);
    // The 32-bit word overload must equal hashing the same four bytes.
    EXPECT_EQ(duz::crc32(0x12345678u, "wxyz", 4), duz::crc32(0x12345678u, w));
    // 64-bit words are their low then their high half.
    alignas(8) uint64_t q[5] = {0x0123456789ABCDEFu, 1, 0, ~0ull, 42};
    const uint32_t* h = reinterpret_cast<const uint32_t*>(q);
    EXPECT_EQ(duz::crc32_u64(9u, q, q + 5), duz::crc32_u32(9u, h, h + 10));
    const wchar_t wide[] = L"wide text";
    // The wide overload hashes raw bytes, so 9 wide characters are 9 * sizeof(wchar_t) bytes.
    EXPECT_EQ(duz::crc32(3u, wide, 9),
              duz::crc32(3u, reinterpret_cast<const char*>(wide), 9 * sizeof(wchar_t)));
  });
}

TEST(Crc32C, TableAndProcessorPathsAgreeOnEveryLengthAndAlignment) {
  unsigned a, b, c, d;
  // CPUID leaf 1 reports SSE4.2 in ECX. Once the instruction is enabled, crc32_supported() must
  // agree with it.
  bool cpu = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSE4_2);
  duz::impl::crc32_use_hardware(true);
  EXPECT_EQ(duz::crc32_supported(), cpu);
  if (!cpu) VELDRA_SKIP_BY_DESIGN("the processor has no crc32 instruction");
  auto p = pattern(400);
  // Offsets 0 to 7 cover every start position within an 8-byte word, and lengths up to 300 - off
  // cover short, word-sized and tailed inputs.
  for (size_t off = 0; off < 8; ++off)
    for (size_t len = 0; len + off <= 300; ++len) {
      const char* s = reinterpret_cast<const char*>(p.data() + off);
      duz::impl::crc32_use_hardware(false);
      uint32_t soft = duz::crc32(0xFFFFFFFFu, s, len);
      duz::impl::crc32_use_hardware(true);
      ASSERT_EQ(duz::crc32(0xFFFFFFFFu, s, len), soft) << off << " " << len;
    }
}

TEST(Crc32C, StridedWordsSkipTheHoles) {
  alignas(8) uint64_t q[24];
  for (int i = 0; i < 24; ++i) q[i] = 0x9E3779B97F4A7C15ull * uint64_t(i + 1);
  onEveryPath([&](const char* path) {
    SCOPED_TRACE(path);
    // No hole: the plain sum over the first m * sum_sz words.
    EXPECT_EQ(duz::crc32_u64(1u, q, q + 23, 5, 0, 0), duz::crc32_u64(1u, q, q + 20));
    // Blocks of 3 + 2 words from offset 1: words 1-3, 6-8, 11-13, 16-18.
    uint32_t expect = 1u;
    // The expected value chains each 3-word block, passing the previous result on as the seed.
    for (int blk = 0; blk < 4; ++blk) expect = duz::crc32_u64(expect, q + 1 + 5 * blk, q + 4 + 5 * blk);
    EXPECT_EQ(duz::crc32_u64(1u, q, q + 24, 3, 2, 1), expect);
  });
}

TEST(Crc32C, StridedWordsRefuseAMisalignedStart) {
  alignas(8) unsigned char raw[32] = {};
  // raw is 8-aligned, so raw + 4 lies 4 bytes past an 8-byte boundary.
  const uint64_t* odd = reinterpret_cast<const uint64_t*>(raw + 4);
  try {
    duz::crc32_u64(0, odd, odd, 1, 0, 0);  // refused even when empty
    FAIL() << "no exception";
  } catch (const duz::runtime_error& e) {
    char buf[128];
    e.begin().expand(buf, sizeof buf);
    // The message names the found and expected alignment.
    EXPECT_STREQ(buf, "Invalid alignment 4 (8 expected)");
    EXPECT_EQ(e.error_no(), 1000036);
    e.mark_processed();
  }
}

TEST(Crc32, CombineGivesTheCheckOfTheConcatenation) {
  auto p = pattern();
  for (size_t cut : {0, 1, 7, 500, 999, 1000}) {
    // The checks are inverted before being passed to crc32_combine, which takes the length of the
    // second piece.
    uint32_t whole = ~duz::CRC32::checksum(0u, p.data(), p.size());
    uint32_t a = ~duz::CRC32::checksum(0u, p.data(), cut);
    uint32_t b = ~duz::CRC32::checksum(0u, p.data() + cut, p.size() - cut);
    // When cut equals the size, the second piece is empty and a already covers the whole input.
    EXPECT_EQ(duz::crc32_combine(a, b, p.size() - cut, duz::CRC32::gen_poly),
              cut == p.size() ? a : whole);
    const char* s = reinterpret_cast<const char*>(p.data());
    uint32_t wholeI = ~duz::crc32C_iSCSI(0, s, p.size());
    uint32_t aI = ~duz::crc32C_iSCSI(0, s, cut), bI = ~duz::crc32C_iSCSI(0, s + cut, p.size() - cut);
    EXPECT_EQ(duz::crc32_combine(aI, bI, p.size() - cut, 0x82F63B78u),
              cut == p.size() ? aI : wholeI);
  }
}

}  // namespace
