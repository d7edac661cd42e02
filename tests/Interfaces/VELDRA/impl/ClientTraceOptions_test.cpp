// The runtime's reading of trace option strings: flag letters, sizes, stop
// rules, quotes, the length limit; expected values written from the token
// table, not from the code.
#include "Interfaces/VELDRA/impl/ClientTraceOptions.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using VELDRA::ClientTraceOptions;

struct Expected {
  const char* text;
  uint32_t flags;
  int32_t size;
  bool stop;
  int32_t code;  // with the rule's code 77 and count 9 before
  int32_t count;
  bool reset;
};

TEST(ClientTraceOptions, TokensOfAnOptionString) {
  const Expected cases[] = {
      {"", 0, 0, false, 77, 9, false},
      {"a:p", 0x14, 0, false, 77, 9, false},
      {"d", 0x23, 0, false, 77, 9, false},
      {"c:A", 0x62, 0, false, 77, 9, false},
      {"D", 0x400, 0, false, 77, 9, false},
      {"z:G3:T:R:x:1", 0, 0, false, 77, 9, false},  // other letters count for nothing
      {"p1000:a", 0x14, 0, false, 77, 9, false},    // only the first character decides
      {"::a::", 0x10, 0, false, 77, 9, false},      // empty tokens
      {"s100", 0, 8192, false, 77, 9, false},
      {"s8191", 0, 8192, false, 77, 9, false},
      {"s8193", 0, 8193, false, 77, 9, false},
      {"s20000", 0, 20000, false, 77, 9, false},
      {"s", 0, 0, false, 77, 9, false},
      {"s-5", 0, 8192, false, 77, 9, false},
      {"s99999999999", 0, 2147483647, false, 77, 9, false},  // read as strtol reads it on i386
      {"s20000:s", 0, 20000, false, 77, 9, false},           // a bare "s" changes nothing
      {"e1234", 0, 0, true, 1234, 1, true},
      {"e1234/3", 0, 0, true, 1234, 3, true},
      {"e1234/-5", 0, 0, true, 1234, 1, true},
      {"e1234/0", 0, 0, true, 1234, 0, true},
      {"e-10108/2", 0, 0, true, -10108, 2, true},
      {"e0/7", 0, 0, false, 0, 9, true},  // no rule; the count stays
      {"e0", 0, 0, false, 0, 1, true},
      {"e", 0, 0, false, 0, 1, true},
      {"e12/4:e0", 0, 0, true, 0, 1, true},          // a later "e0" leaves the rule on, as the console reads it
      {"a\"x:y\":p", 0x14, 0, false, 77, 9, false},  // a ':' between quotes separates nothing
      {"a:\"p:d", 0x10, 0, false, 77, 9, false},     // an open quote runs to the end ...
      {"p\"x:d", 0x04, 0, false, 77, 9, false},      // ... and its token still counts
      {"\"a\":d", 0x23, 0, false, 77, 9, false},
  };
  for (const Expected& e : cases) {
    SCOPED_TRACE(e.text);
    const ClientTraceOptions o = ClientTraceOptions::read(e.text, 77, 9);
    EXPECT_EQ(o.flags, e.flags);
    EXPECT_EQ(o.maximumSize, e.size);
    EXPECT_EQ(o.stopOnError, e.stop);
    EXPECT_EQ(o.stopOnErrorCode, e.code);
    EXPECT_EQ(o.stopOnErrorCount, e.count);
    EXPECT_EQ(o.errorCounterReset, e.reset);
  }
}

TEST(ClientTraceOptions, NullReadsAsNothing) {
  const ClientTraceOptions o = ClientTraceOptions::read(nullptr, 5, 6);
  EXPECT_EQ(o.flags, 0u);
  EXPECT_EQ(o.maximumSize, 0);
  EXPECT_FALSE(o.stopOnError);
  EXPECT_EQ(o.stopOnErrorCode, 5);
  EXPECT_EQ(o.stopOnErrorCount, 6);
}

TEST(ClientTraceOptions, OnlyTheFirst4095CharactersAreRead) {
  // Characters 0 to 4094 are read: an "a" at 4094 counts, one at 4095 not.
  struct Case {
    size_t padding;  // characters before ":a"
    uint32_t flags;
  } cases[] = {{4092, 0x10}, {4093, 0x10}, {4094, 0}, {10000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.padding);
    const std::string text = std::string(c.padding, 'z') + ":a";
    EXPECT_EQ(ClientTraceOptions::read(text.c_str(), 0, 1).flags, c.flags);
  }
}

}  // namespace
