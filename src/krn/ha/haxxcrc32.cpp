#include "krn/ha/haxxcrc32.h"

#include <stddef.h>

#include "krn/ha/haxxbytes.h"

namespace {

// tables[0] is the classic 256-entry table of the reflected polynomial;
// tables[k][b] is the CRC of byte b followed by k zero bytes. With them
// eight bytes are folded per step, still one look-up per byte.
struct Tables {
  QOR_UINT t[8][256];
};

constexpr Tables makeTables() {
  Tables tb{};
  for (QOR_UINT b = 0; b < 256; ++b) {
    QOR_UINT c = b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tb.t[0][b] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (int b = 0; b < 256; ++b) {
      QOR_UINT prev = tb.t[k - 1][b];
      tb.t[k][b] = (prev >> 8) ^ tb.t[0][prev & 0xFF];
    }
  return tb;
}

constexpr Tables kTables = makeTables();
static_assert(kTables.t[0][1] == 0x77073096u && kTables.t[0][255] == 0x2D02EF8Du,
              "reflected CRC-32 table");

// c is the running register (not complemented).
QOR_UINT crcBytes(QOR_UINT c, const QOR_RAW* p, size_t n) {
  const auto& t = kTables.t;
  while (n > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    --n;
  }
  for (; n >= 8; n -= 8, p += 8) {
    QOR_UINT lo = krn_ha::loadLe32(p) ^ c;
    QOR_UINT hi = krn_ha::loadLe32(p + 4);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  while (n-- > 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  return c;
}

}  // namespace

extern "C" void haCRC32Init(haCRC32Context* context) {
  if (context == nullptr) return;
  context->Hash = 0;
  context->Computed = 0;
}

extern "C" void haCRC32Update(haCRC32Context* context, const QOR_RAW* input, unsigned length) {
  if (length == 0 || context == nullptr || input == nullptr) return;
  context->Hash = ~crcBytes(~context->Hash, input, length);
}

extern "C" void haCRC32Final(haCRC32Context* context, QOR_RAW* digest) {
  if (context == nullptr || digest == nullptr) return;
  context->Computed = 1;
  krn_ha::storeBe32(digest, context->Hash);
}
