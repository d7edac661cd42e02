// Strings and wide strings written into narrow streams.
#include <gtest/gtest.h>

#include <string>

#include "duz/ext/buffer_stream"
#include "duz/ostream"
#include "support/hex.h"
#include "test_allocator.h"

namespace {

using veldra_test::hex;

// Inserts the wide string into a 256-byte buffer_stream and returns exactly size() bytes, so
// embedded zeros and multi-byte sequences survive; the encoded text must fit the buffer.
std::string written(const duz::wstring& w) {
  duz::buffer_stream<256> out;
  out.getStream() << w;
  return std::string(out.c_str(), out.size());
}

TEST(StringOutput, NarrowStringIsWrittenWhole) {
  test::TestAllocator a;
  duz::string s("ab", a);
  s.append(size_t(1), '\0').append("cd");
  duz::buffer_stream<64> out;
  // The width is set first so the test shows the whole string, embedded zero included, is written
  // without padding.
  out.getStream().width(10);
  out.getStream() << s;
  EXPECT_EQ(std::string(out.c_str(), out.size()), std::string("ab\0cd", 5));
  EXPECT_EQ(out.getStream().width(), 10);  // not a formatted insertion
}

// Single units against python3's codecs (utf-8, surrogatepass).
TEST(StringOutput, WideUnitsAsUtf8) {
  test::TestAllocator a;
  struct Case {
    uint32_t unit;
    const char* utf8;
  } cases[] = {{0x41, "41"},       {0x7f, "7f"},         {0x80, "c280"},       {0x7ff, "dfbf"},
               {0x800, "e0a080"},  {0xdc00, "edb080"},   {0xdfff, "edbfbf"},   {0xe000, "ee8080"},
               {0xfffd, "efbfbd"}, {0xffff, "efbfbf"},   {0x1f600, "ef9880"}};  // low 16 bits only
  for (const Case& c : cases) {
    duz::wstring w(size_t(1), wchar_t(c.unit), a);
    EXPECT_EQ(hex(written(w)), c.utf8) << std::hex << c.unit;
  }
  // One unit each of one, two and three UTF-8 bytes: 61, c3a9 and e282ac.
  duz::wstring mixed(L"a\u00e9\u20ac", a);
  EXPECT_EQ(hex(written(mixed)), "61c3a9e282ac");
  EXPECT_EQ(written(duz::wstring(a)), "");
}

TEST(StringOutput, SurrogatePairIsNeverJoined) {
  test::TestAllocator a;
  duz::wstring w(a);
  w.append(size_t(1), wchar_t(0xD83D)).append(size_t(1), wchar_t(0xDE00));
  // The two surrogate units are written one at a time; the expected bytes hold no single four-byte
  // sequence for the pair.
  EXPECT_EQ(written(w), "@D8 3D@\xed\xb8\x80");
}

}  // namespace
