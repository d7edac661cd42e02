/*
 * Computes the reflected CRC-32 through compile-time slicing tables. crc32Register is the raw
 * register update, and the haCRC32 functions wrap it for a caller-owned context. Update
 * complements the stored Hash on the way in and on the way out, so Hash always holds a finished
 * CRC and a later Update continues from it.
 */
#include "krn/ha/haxxcrc32.h"

#include <stddef.h>

#include "krn/ha/haxxbytes.h"
#include "krn/ha/haxxcores.h"

namespace {

// t[0] is the classic 256-entry table of the reflected polynomial; t[k][b]
// is the CRC of byte b followed by k zero bytes. With them sixteen bytes
// are folded per step, still one look-up per byte.
constexpr int kSlices = 16;

struct Tables {
  QOR_UINT t[kSlices][256];
};

constexpr Tables makeTables() {
  Tables tb{};
  for (QOR_UINT b = 0; b < 256; ++b) {
    QOR_UINT c = b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tb.t[0][b] = c;
  }
  for (int k = 1; k < kSlices; ++k)
    for (int b = 0; b < 256; ++b) {
      QOR_UINT prev = tb.t[k - 1][b];
      // Row k pushes one more zero byte through row k-1: the low byte of prev indexes the basic
      // table, which gives the CRC of byte b followed by k zero bytes.
      tb.t[k][b] = (prev >> 8) ^ tb.t[0][prev & 0xFF];
    }
  return tb;
}

constexpr Tables kTables = makeTables();
static_assert(kTables.t[0][1] == 0x77073096u && kTables.t[0][255] == 0x2D02EF8Du,
              "reflected CRC-32 table");

}  // namespace

QOR_UINT krn_ha::crc32Register(QOR_UINT c, const QOR_RAW* p, size_t n) {
  const auto& t = kTables.t;
  // Steps one byte at a time until p is 8-byte aligned or the input ends, so the sliced loop
  // starts on an aligned address.
  while (n > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    --n;
  }
  for (; n >= 16; n -= 16, p += 16) {
    QOR_UINT w0 = krn_ha::loadLe32(p) ^ c;
    QOR_UINT w1 = krn_ha::loadLe32(p + 4);
    QOR_UINT w2 = krn_ha::loadLe32(p + 8);
    QOR_UINT w3 = krn_ha::loadLe32(p + 12);
    // Byte j of the sixteen still has 15 - j bytes after it in this step, so it is looked up in
    // t[15 - j]. The first byte uses t[15] and the last uses t[0]; the register is folded only
    // into w0 because it overlaps the first four bytes.
    c = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
        t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
        t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
        t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
  }
  while (n-- > 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  return c;
}

extern "C" void haCRC32Init(haCRC32Context* context) {
  if (context == nullptr) return;
  context->Hash = 0;
  context->Computed = 0;
}

extern "C" void haCRC32Update(haCRC32Context* context, const QOR_RAW* input, unsigned length) {
  if (length == 0 || context == nullptr || input == nullptr) return;
  // After Init, Hash is 0, so the register starts at 0xFFFFFFFF.
  context->Hash = ~krn_ha::crc32Register(~context->Hash, input, length);
}

extern "C" void haCRC32Final(haCRC32Context* context, QOR_RAW* digest) {
  if (context == nullptr || digest == nullptr) return;
  context->Computed = 1;
  // A Hash of 0xCBF43926 becomes the bytes CB F4 39 26.
  krn_ha::storeBe32(digest, context->Hash);
}
