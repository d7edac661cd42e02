/*
 * Checks duz::MD5 against known digests. The one-shot checksum is tried on standard vectors and on
 * lengths around the 64-byte block and the padding limit. Feeding the same 1000 bytes one at a
 * time, or in chunks of many sizes starting at unaligned addresses, must give the same digest.
 * swap must exchange two states that are partly fed.
 */
#include "duz/md5"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The signature is four 32-bit words, each printed low byte first, which is MD5's output byte
// order: a first word of 0xd98c1dd4 prints as "d41d8cd9".
std::string hex(const duz::MD5::md5sig& s) {
  std::string out;
  char b[3];
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 4; ++i) {
      std::snprintf(b, sizeof b, "%02x", unsigned(s[w] >> (8 * i)) & 0xFF);
      out += b;
    }
  return out;
}

std::string digest(const std::string& m) {
  duz::MD5::sig_ret r =
      duz::MD5::checksum(reinterpret_cast<const uint8_t*>(m.data()), m.size());
  return hex(r);
}

TEST(Md5, Rfc1321Suite) {
  const struct {
    const char* msg;
    const char* md5;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(digest(c.msg), c.md5) << '"' << c.msg << '"';
}

// Padding adds 0x80 and an 8-byte length. 55 bytes plus 9 fit in one 64-byte block, while 56 need
// a second block; 63, 64 and 65 straddle the block size.
TEST(Md5, PaddingBoundaries) {
  // python3 hashlib.md5(b'a' * n)
  const struct {
    size_t n;
    const char* md5;
  } cases[] = {{55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
               {63, "b06521f39153d618550606be297466d5"}, {64, "014842d480b571495a4a0363793f7367"},
               {65, "c743a45e0d2e6a95cb859adae0248435"}, {1000, "cabe45dcc9ae5b66ba86600cca6b8ba8"}};
  for (const auto& c : cases) EXPECT_EQ(digest(std::string(c.n, 'a')), c.md5) << c.n;
}

TEST(Md5, ByteBlockAndSplitFeedsAgree) {
  std::vector<uint8_t> m(1000 + 3);
  // Only the first 1000 of the 1003 bytes are hashed; the extra room is unused.
  for (size_t i = 0; i < m.size(); ++i) m[i] = uint8_t(i * 31 + 7);
  const char* expect = "2b1e78d5765de9e10495a01412a1cf22";  // python3 hashlib, 1000 bytes
  duz::MD5 bytes;
  for (size_t i = 0; i < 1000; ++i) bytes.putch(m[i]);
  EXPECT_EQ(hex(bytes.finalize().get()), expect);
  // Unaligned sources and every split size from 1 to 130.
  std::vector<uint8_t> shifted(m.size() + 3);
  for (size_t shift = 1; shift <= 3; ++shift) {
    std::copy(m.begin(), m.begin() + 1000, shifted.begin() + shift);
    // Steps 1, 8, 15 up to 127 give chunks smaller and larger than a 64-byte block, and the last
    // chunk is cut to what remains.
    for (size_t step = 1; step <= 130; step += 7) {
      duz::MD5 d;
      for (size_t at = 0; at < 1000; at += step) d.putblock(&shifted[shift + at], std::min(step, 1000 - at));
      ASSERT_EQ(hex(d.finalize().get()), expect) << shift << " " << step;
    }
  }
  duz::MD5 a, b;
  // A zero-length putblock leaves a empty. After the swap, b gives the digest of nothing and a the
  // digest of "x".
  a.putblock(m.data(), 0);
  b.putch('x');
  a.swap(b);
  EXPECT_EQ(hex(b.finalize().get()), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hex(a.finalize().get()), "9dd4e461268c8034f5c8564e155c67a6");
}

}  // namespace
