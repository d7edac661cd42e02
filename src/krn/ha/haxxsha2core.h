// The compression function that SHA-256 and SHA-512 share, written once
// over the word type, the round count, the round constants and the four
// sigma functions. Private to the hash module.
#ifndef KRN_HA_HAXXSHA2CORE_H
#define KRN_HA_HAXXSHA2CORE_H

#include <stddef.h>

#include "krn/ha/haxxbytes.h"
#include "krn/ha/haxxdefs.h"

namespace krn_ha {

#define KRN_HA_INLINE inline __attribute__((always_inline))

// Traits T: Word, kRounds, kRound[] (round constants), load(p) (big-endian
// word), bigSigma0/1, smallSigma0/1.
template <class T>
struct Sha2 {
  using Word = typename T::Word;

  // Majority is b ^ ((a ^ b) & (b ^ c)); this round's a ^ b is the next
  // round's b ^ c, carried in `bc`, so c itself is not needed.
  static KRN_HA_INLINE void round(Word a, Word b, Word& d, Word e, Word f, Word g, Word& h, Word kw,
                                  Word& bc) {
    Word t1 = h + T::bigSigma1(e) + (g ^ (e & (f ^ g))) + kw;
    Word ab = a ^ b;
    Word t2 = T::bigSigma0(a) + (b ^ (ab & bc));
    bc = ab;
    d += t1;
    h = t1 + t2;
  }

  // Schedule word t; from t = 16 on it is computed here, inside the rounds:
  // a separate expansion loop over the array is slower.
  template <bool Expand>
  static KRN_HA_INLINE Word schedule(Word* w, int t) {
    if (Expand) w[t] = T::smallSigma1(w[t - 2]) + w[t - 7] + T::smallSigma0(w[t - 15]) + w[t - 16];
    return T::kRound[t] + w[t];
  }

  // Eight rounds, the roles of a..h rotating once around.
  template <bool Expand>
  static KRN_HA_INLINE void eight(Word* w, int t, Word& a, Word& b, Word& c, Word& d, Word& e,
                                  Word& f, Word& g, Word& h, Word& bc) {
    round(a, b, d, e, f, g, h, schedule<Expand>(w, t), bc);
    round(h, a, c, d, e, f, g, schedule<Expand>(w, t + 1), bc);
    round(g, h, b, c, d, e, f, schedule<Expand>(w, t + 2), bc);
    round(f, g, a, b, c, d, e, schedule<Expand>(w, t + 3), bc);
    round(e, f, h, a, b, c, d, schedule<Expand>(w, t + 4), bc);
    round(d, e, g, h, a, b, c, schedule<Expand>(w, t + 5), bc);
    round(c, d, f, g, h, a, b, schedule<Expand>(w, t + 6), bc);
    round(b, c, e, f, g, h, a, schedule<Expand>(w, t + 7), bc);
  }

  static void compress(Word* hash, const QOR_RAW* block, size_t blocks) {
    Word w[T::kRounds];  // the whole message schedule
    for (; blocks > 0; --blocks, block += 16 * sizeof(Word)) {
      for (int t = 0; t < 16; ++t) w[t] = T::load(block + t * sizeof(Word));
      Word a = hash[0], b = hash[1], c = hash[2], d = hash[3];
      Word e = hash[4], f = hash[5], g = hash[6], h = hash[7];
      Word bc = b ^ c;
      eight<false>(w, 0, a, b, c, d, e, f, g, h, bc);
      eight<false>(w, 8, a, b, c, d, e, f, g, h, bc);
      for (int t = 16; t < T::kRounds; t += 8) eight<true>(w, t, a, b, c, d, e, f, g, h, bc);
      hash[0] += a;
      hash[1] += b;
      hash[2] += c;
      hash[3] += d;
      hash[4] += e;
      hash[5] += f;
      hash[6] += g;
      hash[7] += h;
    }
    wipe(w, sizeof w);  // message words: the caller may be clearing a secret
  }
};

#undef KRN_HA_INLINE

}  // namespace krn_ha

#endif
