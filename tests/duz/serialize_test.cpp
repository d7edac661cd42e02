// The serialised form of exceptions: byte fixtures shared by both builds,
// round trips, and input that does not follow the format.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "duz/exception"
#include "duz/ext/buffer_stream"
#include "duz/impl/exception_markers.h"
#include "duz/sstream"
#include "duz/stdexcept"
#include "test_allocator.h"

namespace {

using duz::exception;
using namespace duz::impl;  // the marker words

// Big-endian words, as the writer puts them.
std::string words(std::initializer_list<uint32_t> ws) {
  // Each word is split into four bytes from the high byte down, so words({0x01020304}) yields the
  // bytes 01 02 03 04, the order the reader expects.
  std::string b;
  for (uint32_t w : ws)
    for (int shift = 24; shift >= 0; shift -= 8) b += char((w >> shift) & 0xFF);
  return b;
}

// Written by hand from the format, byte for byte, as a fixed known answer
// (two exceptions; the second node has no
// file and state 1; the message holds '$' and '\' that must stay as they are).
const char kChain[] =
    "\xfa\xce\x00\x0a\xfa\xca\xde\x01\xad\xdd\xee\xd2\x00\x0f\x42\x4d\x00\x00\x00\x08\x00\x00\x00\x4d"
    "\x00\x00\x00\x07\x61\x2f\x62\x2e\x63\x70\x70\x00\x00\x00\x0d\x52\x75\x6e\x74\x69\x6d\x65\x20\x65"
    "\x72\x72\x6f\x72\xad\xdd\xee\xd2\x00\x00\x00\x2a\x00\x00\x00\x01\x00\x00\x00\x4e\x00\x00\x00\x00"
    "\x00\x00\x00\x0d\x63\x6f\x73\x74\x20\x24\x35\x24\x20\x5c\x20\x6f\x6b\x00\x00\x00\x45\x4e\x4f\x20"
    "\x65\x78\x63\x65\x70\x74\x69\x6f\x6e\x20\x74\x68\x72\x6f\x77\x20\x6c\x6f\x63\x61\x74\x69\x6f\x6e"
    "\x20\x72\x65\x63\x6f\x72\x64\x65\x64\x2e\x20\x53\x74\x61\x63\x6b\x20\x67\x65\x6e\x65\x72\x61\x74"
    "\x69\x6f\x6e\x20\x73\x79\x73\x74\x65\x6d\x20\x65\x72\x72\x6f\x72\x2e\x0a\xad\xdd\xee\xd2\x00\x0f"
    "\x42\x4c\x00\x00\x00\x04\x00\x00\x00\x03\x00\x00\x00\x05\x63\x2e\x63\x70\x70\x00\x00\x00\x0b\x52"
    "\x61\x6e\x67\x65\x20\x65\x72\x72\x6f\x72\x00\x00\x00\x00\xad\xde\xdc\xab";

// What serialize writes, stacks suppressed, for the exception of written().
const char kWritten[] =
    "\xfa\xce\x00\x0a\xfa\xca\xde\x01\xad\xdd\xee\xd2\x00\x0f\x42\x43\x00\x00\x00\x08\x00\x00\x00\x4d"
    "\x00\x00\x00\x07\x61\x2f\x62\x2e\x63\x70\x70\x00\x00\x00\x1b\x49\x6e\x64\x65\x78\x20\x35\x20\x6f"
    "\x75\x74\x20\x6f\x66\x20\x72\x61\x6e\x67\x65\x20\x5b\x30\x2c\x20\x33\x29\xad\xdd\xee\xd2\x00\x00"
    "\x00\x2a\x00\x00\x00\x00\x00\x00\x00\x50\x00\x00\x00\x07\x61\x2f\x62\x2e\x63\x70\x70\x00\x00\x00"
    "\x09\x74\x68\x65\x6e\x20\x6d\x6f\x72\x65\x00\x00\x00\x00\xad\xde\xdc\xab";

// Every stream and every deserialized exception in these tests takes its memory from the fixture's
// test allocator.
class Serialize : public ::testing::Test {
 protected:
  test::TestAllocator a;

  std::string bytes(const exception& e, bool suppress_stack) {
    duz::ostringstream os(a);
    e.serialize(os, suppress_stack);
    // The copy takes the stream's size rather than stopping at the first terminator, because the
    // serialized words contain zero bytes.
    return std::string(os.c_str(), os.rdbuf()->size());
  }
  duz::auto_ptr<exception, duz::default_deleter> read(const std::string& b) {
    // The input string is built with an explicit length so that embedded zero bytes survive, and
    // the stream is opened for input only.
    duz::stringstream is(duz::string(b.data(), b.size(), a), duz::ios_base::in, a);
    // The returned pointer owns the deserialized object and deletes it with the default deleter.
    return exception::deserialize(is, a);
  }
  std::string report(const exception& e) {
    duz::ostringstream os(a);
    e.print(os);
    return std::string(os.c_str(), os.rdbuf()->size());
  }
  // The error a bad input raises, as (number, report).
  std::pair<int, std::string> failure(const std::string& b) {
    // A read that does not throw yields {0, ""}, which no failing expectation here accepts. Only
    // runtime_error and classes derived from it are caught.
    try {
      read(b);
    } catch (const duz::runtime_error& e) {
      return {e.error_no(), report(e)};
    }
    return {0, ""};
  }
};

// Builds a two-message chain: an out-of-range error with three integer arguments, then a second
// message numbered 42 whose $WHAT$ placeholder is filled afterwards.
duz::runtime_error written() {
  duz::runtime_error e("a/b.cpp", 77, duz::ERR_DUZ_OUTOFRANGE);
  e << duz::message_argument<int>("IDX", 5) << duz::message_argument<int>("BEG", 0)
    << duz::message_argument<int>("END", 3);
  e.append_message("a/b.cpp", 80, 42, "then $WHAT$");
  e << duz::msgarg_text("WHAT", "more", false);
  return e;
}

TEST_F(Serialize, WritesTheFixtureBytes) {
  duz::runtime_error e = written();
  // Subtracting one drops the literal's terminating zero. After serialize, the exception reports
  // itself processed.
  EXPECT_EQ(bytes(e, true), std::string(kWritten, sizeof(kWritten) - 1));
  EXPECT_TRUE(e.is_processed());
}

TEST_F(Serialize, ReadsTheFixtureIntoItsClass) {
  auto e = read(std::string(kChain, sizeof(kChain) - 1));
  ASSERT_NE(e.get(), nullptr);
  EXPECT_NE(dynamic_cast<duz::runtime_error*>(e.get()), nullptr);
  EXPECT_EQ(e->error_no(), 1000013);
  EXPECT_EQ(e->line(), 77);
  EXPECT_STREQ(e->file(), "a/b.cpp");
  // The second message of the chain is reached through next() from the first.
  duz::message_iterator second = e->begin().next();
  EXPECT_EQ(second.file(), nullptr);
  EXPECT_EQ(second.bad_alloc(), 1);
  EXPECT_EQ(report(*e),
            "exception  1: no.1000013  (a/b.cpp:77)\n    Runtime error\n"
            "exception  1: no.42  (:78)\n    cost $5$ \\ ok; \"Bad allocation in exception parameter\" (code:1)\n"
            "NO exception throw location recorded. Stack generation system error.\n"
            "exception  2: no.1000012  (c.cpp:3)\n    Range error\n"
            "NO exception throw location recorded. Stack generation suppressed.\n");
}

TEST_F(Serialize, RoundTripKeepsTheReportAndLiteralTexts) {
  duz::runtime_error e = written();
  // The argument value looks like a placeholder and holds a backslash; the report must show it
  // literally instead of substituting 5 for $IDX$.
  e << duz::msgarg_text("ODD", "$IDX$ a\\b", false);
  duz::logic_error second("c.cpp", 3, duz::ERR_DUZ_LOGIC);
  // An argument with an empty name is carried through the round trip as well.
  second << duz::msgarg_text("", "tail", false);
  // Appends the logic_error as a second exception of the chain.
  e << second;
  std::string original = report(e);
  EXPECT_NE(original.find("$IDX$ a\\b"), std::string::npos);
  // Stacks are not suppressed here, so whatever the writer records for them takes part in the
  // round trip.
  std::string b = bytes(e, false);
  auto back = read(b);
  EXPECT_EQ(report(*back), original);
  // A second trip gives the same bytes: nothing was expanded twice.
  EXPECT_EQ(bytes(*back, false), b);
}

TEST_F(Serialize, ShortFormWithoutData) {
  struct Case {
    std::string file;
  } cases[] = {{"dir/f.cpp"}, {""}};
  for (const Case& c : cases) {
    std::string b = words({kExceptionTypeMark, kExceptionClassEnd, kExceptionNoData, 7, 9});
    // The file length goes out as a big-endian word whose first three bytes are zero, which limits
    // this builder to names under 256 characters. For "dir/f.cpp" the bytes are 00 00 00 09,
    // followed by the nine characters with no terminator.
    b += std::string("\x00\x00\x00", 3) + char(c.file.size()) + c.file;
    auto e = read(b);
    EXPECT_EQ(typeid(*e), typeid(exception));
    EXPECT_EQ(e->error_no(), 7);
    EXPECT_EQ(e->line(), 9);
    EXPECT_STREQ(e->file(), c.file.c_str());
    // With an empty file name the object has no messages, and writing it again reproduces the
    // short input exactly.
    if (c.file.empty()) {
      EXPECT_EQ(e->begin(), e->end());
      EXPECT_EQ(bytes(*e, true), b);  // still the short form, byte for byte
    } else {
      EXPECT_STREQ(e->begin().message(), "Bad allocation in exception object (imported)");
    }
    e->mark_processed();
  }
}

TEST_F(Serialize, UnknownTypeIsReadAsThePlainClass) {
  std::string b(kChain, sizeof(kChain) - 1);
  // Only the low byte of the first word, the type word, is replaced; an unrecognised type still
  // loads as the base exception class.
  b[3] = '\x7f';
  auto e = read(b);
  EXPECT_EQ(typeid(*e), typeid(exception));
  e->mark_processed();
}

TEST_F(Serialize, BadMarkersNameCurrentAndExpected) {
  std::string b(kChain, sizeof(kChain) - 1);
  std::string no_mark = b;
  // The first byte is changed, so the opening marker no longer matches. The report names both the
  // value read and the value expected, in decimal.
  no_mark[0] = '\x0a';
  auto f = failure(no_mark);
  EXPECT_EQ(f.first, 1000013);
  EXPECT_NE(f.second.find("Bad data pattern: 181272586, expected: 4207804416"), std::string::npos)
      << f.second;
  std::string bad_node = b;
  // Byte 8 begins the third word, the marker of the first node.
  bad_node[8] = '\x00';
  f = failure(bad_node);
  EXPECT_EQ(f.first, 1000013);
  EXPECT_NE(f.second.find("Bad data pattern: 14544594, expected: 2917002962"), std::string::npos) << f.second;
  std::string bad_end = b;
  // Corrupts the closing marker in the final byte.
  bad_end[bad_end.size() - 1] = '\x00';
  EXPECT_EQ(failure(bad_end).first, 1000013);
}

TEST_F(Serialize, EveryTruncationIsAFormatError) {
  std::string b(kChain, sizeof(kChain) - 1);
  // Every proper prefix, the empty input included, must fail with the same format error number;
  // the complete input is excluded because n stops before b.size().
  for (size_t n = 0; n < b.size(); ++n) EXPECT_EQ(failure(b.substr(0, n)).first, 1000013) << n;
}

TEST_F(Serialize, LengthsBeyondTheInputAllocateNothingForThem) {
  // File length words of 2^32 - 1 (would wrap L + 1) and of nearly 2 GiB
  // with a few bytes behind them.
  for (const char* len : {"\xff\xff\xff\xff", "\x7f\xff\xff\xf0", "\x7f\xff\xff\xfe"}) {
    // Only three bytes follow the length word, so each of these lengths points past the end of the
    // input and has to be rejected as a format error.
    std::string b = words({kExceptionTypeMark + 10, kExceptionClassEnd, kExceptionNode, 1, 0, 1});
    b += std::string(len, 4) + "abc";
    EXPECT_EQ(failure(b).first, 1000013);
  }
}

}  // namespace
