/*
 * Computes SHA-384 with the SHA-512 context, compression function and 64-bit ShaCore, differing
 * only in its initial words and in delivering 48 of the 64 chaining bytes.
 */
#include "krn/ha/haxxsha3.h"

#include "krn/ha/haxxshacore.h"

namespace {

const QOR_ULLONG kInitial[8] = {
    0xCBBB9D5DC1059ED8ull, 0x629A292A367CD507ull, 0x9159015A3070DD17ull, 0x152FECD8F70E5939ull,
    0x67332667FFC00B31ull, 0x8EB44A8768581511ull, 0xDB0C2E0D64F98FA7ull, 0x47B5481DBEFA4FA4ull};

using Core = krn_ha::ShaCore<haSHA384Context, QOR_ULLONG, krn_ha::sha512Compress>;

}  // namespace

extern "C" int haSHA384Reset(haSHA384Context* context) { return Core::reset(context, kInitial, 8); }

extern "C" int haSHA384Input(haSHA384Context* context, const QOR_RAW* message, unsigned length) {
  return Core::input(context, message, length);
}

// 48 / 8 means six words are written.
extern "C" int haSHA384Result(haSHA384Context* context, QOR_RAW* digest) {
  return Core::result(context, digest, haSHA384HashSize);
}
