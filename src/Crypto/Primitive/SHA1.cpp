#include "Crypto/Primitive/SHA1.hpp"

#include <cstring>

#include "krn/ha/haxxcores.h"

namespace Crypto {
namespace Primitive {

SHA1::SHA1(duz::allocator& allocator) : MAC(TypeSHA1, allocator) { reset(); }

SHA1::~SHA1() { reset(); }

void SHA1::reset() {
  explicit_bzero(IntermediateHash, sizeof IntermediateHash);
  explicit_bzero(&LengthLow, sizeof LengthLow);
  explicit_bzero(&LengthHigh, sizeof LengthHigh);
  explicit_bzero(&MessageBlockIndex, sizeof MessageBlockIndex);
  explicit_bzero(MessageBlock, sizeof MessageBlock);
  Corrupted = false;
}

void SHA1::initialize() {
  reset();
  IntermediateHash[0] = 0x67452301u;
  IntermediateHash[1] = 0xEFCDAB89u;
  IntermediateHash[2] = 0x98BADCFEu;
  IntermediateHash[3] = 0x10325476u;
  IntermediateHash[4] = 0xC3D2E1F0u;
}

// Taken in chunks, with the result of feeding byte by byte: the byte that
// carries the bit count out of 64 bits is the last one taken (its block is
// processed when it completes one) and the object turns corrupted.
void SHA1::update(const void* data, size_t length) {
  if (data == nullptr || length == 0) {
    traceNullParameters(data, length);
    return;
  }
  if (Corrupted) return;
  const uint8_t* in = static_cast<const uint8_t*>(data);

  bool wrapped = false;
  uint64_t n = krn_ha::countBits(LengthLow, LengthHigh, length, wrapped);
  if (wrapped) Corrupted = true;
  MessageBlockIndex = uint32_t(krn_ha::feedBlocks<uint32_t, krn_ha::sha1Blocks>(
      IntermediateHash, MessageBlock, MessageBlockIndex, in, size_t(n)));
}

void SHA1::final(void* out, size_t outLength) {
  if (Corrupted) return;
  size_t index = MessageBlockIndex;
  MessageBlock[index++] = 0x80;
  if (index > 56) {
    memset(MessageBlock + index, 0, 64 - index);
    krn_ha::sha1Blocks(IntermediateHash, MessageBlock, 1);
    index = 0;
  }
  memset(MessageBlock + index, 0, 56 - index);
  for (int i = 0; i < 4; ++i) {
    MessageBlock[56 + i] = uint8_t(LengthHigh >> (24 - 8 * i));
    MessageBlock[60 + i] = uint8_t(LengthLow >> (24 - 8 * i));
  }
  krn_ha::sha1Blocks(IntermediateHash, MessageBlock, 1);

  uint8_t digest[20];
  for (int i = 0; i < 20; ++i) digest[i] = uint8_t(IntermediateHash[i / 4] >> (24 - 8 * (i % 4)));
  memcpy(out, digest, outLength < 20 ? outLength : 20);
  explicit_bzero(digest, sizeof digest);
  reset();
}

}  // namespace Primitive
}  // namespace Crypto
