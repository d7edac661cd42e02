// The password generator against std::mt19937 seeded with the same value
// (through the test seam): the form of every password, the characters each
// place may hold, and draws from several threads at once.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Authentication/impl/PasswordGenerator.hpp"
#include "duz/test_allocator.h"

namespace {

using Authentication::PasswordGenerator;

std::string generate(duz::allocator& a, size_t length) {
  duz::auto_ptr<duz::string> p = PasswordGenerator::generatePassword(a, length);
  EXPECT_TRUE(p.is_valid());
  EXPECT_EQ(&p.get_allocator(), &a);
  return std::string(p->data(), p->size());
}

// What the standard library's generator gives for one password, written
// from the table of places: "A".."Y", "a".."y", "_", "0".."8", then any of
// the 62 digits and letters.
std::string expectedPassword(std::mt19937& oracle, size_t length) {
  static const std::string kDigitsAndLetters =
      "0123456789"
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
      "abcdefghijklmnopqrstuvwxyz";
  std::string s;
  s += char('A' + uint32_t(oracle()) % 25);
  s += char('a' + uint32_t(oracle()) % 25);
  s += '_';
  s += char('0' + uint32_t(oracle()) % 9);
  for (size_t i = 4; i < length; ++i) s += kDigitsAndLetters[uint32_t(oracle()) % 62];
  return s;
}

bool isDigitOrLetter(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The form every password has: places 1 to 4, then digits and letters.
::testing::AssertionResult wellFormed(const std::string& p, size_t length) {
  const size_t want = length < 4 ? 4 : length;
  if (p.size() != want) return ::testing::AssertionFailure() << p << ": length " << p.size() << " != " << want;
  if (!(p[0] >= 'A' && p[0] <= 'Y')) return ::testing::AssertionFailure() << p << ": place 1";
  if (!(p[1] >= 'a' && p[1] <= 'y')) return ::testing::AssertionFailure() << p << ": place 2";
  if (p[2] != '_') return ::testing::AssertionFailure() << p << ": place 3";
  if (!(p[3] >= '0' && p[3] <= '8')) return ::testing::AssertionFailure() << p << ": place 4";
  for (size_t i = 4; i < p.size(); ++i)
    if (!isDigitOrLetter(p[i])) return ::testing::AssertionFailure() << p << ": place " << i + 1;
  return ::testing::AssertionSuccess();
}

TEST(PasswordGenerator, AllowedCharactersAreDigitsThenUpperThenLower) {
  EXPECT_STREQ(PasswordGenerator::allowedCharacters, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

TEST(PasswordGenerator, FollowsTheStandardMersenneTwister) {
  test::TestAllocator a;
  const struct {
    uint64_t seed;
    size_t length;
  } cases[] = {
      {0, 0},
      {1, 1},
      {5489, 2},
      {0x0123456789abcdefull, 3},
      {0xffffffffffffffffull, 4},
      {1718000000000ull, 12},
      {42, 64},
      {0x8000000000000000ull, 5},
  };
  for (const auto& c : cases) {
    PasswordGenerator::seedForTesting(c.seed);
    std::mt19937 oracle(static_cast<std::mt19937::result_type>(c.seed));
    // Several passwords in a row continue the one stream.
    for (int round = 0; round < 3; ++round) {
      const std::string p = generate(a, c.length);
      EXPECT_EQ(p, expectedPassword(oracle, c.length < 4 ? 4 : c.length))
          << "seed " << c.seed << " length " << c.length << " round " << round;
      EXPECT_TRUE(wellFormed(p, c.length));
    }
  }
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(PasswordGenerator, EachPlaceCoversItsRangeAndNeverMore) {
  test::TestAllocator a;
  PasswordGenerator::seedForTesting(20240613);
  std::set<char> seen[4];
  std::set<char> rest;
  for (int i = 0; i < 3000; ++i) {
    const std::string p = generate(a, 12);
    ASSERT_TRUE(wellFormed(p, 12));
    for (int k = 0; k < 4; ++k) seen[k].insert(p[k]);
    rest.insert(p.begin() + 4, p.end());
  }
  // "Z", "z" and "9" never, every other letter or digit of the range does.
  EXPECT_EQ(seen[0].size(), 25u);
  EXPECT_EQ(seen[1].size(), 25u);
  EXPECT_EQ(seen[2], std::set<char>{'_'});
  EXPECT_EQ(seen[3].size(), 9u);
  EXPECT_EQ(rest.size(), 62u);
}

// Unseeded (the process's own seed) the form holds as well, and draws from
// several threads neither race nor repeat one another's stream.
TEST(PasswordGenerator, ThreadsDrawFromOneSerialisedStream) {
  const int kThreads = 4, kEach = 200;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &got] {
      test::TestAllocator a;
      for (int i = 0; i < kEach; ++i) got[t].push_back(generate(a, 16));
    });
  for (std::thread& t : threads) t.join();
  std::set<std::string> distinct;
  for (const auto& list : got)
    for (const std::string& p : list) {
      EXPECT_TRUE(wellFormed(p, 16));
      distinct.insert(p);
    }
  EXPECT_EQ(distinct.size(), size_t(kThreads * kEach));
}

TEST(PasswordGenerator, AllocatorFailurePassesOn) {
  test::TestAllocator a;
  a.budget = 0;
  EXPECT_ANY_THROW(PasswordGenerator::generatePassword(a, 8));
  EXPECT_EQ(a.outstanding(), 0u);
}

}  // namespace
