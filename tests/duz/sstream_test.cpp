#include "duz/sstream"

#include <gtest/gtest.h>

#include <string>

#include "duz/ext/buffer_stream"
#include "duz/stdexcept"
#include "test_allocator.h"

namespace {

using duz::ios_base;

// The protected operations of the string buffer, reachable from the tests.
struct SB : duz::stringbuf {
  SB(duz::impl::IosOpenmode m, duz::allocator& a) : duz::stringbuf(m, a) {}
  SB(const duz::string& s, duz::impl::IosOpenmode m, duz::allocator& a) : duz::stringbuf(s, m, a) {}
  using duz::stringbuf::epptr;
  using duz::stringbuf::overflow;
  using duz::stringbuf::pbackfail;
  using duz::stringbuf::pbase;
  using duz::stringbuf::seekoff;
  using duz::stringbuf::setbuf;
  using duz::stringbuf::underflow;
};

std::string text(SB& b) { return std::string(b.c_str(), b.size()); }

class StringBuf : public ::testing::Test {
 protected:
  test::TestAllocator a;
};

TEST_F(StringBuf, GrowsFrom512ByDoublingAndKeepsAllText) {
  SB b(ios_base::out, a);
  EXPECT_EQ(b.pbase(), nullptr);
  std::string want;
  for (int i = 0; i < 600; ++i) {
    char c = char('a' + i % 26);
    want += c;
    ASSERT_EQ(b.sputc(c), (unsigned char)c);
    if (i == 0) { EXPECT_EQ(b.epptr() - b.pbase(), 512); }
    if (i == 512) { EXPECT_EQ(b.epptr() - b.pbase(), 1024); }
  }
  EXPECT_EQ(text(b), want);
  EXPECT_EQ(b.size(), 600u);
}

TEST_F(StringBuf, ModeDecidesWhatWorks) {
  SB in_only(ios_base::in, a);
  EXPECT_EQ(in_only.overflow('x'), -1);
  EXPECT_EQ(in_only.sputc('x'), -1);
  SB out_only(ios_base::out, a);
  out_only.sputc('x');
  EXPECT_EQ(out_only.underflow(), -1);
  EXPECT_EQ(out_only.overflow(-1), 0);
}

TEST_F(StringBuf, WrittenTextIsReadableAtOnceInInOutMode) {
  SB b(ios_base::in | ios_base::out, a);
  b.sputn("abc", 3);
  EXPECT_EQ(b.sgetc(), 'a');
  char got[4] = {};
  EXPECT_EQ(b.sgetn(got, 3), 3);
  EXPECT_STREQ(got, "abc");
  EXPECT_EQ(b.sgetc(), -1);
  b.sputc('d');
  EXPECT_EQ(b.sbumpc(), 'd');
}

TEST_F(StringBuf, SeeksStayWithinTheWrittenText) {
  SB b(ios_base::in | ios_base::out, a);
  b.sputn("abc", 3);
  struct Case {
    int off;
    duz::impl::IosSeekdir dir;
    duz::impl::IosOpenmode which;
    int want;
  } cases[] = {
      {0, ios_base::end, ios_base::in, 3},
      {5, ios_base::beg, ios_base::out, -1},
      {0, ios_base::cur, ios_base::in | ios_base::out, -1},
      {1, ios_base::beg, ios_base::in | ios_base::out, 1},
      {-4, ios_base::end, ios_base::in, -1},
      {3, ios_base::beg, ios_base::out, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(duz::streamoff(b.seekoff(c.off, c.dir, c.which)), c.want)
        << c.off << " " << c.dir << " " << c.which;
  // Writing at 1 overwrites without losing the text after it.
  b.seekoff(1, ios_base::beg, ios_base::out);
  b.sputc('X');
  EXPECT_EQ(text(b), "aXc");
}

TEST_F(StringBuf, PutBackOverwritesOnlyInOutMode) {
  duz::string s("y", a);
  SB ro(s, ios_base::in, a);
  EXPECT_EQ(ro.sbumpc(), 'y');
  EXPECT_EQ(ro.pbackfail('x'), -1);
  SB rw(s, ios_base::in | ios_base::out, a);
  EXPECT_EQ(rw.sbumpc(), 'y');
  EXPECT_EQ(rw.pbackfail('x'), 'x');
  EXPECT_EQ(rw.sgetc(), 'x');
}

TEST_F(StringBuf, CallersArrayNeverGrows) {
  SB b(ios_base::out, a);
  char area[4];
  b.setbuf(area, 4);
  for (char c : std::string("wxyz")) EXPECT_EQ(b.sputc(c), c);
  EXPECT_EQ(b.sputc('!'), -1);
  EXPECT_EQ(std::string(area, 4), "wxyz");
  EXPECT_EQ(text(b), "wxyz");
}

TEST_F(StringBuf, SwapInAppendModeWritesAfterTheText) {
  SB b(ios_base::out | ios_base::app, a);
  duz::string s("head", a);
  b.swap(s);
  b.sputn("-tail", 5);
  EXPECT_EQ(text(b), "head-tail");
  // Without app the next write starts over the text.
  SB c(ios_base::out, a);
  duz::string t("head", a);
  c.swap(t);
  c.sputc('H');
  EXPECT_EQ(text(c), "Head");
}

TEST_F(StringBuf, WritingNeverReachesASharedBlock) {
  duz::string shared(std::string(100, 's').c_str(), a);
  duz::string other(shared, a);  // shares the block
  ASSERT_TRUE(shared.shared());
  SB b(ios_base::out, a);
  b.swap(shared);
  b.sputc('X');
  EXPECT_EQ(std::string(other.c_str()), std::string(100, 's'));
  EXPECT_EQ(text(b), "X" + std::string(99, 's'));
}

TEST_F(StringBuf, StrHandsTheTextOverAndEmptiesTheBuffer) {
  test::TestAllocator other("other");
  for (duz::allocator* target : {static_cast<duz::allocator*>(&a), static_cast<duz::allocator*>(&other)}) {
    SB b(ios_base::in | ios_base::out, a);
    b.sputn("hello", 5);
    duz::string s(b.str(*target));
    EXPECT_EQ(std::string(s.c_str()), "hello");
    EXPECT_EQ(&s.get_allocator(), target);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.sgetc(), -1);
    b.sputc('z');
    EXPECT_EQ(text(b), "z");
  }
}

TEST_F(StringBuf, StringStreamsFormatIntoTheirAllocator) {
  {
    duz::ostringstream os(a);
    os << "n=" << 42 << duz::setw(5) << "ab" << duz::left << duz::setw(4) << "cd" << '|';
    EXPECT_STREQ(os.c_str(), "n=42   abcd  |");
    duz::stringstream ss(duz::string("in put", a), a);
    char w[3] = {};
    ss.read(w, 2);
    EXPECT_STREQ(w, "in");
    EXPECT_GT(a.outstanding(), 0u);
  }
  EXPECT_EQ(a.outstanding(), 0u);
}

// ---- fixed buffers ----------------------------------------------------------------

TEST(BufferStream, KeepsTheFirst2047AndTurnsBad) {
  duz::buffer_stream<2048> b;
  std::string big(3000, 'q');
  b << big.c_str();
  EXPECT_EQ(std::strlen(b.c_str()), 2047u);
  EXPECT_TRUE(b.getStream().bad());
  b << "more";
  EXPECT_TRUE(b.getStream().fail());
  EXPECT_EQ(std::strlen(b.c_str()), 2047u);
}

TEST(BufferStream, BadbitInTheMaskRaisesAtThe2048thCharacter) {
  duz::buffer_stream<2048> b(ios_base::badbit);
  std::string fits(2047, 'q');
  b << fits.c_str();
  EXPECT_TRUE(b.getStream().good());
  try {
    b << 'x';
    FAIL() << "no failure raised";
  } catch (const ios_base::failure& e) {
    e.mark_processed();
    EXPECT_STREQ(e.what(), "buffer_stream::overflow");
    EXPECT_EQ(e.line(), 142);
  }
}

TEST(BufferStream, CallersArrayAndReset) {
  char area[8];
  duz::buffer_stream<1> b(area, sizeof(area));
  b << "abc" << 12;
  EXPECT_STREQ(b.c_str(), "abc12");
  EXPECT_EQ(b.size(), 5u);
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_STREQ(area, "");
  b << "0123456789";
  EXPECT_STREQ(b.c_str(), "0123456");
  EXPECT_EQ(b.c_str(), area);
}

}  // namespace
