#include "duz/istream"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "duz/ctype"
#include "duz/locale"
#include "duz/sstream"
#include "duz/stdexcept"
#include "num_put_test_util.h"
#include "test_allocator.h"

namespace {

using duz::ios_base;

class IStream : public ::testing::Test {
 protected:
  test::TestAllocator a;
  duz::string s(const char* t) { return duz::string(t, a); }
};

TEST_F(IStream, SentrySkipsWhiteSpaceOrReportsTheEnd) {
  duz::stringbuf sb(s("   a"), ios_base::in, a);
  duz::istream is(&sb);
  EXPECT_TRUE(is.sentry(false));
  EXPECT_EQ(sb.sgetc(), 'a');

  duz::stringbuf blank(s(" \t\n"), ios_base::in, a);
  duz::istream at_end(&blank);
  EXPECT_FALSE(at_end.sentry(false));
  EXPECT_EQ(at_end.rdstate(), ios_base::eofbit | ios_base::failbit);

  duz::stringbuf kept(s("  b"), ios_base::in, a);
  duz::istream noskip(&kept);
  EXPECT_TRUE(noskip.sentry(true));
  EXPECT_EQ(kept.sgetc(), ' ');
}

TEST_F(IStream, ShortReadCountsAndFails) {
  duz::stringbuf sb(s("abcd"), ios_base::in, a);
  duz::istream is(&sb);
  char buf[10];
  is.read(buf, 10);
  EXPECT_EQ(is.gcount(), 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(is.rdstate(), ios_base::eofbit | ios_base::failbit);
  is.read(buf, 1);  // a failed stream reads nothing
  EXPECT_EQ(is.gcount(), 0);
}

TEST_F(IStream, UnformattedExtractors) {
  duz::stringbuf sb(s("one\ntwo three\nx"), ios_base::in, a);
  duz::istream is(&sb);
  char line[16];
  is.getline(line, sizeof(line));
  EXPECT_STREQ(line, "one");
  EXPECT_EQ(is.gcount(), 4);
  EXPECT_EQ(is.peek(), 't');
  is.ignore(4);
  EXPECT_EQ(is.get(), 't');
  is.unget();
  char c = 0;
  is >> c;
  EXPECT_EQ(c, 't');
  is.getline(line, 4);  // "hree" does not fit in 3 characters
  EXPECT_STREQ(line, "hre");
  EXPECT_TRUE(is.fail());
}

TEST_F(IStream, StringStreamReadsWhatWasWritten) {
  duz::stringstream ss(a);
  ss << "alpha " << 7;
  char w[6] = {};
  ss.read(w, 5);
  EXPECT_STREQ(w, "alpha");
  EXPECT_EQ(ss.tellg(), duz::streampos(5));
  ss.seekg(0, ios_base::beg);
  EXPECT_EQ(ss.get(), 'a');
}

TEST_F(IStream, NumbersThroughTheLocalesFacet) {
  duz::stringstream ss(s(" 42 -7 2.5 99999 0x1f"), a);
  int i = 0;
  long l = 0;
  double d = 0;
  short sh = 0;
  ss >> i >> l >> d >> sh;
  EXPECT_EQ(i, 42);
  EXPECT_EQ(l, -7);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(sh, 32767);  // out of range: the limit, and failbit
  EXPECT_TRUE(ss.fail());
  ss.clear();
  unsigned u = 0;
  ss.setf(ios_base::fmtflags(0), ios_base::basefield);
  ss >> u;
  EXPECT_EQ(u, 31u);
  EXPECT_TRUE(ss.eof());
}

// Asked directly there is no guard: a missing facet raises whatever the
// mask, and the stream's state is left alone.
TEST_F(IStream, GetNumTypeGivesTheLocalesFacetOrRaises) {
  duz::stringbuf sb(s("1"), ios_base::in, a);
  duz::istream is(&sb);
  EXPECT_EQ(&is.get_num_type(), is.num_get_ptr());
  EXPECT_EQ(&is.get_num_type(), &duz::use_facet<duz::istream::num_get_type>(duz::locale::classic()));
  is.imbue(numtest::classicWithoutNumberFacets());
  numtest::expectMissingNumberFacet([&] { is.get_num_type(); });
  EXPECT_TRUE(is.good());
}

TEST_F(IStream, NumbersWithoutAFacetTurnTheStreamBad) {
  duz::stringbuf sb(s(" 5 6"), ios_base::in, a);
  duz::istream is(&sb);
  is.imbue(numtest::classicWithoutNumberFacets());
  ASSERT_NE(is.ctype_ptr(), nullptr);
  ASSERT_EQ(is.num_get_ptr(), nullptr);
  int i = -1;
  is >> i;
  EXPECT_TRUE(is.bad());
  EXPECT_EQ(i, -1);
  EXPECT_EQ(sb.sgetc(), '5');  // the sentry skipped the space, nothing more was read

  duz::stringbuf lsb(s("5"), ios_base::in, a);
  duz::istream loud(&lsb, ios_base::badbit);
  loud.imbue(numtest::classicWithoutNumberFacets());
  double d = 0;
  numtest::expectMissingNumberFacet([&] { loud >> d; });
  EXPECT_TRUE(loud.bad());

  // The classic locale has the facet: the numbers read.
  is.clear();
  is.imbue(duz::locale::classic());
  is >> i;
  EXPECT_EQ(i, 5);
  is >> d;
  EXPECT_EQ(d, 6.0);
  EXPECT_TRUE(is.eof());
}

}  // namespace

namespace {

// The unformatted reads below are checked against libstdc++'s istream over
// the same text: what is stored, gcount, the state bits and what is left.
struct Outcome {
  std::string stored;
  long count;
  bool eof, fail, bad;
  int next;
};

template <class Stream>
Outcome outcomeOf(Stream& is, const std::string& stored) {
  Outcome o{stored, long(is.gcount()), is.eof(), is.fail(), is.bad(), 0};
  is.clear();
  o.next = int(is.peek());
  return o;
}

void expectSame(const Outcome& duz_side, const Outcome& std_side, const std::string& what) {
  EXPECT_EQ(std_side.stored, duz_side.stored) << what;
  EXPECT_EQ(std_side.count, duz_side.count) << what;
  EXPECT_EQ(std_side.eof, duz_side.eof) << what;
  EXPECT_EQ(std_side.fail, duz_side.fail) << what;
  EXPECT_EQ(std_side.bad, duz_side.bad) << what;
  EXPECT_EQ(std_side.next, duz_side.next) << what;
}

TEST_F(IStream, GetIntoABufferStopsBeforeTheDelimiterAsStdDoes) {
  struct Case {
    const char* text;
    int n;
    char delim;
  } cases[] = {
      {"ab;cd", 10, ';'},  // the delimiter stays in the stream
      {";cd", 10, ';'},    // nothing stored: failbit
      {"abcdef", 3, ';'},  // a full buffer: n - 1 characters, no failbit
      {"xy", 10, ';'},     // the end: eofbit
      {"", 10, '\n'},      // nothing at all: eofbit and failbit
      {"one\ntwo", 10, '\n'},
      {"abc", 1, ';'},     // room for the terminator only
  };
  for (const Case& c : cases) {
    const std::string what = std::string("\"") + c.text + "\" n=" + std::to_string(c.n);
    duz::stringbuf sb(s(c.text), ios_base::in, a);
    duz::istream is(&sb);
    char mine[16] = "garbage";
    is.get(mine, c.n, c.delim);
    std::istringstream ref(c.text);
    char theirs[16] = "garbage";
    ref.get(theirs, c.n, c.delim);
    expectSame(outcomeOf(is, mine), outcomeOf(ref, theirs), what);
  }
}

TEST_F(IStream, IgnoreStopsAfterTheDelimiterAsStdDoes) {
  struct Case {
    const char* text;
    int n;
    int delim;
  } cases[] = {
      {"abc;def", 10, ';'},  // the delimiter is taken and counted
      {"abc;def", 2, ';'},   // n reached first
      {"abc;def", 4, ';'},   // both at once
      {"abc", 10, ';'},      // the end: eofbit, no failbit
      {"abc;def", 10, -1},   // no delimiter
  };
  for (const Case& c : cases) {
    const std::string what = std::string("\"") + c.text + "\" n=" + std::to_string(c.n);
    duz::stringbuf sb(s(c.text), ios_base::in, a);
    duz::istream is(&sb);
    is.ignore(c.n, c.delim);
    std::istringstream ref(c.text);
    ref.ignore(c.n, c.delim == -1 ? std::char_traits<char>::eof() : c.delim);
    expectSame(outcomeOf(is, ""), outcomeOf(ref, ""), what);
  }
}

TEST_F(IStream, ReadsomeTakesWhatTheBufferHoldsAsStdDoes) {
  duz::stringbuf sb(s("hello"), ios_base::in, a);
  duz::istream is(&sb);
  std::istringstream ref("hello");
  for (int n : {3, 10, 10}) {
    char mine[16] = {}, theirs[16] = {};
    const long got = long(is.readsome(mine, n));
    const long want = long(ref.readsome(theirs, n));
    EXPECT_EQ(want, got) << n;
    EXPECT_EQ(std::string(theirs, size_t(want)), std::string(mine, size_t(got))) << n;
    EXPECT_EQ(ref.eof(), is.eof()) << n;
    EXPECT_EQ(ref.fail(), is.fail()) << n;
  }
}

// A refused put-back ends the input: eofbit and failbit, not the standard
// library's badbit (the library's own rule; badbit stays for a lost buffer).
TEST_F(IStream, PutbackThatTheBufferRefusesEndsTheInput) {
  // At the start of a read-only buffer there is nothing to put back into.
  {
    duz::stringbuf sb(s("abc"), ios_base::in, a);
    duz::istream is(&sb);
    is.putback('x');
    EXPECT_FALSE(is.bad());
    EXPECT_TRUE(is.eof());
    EXPECT_TRUE(is.fail());
    EXPECT_EQ(0, is.gcount());
  }
  // Another character than the one read cannot replace it in a read-only
  // buffer; the same one can.
  {
    duz::stringbuf sb(s("abc"), ios_base::in, a);
    duz::istream is(&sb);
    EXPECT_EQ('a', is.get());
    is.putback('a');
    EXPECT_TRUE(is.good());
    EXPECT_EQ('a', is.get());
    is.putback('z');
    EXPECT_FALSE(is.bad());
    EXPECT_TRUE(is.eof());
    EXPECT_TRUE(is.fail());
  }
}

}  // namespace
