// CRC-32 over the kernel library's one register update; CRC-32C by
// slice-by-8 tables or the processor's crc32 instruction.
#include "duz/crc32"

#include <cpuid.h>

#include <atomic>
#include <cstring>

#include "duz/stdexcept"
#include "krn/ha/haxxcores.h"

namespace duz {

namespace {

const char* const kFile = __FILE__;

constexpr uint32_t kPolyI = 0x82F63B78u;

// Exponents of the Castagnoli polynomial; the reflected form has bit
// (31 - e) set for each.
constexpr uint8_t kExponentsI[] = {0, 6, 8, 9, 10, 11, 13, 14, 18, 19, 20, 22, 23, 25, 26, 27, 28};

constexpr uint32_t reflected(const uint8_t* e, size_t n) {
  uint32_t p = 0;
  for (size_t i = 0; i < n; ++i) p |= 1u << (31 - e[i]);
  return p;
}
static_assert(reflected(kExponentsI, sizeof kExponentsI) == kPolyI, "CRC-32C polynomial");

// T[0] is the byte table; T[k][n] is the CRC of byte n followed by k zero
// bytes. Built at compile time: nothing to race on at start-up. Sixteen
// tables rather than eight let the long runs take sixteen bytes a step.
struct TablesI {
  uint32_t t[16][256];
};

constexpr TablesI makeTablesI() {
  TablesI tb{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolyI : c >> 1;
    tb.t[0][n] = c;
  }
  for (int k = 1; k < 16; ++k)
    for (int n = 0; n < 256; ++n) tb.t[k][n] = (tb.t[k - 1][n] >> 8) ^ tb.t[0][tb.t[k - 1][n] & 0xFF];
  return tb;
}

constexpr TablesI kI = makeTablesI();
static_assert(kI.t[0][1] == 0xF26B8303u, "CRC-32C byte table");

inline uint32_t load32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint32_t stepByte(uint32_t r, uint8_t b) { return (r >> 8) ^ kI.t[0][(r ^ b) & 0xFF]; }

inline uint32_t stepWord(uint32_t r, uint32_t w) {
  uint32_t x = r ^ w;
  return kI.t[3][x & 0xFF] ^ kI.t[2][(x >> 8) & 0xFF] ^ kI.t[1][(x >> 16) & 0xFF] ^ kI.t[0][x >> 24];
}

inline uint32_t stepWord64(uint32_t r, uint32_t lo, uint32_t hi) {
  lo ^= r;
  return kI.t[7][lo & 0xFF] ^ kI.t[6][(lo >> 8) & 0xFF] ^ kI.t[5][(lo >> 16) & 0xFF] ^
         kI.t[4][lo >> 24] ^ kI.t[3][hi & 0xFF] ^ kI.t[2][(hi >> 8) & 0xFF] ^
         kI.t[1][(hi >> 16) & 0xFF] ^ kI.t[0][hi >> 24];
}

// Sixteen bytes at once: each byte through the table of its distance from
// the end of the group.
inline uint32_t step16(uint32_t r, const uint8_t* p) {
  uint32_t w0 = load32(p) ^ r, w1 = load32(p + 4), w2 = load32(p + 8), w3 = load32(p + 12);
  const auto& t = kI.t;
  return t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
         t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
         t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
         t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
}

// Raw register over n bytes by tables: single bytes up to 8-byte alignment,
// sixteen bytes per step in 64-byte rounds, whole 64-bit words by
// slice-by-8, then the rest.
uint32_t rawBytesSoft(uint32_t r, const uint8_t* p, size_t n) {
  while (n > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    r = stepByte(r, *p++);
    --n;
  }
  for (; n >= 64; n -= 64, p += 64)
    for (int i = 0; i < 64; i += 16) r = step16(r, p + i);
  for (; n >= 8; n -= 8, p += 8) r = stepWord64(r, load32(p), load32(p + 4));
  while (n-- > 0) r = stepByte(r, *p++);
  return r;
}

uint32_t u32Soft(uint32_t r, const uint32_t* p, const uint32_t* e) {
  return rawBytesSoft(r, reinterpret_cast<const uint8_t*>(p), size_t(e - p) * 4);
}

__attribute__((target("sse4.2"))) uint32_t u32Hard(uint32_t r, const uint32_t* p,
                                                   const uint32_t* e) {
  for (; p < e; ++p) r = __builtin_ia32_crc32si(r, load32(p));
  return r;
}

__attribute__((target("sse4.2"))) uint32_t rawBytesHard(uint32_t r, const uint8_t* p, size_t n) {
#if defined(__x86_64__)
  uint64_t q = r;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    q = __builtin_ia32_crc32di(q, w);
  }
  r = uint32_t(q);
#endif
  for (; n >= 4; n -= 4, p += 4) r = __builtin_ia32_crc32si(r, load32(p));
  while (n-- > 0) r = __builtin_ia32_crc32qi(r, *p++);
  return r;
}

uint32_t u64Soft(uint32_t r, const uint64_t* p, const uint64_t* e) {
  for (; p < e; ++p) r = stepWord64(r, uint32_t(*p), uint32_t(*p >> 32));
  return r;
}

__attribute__((target("sse4.2"))) uint32_t u64Hard(uint32_t r, const uint64_t* p,
                                                   const uint64_t* e) {
#if defined(__x86_64__)
  uint64_t q = r;
  for (; p < e; ++p) q = __builtin_ia32_crc32di(q, *p);
  return uint32_t(q);
#else
  for (; p < e; ++p) r = __builtin_ia32_crc32si(__builtin_ia32_crc32si(r, uint32_t(*p)), uint32_t(*p >> 32));
  return r;
#endif
}

// Whether the processor has the crc32 instruction: 0 not asked yet, 1 no,
// 2 yes. Threads that ask at once each ask the processor and store the same
// answer, so there is nothing to wait for.
std::atomic<uint8_t> g_crc32Instruction{0};

bool cpuHasCrc32() {
  uint8_t known = g_crc32Instruction.load(std::memory_order_relaxed);
  if (known == 0) {
    unsigned a, b, c, d;
    known = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSE4_2) != 0 ? 2 : 1;
    g_crc32Instruction.store(known, std::memory_order_relaxed);
  }
  return known == 2;
}

std::atomic<bool> g_forceSoft{false};

inline bool useHard() { return cpuHasCrc32() && !g_forceSoft.load(std::memory_order_relaxed); }

uint32_t rawBytes(uint32_t r, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return useHard() ? rawBytesHard(r, b, n) : rawBytesSoft(r, b, n);
}

[[noreturn]] __attribute__((noinline)) void throwUnaligned(int line, unsigned misalignment) {
  runtime_error e(kFile, line, ERR_DUZ_BUF_UNALIGNED.error_no(),
                  "Invalid alignment $ALM$ (8 expected)", __builtin_return_address(0));
  e << message_argument<unsigned>("ALM", misalignment);
  tThrow(e);
}

// GF(2) 32x32 matrix times vector: the rows selected by the vector's bits.
uint32_t gf2MatrixTimes(const uint32_t* mat, uint32_t vec) {
  uint32_t sum = 0;
  for (; vec != 0; vec >>= 1, ++mat)
    if (vec & 1) sum ^= *mat;
  return sum;
}

void gf2MatrixSquare(uint32_t* square, const uint32_t* mat) {
  for (int n = 0; n < 32; ++n) square[n] = gf2MatrixTimes(mat, mat[n]);
}

}  // namespace

void CRC32::putblock(const uint8_t* buf, size_t len) {
  if (len == 0) return;
  s_ = ~krn_ha::crc32Register(~s_, buf, len);
}

uint32_t crc32C_iSCSI(uint32_t crc, const void* buf, size_t len) {
  if (len == 0) return crc;
  return ~rawBytesSoft(~crc, static_cast<const uint8_t*>(buf), len);
}

uint32_t crc32(uint32_t crc, uint32_t src) {
  if (useHard()) return u32Hard(crc, &src, &src + 1);
  return stepWord(crc, src);
}

uint32_t crc32(uint32_t crc, const char* src_beg, size_t len) {
  size_t whole = len & ~size_t(3);
  crc = rawBytes(crc, src_beg, whole);
  size_t rest = len - whole;
  if (rest == 0) return crc;
  uint8_t pad[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(pad, src_beg + whole, rest);
  return crc32(crc, load32(pad));
}

uint32_t crc32(uint32_t crc, const wchar_t* src_beg, size_t len) {
  static_assert(sizeof(wchar_t) == 4, "32-bit characters");
  return rawBytes(crc, src_beg, len * 4);
}

uint32_t crc32_u32(uint32_t crc, const uint32_t* src_beg, const uint32_t* src_end) {
  return useHard() ? u32Hard(crc, src_beg, src_end) : u32Soft(crc, src_beg, src_end);
}

uint32_t crc32_u64(uint32_t crc, const uint64_t* src_beg, const uint64_t* src_end) {
  return useHard() ? u64Hard(crc, src_beg, src_end) : u64Soft(crc, src_beg, src_end);
}

uint32_t crc32_u64(uint32_t crc, const uint64_t* src_beg, const uint64_t* src_end, size_t sum_sz,
                   size_t hole_sz, size_t beg_off) {
  if (unsigned misalignment = unsigned(reinterpret_cast<uintptr_t>(src_beg) & 7))
    throwUnaligned(__LINE__, misalignment);
  size_t block = sum_sz + hole_sz;
  if (block == 0 || src_end <= src_beg) return crc;
  size_t blocks = size_t(src_end - src_beg) / block;
  if (blocks == 0) return crc;
  const uint64_t* limit = src_beg + blocks * block - hole_sz;
  bool hard = useHard();
  for (const uint64_t* p = src_beg + beg_off; p < limit; p += block)
    crc = hard ? u64Hard(crc, p, p + sum_sz) : u64Soft(crc, p, p + sum_sz);
  return crc;
}

uint32_t crc32_combine(uint32_t crc1, uint32_t crc2, size_t len2, uint32_t poly) {
  if (len2 == 0) return crc1;
  uint32_t c1 = ~crc1, c2 = ~crc2;
  uint32_t even[32], odd[32];
  odd[0] = poly;
  for (int n = 1; n < 32; ++n) odd[n] = 1u << (n - 1);
  gf2MatrixSquare(even, odd);  // two zero bits
  gf2MatrixSquare(odd, even);  // four zero bits
  do {
    gf2MatrixSquare(even, odd);
    if (len2 & 1) c1 = gf2MatrixTimes(even, c1);
    len2 >>= 1;
    if (len2 == 0) break;
    gf2MatrixSquare(odd, even);
    if (len2 & 1) c1 = gf2MatrixTimes(odd, c1);
    len2 >>= 1;
  } while (len2 != 0);
  return ~(c1 ^ c2);
}

bool crc32_supported() { return useHard(); }

namespace impl {
void crc32_use_hardware(bool use) { g_forceSoft.store(!use, std::memory_order_relaxed); }
}  // namespace impl

}  // namespace duz
