// The one MD5, SHA-1 and SHA-256 compression and the one CRC-32 (IEEE
// 802.3) register update of the system. The kernel's hash functions, the
// template library's checksum classes and the cryptography's digest classes
// are thin entry points over these.
#ifndef KRN_HA_HAXXCORES_H
#define KRN_HA_HAXXCORES_H

#include <stddef.h>
#include <string.h>

#include "krn/ha/haxxdefs.h"

namespace krn_ha {

// Runs the MD5 compression (RFC 1321) over `blocks` whole 64-byte blocks,
// updating the four chaining words. The message words it copies are wiped
// before it returns.
void md5Blocks(QOR_UINT state[4], const QOR_RAW* block, size_t blocks);

// Runs the SHA-1 compression (FIPS 180-4) over `blocks` whole 64-byte
// blocks, updating the five chaining words.
void sha1Blocks(QOR_UINT state[5], const QOR_RAW* block, size_t blocks);

// Runs the SHA-256 compression (FIPS 180-4) over `blocks` whole 64-byte
// blocks, updating the eight chaining words.
void sha256Blocks(QOR_UINT state[8], const QOR_RAW* block, size_t blocks);

// The block buffering every digest shares: appends n bytes to `block`,
// which holds `index` of its Block bytes, runs Compress over each block that
// fills (whole blocks straight from the input, without copying) and returns
// the new fill.
template <class Word, void (*Compress)(Word*, const QOR_RAW*, size_t), size_t Block = 64>
inline size_t feedBlocks(Word* state, QOR_RAW* block, size_t index, const QOR_RAW* data,
                         size_t n) {
  if (index > 0) {
    size_t take = Block - index < n ? Block - index : n;
    memcpy(block + index, data, take);
    index += take;
    data += take;
    n -= take;
    if (index < Block) return index;
    Compress(state, block, 1);
  }
  if (n >= Block) {
    Compress(state, data, n / Block);
    data += n - n % Block;
    n %= Block;
  }
  if (n > 0) memcpy(block, data, n);
  return n;
}

// Bytes that a 64-bit bit count of `bits` (a multiple of 8) still takes;
// the last of them makes it wrap to zero. UINT64_MAX for a count of zero.
inline QOR_ULLONG bitCountRoom(QOR_ULLONG bits) { return bits == 0 ? ~QOR_ULLONG(0) : (0 - bits) / 8; }

// Counts up to `bytes` more message bytes into the 64-bit bit count held in
// two 32-bit words, as feeding them one by one would: when the count would
// wrap, only the bytes up to the one that makes it wrap are counted and
// `wrapped` is set. Returns the bytes counted.
inline QOR_ULLONG countBits(QOR_UINT& low, QOR_UINT& high, QOR_ULLONG bytes, bool& wrapped) {
  QOR_ULLONG bits = (QOR_ULLONG(high) << 32) | low;
  QOR_ULLONG room = bitCountRoom(bits);
  wrapped = room <= bytes;
  if (wrapped) bytes = room;
  bits += bytes * 8;
  low = QOR_UINT(bits);
  high = QOR_UINT(bits >> 32);
  return bytes;
}

// Advances a raw CRC-32 register (reflected polynomial 0xEDB88320, no
// complement on entry or exit) over n bytes. zlib's crc32(c, p, n) is
// ~crc32Register(~c, p, n).
QOR_UINT crc32Register(QOR_UINT reg, const QOR_RAW* p, size_t n);

}  // namespace krn_ha

#endif
