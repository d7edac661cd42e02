/*
 * Tests two parsers: strtosize, which reads a number of at most len bytes with an optional k, M or
 * G unit and an optional b, and TraceFlags, which reads colon-separated tokens and writes them
 * back in a fixed order. The strtosize cases pin down base prefixes, signs, spaces, 32-bit
 * wraparound and rejection with -1. The TraceFlags cases feed text to the constructor and compare
 * toString() or the public fields. Unknown tokens are dropped, and a repeated token is won by the
 * later one. Where a token's value is invalid, it either takes a default or is ignored.
 */
#include "Interfaces/VELDRA/impl/TraceFlags.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using VELDRA::TraceFlags;
using VELDRA::TraceSharedMemory;
using VELDRA::strtosize;

// TraceSharedMemory is compiled in with this test, so its enumeration size is checked here.
static_assert(sizeof(TraceSharedMemory::ProfileAction) == 4, "32-bit enumeration");

// Passes strlen as the length, so the terminator is never examined.
int32_t size(const char* s) { return strtosize(s, int(strlen(s))); }

// The value is 32 bits and wraps: "4G" is 4 * 2^30, which leaves 0. "2G" lands on INT32_MIN.
// "99999999999k" first clamps to INT32_MAX, and 0x7FFFFFFF * 1024 keeps 0xFFFFFC00, which is
// -1024. A space is allowed between the number and its unit, but not between the unit and its b.
TEST(StrToSize, NumbersUnitsAndRejects) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"1000", 1000},         {"8k", 8192},          {"8K", 8192},        {"1 M", 1048576},
      {"1MB", 1048576},       {"1mb", 1048576},      {"1 M b ", -1},      {"1 Mb  ", 1048576},
      {"0x100", 256},         {"0X1f", 31},          {"010", 8},          {"1G", 1073741824},
      {"4G", 0},              {"2G", INT32_MIN},     {"3G", -1073741824}, {"-1K", -1024},
      {"12x", -1},            {"abc", -1},           {"K", 0},            {"", 0},
      {"  42  ", 42},         {"+7", 7},             {"-5", -5},          {"1KB2", -1},
      {"1KK", -1},            {"09", -1 /* octal 0, then '9' is no unit */},
      {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX}, {"-2147483649", INT32_MIN},
      {"99999999999k", -1024},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(size(c.text), c.value) << "'" << c.text << "'";
  }
}

// Characters beyond the length never turn a result into -1. "2KB x" with length 5 is the only case
// here that reaches the x and fails.
TEST(StrToSize, LengthLimitsWhatIsExamined) {
  EXPECT_EQ(strtosize("12x", 2), 12);
  EXPECT_EQ(strtosize("12 x", 3), 12);
  EXPECT_EQ(strtosize("2Kx", 2), 2048);
  EXPECT_EQ(strtosize("2KBx", 3), 2048);
  EXPECT_EQ(strtosize("2KB x", 4), 2048);
  EXPECT_EQ(strtosize("2KB x", 5), -1);
}

// The text lies in a block of exactly len bytes without a terminator: no
// character beyond it is read, a number included (found by fuzzing).
TEST(StrToSize, ReadsNothingBeyondTheLength) {
  const struct {
    const char* text;
    int len;
    int32_t value;
  } cases[] = {
      {"12345", 2, 12},     {"12345", 5, 12345}, {"  -8k", 4, -8}, {"0x1F", 3, 1},   {"0x1F", 2, -1},
      {"0777", 3, 63},      {"8 K", 2, 8},       {"8 K", 3, 8192}, {"1MB", 2, 1048576}, {"-", 1, -1},
      {"   ", 3, 0},        {"K", 1, 0},         {"0", 0, 0},      {"9999999999999", 13, INT32_MAX},
  };
  for (const auto& c : cases) {
    // A zero length still allocates one byte so get() is a real pointer, and memcpy then copies
    // nothing.
    std::unique_ptr<char[]> block(new char[c.len > 0 ? c.len : 1]);
    std::memcpy(block.get(), c.text, size_t(c.len));
    EXPECT_EQ(strtosize(block.get(), c.len), c.value) << "'" << c.text << "' of " << c.len;
  }
}

// Plain numbers agree with glibc's strtol in base 0 wherever it consumes the
// whole text and the value fits 32 bits.
TEST(StrToSize, PlainNumbersAgreeWithStrtol) {
  const char* texts[] = {"0", "7", "-7", "0777", "0x7fffffff", "-0x80000000", "123456789", " \t\n12",
                         "+0x10", "-010", "2147483647", "-2147483648"};
  for (const char* t : texts) {
    char* end = nullptr;
    long expected = std::strtol(t, &end, 0);
    // Skips any text where strtol stops early, since then the two functions need not agree.
    ASSERT_EQ(*end, '\0') << t;
    EXPECT_EQ(size(t), int32_t(expected)) << t;
  }
}

struct FlagCase {
  const char* text;
  const char* written;
};

// The written order is c:A:d:D:a:z:T, then p, s, e. A bad or non-positive p falls back to 1000. An
// s below 8192 is raised to 8192, a negative s clears it, and s4G reads as 0 and becomes 8192. G
// takes only 1 or 2. A count after e is kept only when it is above 1... but the writer still
// prints e5/1, so any positive count is written.
TEST(TraceFlagsText, ParsesAndWritesInTheFixedOrder) {
  const FlagCase cases[] = {
      {"", ""},
      {"a:c", "c:a"},
      {"c::A", "c:A"},
      {":c", "c"},
      {"c:", "c"},
      {"x:Q7:R", ""},
      {"R", ""},
      {"cfoo", "c"},
      {"z:T:a:D:d:A:c", "c:A:d:D:a:z:T"},
      {"p", "p1000"},
      {"p0", "p1000"},
      {"p-5", "p1000"},
      {"pX", "p1000"},
      {"p2K", "p2048"},
      {"p0x10", "p16"},
      {"p010", "p8"},
      {"s100", "s8192"},
      {"s8191", "s8192"},
      {"s8192", "s8192"},
      {"s1M", "s1048576"},
      {"s-1", ""},
      {"sX", ""},
      {"s-7", "s8192"},
      {"s4G", "s8192"},
      {"s", ""},
      {"G1", "G1"},
      {"G2", "G2"},
      {"G3", ""},
      {"G0", ""},
      {"G", ""},
      {"e-10108", "e-10108"},
      {"e5/3", "e5/3"},
      {"e5/-2", "e5"},
      {"e0/3", ""},
      {"e5/1", "e5/1"},
      {"e5x/2y", "e5/2"},
      {"s8192:e5", "s8192:e5"},
      {"e5:s8192", "s8192:e5"},
      {"c:c", "c"},
      {"p100:p200", "p200"},
      {"p100:p", "p100"},
      {"e-10108/2:s8192:p1000:a:c", "c:a:p1000:s8192:e-10108/2"},
      {"e99999999999", "e2147483647"},
      {"p99999999999", "p2147483647"},
  };
  for (const FlagCase& c : cases) {
    TraceFlags f(c.text);
    EXPECT_EQ(std::string(f.toString().c_str()), c.written) << "'" << c.text << "'";
  }
}

TEST(TraceFlagsText, FieldsOfTheTokens) {
  TraceFlags d;
  // A default-constructed object has every switch off, a packet size of 1000, and -1 as the file
  // size, the value that toString leaves out.
  EXPECT_FALSE(d.m_call || d.m_api || d.m_debug || d.m_packet || d.m_sql || d.m_distribution ||
               d.m_timestamp || d.m_stop_on_error || d.m_compressed);
  EXPECT_EQ(d.m_profile, TraceSharedMemory::PROFILE_NOTSET);
  EXPECT_EQ(d.m_packetsize, 1000);
  EXPECT_EQ(d.m_filesize, -1);
  EXPECT_EQ(d.m_errorcode, 0);
  EXPECT_EQ(d.m_errorcount, 0);

  TraceFlags f("c:A:d:D:a:z:G1:T:p2K:s1M:e-10108/2");
  EXPECT_TRUE(f.m_call && f.m_api && f.m_debug && f.m_distribution && f.m_sql && f.m_compressed &&
              f.m_timestamp && f.m_packet && f.m_stop_on_error);
  EXPECT_EQ(f.m_profile, TraceSharedMemory::PROFILE_RESET);
  EXPECT_EQ(f.m_packetsize, 2048);
  EXPECT_EQ(f.m_filesize, 1048576);
  EXPECT_EQ(f.m_errorcode, -10108);
  EXPECT_EQ(f.m_errorcount, 2);

  // A code of 0 stores 0 but leaves the switch and the count alone.
  TraceFlags z("e5/3:e0/7");
  EXPECT_TRUE(z.m_stop_on_error);
  EXPECT_EQ(z.m_errorcode, 0);
  EXPECT_EQ(z.m_errorcount, 3);

  // A bare G or a bare s is ignored, so the earlier value stays.
  TraceFlags g("G2:G");
  EXPECT_EQ(g.m_profile, TraceSharedMemory::PROFILE_COLLECT);
  TraceFlags s("s9000:s");
  EXPECT_EQ(s.m_filesize, 9000);
}

// Compares every public field, including those that toString omits, such as m_profile when unset.
bool sameFields(const TraceFlags& a, const TraceFlags& b) {
  return a.m_call == b.m_call && a.m_api == b.m_api && a.m_debug == b.m_debug &&
         a.m_profile == b.m_profile && a.m_packet == b.m_packet && a.m_sql == b.m_sql &&
         a.m_distribution == b.m_distribution && a.m_packetsize == b.m_packetsize &&
         a.m_filesize == b.m_filesize && a.m_timestamp == b.m_timestamp &&
         a.m_stop_on_error == b.m_stop_on_error && a.m_errorcode == b.m_errorcode &&
         a.m_errorcount == b.m_errorcount && a.m_compressed == b.m_compressed;
}

// Writing what parsing produced and parsing it again gives the same fields.
TEST(TraceFlagsText, WrittenTextReadsBackToTheSameFields) {
  // "p:s-1" exercises a token that takes its default and one that is cleared. "G1:e5/-1:z" has a
  // negative count that is dropped.
  const char* texts[] = {"c:A:d:D:a:z:G2:T:p77:s9000:e-3/4", "e7", "p:s-1", "G1:e5/-1:z", "T:s8192"};
  for (const char* t : texts) {
    TraceFlags a(t);
    duz::string once = a.toString();
    TraceFlags b(once.c_str());
    EXPECT_EQ(std::string(b.toString().c_str()), once.c_str()) << t;
    EXPECT_TRUE(sameFields(a, b)) << t;
  }
}

TEST(TraceFlagsText, ReadsOnlyTheFirst4095Characters) {
  // An unknown token of 4092 characters and ':' come first: of "p12345" only
  // "p1" lies within the 4095 characters read.
  std::string text(4092, 'x');
  text += ":p12345:c";
  TraceFlags f(text.c_str());
  EXPECT_TRUE(f.m_packet);
  EXPECT_EQ(f.m_packetsize, 1);
  EXPECT_FALSE(f.m_call);

  // 5000 'c' characters form one token that starts with c, read like "cfoo".
  std::string longer(5000, 'c');
  TraceFlags g(longer.c_str());
  EXPECT_TRUE(g.m_call);
  EXPECT_EQ(std::string(g.toString().c_str()), "c");
}

}  // namespace
