// The utility hashes against models written from the published algorithms
// (hash_model.py) and the SHA-1 class against FIPS 180-4.
#include "VundUtils/Hash.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Builds an n-byte message whose byte i is (i*11+5) mod 256, so the first three bytes are 5, 16
// and 27. The same n always gives the same bytes, and the expected hashes in the tables depend on
// that.
std::string msg(size_t n) {
  std::string m(n, '\0');
  for (size_t i = 0; i < n; ++i) m[i] = char((i * 11 + 5) & 0xFF);
  return m;
}

TEST(UtilityHash, AgreesWithTheModels) {
  // Each row gives a message length and the values both hashes must return for msg(n). The lengths
  // cover 0, values on either side of 4, 12 and 24, and 36 and 100.
  struct {
    unsigned n;
    uint32_t lookup2, rw;
  } cases[] = {
      {0, 0xBD49D10Du, 0x00000000u},   {1, 0x2C99A3ECu, 0x00000025u},
      {2, 0x5DCB38C8u, 0x00000550u},   {3, 0x54ABC93Du, 0x0005107Bu},
      {4, 0x83EFDC2Bu, 0x261B1085u},   {5, 0xB04D691Fu, 0xC3621495u},
      {7, 0x59117A69u, 0xC35320E3u},   {8, 0x762C2A06u, 0x91251C95u},
      {11, 0x337DDE05u, 0x24FF7AC1u},  {12, 0xD2D1FEA6u, 0x5AD2FAEFu},
      {13, 0xCE0EE302u, 0x5A4F5D62u},  {23, 0x9B6E666Bu, 0x1ABC7188u},
      {24, 0xD231C4CCu, 0xD8AA719Du},  {25, 0xAD7A1F2Bu, 0x154E33BEu},
      {36, 0xFB0DBBC9u, 0x7B3AAFA3u},  {100, 0x48EAF4CDu, 0x9BBAE362u},
  };
  for (auto& c : cases) {
    // Labels any failure inside the loop with the length being checked.
    SCOPED_TRACE(c.n);
    const std::string m = msg(c.n);
    EXPECT_EQ(VundUtils::OsHash(m.data(), c.n), c.lookup2);
    EXPECT_EQ(VundUtils::RwHash(m.data(), c.n), c.rw);
  }
  const char text[] = "Four score and seven years ago";
  EXPECT_EQ(VundUtils::OsHash(text, unsigned(strlen(text))), 0x50F2424Bu);
}

// Worked example: the four bytes 78 56 34 12 are read as the word 0x12345678, and the length 4
// shifted left by 5 gives 128, so the result is 128 ^ 0x12345678. An empty input hashes to 0.
TEST(UtilityHash, RwHashOfOneWordIsTheRotatedLengthXorTheWord) {
  EXPECT_EQ(VundUtils::RwHash("", 0), 0u);
  const unsigned char word[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(VundUtils::RwHash(word, 4), 128u ^ 0x12345678u);
  // Trailing bytes: the first one most significant.
  const unsigned char three[3] = {0x01, 0x02, 0x03};
  // With three trailing bytes, 3 << 5 = 96 is XORed with 0x010203, the first byte taken as most
  // significant.
  EXPECT_EQ(VundUtils::RwHash(three, 3), (3u << 5) ^ 0x010203u);
}

TEST(UtilityHash, StlHashReadsTheTextUpToItsTerminator) {
  // The length argument does not bound the read. Both 0 and 5 (with a NUL after "ab") give the
  // same 583 as length 2, which agrees with h = 5*h + byte: 5*97 + 98 = 583. An empty string gives
  // 0 whatever length is passed.
  EXPECT_EQ(VundUtils::StlHash("ab", 2), 583u);
  EXPECT_EQ(VundUtils::StlHash("ab", 0), 583u);
  EXPECT_EQ(VundUtils::StlHash("ab\0cd", 5), 583u);
  EXPECT_EQ(VundUtils::StlHash("", 7), 0u);
  EXPECT_EQ(VundUtils::StlHash("\xff", 1), 255u);  // bytes read as unsigned
}

// Each FIPS message is hashed twice: once with a single Input call and once byte by byte through
// operator<<. Both must yield the same five digest words. The million-'a' case runs through many
// 64-byte blocks.
TEST(UtilitySha1, FipsVectorsAsWords) {
  struct {
    std::string message;
    uint32_t words[5];
  } cases[] = {
      {"abc", {0xA9993E36u, 0x4706816Au, 0xBA3E2571u, 0x7850C26Cu, 0x9CD0D89Du}},
      {"", {0xDA39A3EEu, 0x5E6B4B0Du, 0x3255BFEFu, 0x95601890u, 0xAFD80709u}},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       {0x84983E44u, 0x1C3BD26Eu, 0xBAAE4AA1u, 0xF95129E5u, 0xE54670F1u}},
      {std::string(1000000, 'a'), {0x34AA973Cu, 0xD4C4DAA4u, 0xF61EEB2Bu, 0xDBAD2731u, 0x6534016Fu}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 10));
    VundUtils::SHA1 whole;
    whole.Input(c.message.data(), unsigned(c.message.size()));
    VundUtils::SHA1 bytewise;
    for (char ch : c.message) bytewise << ch;
    unsigned out[5];
    for (VundUtils::SHA1* s : {&whole, &bytewise}) {
      ASSERT_TRUE(s->Result(out));
      for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], c.words[i]) << i;
    }
  }
}

// Result can be called again and returns the same digest. An empty Input afterwards changes
// nothing, but any byte added after Result makes Result return false without touching the output
// array, and it stays false until Reset.
TEST(UtilitySha1, ResultRepeatsAndLateInputCorrupts) {
  VundUtils::SHA1 s;
  s << "ab" << 'c';
  unsigned first[5], second[5];
  ASSERT_TRUE(s.Result(first));
  ASSERT_TRUE(s.Result(second));
  EXPECT_EQ(memcmp(first, second, sizeof first), 0);
  EXPECT_EQ(first[0], 0xA9993E36u);

  s.Input("", 0);  // nothing, not even corruption
  EXPECT_TRUE(s.Result(second));
  s.Input('x');
  unsigned untouched[5] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(s.Result(untouched));
  EXPECT_EQ(untouched[0], 1u);
  s.Input('y');
  EXPECT_FALSE(s.Result(untouched));

  s.Reset();
  // After Reset, an unsigned-char pointer is read up to its terminator, so "abc" gives the first
  // digest again.
  s << reinterpret_cast<const unsigned char*>("abc");
  ASSERT_TRUE(s.Result(second));
  EXPECT_EQ(memcmp(first, second, sizeof first), 0);
  s << static_cast<const char*>(nullptr);  // no text: no input
}

// SHA-1 works in 64-byte blocks and ends its padding with an 8-byte length. The cuts at 55, 56,
// 63, 64 and 65 therefore fall just before, on and after those boundaries. The 130 bytes are two
// full blocks plus two, and every split must give the unsplit digest.
TEST(UtilitySha1, SplitsAtBlockBoundariesGiveTheSameWords) {
  const std::string m = msg(130);
  VundUtils::SHA1 whole;
  whole.Input(m.data(), 130);
  unsigned expected[5];
  ASSERT_TRUE(whole.Result(expected));
  for (unsigned cut : {1u, 55u, 56u, 63u, 64u, 65u}) {
    SCOPED_TRACE(cut);
    VundUtils::SHA1 split;
    split.Input(m.data(), cut);
    split.Input(reinterpret_cast<const unsigned char*>(m.data()) + cut, 130 - cut);
    unsigned out[5];
    ASSERT_TRUE(split.Result(out));
    EXPECT_EQ(memcmp(out, expected, sizeof out), 0);
  }
}

}  // namespace
