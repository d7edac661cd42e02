#include "krn/ha/haxxsha1.h"

#include "krn/ha/haxxcores.h"
#include "krn/ha/haxxshacore.h"

namespace {

using krn_ha::loadBe32;
using krn_ha::rotl32;

const QOR_UINT kInitial[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                              0xC3D2E1F0u};

// Schedule word t, computed inside the rounds: a separate expansion loop
// over the array is vectorised by the compiler into something slower.
#define SHA1_W(t) \
  ((t) < 16 ? w[t] : (w[t] = rotl32(w[(t)-3] ^ w[(t)-8] ^ w[(t)-14] ^ w[(t)-16], 1)))

// One round; the caller rotates the roles of a..e instead of moving values.
#define SHA1_ROUND(a, b, c, d, e, f, k, t) \
  e += rotl32(a, 5) + (f) + (k) + SHA1_W(t); \
  b = rotl32(b, 30)

#define SHA1_F1(b, c, d) (d ^ (b & (c ^ d)))
#define SHA1_F2(b, c, d) (b ^ c ^ d)
#define SHA1_F3(b, c, d) ((b & c) | (d & (b | c)))

#define SHA1_FIVE(F, k, t)                           \
  SHA1_ROUND(a, b, c, d, e, F(b, c, d), k, t);       \
  SHA1_ROUND(e, a, b, c, d, F(a, b, c), k, t + 1);   \
  SHA1_ROUND(d, e, a, b, c, F(e, a, b), k, t + 2);   \
  SHA1_ROUND(c, d, e, a, b, F(d, e, a), k, t + 3);   \
  SHA1_ROUND(b, c, d, e, a, F(c, d, e), k, t + 4)

#define SHA1_TWENTY(F, k, t) \
  SHA1_FIVE(F, k, t);        \
  SHA1_FIVE(F, k, t + 5);    \
  SHA1_FIVE(F, k, t + 10);   \
  SHA1_FIVE(F, k, t + 15)

}  // namespace

// The schedule words are cleared before returning, as md5Blocks does.
void krn_ha::sha1Blocks(QOR_UINT h[5], const QOR_RAW* block, size_t blocks) {
  QOR_UINT w[80];
  for (; blocks > 0; --blocks, block += 64) {
    for (int t = 0; t < 16; ++t) w[t] = loadBe32(block + 4 * t);

    QOR_UINT a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    SHA1_TWENTY(SHA1_F1, 0x5A827999u, 0);
    SHA1_TWENTY(SHA1_F2, 0x6ED9EBA1u, 20);
    SHA1_TWENTY(SHA1_F3, 0x8F1BBCDCu, 40);
    SHA1_TWENTY(SHA1_F2, 0xCA62C1D6u, 60);
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  krn_ha::wipe(w, sizeof w);  // message words: the caller may be clearing a secret
}

namespace {

using Core = krn_ha::ShaCore<haSHA1Context, QOR_UINT, krn_ha::sha1Blocks>;

}  // namespace

extern "C" int haSHA1Reset(haSHA1Context* context) { return Core::reset(context, kInitial, 5); }

extern "C" int haSHA1Input(haSHA1Context* context, const QOR_RAW* message, unsigned length) {
  return Core::input(context, message, length);
}

extern "C" int haSHA1Result(haSHA1Context* context, QOR_RAW* digest) {
  return Core::result(context, digest, haSHA1HashSize);
}
