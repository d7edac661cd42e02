/*
 * Checks duz::guid against its text form, its printed forms and its content fold. Parsing reads
 * the first 36 characters of a C string into two 64-bit halves: low_end takes the first 16 hex
 * digits and high_end the last 16. Bad input raises invalid_guid_symbol, which symbolOf turns into
 * its message text. Printing goes through a stream that the Guid fixture builds over a test
 * allocator, and it must leave that stream's settings as it found them.
 */
#include "duz/guid"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "duz/ostream"
#include "duz/sstream"
#include "test_allocator.h"

namespace {

// Returns the message of the invalid_guid_symbol the parse raises, or "no exception". The
// exception is marked processed so that its destruction does not report it as never looked at.
std::string symbolOf(const char* text) {
  try {
    duz::guid g(text);
    return "no exception";
  } catch (const duz::invalid_guid_symbol& e) {
    char buf[128];
    e.begin().expand(buf, sizeof buf);
    EXPECT_EQ(e.error_no(), 1000032);
    e.mark_processed();
    return buf;
  }
}

class Guid : public ::testing::Test {
 protected:
  std::string printed(const duz::guid& g) {
    duz::ostringstream os(a);
    g.print(os);
    return os.c_str();
  }
  test::TestAllocator a;
};

TEST_F(Guid, ParsesTheTextFormAsPython3UuidDoes) {
  // python3: uuid.UUID(text).int >> 64 and & (2**64 - 1).
  duz::guid g("00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(g.low_end(), 0x0011223344556677u);
  EXPECT_EQ(g.high_end(), 0x8899AABBCCDDEEFFu);
  // Text after the 36th character is ignored, and hex digits of either case are accepted.
  duz::guid h("F81D4FAE-7dec-11D0-A765-00A0C91E6BF6 and more");
  EXPECT_EQ(h.low_end(), 0xF81D4FAE7DEC11D0u);
  EXPECT_EQ(h.high_end(), 0xA76500A0C91E6BF6u);
  // All-zero halves parse, but they do not form a valid identifier.
  duz::guid z("00000000-0000-0000-0000-000000000000");
  EXPECT_FALSE(z.is_valid());
}

TEST_F(Guid, RefusesTheFirstCharacterThatDoesNotFitSeparatorsFirst) {
  EXPECT_EQ(symbolOf("g0112233-4455-6677-8899-aabbccddeeff"), "Unexpected GUID symbol: g");
  // Both the 'g' and the 'x' are wrong, yet 'x' is reported, so the separator positions are
  // checked before the digits.
  EXPECT_EQ(symbolOf("g0112233x4455-6677-8899-aabbccddeeff"), "Unexpected GUID symbol: x");
  EXPECT_EQ(symbolOf("00112233-4455-6677-8899-aabbccddeefZ"), "Unexpected GUID symbol: Z");
  // A short text is refused at its end, never read past.
  std::vector<char> exact(24);
  // The vector holds exactly 23 characters and the terminator, so any read past the terminator
  // leaves the allocation.
  std::memcpy(exact.data(), "00112233-4455-6677-8899", 24);
  EXPECT_EQ(symbolOf(exact.data()), "Unexpected GUID symbol: ");
  EXPECT_EQ(symbolOf(""), "Unexpected GUID symbol: ");
}

TEST_F(Guid, PrintsHexadecimalOrDateTimeForms) {
  // Hexadecimal form: parses back to the same identifier.
  duz::guid h(0xA76500A0C91E6BF6u, 0xF81D4FAE7DEC11D0u);
  EXPECT_EQ(printed(h), "F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6");
  EXPECT_EQ(duz::guid(printed(h).c_str()), h);
  // M = 0: 1 January 1970, midnight, the last group starts with 000.
  EXPECT_EQ(printed(duz::guid(0x0ABCDEFu, 0x1234567800000000u)),
            "12345678-0000-19700101-000000-0000ABCDEF");
  // The last second of 9999, and one more.
  uint64_t m = 253402300799000u + 999;
  // m counts milliseconds since 1970. Its low 36 bits go to the top of high_end and the rest to
  // the bottom of low_end. The 999 ms print as 3E7 at the start of the last group, followed by the
  // remaining 28 bits of high_end.
  duz::guid last((m & 0xFFFFFFFFFu) << 28, m >> 36);
  EXPECT_EQ(printed(last), "00000000-0000-99991231-235959-3E70000000");
  m += 1;
  duz::guid beyond((m & 0xFFFFFFFFFu) << 28, m >> 36);
  // One millisecond past 9999 has no date form, so the 36-character hexadecimal form is printed
  // instead of the 40-character date form.
  EXPECT_EQ(printed(beyond).size(), 36u);
}

TEST_F(Guid, PrintingRestoresTheStreamSettings) {
  duz::ostringstream os(a);
  os.fill('*');
  os.width(50);
  os.precision(3);
  os.flags(duz::ios_base::hex | duz::ios_base::left);
  os.exceptions(duz::ios_base::badbit);
  // print must put back every one of these settings after writing in its own format.
  duz::guid(1, 2).print(os);
  EXPECT_EQ(os.fill(), '*');
  EXPECT_EQ(os.width(), 50);
  EXPECT_EQ(os.precision(), 3);
  EXPECT_EQ(os.flags(), duz::ios_base::hex | duz::ios_base::left);
  EXPECT_EQ(os.exceptions(), duz::ios_base::badbit);
  // Without a buffer the stream turns bad, and its mask raises nothing.
  duz::ostream none(nullptr);
  none.exceptions_no_check(duz::ios_base::badbit);
  // badbit is in the mask, yet the failing print must not throw.
  EXPECT_NO_THROW(duz::guid(1, 2).print(none));
  EXPECT_TRUE(none.bad());
  EXPECT_EQ(none.exceptions(), duz::ios_base::badbit);
}

TEST_F(Guid, ContentFoldMatchesTheModelAndIgnoresTheAddress) {
  // Values of a python3 model of the fold (bit-wise CRC-32C).
  std::vector<uint8_t> p(1000);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 31 + 7);
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  // For "abc" the low half is the bytes themselves with the first byte lowest (0x61 at the
  // bottom), and empty content gives zero in both halves.
  const struct {
    std::string content;
    uint64_t high, low;
  } cases[] = {
      {"", 0, 0},
      {"abc", 0, 0x636261},
      {"12345678", 0x9F787F6509C50B11u, 0},
      {fox, 0xDE0388BF40FE341Eu, 0x76B33BBAEF139A55u},
      {std::string(p.begin(), p.end()), 0x0892B9043C15CFB2u, 0x24D990BB3A25478Fu},
  };
  std::vector<char> buf(1100);
  for (const auto& c : cases)
    for (size_t off = 0; off < 8; ++off) {
      std::memcpy(buf.data() + off, c.content.data(), c.content.size());
      // Each case is copied at offsets 0 to 7, so the fold must give the same halves whatever the
      // alignment of the data.
      duz::guid g(buf.data() + off, c.content.size());
      EXPECT_EQ(g.high_end(), c.high) << c.content.size() << " at " << off;
      EXPECT_EQ(g.low_end(), c.low) << c.content.size() << " at " << off;
    }
}

}  // namespace
