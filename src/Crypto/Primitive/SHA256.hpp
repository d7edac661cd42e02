// SHA-256 (FIPS 180-4) behind the MAC interface.
//
// final pads through update, then writes all 32 digest bytes and clears the
// state, but only when outLength is at least 32: with less room it writes
// nothing and the object stays in its padded state (a further update or
// final continues from there). The destructor clears the state.
#ifndef CRYPTO_PRIMITIVE_SHA256_HPP
#define CRYPTO_PRIMITIVE_SHA256_HPP

#include <cstdint>

#include "Crypto/Primitive/MAC.hpp"

namespace Crypto {
namespace Primitive {

// The byte 0x80 followed by 63 zero bytes.
extern const uint8_t SHA256Padding[64];

class SHA256 : public MAC {
 public:
  explicit SHA256(duz::allocator& allocator);
  ~SHA256() override;

  size_t getLength() override { return 32; }
  void initialize() override;
  void update(const void* data, size_t length) override;
  void final(void* out, size_t outLength) override;
  // Count, chaining state and block buffer 0.
  void reset();

 private:
  uint32_t m_Count[2];  // bytes fed, low word first
  uint32_t m_State[8];
  uint8_t m_In[64];
};

}  // namespace Primitive
}  // namespace Crypto

#endif
