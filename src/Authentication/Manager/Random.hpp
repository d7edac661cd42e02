// Random bytes for the logon methods: challenges, salts and cookies.
#ifndef AUTHENTICATION_MANAGER_RANDOM_HPP
#define AUTHENTICATION_MANAGER_RANDOM_HPP

#include "Authentication/Common/Buffer.hpp"
#include "duz/allocator"

namespace Authentication {

// Fills length bytes from the kernel's generator (Crypto::Primitive::RNG
// TypeSysRNG); when that read fails, once more from a TypeSHA1PRNG
// generator. False when both fail; the generators' memory comes from
// allocator (its duz::bad_alloc passes on, with nothing left allocated).
bool fillRandom(void* data, Length length, duz::allocator& allocator);

}  // namespace Authentication

#endif
