// MD5 (RFC 1321) behind the MAC interface.
//
// final writes the first min(outLength, 16) digest bytes and clears every
// field; the destructor clears them too (a wipe the compiler keeps).
#ifndef CRYPTO_PRIMITIVE_MD5_HPP
#define CRYPTO_PRIMITIVE_MD5_HPP

#include <cstdint>

#include "Crypto/Primitive/MAC.hpp"

namespace Crypto {
namespace Primitive {

// One RFC 1321 compression of the four state words with the sixteen
// little-endian message words of block.
void MD5Transform(uint32_t state[4], const uint8_t block[64]);

class MD5 : public MAC {
 public:
  explicit MD5(duz::allocator& allocator);
  ~MD5() override;

  size_t getLength() override { return 16; }
  void initialize() override;
  void update(const void* data, size_t length) override;
  void final(void* out, size_t outLength) override;
  // Every field 0.
  void reset();

 private:
  uint8_t* block() { return reinterpret_cast<uint8_t*>(m_In); }

  uint32_t m_State[4];
  uint32_t m_Count[2];  // bytes fed, low word first
  uint32_t m_In[16];    // the block being filled
};

}  // namespace Primitive
}  // namespace Crypto

#endif
