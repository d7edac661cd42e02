/*
 * Computes MD5 digests over a caller-owned context. haMD5Init loads the chaining words and zeroes
 * the bit count. haMD5Update adds the input length to the 64-bit bit count, then passes the
 * buffered and new bytes to the shared block feeder, with md5Blocks as the compression. haMD5Final
 * appends 0x80, zeros and the little-endian bit count through haMD5Update itself. It then stores
 * the four chaining words little-endian and wipes the context. No call reports an error; null
 * pointers and empty input are ignored.
 */
#include "krn/ha/haxxmd5.h"

#include <string.h>

#include "krn/ha/haxxbytes.h"
#include "krn/ha/haxxcores.h"

namespace {

using krn_ha::loadLe32;
using krn_ha::rotl32;
using krn_ha::storeLe32;

// F selects y where x has a 1 bit and z where x has a 0 bit, written without a NOT: x=1 gives
// z^(y^z)=y.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// G selects x where z has a 1 bit and y elsewhere, in the same NOT-free form.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
// ~z flips all 32 bits of the QOR_UINT.
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Two statements without braces, so it is used only as a whole statement. Callers rotate the
// argument order (a,b,c,d), (d,a,b,c), and so on, so each step updates one variable in place
// instead of shifting four.
#define MD5_STEP(f, a, b, c, d, xk, s, ac) \
  a += f(b, c, d) + (xk) + (ac);           \
  a = rotl32(a, s) + b

}  // namespace

// The message words are cleared before returning: they are message content
// the caller may want gone once it clears its own buffers.
void krn_ha::md5Blocks(QOR_UINT state[4], const QOR_RAW* block, size_t blocks) {
  QOR_UINT x[16];
  for (; blocks > 0; --blocks, block += 64) {
    // Words are read little-endian, unlike in the SHA cores.
    for (int i = 0; i < 16; ++i) x[i] = loadLe32(block + 4 * i);
    QOR_UINT a = state[0], b = state[1], c = state[2], d = state[3];

    // Round 1 reads the words in order 0 to 15. Shift amounts repeat every four steps, while each
    // of the 64 steps has its own constant.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xD76AA478u);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xE8C7B756u);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070DBu);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xC1BDCEEEu);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xF57C0FAFu);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787C62Au);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xA8304613u);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xFD469501u);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098D8u);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8B44F7AFu);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xFFFF5BB1u);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895CD7BEu);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6B901122u);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xFD987193u);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xA679438Eu);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49B40821u);

    // Round 2 uses G and takes words stepping by 5 mod 16 from 1: 1, 6, 11, 0, and so on.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 5, 0xF61E2562u);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 9, 0xC040B340u);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 14, 0x265E5A51u);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 20, 0xE9B6C7AAu);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 5, 0xD62F105Du);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 9, 0x02441453u);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 14, 0xD8A1E681u);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 20, 0xE7D3FBC8u);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 5, 0x21E1CDE6u);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 9, 0xC33707D6u);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 14, 0xF4D50D87u);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 20, 0x455A14EDu);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 5, 0xA9E3E905u);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 9, 0xFCEFA3F8u);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 14, 0x676F02D9u);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 20, 0x8D2A4C8Au);

    // Round 3 uses H and takes words stepping by 3 mod 16 from 5: 5, 8, 11, 14, 1, and so on.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xFFFA3942u);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771F681u);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6D9D6122u);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xFDE5380Cu);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xA4BEEA44u);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4BDECFA9u);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xF6BB4B60u);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xBEBFBC70u);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289B7EC6u);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xEAA127FAu);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xD4EF3085u);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881D05u);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xD9D4D039u);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xE6DB99E5u);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1FA27CF8u);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xC4AC5665u);

    MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xF4292244u);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432AFF97u);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xAB9423A7u);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xFC93A039u);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655B59C3u);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8F0CCC92u);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xFFEFF47Du);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845DD1u);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6FA87E4Fu);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xFE2CE6E0u);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xA3014314u);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4E0811A1u);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xF7537E82u);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xBD3AF235u);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2AD7D2BBu);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xEB86D391u);

    // Feed-forward: the block result is added word by word, mod 2^32, to the chaining value.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
  krn_ha::wipe(x, sizeof x);
}


extern "C" void haMD5Init(haMD5_CTX* context) {
  if (context == nullptr) return;
  // A zero count makes the first Update's buffer index 0.
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301u;
  context->state[1] = 0xEFCDAB89u;
  context->state[2] = 0x98BADCFEu;
  context->state[3] = 0x10325476u;
}

extern "C" void haMD5Update(haMD5_CTX* context, QOR_RAW* input, unsigned length) {
  if (length == 0 || context == nullptr || input == nullptr) return;
  // Bytes already buffered: bit count / 8, mod 64. It is taken before the count is raised, because
  // the feeder needs the old fill level.
  unsigned index = (context->count[0] >> 3) & 0x3F;
  // Carry test: count[0] = 0xFFFFFFF8 plus 2 bytes (16 bits) wraps to 8, which is below 16, so one
  // carry goes into count[1].
  if ((context->count[0] += QOR_UINT(length) << 3) < (QOR_UINT(length) << 3)) ++context->count[1];
  // length<<3 loses its top three bits in 32 bits, and length>>29 adds them to the high word. For
  // example, length 0x20000000 adds 0 to the low word and 1 to the high word.
  context->count[1] += QOR_UINT(length) >> 29;

  krn_ha::feedBlocks<QOR_UINT, krn_ha::md5Blocks>(context->state, context->buffer, index, input,
                                                  length);
}

extern "C" void haMD5Final(QOR_RAW* digest, haMD5_CTX* context) {
  if (digest == nullptr || context == nullptr) return;
  // Only the first byte is 0x80; the rest are zero-initialised.
  static const QOR_RAW padding[64] = {0x80};
  QOR_RAW bits[8];
  // The count is captured before padding, since the padding updates raise it.
  storeLe32(bits, context->count[0]);
  storeLe32(bits + 4, context->count[1]);
  unsigned index = (context->count[0] >> 3) & 0x3F;
  // Pads the buffer to 56 bytes so the 8-byte count ends a block. Index 20 takes 36 pad bytes;
  // index 60 takes 60, one full block plus 56.
  unsigned padLen = index < 56 ? 56 - index : 120 - index;
  haMD5Update(context, const_cast<QOR_RAW*>(padding), padLen);  // only read
  haMD5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) storeLe32(digest + 4 * i, context->state[i]);
  // The whole context, count and chaining words included, is cleared, so haMD5Init must run before
  // reuse.
  krn_ha::wipe(context, sizeof *context);
}
