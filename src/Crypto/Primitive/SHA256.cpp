/*
 * Computes SHA-256 digests. update counts bytes in two 32-bit words and passes the data and the
 * block fill to the kernel block routine. final builds the padding and the 64-bit big-endian bit
 * count and feeds both through update, then reads the state words big-endian.
 */
#include "Crypto/Primitive/SHA256.hpp"

#include <cstring>

#include "krn/ha/haxxcores.h"

namespace Crypto {
namespace Primitive {

const uint8_t SHA256Padding[64] = {0x80};

SHA256::SHA256(duz::allocator& allocator) : MAC(TypeSHA256, allocator) { reset(); }

SHA256::~SHA256() { reset(); }

// The block buffer is cleared as well: it holds the message's last bytes.
void SHA256::reset() {
  explicit_bzero(m_Count, sizeof m_Count);
  explicit_bzero(m_State, sizeof m_State);
  explicit_bzero(m_In, sizeof m_In);
}

void SHA256::initialize() {
  static const uint32_t kInitial[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                       0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};
  m_Count[0] = m_Count[1] = 0;
  memcpy(m_State, kInitial, sizeof m_State);
}

void SHA256::update(const void* data, size_t length) {
  if (data == nullptr || length == 0) {
    traceNullParameters(data, length);
    return;
  }
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint64_t count = uint64_t(m_Count[1]) << 32 | m_Count[0];
  size_t fill = size_t(count & 63);
  count += uint64_t(length);  // a 64-bit length on x86-64 is counted whole
  m_Count[0] = uint32_t(count);
  m_Count[1] = uint32_t(count >> 32);

  krn_ha::feedBlocks<uint32_t, krn_ha::sha256Blocks>(m_State, m_In, fill, in, length);
}

void SHA256::final(void* out, size_t outLength) {
  uint64_t count = uint64_t(m_Count[1]) << 32 | m_Count[0];
  uint8_t bits[8];
  // The bit count is captured before the padding goes in, because those update calls raise
  // m_Count.
  for (int i = 0; i < 8; ++i) bits[i] = uint8_t((count << 3) >> (56 - 8 * i));
  size_t r = size_t(count & 63);
  // With r bytes in the block, padding fills to 56 mod 64: r = 55 takes one byte (just 0x80),
  // while r = 56 takes 64 and spills into a second block.
  update(SHA256Padding, r <= 55 ? 56 - r : 120 - r);
  update(bits, 8);
  if (outLength < 32) return;
  uint8_t* o = static_cast<uint8_t*>(out);
  for (int i = 0; i < 32; ++i) o[i] = uint8_t(m_State[i / 4] >> (24 - 8 * (i % 4)));
  reset();
}

}  // namespace Primitive
}  // namespace Crypto
