// Table-driven DES and the chaining modes built on it.
#include "krn/vuzo/rsecdes.h"
#include "krn/vuzo/rsecdes_impl.h"

#include <pthread.h>
#include <string.h>

namespace vuzo_impl {
namespace {

// FIPS 46 tables, bit numbers counted from 1 at the most significant bit.
const uint8_t ip[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Final permutation, numbered like ip; perminit turns it into the fperm lookup table that
// des_block applies after the sixteen rounds.
const uint8_t fp[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// vuzo_setkey copies key bit pc1[j] into pc1m[j]; entries 0-27 form the C half and 28-55 the D
// half, and each half is rotated on its own.
const uint8_t pc1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Cumulative left rotations of C and D before each round.
const uint8_t totrot[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

// Picks 48 of the 56 rotated key bits; vuzo_setkey takes them in order as eight six-bit groups,
// one per S-box.
const uint8_t pc2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Entry s_box[i][row * 16 + col], where spinit takes row from the outer two bits of the six-bit
// input and col from the middle four.
const uint8_t s_box[8][64] = {
    {14, 4,  13, 1,  2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0,  7,
     0,  15, 7,  4,  14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3,  8,
     4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5,  0,
     15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0,  1,  10, 6,  9,  11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,  9,  3,  2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3,  4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15,
     13, 8,  11, 5,  6,  15, 0,  3,  4,  7,  2,  12, 1,  10, 14, 9,
     10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14, 5,  2,  8,  4,
     3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9,  8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3,  0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7,  12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,
     13, 0,  11, 7,  4,  9,  1,  10, 14, 3,  5,  12, 2,  15, 8,  6,
     1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,  0,  5,  9,  2,
     6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8,  10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// P permutation: output bit k of the round function is input bit p32i[k], both counted from 1 at
// the most significant bit.
const uint8_t p32i[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// A 64-bit block as two big-endian words.
struct Half2 {
    // hi holds block bits 1-32, lo bits 33-64, so bit 1 is the top bit of hi.
    uint32_t hi, lo;
};

// S-box and P combined: sp[i][six input bits] is the P-permuted output of S-box i.
uint32_t sp[8][64];
// IP and the final permutation, one nibble of the input block at a time:
// [nibble position][nibble value] -> permuted bits of that nibble.
Half2 iperm[16][16];
// Entries of iperm and fperm are ORed together by permute, so each entry sets only the output bits
// that its own nibble supplies.
Half2 fperm[16][16];

// Set once a table is filled; build_tables only runs through tables_once, so these guard against a
// repeated direct call.
bool sp_built = false;
bool perm_built = false;
// Every public cipher call goes through encode_init, which uses this once-control so concurrent
// first calls build the tables exactly once; until then sp, iperm and fperm are all zero and
// des_block gives wrong output.
pthread_once_t tables_once = PTHREAD_ONCE_INIT;

void spinit() {
    if (sp_built) return;
    for (int s = 0; s < 8; ++s) {
        for (int v = 0; v < 64; ++v) {
            // The outer bits pick the row and the middle four the column; for v = 33 (binary
            // 100001) row = 2 | 1 = 3 and col = (33 >> 1) & 15 = 0.
            const int row = ((v >> 4) & 2) | (v & 1);
            const int col = (v >> 1) & 15;
            // Places the four output bits of S-box s at nibble s of the 32-bit word, S-box 0 in
            // the top nibble, so P can be applied to it as to a full S-box output.
            const uint32_t pre = uint32_t(s_box[s][row * 16 + col]) << (28 - 4 * s);
            uint32_t out = 0;
            // Applies P to this single nibble; since P only moves bits, XORing the eight sp
            // entries later equals permuting the whole S output.
            for (int k = 0; k < 32; ++k)
                if (pre & (0x80000000u >> (p32i[k] - 1))) out |= 0x80000000u >> k;
            sp[s][v] = out;
        }
    }
    sp_built = true;
}

// For nibble position p (0-7 from hi, 8-15 from lo) and value v, sets output bit o whenever
// perm[o] names a bit inside that nibble which is set in v; src % 4 == 0 is the nibble's top bit
// (mask 8). For perm[o] = 58, src is 57, so p = 14 and mask 4.
void perminit_one(Half2 (&table)[16][16], const uint8_t (&perm)[64]) {
    for (int p = 0; p < 16; ++p) {
        for (int v = 0; v < 16; ++v) {
            Half2 out = {0, 0};
            for (int o = 0; o < 64; ++o) {
                const int src = perm[o] - 1;
                if (src / 4 != p || !(v & (8 >> (src % 4)))) continue;
                if (o < 32)
                    out.hi |= 0x80000000u >> o;
                else
                    out.lo |= 0x80000000u >> (o - 32);
            }
            table[p][v] = out;
        }
    }
}

void perminit() {
    if (perm_built) return;
    perminit_one(iperm, ip);
    perminit_one(fperm, fp);
    perm_built = true;
}

void build_tables() {
    spinit();
    perminit();
}

inline uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void store_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// n must be 1-31, since a shift by 32 is undefined for uint32_t; f only passes 3 and 1.
inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
inline uint32_t rotr(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

// Applies a nibble permutation table to the block (hi, lo).
inline void permute(const Half2 (&t)[16][16], uint32_t& hi, uint32_t& lo) {
    uint32_t a = 0, b = 0;
    for (int p = 0; p < 8; ++p) {
        // Nibble p of hi sits at shift 28 - 4p; the lo nibbles use table rows 8-15, matching the
        // positions perminit_one assigns.
        const Half2& x = t[p][(hi >> (28 - 4 * p)) & 15];
        const Half2& y = t[p + 8][(lo >> (28 - 4 * p)) & 15];
        a |= x.hi | y.hi;
        b |= x.lo | y.lo;
    }
    hi = a;
    lo = b;
}

// The round function f(R, K): E is done by two rotations that bring the
// groups 0, 2, 4, 6 and 1, 3, 5, 7 of the expansion into byte positions.
inline uint32_t f(uint32_t r, const uint32_t* k) {
    // After rotr by 3, the low six bits of each byte are E groups 0, 2, 4, 6; for the top byte
    // these are bits 32, 1, 2, 3, 4, 5. rotl by 1 does the same for groups 1, 3, 5, 7, starting
    // with bits 4-9. The masks with 63 below drop the two extra bits per byte.
    const uint32_t even = rotr(r, 3) ^ k[0];
    const uint32_t odd = rotl(r, 1) ^ k[1];
    return sp[0][(even >> 24) & 63] ^ sp[2][(even >> 16) & 63] ^ sp[4][(even >> 8) & 63] ^
           sp[6][even & 63] ^ sp[1][(odd >> 24) & 63] ^ sp[3][(odd >> 16) & 63] ^
           sp[5][(odd >> 8) & 63] ^ sp[7][odd & 63];
}

// ks holds 32 words, two per round, as vuzo_setkey lays them out; round j uses ks[2j] and ks[2j +
// 1].
inline void des_block(const uint32_t* ks, uint32_t& hi, uint32_t& lo) {
    uint32_t l = hi, r = lo;
    permute(iperm, l, r);
    // Two rounds per pass, alternating which half is updated, so the usual swap after each round
    // is never done.
    for (int i = 0; i < 16; i += 2) {
        l ^= f(r, ks + 2 * i);
        r ^= f(l, ks + 2 * i + 2);
    }
    // The last round is not followed by a swap: the pre-output is R16 L16.
    hi = r;
    lo = l;
    permute(fperm, hi, lo);
}

}  // namespace

// Must run before any des_block use; every cipher entry below calls it first.
void encode_init() { pthread_once(&tables_once, build_tables); }

void vuzo_setkey(DesKey* k, const uint8_t key8[8]) {
    uint8_t pc1m[56];
    for (int j = 0; j < 56; ++j) {
        const int bit = pc1[j] - 1;
        // Key bits are taken most significant first: bit index 9 is byte 1, shift 6.
        pc1m[j] = (key8[bit >> 3] >> (7 - (bit & 7))) & 1;
    }
    // Each round rotates pc1m afresh by the cumulative count totrot[i] instead of rotating the
    // previous round's halves.
    for (int i = 0; i < 16; ++i) {
        uint8_t pcr[56];
        for (int j = 0; j < 56; ++j) {
            const int half = j < 28 ? 0 : 28;
            // The rotation wraps within one 28-bit half; for round 0 (rotation 1), pcr[27] =
            // pc1m[(27 + 1) % 28] = pc1m[0].
            pcr[j] = pc1m[half + (j - half + totrot[i]) % 28];
        }
        uint8_t group[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int j = 0; j < 48; ++j)
            if (pcr[pc2[j] - 1]) group[j / 6] |= uint8_t(1u << (5 - j % 6));
        // Even groups go into enc[2i] and odd groups into enc[2i + 1], one per byte, to line up
        // with the even and odd words built in f.
        k->enc[2 * i] = uint32_t(group[0]) << 24 | uint32_t(group[2]) << 16 |
                        uint32_t(group[4]) << 8 | group[6];
        k->enc[2 * i + 1] = uint32_t(group[1]) << 24 | uint32_t(group[3]) << 16 |
                            uint32_t(group[5]) << 8 | group[7];
        wipe(pcr, sizeof pcr);
        wipe(group, sizeof group);
    }
    // dec is enc with the round order reversed, so des_block with dec undoes des_block with enc.
    for (int i = 0; i < 16; ++i) {
        k->dec[2 * i] = k->enc[2 * (15 - i)];
        k->dec[2 * i + 1] = k->enc[2 * (15 - i) + 1];
    }
    wipe(pc1m, sizeof pc1m);
}

// Keys shorter than 8 bytes are zero-padded and longer ones truncated; with keylen 5, bytes 5-7
// are zero. A null key leaves all eight bytes zero.
void des_key_bytes(const uint8_t* key, uint32_t keylen, uint8_t out[8]) {
    memset(out, 0, 8);
    if (key) memcpy(out, key, keylen < 8 ? keylen : 8);
}

void des_encrypt(const DesKey& k, uint32_t& hi, uint32_t& lo) { des_block(k.enc, hi, lo); }
void des_decrypt(const DesKey& k, uint32_t& hi, uint32_t& lo) { des_block(k.dec, hi, lo); }

namespace {

// XORs the trailing partial block with the encryption of the last whole
// ciphertext block (hi, lo), which is zero when there was none.
void xor_tail(const DesKey& k, uint32_t hi, uint32_t lo, uint8_t* tail, uint32_t n) {
    // Encipher and decipher both pass the last whole ciphertext block here, so they produce the
    // same pad and the XOR undoes itself.
    des_block(k.enc, hi, lo);
    uint8_t pad[8];
    store_be32(pad, hi);
    store_be32(pad + 4, lo);
    for (uint32_t i = 0; i < n; ++i) tail[i] ^= pad[i];
}

}  // namespace

// CBC with a zero initial block: chi and clo carry the previous ciphertext block, and each
// plaintext block is XORed with it before encryption.
void v1_encipher(const DesKey& k, uint8_t* buf, uint32_t len) {
    uint32_t chi = 0, clo = 0;
    // Rounds len down to a multiple of 8; for len 13, whole is 8 and the last 5 bytes go through
    // xor_tail.
    const uint32_t whole = len & ~7u;
    for (uint32_t i = 0; i < whole; i += 8) {
        chi ^= load_be32(buf + i);
        clo ^= load_be32(buf + i + 4);
        des_block(k.enc, chi, clo);
        store_be32(buf + i, chi);
        store_be32(buf + i + 4, clo);
    }
    if (whole != len) xor_tail(k, chi, clo, buf + whole, len - whole);
}

void v1_decipher(const DesKey& k, uint8_t* buf, uint32_t len) {
    uint32_t chi = 0, clo = 0;
    const uint32_t whole = len & ~7u;
    for (uint32_t i = 0; i < whole; i += 8) {
        // The ciphertext is kept before buf is overwritten because the next block, and the tail
        // pad, chain on it.
        const uint32_t shi = load_be32(buf + i), slo = load_be32(buf + i + 4);
        uint32_t hi = shi, lo = slo;
        des_block(k.dec, hi, lo);
        store_be32(buf + i, hi ^ chi);
        store_be32(buf + i + 4, lo ^ clo);
        chi = shi;
        clo = slo;
    }
    if (whole != len) xor_tail(k, chi, clo, buf + whole, len - whole);
}

}  // namespace vuzo_impl

using namespace vuzo_impl;

namespace {

// Exported through vuzo_null_block; 24 zero bytes.
const uint8_t null_block[24] = {0};

// A cipher call does nothing without a buffer, or with a key length but no key.
bool unusable(const QOR_RAW* key, QOR_USHORT keylen, const QOR_RAW* buf) {
    // A null key with keylen 0 is accepted and gives an all-zero key byte block.
    return buf == nullptr || (key == nullptr && keylen > 0);
}

// Expands the DES key at byte offset `from` of (key, keylen).
void key_at(DesKey* k, const QOR_RAW* key, QOR_USHORT keylen, uint32_t from) {
    uint8_t bytes[8];
    // With keylen 12 and from 8, only four key bytes are used; with keylen 8 or less, the key at
    // offset 8 is built from no bytes.
    if (keylen > from)
        des_key_bytes(key + from, keylen - from, bytes);
    else
        des_key_bytes(nullptr, 0, bytes);
    vuzo_setkey(k, bytes);
    wipe(bytes, sizeof bytes);
}

// Single-DES CBC over buf in place, using the first 8 key bytes; the expanded key is wiped before
// returning.
void v1_call(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_UINT len, bool decipher) {
    if (unusable(key, keylen, buf)) return;
    encode_init();
    DesKey k;
    key_at(&k, key, keylen, 0);
    if (decipher)
        v1_decipher(k, buf, len);
    else
        v1_encipher(k, buf, len);
    wipe(&k, sizeof k);
}

// E(K1) D(K2) E(K1) of one block.
inline void ede(const DesKey& k1, const DesKey& k2, uint32_t& hi, uint32_t& lo) {
    des_encrypt(k1, hi, lo);
    des_decrypt(k2, hi, lo);
    des_encrypt(k1, hi, lo);
}

// Byte i of the pad is taken big-endian from hi for i < 4 and from lo otherwise, the same order
// store_be32 would give; n is below 8.
void ede_tail(const DesKey& k1, const DesKey& k2, uint32_t hi, uint32_t lo, uint8_t* tail,
              uint32_t n) {
    ede(k1, k2, hi, lo);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t w = i < 4 ? hi : lo;
        tail[i] ^= uint8_t(w >> (24 - 8 * (i & 3)));
    }
}

// Two-key triple DES with one CBC chain around each whole E-D-E block; k2 comes from key bytes
// 8-15. When those equal bytes 0-7, E-D-E reduces to one DES encryption and the output matches
// v1_call.
void outer_cbc(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_UINT len, bool decipher) {
    if (unusable(key, keylen, buf)) return;
    encode_init();
    DesKey k1, k2;
    key_at(&k1, key, keylen, 0);
    key_at(&k2, key, keylen, 8);
    uint32_t chi = 0, clo = 0;
    const uint32_t whole = len & ~7u;
    for (uint32_t i = 0; i < whole; i += 8) {
        uint32_t hi = load_be32(buf + i), lo = load_be32(buf + i + 4);
        if (decipher) {
            const uint32_t shi = hi, slo = lo;
            // Decryption runs the inverse steps in reverse order, D(K1) E(K2) D(K1), and only then
            // removes the chaining XOR.
            des_decrypt(k1, hi, lo);
            des_encrypt(k2, hi, lo);
            des_decrypt(k1, hi, lo);
            hi ^= chi;
            lo ^= clo;
            chi = shi;
            clo = slo;
        } else {
            hi ^= chi;
            lo ^= clo;
            ede(k1, k2, hi, lo);
            chi = hi;
            clo = lo;
        }
        store_be32(buf + i, hi);
        store_be32(buf + i + 4, lo);
    }
    // Encipher and decipher both pad the tail with E-D-E of the last ciphertext block, so the XOR
    // undoes itself.
    if (whole != len) ede_tail(k1, k2, chi, clo, buf + whole, len - whole);
    wipe(&k1, sizeof k1);
    wipe(&k2, sizeof k2);
}

// Three full CBC passes over the buffer, each with its own zero initial block and tail pad.
// Decryption reverses the order of passes, so each v1 step undoes the matching step of encryption.
void inner_cbc(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_UINT len, bool decipher) {
    if (unusable(key, keylen, buf)) return;
    encode_init();
    DesKey k1, k2;
    key_at(&k1, key, keylen, 0);
    key_at(&k2, key, keylen, 8);
    if (decipher) {
        v1_decipher(k1, buf, len);
        v1_encipher(k2, buf, len);
        v1_decipher(k1, buf, len);
    } else {
        v1_encipher(k1, buf, len);
        v1_decipher(k2, buf, len);
        v1_encipher(k1, buf, len);
    }
    wipe(&k1, sizeof k1);
    wipe(&k2, sizeof k2);
}

}  // namespace

extern "C" {

const QOR_RAW* const vuzo_null_block = null_block;

// Single-DES CBC entry points; decode_block_v1 inverts encode_block_v1 for the same key and
// length.
void rsecebv1__encode_block_v1(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_UINT len) {
    v1_call(key, keylen, buf, len, false);
}

void rsecdbv1__decode_block_v1(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_UINT len) {
    v1_call(key, keylen, buf, len, true);
}

// The o variants chain once around each triple-DES block; the i variants below run three chained
// passes. The two give different output for the same input.
void rsecte__t_encryptoC(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_UINT len) {
    outer_cbc(key, keylen, buf, len, false);
}

void rsectd__t_decryptoC(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_UINT len) {
    outer_cbc(key, keylen, buf, len, true);
}

void rsecte__t_encryptiC(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_UINT len) {
    inner_cbc(key, keylen, buf, len, false);
}

void rsectd__t_decryptiC(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_UINT len) {
    inner_cbc(key, keylen, buf, len, true);
}

}  // extern "C"
