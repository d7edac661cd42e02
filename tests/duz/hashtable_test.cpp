/*
 * Pins down the prime table behind bucket counts, and the integer and pointer hashes.
 * next_hash_size gives the smallest table prime at or above n, capped at the largest prime.
 * lower_hash_size gives the largest table prime below n, with a floor of 53. hash<int> xors the
 * value with 0xDEADBEEF and takes one step of 16807 y mod (2^31 - 1), checked against Schrage's
 * 32-bit method. Pointers hash their low 32 bits the same way.
 */
#include "duz/hashtable"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Trial division up to the square root is enough for 32-bit values.
bool isPrime(uint64_t n) {
  if (n < 2) return false;
  for (uint64_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

TEST(HashSize, TableIsAscendingPrimesRoughlyDoubling) {
  ASSERT_EQ(duz::hash_size::count, 28);
  EXPECT_EQ(duz::hash_size::primes[0], 53u);
  EXPECT_EQ(duz::hash_size::primes[27], 4294967291u);
  for (int i = 0; i < duz::hash_size::count; ++i) {
    EXPECT_TRUE(isPrime(duz::hash_size::primes[i])) << duz::hash_size::primes[i];
    if (i > 0) {
      EXPECT_GT(duz::hash_size::primes[i], duz::hash_size::primes[i - 1]);
      // Each prime is less than 2.1 times the previous one, so each growth roughly doubles the
      // buckets.
      EXPECT_LT(duz::hash_size::primes[i], 2.1 * duz::hash_size::primes[i - 1]);
    }
  }
  // 4294967291 is the largest prime below 2^32.
  for (uint64_t n = 4294967292u; n < 4294967296u; ++n) EXPECT_FALSE(isPrime(n)) << n;
}

TEST(HashSize, LookUps) {
  struct Case {
    unsigned int n, next, lower;
  } cases[] = {
      {0, 53, 53},           {1, 53, 53},           {53, 53, 53},
      {54, 97, 53},          {97, 97, 53},          {98, 193, 97},
      {1000, 1543, 769},     {1543, 1543, 769},     {1544, 3079, 1543},
      {3221225473u, 3221225473u, 1610612741u},      {3221225474u, 4294967291u, 3221225473u},
      {4294967291u, 4294967291u, 3221225473u},      {4294967292u, 4294967291u, 4294967291u},
      {4294967295u, 4294967291u, 4294967291u},
  };
  // lower is strictly below n except at the floor 53: 97 gives 53 and 98 gives 97. next stops at
  // 4294967291 for any larger n.
  for (const Case& c : cases) {
    EXPECT_EQ(duz::next_hash_size(c.n), c.next) << c.n;
    EXPECT_EQ(duz::lower_hash_size(c.n), c.lower) << c.n;
  }
  // Around every prime of the table.
  for (int i = 0; i < duz::hash_size::count; ++i) {
    unsigned int p = duz::hash_size::primes[i];
    EXPECT_EQ(duz::next_hash_size(p - 1), p);
    EXPECT_EQ(duz::next_hash_size(p), p);
    if (i + 1 < duz::hash_size::count) {
      EXPECT_EQ(duz::next_hash_size(p + 1), duz::hash_size::primes[i + 1]);
      EXPECT_EQ(duz::lower_hash_size(p + 1), p);
    }
  }
}

// Expected values computed with python3 from the generator step.
TEST(Hash, IntKnownValues) {
  struct Case {
    int32_t x;
    uint32_t h;
  } cases[] = {
      {0, 1624386513u},          {1, 1624369706u},           {-1, 523080327u},
      {42, 1623680619u},         {-559038737, 0u},           {2147483647, 523063520u},
      {INT32_MIN, 1624403320u},  {123456789, 1127747219u},   {-123456789, 1019702814u},
      {559038736, 2147466840u},  {1588444911, 2147466840u},
  };
  // For x = 0, y is 0xDEADBEEF as int32, which is -559038737. Then q = -4375, r = -31862, and
  // 16807 r - 2836 q = -523097134; adding 2147483647 gives 1624386513. x = -559038737 gives y = 0
  // and hash 0.
  for (const Case& c : cases) {
    EXPECT_EQ(duz::hash<int>()(c.x), c.h) << c.x;
    EXPECT_EQ(duz::hash<unsigned int>()(static_cast<unsigned int>(c.x)), c.h) << c.x;
  }
}

// For 0 < y < 2^31 - 1 Schrage's method is exactly 16807 y mod (2^31 - 1).
TEST(Hash, IntMatchesTheMinimalStandardGenerator) {
  std::mt19937 rng(7);
  for (int i = 0; i < 100000; ++i) {
    // y stays in 1 to 2^31 - 2, where the hash reduces to the plain product. x is chosen so that
    // the xor inside the hash gives y back.
    uint32_t y = 1 + rng() % 2147483646u;
    int32_t x = static_cast<int32_t>(y ^ 0xDEADBEEFu);
    uint64_t expect = (16807ull * y) % 2147483647ull;
    ASSERT_EQ(duz::hash<int>()(x), expect) << x;
  }
}

// The hash is computed in 64 bits; its values are Schrage's 32-bit steps
// for every input, the negative y (where the two forms differ most) and the
// edges of Schrage's quotient included.
TEST(Hash, IntEqualsSchragesSteps) {
  auto schrage = [](uint32_t x) {
    int32_t y = static_cast<int32_t>(x ^ 0xDEADBEEFu);
    int32_t q = y / 127773, r = y % 127773;
    int32_t h = 16807 * r - 2836 * q;
    if (h < 0) h += 2147483647;
    return static_cast<uint32_t>(h);
  };
  std::vector<int32_t> ys = {INT32_MIN, INT32_MIN + 1, -2147483647 + 1, -1, 0, 1, 2147483646,
                             INT32_MAX};
  for (int32_t k = -16807; k <= 16807; k += 1201)
    for (int32_t d = -1; d <= 1; ++d) ys.push_back(k * 127773 + d);
  std::mt19937 rng(11);
  for (int i = 0; i < 200000; ++i) ys.push_back(static_cast<int32_t>(rng()));
  for (int32_t y : ys) {
    uint32_t x = static_cast<uint32_t>(y) ^ 0xDEADBEEFu;
    ASSERT_EQ(duz::hash<unsigned int>()(x), schrage(x)) << y;
  }
}

TEST(Hash, PointerHashesItsLow32Bits) {
  int obj;
  void* p = &obj;
  uint32_t low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
  EXPECT_EQ(duz::hash<void*>()(p), duz::hash<int>()(static_cast<int>(low)));
  // Null hashes as the int 0.
  EXPECT_EQ(duz::hash<void*>()(nullptr), 1624386513u);
  EXPECT_EQ(duz::hash<const void*>()(p), duz::hash<void*>()(p));
}

}  // namespace
