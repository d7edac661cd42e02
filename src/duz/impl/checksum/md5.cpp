// MD5 over the kernel library's one compression function and its block
// buffering.
#include "duz/md5"

#include <cstring>

#include "krn/ha/haxxcores.h"

namespace duz {

void MD5::reset() {
  s_[0] = 0x67452301u;
  s_[1] = 0xEFCDAB89u;
  s_[2] = 0x98BADCFEu;
  s_[3] = 0x10325476u;
  l_ = 0;
}

void MD5::processBlock() { krn_ha::md5Blocks(s_, c_, 1); }

// l_ is the total byte count; its low bits index c_, and each full block is compressed at once.
void MD5::putch(uint8_t ch) {
  c_[l_ & arr_msk] = ch;
  if ((++l_ & arr_msk) == 0) processBlock();
}

void MD5::putblock(const uint8_t* buf, size_t len) {
  size_t fill = size_t(l_ & arr_msk);
  l_ += len;
  krn_ha::feedBlocks<uint32_t, krn_ha::md5Blocks>(s_, c_, fill, buf, len);
}

MD5& MD5::finalize() {
  uint64_t bits = l_ * 8;
  size_t fill = size_t(l_ & arr_msk);
  c_[fill] = 0x80;
  // Past byte 55 the 8-byte bit length no longer fits, so padding spills into one more block. For
  // example, with fill 60 the marker goes at 60, then a zeroed block carries the length.
  if (fill >= 56) {
    std::memset(c_ + fill + 1, 0, arr_sz - fill - 1);
    processBlock();
    std::memset(c_, 0, 56);
  } else {
    std::memset(c_ + fill + 1, 0, 55 - fill);
  }
  for (int i = 0; i < 8; ++i) c_[56 + i] = uint8_t(bits >> (8 * i));
  processBlock();
  // l_ moves to the end of the padding: the next block boundary, one block further when padding
  // took two.
  l_ = (l_ | arr_msk) + 1 + (fill >= 56 ? arr_sz : 0);
  return *this;
}

void MD5::swap(MD5& other) {
  MD5 t = *this;
  *this = other;
  other = t;
}

}  // namespace duz
