/*
 * Computes MD5 digests. initialize loads the RFC 1321 start words, update adds to a 64-bit byte
 * count and hands the data to the kernel block routine, and final pads the last block, appends the
 * bit count little-endian and extracts the digest. reset zeroes every field and runs in the
 * constructor, the destructor and at the end of final, so initialize must run again after each
 * final.
 */
#include "Crypto/Primitive/MD5.hpp"

#include <cstring>

#include "krn/ha/haxxcores.h"

namespace Crypto {
namespace Primitive {

void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
  krn_ha::md5Blocks(state, block, 1);
}

MD5::MD5(duz::allocator& allocator) : MAC(TypeMD5, allocator) { reset(); }

MD5::~MD5() { reset(); }

void MD5::reset() {
  explicit_bzero(m_State, sizeof m_State);
  explicit_bzero(m_Count, sizeof m_Count);
  explicit_bzero(m_In, sizeof m_In);
}

void MD5::initialize() {
  reset();
  m_State[0] = 0x67452301u;
  m_State[1] = 0xEFCDAB89u;
  m_State[2] = 0x98BADCFEu;
  m_State[3] = 0x10325476u;
}

void MD5::update(const void* data, size_t length) {
  if (data == nullptr || length == 0) {
    traceNullParameters(data, length);
    return;
  }
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint64_t count = (uint64_t(m_Count[1]) << 32 | m_Count[0]);
  // The position inside the current block comes from the count before it grows: after 70 bytes,
  // fill is 6.
  size_t fill = size_t(count & 63);
  count += uint64_t(length);  // a 64-bit length on x86-64 is counted whole
  m_Count[0] = uint32_t(count);
  m_Count[1] = uint32_t(count >> 32);

  krn_ha::feedBlocks<uint32_t, krn_ha::md5Blocks>(m_State, block(), fill, in, length);
}

void MD5::final(void* out, size_t outLength) {
  uint64_t bits = (uint64_t(m_Count[1]) << 32 | m_Count[0]) << 3;
  size_t fill = size_t(m_Count[0] & 63);
  uint8_t* b = block();
  b[fill++] = 0x80;
  // Past 56 there is no room for the 8-byte length: at fill 60 after the marker, the block is
  // zero-filled to 64, compressed, and padding restarts at 0.
  if (fill > 56) {
    memset(b + fill, 0, 64 - fill);
    krn_ha::md5Blocks(m_State, b, 1);
    fill = 0;
  }
  memset(b + fill, 0, 56 - fill);
  for (int i = 0; i < 8; ++i) b[56 + i] = uint8_t(bits >> (8 * i));
  krn_ha::md5Blocks(m_State, b, 1);

  uint8_t digest[16];
  for (int i = 0; i < 16; ++i) digest[i] = uint8_t(m_State[i / 4] >> (8 * (i % 4)));
  memcpy(out, digest, outLength < 16 ? outLength : 16);
  explicit_bzero(digest, sizeof digest);
  reset();
}

}  // namespace Primitive
}  // namespace Crypto
