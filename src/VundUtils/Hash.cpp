/*
 * Provides three 32-bit hashes of byte buffers and a SHA-1 digest. RwHash folds little-endian
 * 4-byte words into an accumulator seeded with the length, and the trailing bytes into one more
 * word. StlHash walks a NUL-terminated text and ignores its length argument. OsHash mixes 12-byte
 * blocks, then the tail together with the length. SHA1 takes input through Input or operator<<,
 * and the block work is done by krn_ha helpers. Result pads once and then gives the five state
 * words; input after Result marks the object corrupted until Reset.
 */
#include "VundUtils/Hash.hpp"

#include <cstring>

#include "krn/ha/haxxcores.h"

namespace VundUtils {

namespace {

// n must lie in 1..31: a shift by 32 is undefined.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t loadLe32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t RwMash(uint32_t hash, uint32_t word) { return rotl(hash, RW_HASH_SHIFT) ^ word; }

// The lookup2 mix of three words.
inline void OsMix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

}  // namespace

uint32_t RwHash(const void* data, unsigned length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t h = length;
  unsigned i = 0;
  for (; i + 4 <= length; i += 4) h = RwMash(h, loadLe32(p + i));
  if (i < length) {
    uint32_t t = 0;
    // The tail is packed first byte highest: for length 6, bytes 4 and 5 give t = p[4] <<
    // RWBITSPERBYTE | p[5].
    for (; i < length; ++i) t = t << RWBITSPERBYTE | p[i];
    h = RwMash(h, t);
  }
  return h;
}

uint32_t StlHash(const void* text, unsigned) {
  const unsigned char* p = static_cast<const unsigned char*>(text);
  uint32_t h = 0;
  if (p == nullptr) return h;
  // Example: "ab" gives 97, then 5 * 97 + 98 = 583.
  for (; *p != 0; ++p) h = 5 * h + *p;
  return h;
}

uint32_t OsHash(const void* data, unsigned length) {
  const unsigned char* k = static_cast<const unsigned char*>(data);
  uint32_t a = 0x9E3779B9u, b = 0x9E3779B9u, c = 0;
  unsigned len = length;
  for (; len >= 12; len -= 12, k += 12) {
    a += loadLe32(k);
    b += loadLe32(k + 4);
    c += loadLe32(k + 8);
    OsMix(a, b, c);
  }
  // Example: length 14 leaves one 12-byte block mixed and len 2, so c gains 14 and a gains k[0] +
  // (k[1] << 8).
  c += length;
  // The lowest byte of c is left for the length.
  switch (len) {
    case 11: c += uint32_t(k[10]) << 24; [[fallthrough]];
    case 10: c += uint32_t(k[9]) << 16; [[fallthrough]];
    case 9: c += uint32_t(k[8]) << 8; [[fallthrough]];
    case 8: b += uint32_t(k[7]) << 24; [[fallthrough]];
    case 7: b += uint32_t(k[6]) << 16; [[fallthrough]];
    case 6: b += uint32_t(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += uint32_t(k[3]) << 24; [[fallthrough]];
    case 3: a += uint32_t(k[2]) << 16; [[fallthrough]];
    case 2: a += uint32_t(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    default: break;
  }
  OsMix(a, b, c);
  return c;
}

// ---- SHA1 -----------------------------------------------------------------------

SHA1::SHA1() { Reset(); }

SHA1::~SHA1() {
  // explicit_bzero is not dropped by the optimizer, so the state and buffered input are wiped even
  // though the object is going away.
  explicit_bzero(H, sizeof H);
  explicit_bzero(Message_Block, sizeof Message_Block);
}

void SHA1::Reset() {
  H[0] = 0x67452301u;
  H[1] = 0xEFCDAB89u;
  H[2] = 0x98BADCFEu;
  H[3] = 0x10325476u;
  H[4] = 0xC3D2E1F0u;
  Length_Low = 0;
  Length_High = 0;
  Message_Block_Index = 0;
  Computed = false;
  Corrupted = false;
}

// Taken in chunks with the result of feeding byte by byte: the byte that
// carries the bit count out of 64 bits is the last one taken.
void SHA1::Input(const unsigned char* data, unsigned length) {
  // An empty input is ignored even after Result, so it never marks the object corrupted.
  if (length == 0) return;
  if (Computed || Corrupted) {
    Corrupted = true;
    return;
  }
  if (data == nullptr) return;
  bool wrapped = false;
  // Advances the message bit count and yields how many bytes to feed; a count that wraps makes the
  // object corrupted.
  uint64_t n = krn_ha::countBits(Length_Low, Length_High, length, wrapped);
  if (wrapped) Corrupted = true;
  Message_Block_Index = int32_t(krn_ha::feedBlocks<uint32_t, krn_ha::sha1Blocks>(
      H, Message_Block, size_t(Message_Block_Index), data, size_t(n)));
}

void SHA1::Input(const char* data, unsigned length) {
  Input(reinterpret_cast<const unsigned char*>(data), length);
}

void SHA1::Input(unsigned char byte) { Input(&byte, 1); }

void SHA1::Input(char byte) { Input(reinterpret_cast<const unsigned char*>(&byte), 1); }

SHA1& SHA1::operator<<(const char* text) {
  return *this << reinterpret_cast<const unsigned char*>(text);
}

SHA1& SHA1::operator<<(const unsigned char* text) {
  if (text == nullptr) return *this;
  size_t n = strlen(reinterpret_cast<const char*>(text));
  // Longer than a 32-bit length: in pieces rather than cut.
  for (; n > 0xFFFFFFFFu; n -= 0x80000000u, text += 0x80000000u) Input(text, 0x80000000u);
  Input(text, unsigned(n));
  return *this;
}

SHA1& SHA1::operator<<(char byte) {
  Input(byte);
  return *this;
}

SHA1& SHA1::operator<<(unsigned char byte) {
  Input(byte);
  return *this;
}

bool SHA1::Result(unsigned* digest) {
  if (Corrupted) return false;
  // Padding runs only once; afterwards the block and the count are wiped, and later calls return
  // the same H. digest must hold five values.
  if (!Computed) {
    PadMessage();
    explicit_bzero(Message_Block, sizeof Message_Block);
    Length_Low = 0;
    Length_High = 0;
    Computed = true;
  }
  for (int i = 0; i < 5; ++i) digest[i] = H[i];
  return true;
}

void SHA1::ProcessMessageBlock() {
  krn_ha::sha1Blocks(H, Message_Block, 1);
  Message_Block_Index = 0;
}

void SHA1::PadMessage() {
  Message_Block[Message_Block_Index++] = 0x80;
  // With fewer than 8 bytes left for the length, this block is zero-filled and processed first.
  // Example: 60 bytes buffered puts the index at 61, 3 zeros are added, and a new block of 56
  // zeros plus the length follows.
  if (Message_Block_Index > 56) {
    memset(Message_Block + Message_Block_Index, 0, size_t(64 - Message_Block_Index));
    ProcessMessageBlock();
  }
  memset(Message_Block + Message_Block_Index, 0, size_t(56 - Message_Block_Index));
  for (int i = 0; i < 4; ++i) {
    // The 64-bit bit count is stored big-endian: the high word at 56..59, the low word at 60..63.
    Message_Block[56 + i] = (unsigned char)(Length_High >> (24 - 8 * i));
    Message_Block[60 + i] = (unsigned char)(Length_Low >> (24 - 8 * i));
  }
  ProcessMessageBlock();
}

unsigned SHA1::CircularShift(int bits, unsigned word) { return rotl(word, bits); }

}  // namespace VundUtils
