// The token codec against the python3 writer and reader of the token format
// (token_model.py, rows in golden_tokens.inc): the python tokens are read
// and written back byte for byte, the codec's tokens equal python's, and
// every malformed token the python reader refuses is refused. Then the
// edge cases and trace texts of the format, the limits on writing, and the
// splice, read-position and trace mends.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Authentication/Manager/CodecSQL.hpp"
#include "Authentication/support/auth_trace.h"
#include "Authentication/support/golden.h"
#include "Authentication/support/secret_scan.h"
#include "Authentication/support/tokens.h"
#include "duz/bad_alloc"
#include "duz/test_allocator.h"

namespace {

using auth_test::TraceCapture;
using auth_test::TraceLine;
using Authentication::Codec;
using Authentication::CodecSQL;
using Authentication::Length;
using CodecPtr = duz::smart_ptr<Codec>;
using auth_test::kGoldenReads;
using auth_test::kGoldenWrites;

// An allocator that hands back null instead of raising once its budget is
// spent: the codec's own "cannot allocate" refusals.
class ScarceAllocator : public test::TestAllocator {
 public:
  // Doing nothing here instead of raising turns a spent budget into a null allocation. The codec
  // then has to answer with its own refusal traces.
  void throwBadAlloc(size_t, size_t, const char*, int, const void*) override {}
};

// Turns the golden rows' parameter descriptions into byte strings.
std::vector<std::string> paramsOf(const std::vector<auth_test::Param>& params) {
  std::vector<std::string> out;
  for (const auto& p : params) out.push_back(auth_test::bytesOf(p));
  return out;
}

// Writes each parameter in order into a new codec and fails the test at any refused write. An
// empty list leaves the codec with no token at all.
CodecPtr written(duz::allocator& a, const std::vector<std::string>& params) {
  CodecPtr codec = Codec::create(a);
  for (const std::string& p : params) EXPECT_TRUE(codec->writeParameter(p.data(), Length(p.size())));
  return codec;
}

// The token in a heap block of exactly its size, so that a read behind it
// is caught by the address sanitizer.
struct ExactBytes {
  explicit ExactBytes(const std::string& s) : bytes(s.begin(), s.end()) { bytes.shrink_to_fit(); }
  // An empty token still gets a non-null pointer, so create sees a zero length rather than a null
  // pointer, which it refuses with a different trace.
  const uint8_t* data() const { return bytes.empty() ? reinterpret_cast<const uint8_t*>("") : bytes.data(); }
  Length size() const { return Length(bytes.size()); }
  std::vector<uint8_t> bytes;
};

class CodecTest : public ::testing::Test {
 protected:
  test::TestAllocator a;
  // Each test must return every block it took from a. A codec that leaks its token fails here,
  // after the test body's codecs have been destroyed.
  void TearDown() override { EXPECT_EQ(a.outstanding(), 0u) << "a codec block was not returned"; }
};

// ---- against the python writer and reader ------------------------------------

TEST_F(CodecTest, WritesThePythonWritersTokensAndReadsThemBack) {
  // Each write row fixes the token's length and SHA-256, and its full hex where the row has one.
  // The token is then read back from an exact-size block and written again to the same bytes.
  for (const auto& row : kGoldenWrites) {
    SCOPED_TRACE(row.name);
    const std::vector<std::string> params = paramsOf(row.params);
    CodecPtr codec = written(a, params);
    const std::string token = auth_test::tokenOf(*codec);
    EXPECT_EQ(token.size(), row.length);
    EXPECT_EQ(auth_test::sha256Hex(token), row.sha256);
    if (*row.hex != '\0') {
      EXPECT_EQ(veldra_test::hex(token), row.hex);
    }
    EXPECT_EQ(codec->getParameterCount(), params.size());

    // Python's bytes read back into the same parameters and written again
    // give the same bytes.
    ExactBytes exact(token);
    CodecPtr read = Codec::create(exact.data(), exact.size(), a);
    ASSERT_TRUE(read.is_valid());
    const std::vector<std::string> back = auth_test::parametersOf(*read);
    EXPECT_EQ(back, params);
    EXPECT_EQ(auth_test::tokenOf(*written(a, back)), token);
  }
}

TEST_F(CodecTest, AcceptsAndRefusesAsThePythonReaderDoes) {
  for (const auto& row : kGoldenReads) {
    SCOPED_TRACE(row.name);
    // A read row's token is a hex head followed by a generated tail of tail.length bytes, so long
    // tokens need not be spelled out. create and validateInputData must both agree with the python
    // reader, and the count is checked only for accepted rows.
    const std::string token =
        auth_test::unhexString(row.head) + auth_test::pattern(row.tail.length, row.tail.mult, row.tail.add);
    ExactBytes exact(token);
    CodecPtr codec = Codec::create(exact.data(), exact.size(), a);
    EXPECT_EQ(codec.is_valid(), row.accepted);
    uint32_t count = 0;
    EXPECT_EQ(CodecSQL::validateInputData(exact.data(), exact.size(), count), row.accepted);
    if (!codec.is_valid()) continue;
    EXPECT_EQ(count, row.params.size());
    EXPECT_EQ(codec->getParameterCount(), row.params.size());
    EXPECT_EQ(auth_test::parametersOf(*codec), paramsOf(row.params));
  }
}

// Every cut of a valid token is refused, and nothing behind the cut is read:
// the codec's own tokens, and the tokens in every prefix form the python
// reader accepts.
TEST_F(CodecTest, RefusesEveryTruncationOfAValidToken) {
  std::vector<std::pair<std::string, std::string>> tokens;
  // Only tokens up to 1024 bytes are cut, since each of the n cuts copies up to n bytes.
  for (const auto& row : kGoldenWrites)
    if (row.length <= 1024) tokens.emplace_back(row.name, auth_test::tokenOf(*written(a, paramsOf(row.params))));
  for (const auto& row : kGoldenReads)
    if (row.accepted && row.tail.length <= 1024)
      tokens.emplace_back(row.name, auth_test::unhexString(row.head) +
                                        auth_test::pattern(row.tail.length, row.tail.mult, row.tail.add));
  for (const auto& named : tokens) {
    SCOPED_TRACE(named.first);
    const std::string& token = named.second;
    // Cuts run from the empty token up to one byte short of the whole token.
    for (size_t cut = 0; cut < token.size(); ++cut) {
      ExactBytes exact(token.substr(0, cut));
      uint32_t count = 0;
      EXPECT_FALSE(CodecSQL::validateInputData(exact.data(), exact.size(), count)) << "cut at " << cut;
    }
  }
}

TEST_F(CodecTest, RandomParameterListsRoundTrip) {
  // The fixed seed makes every round repeat exactly on a failure. Each round has up to 19
  // parameters.
  std::mt19937 rng(4242);
  // Lengths cluster near 247 (the value of the 0xF7 marker byte) and near 255 and 256, and end at
  // 65535, the largest parameter.
  const uint32_t lengths[] = {0, 1, 2, 245, 246, 247, 248, 250, 251, 255, 256, 1000, 65535};
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> params(rng() % 20);
    for (std::string& p : params) {
      // One parameter in three takes a length below 600 instead of a listed one.
      const uint32_t n = (rng() % 3 == 0) ? uint32_t(rng() % 600) : lengths[rng() % 13];
      p = auth_test::pattern(n, rng() % 256, rng() % 256);
    }
    CodecPtr codec = written(a, params);
    // Writing no parameters leaves no token at all, not a two-byte zero header.
    if (params.empty()) {
      EXPECT_EQ(auth_test::tokenOf(*codec), "");
      continue;
    }
    const std::string token = auth_test::tokenOf(*codec);
    CodecPtr read = Codec::create(token.data(), Length(token.size()), a);
    ASSERT_TRUE(read.is_valid());
    EXPECT_EQ(auth_test::parametersOf(*read), params);
  }
}

// ---- the format's edge cases ---------------------------------------------------

TEST_F(CodecTest, EmptyCodecAndEmptyToken) {
  CodecPtr codec = Codec::create(a);
  Length length = 7;
  // On an empty codec, read reports false and sets the length to 0, while get leaves its outputs
  // untouched.
  EXPECT_FALSE(codec->read(length));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(codec->getParameterCount(), 0u);
  void* data = &length;
  EXPECT_FALSE(codec->get(data, length));
  EXPECT_EQ(data, &length) << "outputs stay as they were";

  // The two-byte header 00 00 is a valid token of zero parameters. read gives its whole 2 bytes,
  // and there is no parameter to read.
  CodecPtr zero = Codec::create("\0\0", 2, a);
  ASSERT_TRUE(zero.is_valid());
  EXPECT_EQ(zero->getParameterCount(), 0u);
  EXPECT_TRUE(zero->read(length));
  EXPECT_EQ(length, 2u);
  EXPECT_FALSE(zero->readParameter(length));
}

TEST_F(CodecTest, ReadingMovesOnlyForward) {
  CodecPtr codec = written(a, {"first", "", "third"});
  Length length = 0;
  // readParameter(length) only peeks at the next length, and readParameter(nullptr, length) skips
  // the parameter. The string and Buffer forms consume the parameter.
  ASSERT_TRUE(codec->readParameter(length));
  EXPECT_EQ(length, 5u);
  ASSERT_TRUE(codec->readParameter(length));
  EXPECT_EQ(length, 5u) << "readParameter(length) does not advance";

  Length skipped = 99;
  ASSERT_TRUE(codec->readParameter(nullptr, skipped));
  EXPECT_EQ(skipped, 5u);

  duz::string text("stale", a);
  ASSERT_TRUE(codec->readParameter(text));
  EXPECT_TRUE(text.empty());

  char room[8] = {};
  // A Buffer over room with length 0 receives the bytes, and its m_Length reports how many.
  // "third" fits in the 8 bytes.
  Authentication::Common::Buffer buffer(room, 0);
  ASSERT_TRUE(codec->readParameter(buffer));
  EXPECT_EQ(std::string(room, buffer.m_Length), "third");
  EXPECT_FALSE(codec->readParameter(length));
  EXPECT_FALSE(codec->getParameter(buffer));

  // clear drops the token, so the codec can be written again from the start.
  codec->clear();
  EXPECT_EQ(auth_test::tokenOf(*codec), "");
  ASSERT_TRUE(codec->writeParameter("again"));
  EXPECT_EQ(auth_test::parametersOf(*codec), std::vector<std::string>{"again"});
}

TEST_F(CodecTest, WritingFormsAgree) {
  duz::string text("name", a);
  CodecPtr codec = Codec::create(a);
  ASSERT_TRUE(codec->writeParameter("name"));
  ASSERT_TRUE(codec->writeParameter(text));
  ASSERT_TRUE(codec->writeParameter(Authentication::Common::Buffer("name", 4)));
  ASSERT_TRUE(codec->writeParameter(""));
  // Four parameters give the header 04 00. Each "name" is the prefix byte 04 and its 4 bytes, and
  // the empty parameter is the single prefix byte 00.
  EXPECT_EQ(veldra_test::hex(auth_test::tokenOf(*codec)),
            "04000"
            "46e616d65"
            "046e616d65"
            "046e616d65"
            "00");
  // Null data is refused whatever the length, and the count stays at the four written.
  EXPECT_FALSE(codec->writeParameter(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(codec->writeParameter(nullptr, 0));
  EXPECT_EQ(codec->getParameterCount(), 4u);
}

TEST_F(CodecTest, SpliceAndAppend) {
  CodecPtr codec = written(a, {"one", "two", "three"});
  // splice(n) moves the first n unread parameters into a new codec and keeps the rest. Here the
  // rest is header 01 00, then prefix 05 and "three".
  CodecPtr firstTwo = codec->splice(2);
  ASSERT_TRUE(firstTwo.is_valid());
  EXPECT_EQ(auth_test::tokenOf(*firstTwo), auth_test::tokenOf(*written(a, {"one", "two"})));
  EXPECT_EQ(veldra_test::hex(auth_test::tokenOf(*codec)), "0100057468726565");

  CodecPtr all = written(a, {"one", "two", "three"});
  CodecPtr whole = all->splice(3);
  ASSERT_TRUE(whole.is_valid());
  EXPECT_EQ(auth_test::parametersOf(*whole), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(auth_test::tokenOf(*all), "") << "splice of every parameter empties the codec";
  // Splicing more parameters than are left fails.
  EXPECT_FALSE(all->splice(1).is_valid());

  CodecPtr one = written(a, {"x"});
  const std::string two = auth_test::tokenOf(*written(a, {"y", "z"}));
  // append adds a whole token's parameters behind the held ones and merges the headers: 1 + 2
  // gives 3.
  ASSERT_TRUE(one->append(two.data(), Length(two.size())));
  EXPECT_EQ(one->getParameterCount(), 3u);
  EXPECT_EQ(auth_test::tokenOf(*one), auth_test::tokenOf(*written(a, {"x", "y", "z"})));

  CodecPtr empty = Codec::create(a);
  ASSERT_TRUE(empty->append(two.data(), Length(two.size())));
  EXPECT_EQ(auth_test::tokenOf(*empty), two);
  // A token that does not validate is refused before anything changes.
  EXPECT_FALSE(empty->append("\x01\x02", 2));
  EXPECT_EQ(auth_test::tokenOf(*empty), two) << "a refused token changes nothing";
}

// ---- trace texts ---------------------------------------------------------------

TEST_F(CodecTest, TraceTextsOnTheirTopicsAndLevels) {
  // One byte over LENGTH_RESTRICTION, the 1048576 that the trace texts name as maxLength.
  const std::string big(Authentication::LENGTH_RESTRICTION + 1, '\0');
  struct Case {
    const char* name;
    void (*act)(duz::allocator& a, const std::string& big);
    std::vector<TraceLine> expected;
  };
  const Case cases[] = {
      {"header 01 02",
       [](duz::allocator& a, const std::string&) {
         // A header with both bytes set reads as more than 255 parameters. Validation stops with a
         // level-1 line, followed by a level-2 line from the caller.
         Codec::create(
             "\x01\x02\x01"
             "a",
             4, a);
       },
       {{"codec", 5, "validateInputData: length=4"},
        {"auth", 1, "decodeParameterCount: paramCount > 255 (data[0]=0x01, data[1]=0x02)"},
        {"auth", 2, "validateInputData: decodeParameterCount(uint8_t*, uint32_t&) failed"}}},
      {"too big",
       [](duz::allocator& a, const std::string& b) { Codec::create(b.data(), Length(b.size()), a); },
       {{"codec", 5, "validateInputData: length=1048577"},
        {"auth", 1, "validateInputData: token too big (length=1048577, maxLength=1048576)"}}},
      {"null and zero length",
       [](duz::allocator& a, const std::string&) {
         // A null pointer is refused before the length is even traced, whereas a zero length is
         // traced first.
         Codec::create(nullptr, 3, a);
         Codec::create("", 0, a);
       },
       {{"auth", 1, "validateInputData: data is NULL"},
        {"codec", 5, "validateInputData: length=0"},
        {"auth", 1, "validateInputData: length=0"}}},
      {"more parameters than the header",
       [](duz::allocator& a, const std::string&) {
         // The header counts 1, but two parameters, "a" and "bc", fill the 7 bytes.
         Codec::create(
             "\x01\x00\x01"
             "a\x02"
             "bc",
             7, a);
       },
       {{"codec", 5, "validateInputData: length=7"},
        {"codec", 7, "validateInputData: paramCount=1 (data[0]=0x01, data[1]=0x00)"},
        {"codec", 7, "validateInputData: param[0] length=1"},
        {"auth", 1, "validateInputData: params counted != token header (counted=2,header=1)"}}},
      {"fewer parameters than the header",
       [](duz::allocator& a, const std::string&) {
         // The header counts 2, but the single 3-byte parameter ends the token.
         Codec::create(
             "\x02\x00\x03"
             "abc",
             6, a);
       },
       {{"codec", 5, "validateInputData: length=6"},
        {"codec", 7, "validateInputData: paramCount=2 (data[0]=0x02, data[1]=0x00)"},
        {"codec", 7, "validateInputData: param[0] length=3"},
        {"auth", 1,
         "validateInputData: params counted != param count in token header (counted=1,expected=2,length=3)"}}},
      {"parameter runs past the end",
       [](duz::allocator& a, const std::string&) {
         // The count sits in the second header byte, and the prefix 05 asks for five bytes where
         // only three remain.
         Codec::create(
             "\x00\x01\x05"
             "abc",
             6, a);
       },
       {{"codec", 5, "validateInputData: length=6"},
        {"codec", 7, "validateInputData: paramCount=1 (data[0]=0x00, data[1]=0x01)"},
        {"auth", 1, "validateInputData: param[0] exceeds tokenLength (length=5,remaining=3)"}}},
      {"prefix cut",
       [](duz::allocator& a, const std::string&) { Codec::create("\x01\x00\xf7\x01", 4, a); },
       {{"codec", 5, "validateInputData: length=4"},
        {"codec", 7, "validateInputData: paramCount=1 (data[0]=0x01, data[1]=0x00)"},
        {"auth", 1, "validateInputData: param[0] length prefix exceeds tokenLength (remaining=2)"}}},
      {"empty codec",
       [](duz::allocator& a, const std::string&) {
         // Both get and splice meet a codec without data. get reports it at level 2, splice only
         // at level 5.
         CodecPtr c = Codec::create(a);
         Authentication::Common::Buffer b;
         c->get(b);
         c->splice(1);
       },
       {{"auth", 2, "get: m_Data is NULL"},
        {"auth", 2, "get(Buffer): get(void*,size_t) failed"},
        {"codec", 5, "splice: data is NULL!"}}},
      {"reads at the end",
       [](duz::allocator& a, const std::string&) {
         // Every read and get form at the end of a zero-parameter token leaves its own line, and
         // so does a null write. The Buffer forms add a second line from the form they call.
         CodecPtr c = Codec::create("\0\0", 2, a);
         Length n = 0;
         void* p = nullptr;
         duz::string s(a);
         Authentication::Common::Buffer b;
         c->readParameter(n);
         c->readParameter(nullptr, n);
         c->readParameter(b);
         c->readParameter(s);
         c->getParameter(p, n);
         c->getParameter(b);
         c->writeParameter(nullptr, 1);
       },
       {{"codec", 5, "validateInputData: length=2"},
        {"codec", 7, "validateInputData: paramCount=0 (data[0]=0x00, data[1]=0x00)"},
        {"auth", 2, "readParameter(size_t): read position at end of token!"},
        {"auth", 2, "readParameter: read position at end of token!"},
        {"auth", 2, "readParameter: read position at end of token!"},
        {"auth", 2, "readParameter(Buffer): readParameter(void*,size_t) failed"},
        {"auth", 2, "readParameter(string): read position at end of token!"},
        {"auth", 2, "getParameter: read position at end of token!"},
        {"auth", 2, "getParameter: read position at end of token!"},
        {"auth", 2, "getParameter(Buffer): getParameter(void*,size_t) failed"},
        {"auth", 2, "writeParameter: data is NULL!"}}},
      {"splice",
       [](duz::allocator& a, const std::string&) {
         // splice(2) of a one-parameter codec is refused, while splice(1) takes everything and
         // clears the token.
         CodecPtr c = Codec::create(a);
         c->writeParameter("x");
         c->splice(2);
         c->splice(1);
       },
       {{"auth", 1, "splice: count(1) < wanted(2)"}, {"codec", 5, "splice: clearing token, returning subset"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture capture;
    c.act(a, big);
    std::vector<TraceLine> lines;
    for (const TraceLine& l : capture.lines())
      if (l.text.compare(0, 7, "assign:") != 0) lines.push_back(l);
    EXPECT_EQ(lines, c.expected);
  }
}

TEST_F(CodecTest, TracesStayWithinTheirLevels) {
  {
    // With the capture limited to these levels, only the level-1 and level-2 lines of the refused
    // header show; the valid token adds none.
    TraceCapture quiet(Diagnose::Trace_Warning, Diagnose::Trace_Info);
    Codec::create("\x01\x02", 2, a);
    Codec::create(
        "\x01\x00\x01"
        "a",
        4, a);
    for (const TraceLine& l : quiet.lines()) EXPECT_LE(l.level, 2) << l;
    EXPECT_EQ(quiet.lines().size(), 2u);
  }
  TraceCapture debug(Diagnose::Trace_Error, Diagnose::Trace_Debug);
  CodecPtr c = Codec::create(
      "\x01\x00\x01"
      "a",
      4, a);
  // The one assign line shows both addresses and the length at level 5. The per-parameter lines
  // stay out, because they are written at level 7 alone.
  const std::vector<TraceLine> assigned = debug.startingWith("assign: m_Data=0x");
  ASSERT_EQ(assigned.size(), 1u);
  EXPECT_EQ(assigned[0].topic, "codec");
  EXPECT_EQ(assigned[0].level, 5);
  EXPECT_NE(assigned[0].text.find(", data=0x"), std::string::npos);
  EXPECT_EQ(assigned[0].text.substr(assigned[0].text.size() - 12), ", m_Length=4");
  EXPECT_TRUE(debug.startingWith("validateInputData: param[").empty()) << "full-debug lines only at level 7";
}

// Tokens carry proofs, cookies and credentials: the most detailed trace
// gives each parameter's index and length, never its bytes.
TEST_F(CodecTest, FullDebugTraceShowsNoParameterBytes) {
  const std::string secret = "s3cr3t-proof-of-the-user";
  const std::string token = auth_test::tokenOf(*written(a, {"SCRAMSHA256", secret}));
  TraceCapture capture;
  CodecPtr codec = Codec::create(token.data(), Length(token.size()), a);
  ASSERT_TRUE(codec.is_valid());
  const std::string traced = capture.all();
  // The 24-byte secret may show only as its index and length. Its text, its hex and the first
  // parameter's text must not appear.
  EXPECT_NE(traced.find("validateInputData: param[1] length=24"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("s3cr3t"), std::string::npos) << traced;
  EXPECT_EQ(traced.find(veldra_test::hex(secret.substr(0, 6))), std::string::npos) << traced;
  EXPECT_EQ(traced.find("SCRAM"), std::string::npos) << traced;
}

// ---- limits on writing ---------------------------------------------------------

TEST_F(CodecTest, RefusesWhatTheFormatCannotCarry) {
  CodecPtr codec = written(a, {"kept"});
  const std::string before = auth_test::tokenOf(*codec);
  const std::string longest(65535, 'L'), tooLong(65536, 'L');
  {
    TraceCapture capture;
    // 65536 is one over the largest parameter length. The refusal leaves the token unchanged, and
    // 65535 is still taken.
    EXPECT_FALSE(codec->writeParameter(tooLong.data(), Length(tooLong.size())));
    EXPECT_EQ(capture.lines(),
              (std::vector<TraceLine>{{"auth", 1, "writeParameter: length=65536 exceeds maxLength=65535"}}));
  }
  EXPECT_EQ(auth_test::tokenOf(*codec), before);
  EXPECT_TRUE(codec->writeParameter(longest.data(), Length(longest.size())));

  CodecPtr full = Codec::create(a);
  // A header holds at most 255 parameters, so the 256th write is refused without changing the
  // token.
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(full->writeParameter("p")) << i;
  const std::string at255 = auth_test::tokenOf(*full);
  {
    TraceCapture capture;
    EXPECT_FALSE(full->writeParameter("p"));
    EXPECT_EQ(capture.lines(),
              (std::vector<TraceLine>{{"auth", 1, "writeParameter: token already holds 255 parameters"}}));
  }
  EXPECT_EQ(auth_test::tokenOf(*full), at255);
  EXPECT_EQ(full->getParameterCount(), 255u);

  // Appending past 255 parameters would write a header the reader refuses.
  CodecPtr some = written(a, {"a", "b"});
  {
    TraceCapture capture;
    // 2 held plus 255 appended makes 257, which is over the limit, so the codec keeps its 2.
    EXPECT_FALSE(some->append(at255.data(), Length(at255.size())));
    EXPECT_EQ(capture.startingWith("append: parameter count 257 exceeds 255").size(), 1u);
  }
  EXPECT_EQ(some->getParameterCount(), 2u);
}

// A token the codec writes is one its reader takes: neither writing nor
// appending lets it grow past 1 MiB, the largest token taken in.
TEST_F(CodecTest, RefusesToGrowPastTheLargestTokenTaken) {
  // 2 + 15 * (3 + 65535) = 983072 bytes; a 16th parameter of 65501 bytes
  // behind its 3-byte prefix fills the token to exactly 1048576.
  const std::string longest(65535, 'L');
  CodecPtr codec = Codec::create(a);
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(codec->writeParameter(longest.data(), Length(longest.size()))) << i;
  const std::string at15 = auth_test::tokenOf(*codec);
  ASSERT_EQ(at15.size(), 983072u);
  const std::string base = at15;  // for the append rows below

  const std::string oneTooMany(65502, 'r');
  {
    TraceCapture capture;
    // This write would make 1048577 bytes, one over, so it is refused.
    EXPECT_FALSE(codec->writeParameter(oneTooMany.data(), Length(oneTooMany.size())));
    EXPECT_EQ(capture.lines(),
              (std::vector<TraceLine>{{"auth", 1, "writeParameter: token length=1048577 exceeds maxLength=1048576"}}));
  }
  EXPECT_TRUE(auth_test::tokenOf(*codec) == at15) << "a refused parameter changes nothing";
  ASSERT_TRUE(codec->writeParameter(oneTooMany.data(), Length(oneTooMany.size() - 1)));
  const std::string full = auth_test::tokenOf(*codec);
  ASSERT_EQ(full.size(), Authentication::LENGTH_RESTRICTION);
  EXPECT_TRUE(Codec::create(full.data(), Length(full.size()), a).is_valid()) << "the reader takes it";
  {
    TraceCapture capture;
    // Even an empty parameter, which costs one prefix byte, no longer fits a full token.
    EXPECT_FALSE(codec->writeParameter(""));
    EXPECT_EQ(capture.startingWith("writeParameter: token length=1048577 exceeds maxLength=1048576").size(), 1u);
  }
  EXPECT_TRUE(auth_test::tokenOf(*codec) == full) << "a refused parameter changes nothing";
  EXPECT_EQ(codec->getParameterCount(), 16u);

  // append: a token of one parameter in the 0xF7 form (7 bytes of header and
  // prefix) adds its length minus the 2 header bytes.
  auto oneParameter = [](uint32_t n) {
    // Header 01 00, marker 0xF7 and a 4-byte length, low byte first, then n bytes: 7 + n bytes in
    // all.
    return std::string("\x01\x00\xf7", 3) + char(n & 0xFF) + char((n >> 8) & 0xFF) + char((n >> 16) & 0xFF) +
           char(n >> 24) + std::string(n, 'p');
  };
  struct Append {
    const char* name;
    std::string held;  // empty: an empty codec
    uint32_t first;    // parameter length of a token appended first; 0: none
    uint32_t appended;
    bool accepted;
  } rows[] = {
      // 983072 + 7 + 65499 - 2 = 1048576
      {"to exactly 1 MiB", base, 0, 65499, true},
      {"one byte more", base, 0, 65500, false},
      // Two tokens of 600000 bytes: the second would make 1199998.
      {"two tokens of 600000 bytes", "", 599993, 599993, false},
  };
  // Each row starts from an empty codec or from one assigned the 15-parameter token, may append a
  // first token, then appends the tested one. An accepted row must end exactly at
  // LENGTH_RESTRICTION and read back.
  for (const Append& row : rows) {
    SCOPED_TRACE(row.name);
    CodecPtr c = Codec::create(a);
    if (!row.held.empty()) {
      ASSERT_TRUE(c->assign(row.held.data(), Length(row.held.size())));
    }
    if (row.first != 0) {
      const std::string first = oneParameter(row.first);
      ASSERT_TRUE(c->append(first.data(), Length(first.size())));
    }
    const std::string before = auth_test::tokenOf(*c);
    const std::string token = oneParameter(row.appended);
    TraceCapture capture;
    EXPECT_EQ(c->append(token.data(), Length(token.size())), row.accepted);
    const std::string after = auth_test::tokenOf(*c);
    if (row.accepted) {
      EXPECT_EQ(after.size(), Authentication::LENGTH_RESTRICTION);
      EXPECT_TRUE(Codec::create(after.data(), Length(after.size()), a).is_valid()) << "the reader takes it";
    } else {
      EXPECT_TRUE(after == before) << "a refused token changes nothing";
      EXPECT_EQ(capture.startingWith("append: token length=").size(), 1u) << capture.all();
      EXPECT_NE(capture.all().find("exceeds maxLength=1048576"), std::string::npos) << capture.all();
    }
  }
}

// ---- splice and the read position ------------------------------------------------

TEST_F(CodecTest, SpliceReadsTheCountInEitherHeaderByte) {
  // The header 00 03 is valid: the count stands in byte 1.
  std::string token = auth_test::tokenOf(*written(a, {"name", "GSS", "data"}));
  // Moves the count 03 from byte 0 to byte 1, giving the header 00 03.
  token[1] = token[0];
  token[0] = '\0';
  CodecPtr codec = Codec::create(token.data(), Length(token.size()), a);
  ASSERT_TRUE(codec.is_valid());
  CodecPtr name = codec->splice(1);
  ASSERT_TRUE(name.is_valid());
  EXPECT_EQ(auth_test::parametersOf(*name), std::vector<std::string>{"name"});
  const std::string rest = auth_test::tokenOf(*codec);
  // The remaining codec is written with the ordinary header, equal to a fresh write of its two
  // parameters.
  EXPECT_EQ(rest, auth_test::tokenOf(*written(a, {"GSS", "data"})));
  EXPECT_TRUE(Codec::create(rest.data(), Length(rest.size()), a).is_valid()) << "the rest reads again";
}

TEST_F(CodecTest, SpliceCountsOnlyWhatIsLeftToRead) {
  CodecPtr codec = written(a, {"one", "two", "three", "four"});
  Length n = 0;
  // Skipping "one" leaves three unread, and splice counts only those.
  ASSERT_TRUE(codec->readParameter(nullptr, n));
  EXPECT_FALSE(codec->splice(4).is_valid()) << "three are left";
  EXPECT_EQ(codec->getParameterCount(), 4u) << "a refused splice changes nothing";
  // The spliced codec starts at the read position, so it holds "two" and "three".
  CodecPtr two = codec->splice(2);
  ASSERT_TRUE(two.is_valid());
  EXPECT_EQ(auth_test::parametersOf(*two), (std::vector<std::string>{"two", "three"}));
  const std::string rest = auth_test::tokenOf(*codec);
  EXPECT_EQ(rest, auth_test::tokenOf(*written(a, {"four"})));
  CodecPtr last = codec->splice(1);
  ASSERT_TRUE(last.is_valid());
  EXPECT_EQ(auth_test::tokenOf(*codec), "");
}

TEST_F(CodecTest, ReadPositionAfterAssignAppendWriteAndSpliceZero) {
  CodecPtr codec = written(a, {"a", "b"});
  Length n = 0;
  ASSERT_TRUE(codec->readParameter(nullptr, n));
  const std::string other = auth_test::tokenOf(*written(a, {"c", "d"}));

  // append and writeParameter keep the reader on the parameter it was on.
  ASSERT_TRUE(codec->append(other.data(), Length(other.size())));
  ASSERT_TRUE(codec->writeParameter("e"));
  // parametersOf reads from the current position, so the already skipped "a" is not listed.
  EXPECT_EQ(auth_test::parametersOf(*codec), (std::vector<std::string>{"b", "c", "d", "e"}));

  // assign starts over at the first parameter of the new token.
  ASSERT_TRUE(codec->assign(other.data(), Length(other.size())));
  EXPECT_EQ(auth_test::parametersOf(*codec), (std::vector<std::string>{"c", "d"}));

  // splice(0) of an unread codec: an empty codec, this one as it was.
  CodecPtr unread = written(a, {"x", "y"});
  const std::string before = auth_test::tokenOf(*unread);
  CodecPtr none = unread->splice(0);
  ASSERT_TRUE(none.is_valid());
  EXPECT_EQ(auth_test::tokenOf(*none), "");
  EXPECT_EQ(auth_test::tokenOf(*unread), before);
  EXPECT_EQ(auth_test::parametersOf(*unread), (std::vector<std::string>{"x", "y"}));
}

// A parameter handed out by getParameter may be written into the same codec.
TEST_F(CodecTest, WritesAParameterOfItsOwnBlock) {
  CodecPtr codec = written(a, {std::string(300, 'q')});
  void* data = nullptr;
  Length n = 0;
  // data points into the codec's own block, the same block the write then grows. The whole-token
  // get and the assign below do the same with the entire token.
  ASSERT_TRUE(codec->getParameter(data, n));
  ASSERT_TRUE(codec->writeParameter(data, n));
  const std::string token = auth_test::tokenOf(*codec);
  ASSERT_TRUE(codec->append(token.data(), Length(token.size())));
  void* whole = nullptr;
  ASSERT_TRUE(codec->get(whole, n));
  ASSERT_TRUE(codec->assign(whole, n));
  // One parameter, its copy, then that two-parameter token appended: four equal 300-byte
  // parameters.
  EXPECT_EQ(auth_test::parametersOf(*codec), std::vector<std::string>(4, std::string(300, 'q')));
}

// Tokens carry proofs and cookies: every block the codec gives back, on each
// path that replaces or drops its token, is overwritten first.
TEST(CodecWipe, NoTokenIsLeftInMemoryGivenBack) {
  const std::string secret = "proof-0123456789abcdef";
  // Header 02 00, then "name" with prefix 04, then the secret behind a one-byte prefix holding its
  // length, 22.
  const std::string token = std::string("\x02\x00\x04name", 7) + char(secret.size()) + secret;
  struct Case {
    const char* name;
    void (*act)(Codec& c, const std::string& token);
  } cases[] = {
      {"grown by writeParameter", [](Codec& c, const std::string&) { c.writeParameter("more"); }},
      {"grown by append", [](Codec& c, const std::string& t) { c.append(t.data(), Length(t.size())); }},
      {"replaced by assign", [](Codec& c, const std::string&) { c.assign("\x01\x00\x01x", 4); }},
      {"split by splice", [](Codec& c, const std::string&) { c.splice(1); }},
      {"emptied by splice", [](Codec& c, const std::string&) { c.splice(2); }},
      {"cleared", [](Codec& c, const std::string&) { c.clear(); }},
      {"destroyed", [](Codec&, const std::string&) {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auth_test::SecretScanningAllocator scan;
    // Blocks given back to scan are checked for the secret, and found must stay empty.
    scan.watch("secret", secret);
    {
      CodecPtr written = Codec::create(scan);
      ASSERT_TRUE(written->writeParameter("name"));
      ASSERT_TRUE(written->writeParameter(secret.data(), Length(secret.size())));
      CodecPtr received = Codec::create(token.data(), Length(token.size()), scan);
      ASSERT_TRUE(received.is_valid());
      // Each action runs on a codec that wrote the secret and on one that read it. Both are
      // destroyed at the end of the block, so the "destroyed" row checks the destructors alone.
      k.act(*written, token);
      k.act(*received, token);
    }
    EXPECT_EQ(scan.outstanding(), 0u);
    EXPECT_EQ(scan.found, std::vector<std::string>{});
  }
}

// ---- allocation failures ---------------------------------------------------------

TEST(CodecAllocation, RefusalsLeaveTheCodecAsItWas) {
  ScarceAllocator a;
  CodecPtr codec = Codec::create(a);
  ASSERT_TRUE(codec->writeParameter("kept"));
  const std::string before = auth_test::tokenOf(*codec);
  const std::string other = before;
  struct Case {
    const char* text;
    bool (*act)(Codec& c, const std::string& other);
  };
  const Case cases[] = {
      {"writeParameter: cannot allocate buffer!", [](Codec& c, const std::string&) { return c.writeParameter("x"); }},
      {"assign: cannot allocate data!",
       [](Codec& c, const std::string& o) { return c.assign(o.data(), Length(o.size())); }},
      {"append: cannot allocate buffer!",
       [](Codec& c, const std::string& o) { return c.append(o.data(), Length(o.size())); }},
      {"splice: cannot allocate subset!", [](Codec& c, const std::string&) { return c.splice(1).is_valid(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A budget of 0 makes the next allocation fail. Setting -1 lifts the limit again before the
    // token is compared.
    a.budget = 0;
    TraceCapture capture;
    // Each refusal must leave its own trace line and leave the codec's token as it was.
    EXPECT_FALSE(c.act(*codec, other));
    EXPECT_EQ(capture.startingWith(c.text).size(), 1u) << capture.all();
    a.budget = -1;
    EXPECT_EQ(auth_test::tokenOf(*codec), before);
  }
  EXPECT_EQ(auth_test::parametersOf(*codec), std::vector<std::string>{"kept"}) << "still unread";

  CodecPtr empty = Codec::create(a);
  // An empty codec has no block to grow, so append fails while allocating a new one and traces a
  // different text.
  a.budget = 0;
  {
    TraceCapture capture;
    EXPECT_FALSE(empty->append(other.data(), Length(other.size())));
    EXPECT_EQ(capture.startingWith("append: cannot allocate data!").size(), 1u);
  }
  a.budget = -1;

  // The subset is made, then its parameter or the remaining parameters'
  // block is not.
  CodecPtr two = Codec::create(a);
  ASSERT_TRUE(two->writeParameter("a"));
  ASSERT_TRUE(two->writeParameter("b"));
  struct Late {
    long budget;
    std::vector<TraceLine> expected;
  };
  const Late lates[] = {
      {1,
       {{"auth", 1, "writeParameter: cannot allocate buffer!"},
        {"auth", 2, "splice: writeParameter(void*,size_t) failed"}}},
      {2, {{"auth", 1, "splice: cannot allocate remaining data!"}}},
  };
  // A budget of 1 lets the subset codec be made and fails the write of its parameter. A budget of
  // 2 lets that write through and fails the block for the remaining parameters.
  for (const Late& late : lates) {
    a.budget = late.budget;
    TraceCapture capture;
    EXPECT_FALSE(two->splice(1).is_valid());
    EXPECT_EQ(capture.lines(), late.expected);
    a.budget = -1;
  }
  // None of the late failures moves the read position or drops a parameter.
  EXPECT_EQ(auth_test::parametersOf(*two), (std::vector<std::string>{"a", "b"}));
  // Releasing every codec before the count check shows that no failure path kept a block.
  codec.reset();
  empty.reset();
  two.reset();
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(CodecAllocation, RaisedOutOfMemoryLeavesTheCodecAsItWas) {
  test::TestAllocator a;
  CodecPtr codec = Codec::create(a);
  ASSERT_TRUE(codec->writeParameter("kept"));
  const std::string before = auth_test::tokenOf(*codec);
  a.budget = 0;
  // TestAllocator raises duz::bad_alloc once the budget is spent, and the codec must still hold
  // its token unchanged after each throw.
  EXPECT_THROW(codec->writeParameter("x"), duz::bad_alloc);
  EXPECT_THROW(codec->assign(before.data(), Length(before.size())), duz::bad_alloc);
  a.budget = -1;
  EXPECT_EQ(auth_test::tokenOf(*codec), before);
  codec.reset();
  EXPECT_EQ(a.outstanding(), 0u);
}

}  // namespace
