// SHA-1 (FIPS 180-4) behind the MAC interface, with the byte-wise counting
// of RFC 3174: the bit count is two 32-bit words, and a message that makes
// it overflow 64 bits corrupts the object (no more input, no output) until
// initialize or reset.
//
// final writes the first min(outLength, 20) digest bytes and clears every
// field (a corrupted object is left as it is); the destructor clears them.
#ifndef CRYPTO_PRIMITIVE_SHA1_HPP
#define CRYPTO_PRIMITIVE_SHA1_HPP

#include <cstdint>

#include "Crypto/Primitive/MAC.hpp"

namespace Crypto {
namespace Primitive {

class SHA1 : public MAC {
 public:
  explicit SHA1(duz::allocator& allocator);
  ~SHA1() override;

  size_t getLength() override { return 20; }
  void initialize() override;
  void update(const void* data, size_t length) override;
  void final(void* out, size_t outLength) override;
  // Every field 0, Corrupted false.
  void reset();

 private:
  friend struct SHA1TestAccess;

  uint32_t IntermediateHash[5];
  uint32_t LengthLow;  // message length in bits
  uint32_t LengthHigh;
  uint32_t MessageBlockIndex;
  uint8_t MessageBlock[64];
  bool Corrupted;
};

}  // namespace Primitive
}  // namespace Crypto

#endif
