#include "duz/istream"

#include <gtest/gtest.h>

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
