// Internals of the floating-point text conversion, visible to its tests.
#ifndef DUZ_IMPL_FLOAT_TEXT_H
#define DUZ_IMPL_FLOAT_TEXT_H

#include <cstdint>

namespace duz {
namespace impl {

// Powers of ten as normalised 64-bit values: 10^k is about
// DUZ_TenPower[i] * 2^(DUZ_TwoExp[i] - 64). Entries 0..26 hold 10^1..10^27
// (exact), 27..36 hold 10^55, 10^83, ... 10^307 (10^(28n - 1), n = i - 25),
// 37..49 hold 10^-28, 10^-56, ... 10^-364 (10^(-28n), n = i - 36); the rest
// are zero and never read.
extern const std::uint64_t DUZ_TenPower[80];
extern const std::int16_t DUZ_TwoExp[80];

// Multiplies the normalised value p (top bit set) by 10^exp, exp in
// -364..334, and returns the product normalised and rounded to 64 bits;
// bexp gets the power of two gained.
std::uint64_t duzTenScale(std::uint64_t p, int exp, int& bexp);

} // namespace impl
} // namespace duz

#endif
