// Crypto::Buffer: growth, ownership, trimming, comparison and stream output.
#include "Crypto/Common/Buffer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "duz/sstream"
#include "duz/stdexcept"
#include "duz/test_allocator.h"

namespace {

using Crypto::Buffer;

std::string bytes(const Buffer& b) {
  return b.get() == nullptr ? std::string()
                            : std::string(static_cast<const char*>(b.get()), b.size_used());
}

// The message text of the exception f raises as E, or "" when none.
template <class E, class F>
std::string raisedText(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

TEST(CryptoBuffer, DefaultIsEmptyAndEqualToAnotherEmptyBuffer) {
  Buffer a, b;
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(a.size_used(), 0u);
  EXPECT_EQ(a.size_reserved(), 0u);
  EXPECT_FALSE(a.is_valid());
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.compare(b), 0);
}

TEST(CryptoBuffer, UsedSizeBeyondTheReservationIsAnOverflow) {
  Buffer b(16);
  EXPECT_EQ(b.size_reserved(), 16u);
  EXPECT_EQ(b.size_used(), 0u);
  EXPECT_FALSE(b.is_valid());
  EXPECT_EQ(b.size_used(16), 16u);
  EXPECT_TRUE(b.is_valid());
  EXPECT_THROW(b.size_used(17), duz::overflow_error);
  EXPECT_EQ(b.size_used(), 16u);
}

TEST(CryptoBuffer, GrowthReservesExactlyWhatIsNeeded) {
  Buffer b("abcde", 5);
  EXPECT_EQ(b.size_reserved(), 5u);
  b.append("fgh", 3);
  EXPECT_EQ(b.size_reserved(), 8u);
  EXPECT_EQ(bytes(b), "abcdefgh");
  // A large enough reservation keeps the contents.
  b.reserve(4);
  EXPECT_EQ(bytes(b), "abcdefgh");
  b.resize(8);
  EXPECT_EQ(bytes(b), "abcdefgh");
}

TEST(CryptoBuffer, ResizeKeepsOrDropsTheContents) {
  Buffer b("abcd", 4);
  b.resize_keepdata(2);
  EXPECT_EQ(bytes(b), "ab");
  EXPECT_EQ(b.size_reserved(), 2u);

  Buffer c("abcd", 4);
  c.resize(2);
  EXPECT_EQ(c.size_reserved(), 2u);
  EXPECT_EQ(c.size_used(), 0u);
  c.resize(0);
  EXPECT_EQ(c.get(), nullptr);
  EXPECT_EQ(c.size_used(), 0u);
  EXPECT_EQ(c.size_reserved(), 0u);

  Buffer d("abcd", 4);
  d.reserve_keepdata(10);
  EXPECT_EQ(bytes(d), "abcd");
  EXPECT_EQ(d.size_reserved(), 10u);
  d.reserve(20);
  EXPECT_EQ(d.size_used(), 0u);
}

TEST(CryptoBuffer, OverwriteChecksTheOffsetAndGrows) {
  Buffer b("abc", 3);
  EXPECT_EQ(raisedText<duz::out_of_range>([&] { b.overwriteAt("x", 0, 3); }),
            "offset >= size_used");
  EXPECT_EQ(bytes(b), "abc");
  b.overwriteAt("WXYZ", 4, 2);
  EXPECT_EQ(bytes(b), "abWXYZ");
  EXPECT_EQ(b.size_used(), 6u);
  b.overwriteAt("q", 1, 0);
  EXPECT_EQ(bytes(b), "qbWXYZ");

  Buffer other("12", 2);
  b.overwriteAt(other, 4);
  EXPECT_EQ(bytes(b), "qbWX12");
  EXPECT_EQ(raisedText<duz::runtime_error>([&] { b.overwriteAt(b, 0); }), "self overwrite!");
  EXPECT_EQ(bytes(b), "qbWX12");
}

TEST(CryptoBuffer, TrimmingKeepsTheStorage) {
  Buffer b("abcd", 4);
  b.trimFront(1);
  EXPECT_EQ(bytes(b), "bcd");
  b.trimFront(0);
  EXPECT_EQ(bytes(b), "bcd");
  b.trimBack(1);
  EXPECT_EQ(bytes(b), "bc");
  EXPECT_EQ(raisedText<duz::out_of_range>([&] { b.trimFront(3); }), "size > size_used");
  EXPECT_EQ(raisedText<duz::out_of_range>([&] { b.trimBack(3); }), "size > size_used");
  EXPECT_EQ(bytes(b), "bc");

  Buffer c("abcd", 4);
  c.trimFront(4);
  EXPECT_EQ(c.size_used(), 0u);
  EXPECT_EQ(c.size_reserved(), 4u);
  EXPECT_NE(c.get(), nullptr);

  // A long front trim whose remainder does not overlap the removed part.
  Buffer d("abcdefgh", 8);
  d.trimFront(5);
  EXPECT_EQ(bytes(d), "fgh");
}

TEST(CryptoBuffer, CompareOrdersUnsignedBytesThenLength) {
  struct Case {
    std::string left, right;
    int expected;
  } cases[] = {
      {"ab", "abc", -1}, {"abc", "ab", 1},        {"ab", "ab", 0},  {"\x80", "\x7f", 1},
      {"\x7f", "\x80", -1}, {"", "", 0},          {"", "a", -1},    {"b", "abc", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left + " vs " + c.right);
    Buffer l(c.left.data(), c.left.size()), r(c.right.data(), c.right.size());
    EXPECT_EQ(l.compare(r), c.expected);
    EXPECT_EQ(l == r, c.expected == 0);
    EXPECT_EQ(l != r, c.expected != 0);
  }
}

TEST(CryptoBuffer, SelfAppendAndSelfAssignLeaveTheBufferUnchanged) {
  Buffer b("abc", 3);
  b.append(b);
  EXPECT_EQ(bytes(b), "abc");
  b.assign(b);
  EXPECT_EQ(bytes(b), "abc");
  b = b;
  EXPECT_EQ(bytes(b), "abc");
  Buffer c("de", 2);
  b << c << c;
  EXPECT_EQ(bytes(b), "abcdede");
}

TEST(CryptoBuffer, IndexedAccessIsChecked) {
  Buffer b("abc", 3);
  EXPECT_EQ(b[2], 'c');
  b[0] = 'A';
  EXPECT_EQ(*static_cast<const char*>(b + 0), 'A');
  EXPECT_EQ(raisedText<duz::out_of_range>([&] { b + 3; }), "offset >= size_used");
  const Buffer& cb = b;
  EXPECT_EQ(raisedText<duz::out_of_range>([&] { cb[3]; }), "offset >= size_used");
  Buffer empty;
  EXPECT_THROW(empty[0], duz::out_of_range);
}

TEST(CryptoBuffer, CopiesOwnTheirBytesAndKeepTheirAllocator) {
  Buffer b("xyz", 3);
  Buffer c(b);
  EXPECT_EQ(bytes(c), "xyz");
  EXPECT_NE(c.get(), b.get());
  EXPECT_EQ(&c.getAllocator(), &b.getAllocator());
  Buffer d("longer text", 11);
  d = b;
  EXPECT_EQ(bytes(d), "xyz");
  EXPECT_EQ(d.size_reserved(), 11u);
}

TEST(CryptoBuffer, OwnershipMovesWithoutCopies) {
  Buffer a("hello", 5);
  const void* storage = a.get();
  Buffer b;
  b.takeOwnership(a);
  EXPECT_EQ(b.get(), storage);
  EXPECT_EQ(bytes(b), "hello");
  EXPECT_EQ(b.size_reserved(), 5u);
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(a.size_used(), 0u);
  EXPECT_EQ(a.size_reserved(), 0u);

  void* p = b.release();
  EXPECT_EQ(p, storage);
  EXPECT_EQ(b.get(), nullptr);
  EXPECT_EQ(b.size_reserved(), 0u);
  a.takeOwnership(p, 5);
  EXPECT_EQ(bytes(a), "hello");

  Buffer big(100);
  big.assign("12345678", 8);
  a.swap(big);
  EXPECT_EQ(bytes(a), "12345678");
  EXPECT_EQ(a.size_reserved(), 100u);
  EXPECT_EQ(bytes(big), "hello");
}

TEST(CryptoBuffer, ClearKeepsOrFreesTheStorage) {
  Buffer b("abc", 3);
  b.clear(false);
  EXPECT_EQ(b.size_used(), 0u);
  EXPECT_EQ(b.size_reserved(), 3u);
  b.clear(true);
  EXPECT_EQ(b.get(), nullptr);
  EXPECT_EQ(b.size_reserved(), 0u);
  b.clear(true);
  EXPECT_EQ(b.get(), nullptr);
}

TEST(CryptoBuffer, WipeZeroesTheWholeRoomAndKeepsTheUsedSize) {
  Buffer b("secret-key", 10);
  b.trimBack(4);  // "secret" used, "-key" left behind the end
  b.wipe();
  EXPECT_EQ(b.size_used(), 6u);
  ASSERT_EQ(b.size_reserved(), 10u);
  const char* p = static_cast<const char*>(b.get());
  EXPECT_EQ(std::string(p, 10), std::string(10, '\0'));
  Buffer empty;
  empty.wipe();  // no storage: nothing happens
  EXPECT_EQ(empty.get(), nullptr);
}

TEST(CryptoBuffer, WritesRawHexAndOctalBytes) {
  test::TestAllocator a;
  const unsigned char raw[] = {0x00, 0x0A, 0xFF};
  Buffer b(raw, 3);

  duz::ostringstream plain(a);
  plain << b;
  EXPECT_EQ(std::string(plain.c_str(), plain.rdbuf()->size()), std::string("\0\n\xff", 3));

  duz::ostringstream hex(a);
  duz::ios_base::fmtflags before = hex.flags();
  b.toStreamHex(hex);
  hex << 10;
  EXPECT_EQ(std::string(hex.c_str()), "000aff10");
  EXPECT_EQ(hex.flags(), before);
  EXPECT_EQ(hex.fill(), '0');

  duz::ostringstream oct(a);
  Buffer nl("\n", 1);
  nl.toStreamOct(oct);
  EXPECT_EQ(std::string(oct.c_str()), "012");
}

}  // namespace
