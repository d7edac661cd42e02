/*
 * Tests the support::UC conversion layer: UTF-8 and CESU-8 length prediction, measuring with
 * stringInfo, the results and termination of convertString, and the terminator widths of
 * terminateString. The convertString cases are Conv table rows, traced one at a time. Each row
 * gets a target four bytes longer than its room, so writes past the room show up as changed 0xEE
 * bytes.
 */
#include "Interfaces/VELDRA/impl/support/stringconversion.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Interfaces/VELDRA/impl/support/stringinfo.hpp"
#include "Interfaces/VELDRA/impl/support/test_bytes.h"

using namespace support::UC;
using support_test::hex;
using support_test::show;

namespace {

TEST(ByteLengths, Utf8AndCesu8) {
  std::string a = hex("41 E9"), u2 = hex("00 41 00 E9 20 AC"), smile = hex("F0 9F 98 80");
  // ASCII input is single bytes here: E9 needs 2 UTF-8 bytes, so 41 E9 gives 3.
  EXPECT_EQ(3u, utf8ByteLength(CHAR_ENCODING_ASCII, a.data(), 2));
  // The units 0041, 00E9 and 20AC take 1, 2 and 3 UTF-8 bytes, 6 in all.
  EXPECT_EQ(6u, utf8ByteLength(CHAR_ENCODING_UCS2_BE, u2.data(), 6));
  EXPECT_EQ(0u, utf8ByteLength(CHAR_ENCODING_ASCII, "", 0));
  EXPECT_EQ(4u, utf8ByteLength(CHAR_ENCODING_UTF8, smile.data(), 4));
  EXPECT_THROW(utf8ByteLength(CHAR_ENCODING_CESU8, "a", 1), invalid_character_encoding);
  // A 4-byte UTF-8 character becomes a surrogate pair in CESU-8, 3 bytes per unit, so 6 in all.
  EXPECT_EQ(6u, cesu8ByteLength(CHAR_ENCODING_UTF8, smile.data(), 4));
  EXPECT_EQ(3u, cesu8ByteLength(CHAR_ENCODING_ASCII, a.data(), 2));
  EXPECT_THROW(cesu8ByteLength(CHAR_ENCODING_UCS4_LE, "a\0\0\0", 4), invalid_character_encoding);
  try {
    cesu8ByteLength(CHAR_ENCODING_UTF16_LE, "a", 1);
    FAIL();
  } catch (const invalid_character_encoding& e) {
    EXPECT_EQ(200901, e.error_no());
  }
}

TEST(StringInfo, MeasuresThroughTheDescriptors) {
  std::size_t chars = 0, bytes = 0;
  bool t = false, c = false, i = false;
  // The zero byte ends the measure at 2 bytes and sets t, and the call returns false.
  EXPECT_FALSE(stringInfo(CHAR_ENCODING_ASCII, "ab\0cd", 5, true, &chars, &bytes, &t, &c, &i));
  EXPECT_EQ(2u, bytes);
  EXPECT_TRUE(t);
  // 5 bytes of UCS-2 leave one byte over, which sets i and makes the call return true.
  EXPECT_TRUE(stringInfo(CHAR_ENCODING_UCS2_BE, "\0a\0b\0", 5, true, &chars, &bytes, &t, &c, &i));
  EXPECT_EQ(4u, bytes);
  EXPECT_TRUE(i);
  // With an unbounded length and nullptr for bytes, c and i, the zero unit stops the count at 1.
  EXPECT_FALSE(stringInfo(CHAR_ENCODING_UCS4_LE, "a\0\0\0\0\0\0\0", 0xFFFFFFFFu, true, &chars, nullptr, &t,
                          nullptr, nullptr));
  EXPECT_EQ(1u, chars);
  EXPECT_THROW(stringInfo(CHAR_ENCODING_UTF16_BE, "a", 1, true, &chars, &bytes, &t, &c, &i),
               invalid_character_encoding);
}

// One convertString case. written and parsed of 77 mean that the call leaves the outputs
// untouched.
struct Conv {
  char_encoding dest;
  std::size_t room;
  bool terminate;
  char_encoding src;
  const char* in;
  ConversionResult result;
  const char* out;  // the bytes of the target that were written
  std::size_t written, parsed;
};

TEST(ConvertString, TerminationAndResults) {
  // With termination on, room is kept for the terminator: 6 bytes hold 'a', 'b' and 00 00, so 2
  // characters are parsed. 2 bytes hold only the terminator, and 1 byte gives SourceCorrupted.
  // UTF-8 to ASCII writes E9, '?' for the euro, then 00.
  const Conv cases[] = {
      {CHAR_ENCODING_UCS2_BE, 8, true, CHAR_ENCODING_ASCII, "61 62 63", duz::UC::Success, "00 61 00 62 00 63 00 00", 8, 3},
      {CHAR_ENCODING_UCS2_BE, 6, true, CHAR_ENCODING_ASCII, "61 62 63", duz::UC::TargetExhausted, "00 61 00 62 00 00", 6, 2},
      {CHAR_ENCODING_UCS2_BE, 2, true, CHAR_ENCODING_ASCII, "61 62 63", duz::UC::TargetExhausted, "00 00", 77, 77},
      {CHAR_ENCODING_UCS2_BE, 1, true, CHAR_ENCODING_ASCII, "61 62 63", duz::UC::SourceCorrupted, "", 0, 0},
      {CHAR_ENCODING_UTF8, 8, false, CHAR_ENCODING_UTF8, "61 C3", duz::UC::SourceExhausted, "61", 1, 1},
      {CHAR_ENCODING_UTF16_LE, 4, true, CHAR_ENCODING_ASCII, "61", duz::UC::SourceCorrupted, "00", 1, 0},
      {CHAR_ENCODING_UTF8, 0, false, CHAR_ENCODING_ASCII, "", duz::UC::TargetExhausted, "", 0, 0},
      {CHAR_ENCODING_UCS4_LE, 8, false, CHAR_ENCODING_UCS4_LE, "61 00 00 00", duz::UC::SourceCorrupted, "", 0, 0},
      {CHAR_ENCODING_ASCII, 8, true, CHAR_ENCODING_UTF8, "C3 A9 E2 82 AC", duz::UC::Success, "E9 3F 00", 3, 5},
      {CHAR_ENCODING_ASCII, 8, true, CHAR_ENCODING_UCS2_LE, "AC 20", duz::UC::SourceCorrupted, "00", 1, 2},
      {CHAR_ENCODING_UCS4_BE, 8, true, CHAR_ENCODING_UCS2_LE, "41 00", duz::UC::SourceCorrupted, "00 00 00 00", 4, 0},
  };
  for (const Conv& c : cases) {
    std::string in = hex(c.in);
    // The four 0xEE bytes past room must stay unchanged.
    std::string out(c.room + 4, '\xEE');
    std::size_t written = 77, parsed = 77;
    ConversionResult r = convertString(c.dest, &out[0], c.room, &written, c.terminate, c.src, in.data(), in.size(),
                                       &parsed);
    SCOPED_TRACE(std::string(c.in) + " to " + std::to_string(c.dest) + " room " + std::to_string(c.room));
    EXPECT_EQ(c.result, r);
    EXPECT_EQ(c.written, written);
    EXPECT_EQ(c.parsed, parsed);
    // Only as many bytes as the expected out string holds are compared.
    EXPECT_EQ(c.out, show(out.substr(0, hex(c.out).size())));
    EXPECT_EQ(std::string(4, '\xEE'), out.substr(c.room));
  }
}

TEST(TerminateString, WidthByCode) {
  for (int code = 0; code <= 10; ++code) {
    // The buffer starts as all ones, so the count of leading zeros is exactly the terminator width
    // written.
    char b[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(duz::UC::Success, terminateString(static_cast<char_encoding>(code), b));
    std::size_t zeros = 0;
    while (zeros < 6 && b[zeros] == 0) ++zeros;
    // Codes 2 and 3 get a 2-byte terminator, codes 8 and 9 a 4-byte one, and every other code from
    // 0 to 10 a single byte.
    EXPECT_EQ(code == 2 || code == 3 ? 2u : code == 8 || code == 9 ? 4u : 1u, zeros) << code;
  }
}

}  // namespace
