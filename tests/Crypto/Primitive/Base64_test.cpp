// Base64 against RFC 4648 section 10 and python3's base64 module
// (b64encode of all 256 byte values, encodebytes for the line-broken form),
// and the codec's handling of bad input.
#include "Crypto/Primitive/Base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "duz/sstream"
#include "duz/stdexcept"
#include "duz/test_allocator.h"
#include "support/skip.h"

namespace {

using Crypto::Buffer;
using Crypto::Primitive::Base64;

const char kAllBytes[] =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZH"
    "SElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6P"
    "kJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX"
    "2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";

// encodebytes of msg(200): lines of 76 characters, each ended by "\n".
const char kMime[] =
    "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dzj6vH4/wYNFBsiKTA3PkVMU1phaG92fYSL\n"
    "kpmgp661vMPK0djf5u30+wIJEBceJSwzOkFIT1ZdZGtyeYCHjpWco6qxuL/GzdTb4unw9/4FDBMa\n"
    "ISgvNj1ES1JZYGdudXyDipGYn6attLvCydDX3uXs8/oBCA8WHSQrMjlAR05VXGNqcXh/ho2Um6Kp\n"
    "sLe+xczT2uHo7/b9BAsSGSAnLjU8Q0pRWF9mbXQ=\n";

std::string msg(size_t n) {
  std::string m(n, '\0');
  for (size_t i = 0; i < n; ++i) m[i] = char((i * 7 + 3) & 0xFF);
  return m;
}

std::string allBytes() {
  std::string s(256, '\0');
  for (int i = 0; i < 256; ++i) s[i] = char(i);
  return s;
}

class Base64Codec : public ::testing::Test {
 protected:
  test::TestAllocator a;

  std::string encoded(const std::string& in, bool* ok = nullptr) {
    duz::string out(a);
    bool r = Base64::encode(in.data(), in.size(), out);
    if (ok) *ok = r;
    return std::string(out.data(), out.size());
  }
  // Decodes into a buffer, a string and a stream; all three must agree.
  bool decoded(const std::string& text, std::string& out) {
    Buffer b;
    bool rb = Base64::decode(text.data(), text.size(), b);
    duz::string s(a);
    bool rs = Base64::decode(text.data(), text.size(), s);
    duz::stringstream ss(a);
    bool rss = Base64::decode(text.data(), text.size(), ss);
    std::string fromBuffer = b.get() ? std::string((const char*)b.get(), b.size_used()) : "";
    std::string fromString(s.data(), s.size());
    std::string fromStream(ss.c_str(), ss.rdbuf()->size());
    EXPECT_EQ(rb, rs);
    EXPECT_EQ(rb, rss);
    if (rb) {
      EXPECT_EQ(fromBuffer, fromString);
      EXPECT_EQ(fromBuffer, fromStream);
    }
    out = fromBuffer;
    return rb;
  }
};

TEST_F(Base64Codec, Rfc4648Vectors) {
  struct {
    const char* plain;
    const char* text;
  } cases[] = {{"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},  {"foobar", "Zm9vYmFy"},
               {"abc", "YWJj"},       {"\0", "AA=="},         {"\0\0", "AAA="}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string plain = c.plain;
    if (std::string(c.text) == "AA==") plain.assign(1, '\0');
    if (std::string(c.text) == "AAA=") plain.assign(2, '\0');
    bool ok = false;
    EXPECT_EQ(encoded(plain, &ok), c.text);
    EXPECT_TRUE(ok);
    std::string back;
    EXPECT_TRUE(decoded(c.text, back));
    EXPECT_EQ(back, plain);
  }
}

TEST_F(Base64Codec, EveryByteValueAsPythonEncodesIt) {
  EXPECT_EQ(encoded(allBytes()), kAllBytes);
  std::string back;
  EXPECT_TRUE(decoded(kAllBytes, back));
  EXPECT_EQ(back, allBytes());

  Buffer b(allBytes().data(), 256);
  duz::string fromBuffer(a), fromString(a);
  EXPECT_TRUE(Base64::encode(b, fromBuffer));
  EXPECT_TRUE(Base64::encode(duz::string(allBytes().data(), 256, a), fromString));
  EXPECT_EQ(std::string(fromBuffer.data(), fromBuffer.size()), kAllBytes);
  EXPECT_EQ(std::string(fromString.data(), fromString.size()), kAllBytes);
}

TEST_F(Base64Codec, EmptyInput) {
  duz::string out("old", a);
  EXPECT_FALSE(Base64::encode("", 0, out));
  EXPECT_EQ(out.size(), 0u);

  Buffer b("keep", 4);
  duz::string s("keep", a);
  duz::stringstream ss(a);
  EXPECT_TRUE(Base64::decode("", 0, b));
  EXPECT_TRUE(Base64::decode("", 0, s));
  EXPECT_TRUE(Base64::decode("", 0, ss));
  EXPECT_TRUE(Base64::decodeMime("", 0, s));
  EXPECT_EQ(b.size_used(), 4u);
  EXPECT_EQ(std::string(s.data(), s.size()), "keep");
}

TEST_F(Base64Codec, InvalidInputIsRefused) {
  std::string out;
  EXPECT_FALSE(decoded("YWJ", out));   // not a multiple of 4
  EXPECT_FALSE(decoded("YW*j", out));  // invalid character
  EXPECT_FALSE(decoded("YWJj\r\nZGVm", out));
  EXPECT_FALSE(decoded(std::string("YW\0j", 4), out));
  EXPECT_FALSE(decoded("YWJjZG\x80m", out));
  // The length check comes first: the output stays as it was.
  Buffer b("keep", 4);
  EXPECT_FALSE(Base64::decode("YWJ", 3, b));
  EXPECT_EQ(std::string((const char*)b.get(), b.size_used()), "keep");
  // An invalid character in a later group: the earlier bytes are there.
  duz::string s(a);
  EXPECT_FALSE(Base64::decode("YWJjZG*m", 8, s));
  EXPECT_EQ(s.size(), 6u);
  EXPECT_EQ(std::string(s.data(), 3), "abc");
  duz::stringstream ss(a);
  EXPECT_FALSE(Base64::decode("YWJjZG*m", 8, ss));
  EXPECT_EQ(std::string(ss.c_str(), ss.rdbuf()->size()), "abc");
}

TEST_F(Base64Codec, StreamDecodingStopsAtTheFirstPadding) {
  duz::stringstream one(a);
  EXPECT_TRUE(Base64::decode("AA==ZZ*Z", 8, one));
  EXPECT_EQ(std::string(one.c_str(), one.rdbuf()->size()), std::string(1, '\0'));
  duz::stringstream two(a);
  EXPECT_TRUE(Base64::decode("YWJjYW=!!!!!", 12, two));
  EXPECT_EQ(std::string(two.c_str(), two.rdbuf()->size()), "abca");
  duz::stringstream both(a);
  EXPECT_TRUE(Base64::decode(duz::string("YWJjZGVm", a), both));
  EXPECT_EQ(std::string(both.c_str(), both.rdbuf()->size()), "abcdef");
}

TEST_F(Base64Codec, TooManyPaddingCharactersRaiseTheOutputsError) {
  Buffer b;
  EXPECT_THROW(Base64::decode("====", 4, b), duz::overflow_error);
  duz::string s(a);
  try {
    Base64::decode("====", 4, s);
    ADD_FAILURE() << "no error";
  } catch (const duz::underflow_error& e) {
    EXPECT_STREQ(e.what(), "duz::string integer underflow");
  }
  // Three pads after one group still leave a byte count of zero.
  EXPECT_TRUE(Base64::decode("A===", 4, b));
  EXPECT_EQ(b.size_used(), 0u);
}

TEST_F(Base64Codec, MimeSkipsLineBreaksBetweenGroups) {
  duz::string out(a);
  EXPECT_TRUE(Base64::decodeMime("YWJj\r\nZGVm", 10, out));
  EXPECT_EQ(std::string(out.data(), out.size()), "abcdef");

  const std::string lf = kMime;
  EXPECT_TRUE(Base64::decodeMime(lf.data(), lf.size(), out));
  EXPECT_EQ(std::string(out.data(), out.size()), msg(200));

  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(Base64::decodeMime(crlf.data(), crlf.size(), out));
  EXPECT_EQ(std::string(out.data(), out.size()), msg(200));

  // One byte of a group with '=' third, two with '=' fourth; a group that
  // starts with '=' ends the text.
  EXPECT_TRUE(Base64::decodeMime("YQ==\nYWI=\n====YWJj", 19, out));
  EXPECT_EQ(std::string(out.data(), out.size()), "aab");
  EXPECT_TRUE(Base64::decodeMime("\r\n\r\n", 4, out));
  EXPECT_EQ(out.size(), 0u);
}

TEST_F(Base64Codec, MimeRefusesBrokenGroupsWithoutReadingPastTheInput) {
  duz::string out(a);
  EXPECT_FALSE(Base64::decodeMime("YW\nJj", 5, out));  // a break inside a group
  EXPECT_FALSE(Base64::decodeMime("YW*j", 4, out));
  // Cut short: seven characters, or a line whose last group is short. The
  // text is copied to an exact-size block so a read past it is caught.
  for (const char* text : {"YWJjZGV", "YWJj\nZG", "Y"}) {
    SCOPED_TRACE(text);
    std::string exact(text);
    char* block = new char[exact.size()];
    memcpy(block, exact.data(), exact.size());
    EXPECT_FALSE(Base64::decodeMime(block, exact.size(), out));
    delete[] block;
  }
}

TEST_F(Base64Codec, OutputLongerThanAStringCanHoldIsRefused64BitOnly) {
  if (sizeof(size_t) < 8) VELDRA_SKIP_BY_DESIGN("a 32-bit size_t cannot name such an input");
  duz::string out(a);
  const char data[3] = {1, 2, 3};
  // 4 GiB of input would make 5.3 Gi characters: refused before a byte is read.
  EXPECT_THROW(Base64::encode(data, size_t(0x100000000ull), out), duz::overflow_error);
  EXPECT_THROW(Base64::encode(data, SIZE_MAX, out), duz::overflow_error);
  EXPECT_THROW(Base64::decode(data, size_t(0x100000000ull), out), duz::overflow_error);
  EXPECT_THROW(Base64::decodeMime(data, size_t(0x100000000ull), out), duz::overflow_error);
}

TEST_F(Base64Codec, LengthWhoseTextSizeWrapsIsRefused) {
  duz::string out(a);
  const char data[3] = {1, 2, 3};
  EXPECT_THROW(Base64::encode(data, SIZE_MAX - 1, out), duz::overflow_error);
}

}  // namespace
