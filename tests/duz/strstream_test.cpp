/*
 * Exercises the strstream family: a growing buffer on a test allocator, caller-supplied arrays,
 * reading back, put-back, seeking, conversion to duz::string, msgarg_stream and buffer_stream.
 * ArrayBuf exposes the protected buffer operations and pointers so tests can inspect them
 * directly. text() reads pcount() characters from the buffer's start. Most tests pair a
 * TestAllocator with a stream so allocation counts, last sizes and leaks can be checked once the
 * stream is gone.
 */
#include "duz/strstream"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "duz/ext/buffer_stream"
#include "duz/stdexcept"
#include "test_allocator.h"

namespace {

using duz::ios_base;

// Exposes the protected buffer operations.
class ArrayBuf : public duz::strstreambuf {
 public:
  using duz::strstreambuf::strstreambuf;
  using duz::strstreambuf::pbackfail;
  using duz::strstreambuf::seekoff;
  using duz::strstreambuf::underflow;
  // The put area's bounds stand for the whole buffer, since this class writes from pbase and reads
  // the same array.
  char* begin() const { return pbase(); }
  char* end() const { return epptr(); }
  char* get() const { return gptr(); }
};

// pcount() bounds the copy; the buffer itself need not be zero-terminated.
std::string text(const duz::ostrstream& os) {
  return std::string(os.rdbuf()->text_(), size_t(os.pcount()));
}

TEST(StrStream, GrowingBufferDoublesFromSixteen) {
  struct Case {
    int written;
    size_t capacity;
    size_t allocations;
  } cases[] = {{16, 16, 0}, {17, 32, 1}, {33, 64, 2}, {200, 256, 4}};
  // The first 16 characters need no allocation from a; each overflow doubles, so 200 characters go
  // 32, 64, 128, 256: four allocations, the last of 256.
  for (const Case& c : cases) {
    test::TestAllocator a;
    {
      duz::ostrstream os(a);
      std::string want;
      for (int i = 0; i < c.written; ++i) want += char('a' + i % 26);
      os << want.c_str();
      EXPECT_EQ(os.pcount(), c.written);
      EXPECT_EQ(text(os), want);
      EXPECT_EQ(a.allocations, c.allocations) << c.written;
      if (c.allocations > 0) {
        EXPECT_EQ(a.last_size, c.capacity);
      }
      EXPECT_TRUE(os.good());
    }
    EXPECT_EQ(a.outstanding(), 0u);
  }
}

TEST(StrStream, FrozenBufferRefusesAndIsNotFreed) {
  test::TestAllocator a;
  char* kept;
  {
    duz::ostrstream os(a);
    os << "0123456789abcdefXYZ";  // grown to 32
    os.freeze();
    // 19 plus 13 characters fill the 32-byte buffer exactly; the frozen buffer cannot grow, so the
    // next character turns the stream bad.
    os << std::string(13, 'x').c_str();
    EXPECT_TRUE(os.good());
    os << "!";
    EXPECT_TRUE(os.bad());
    EXPECT_EQ(os.pcount(), 32);
    kept = os.rdbuf()->str();
  }
  // A frozen buffer is not freed by the stream, so the test releases it itself.
  EXPECT_EQ(a.outstanding(), 1u);
  a.deallocate(kept);
  // A failed growth refuses the character and keeps the text.
  test::TestAllocator poor;
  // With no allocation allowed, the first 16 characters still fit, and the 17th fails.
  poor.budget = 0;
  duz::ostrstream os(poor);
  os << "0123456789abcdef";
  EXPECT_TRUE(os.good());
  os << "g";
  EXPECT_TRUE(os.bad());
  EXPECT_EQ(text(os), "0123456789abcdef");
}

TEST(StrStream, FixedBufferLengths) {
  char four[4];
  duz::ostrstream os(four, 4);
  os << "abcd";
  EXPECT_TRUE(os.good());
  os << "e";
  EXPECT_TRUE(os.bad());
  EXPECT_EQ(os.pcount(), 4);

  char abc[] = "abc";
  // A length of zero takes the array's own string length (3 here), a negative one gives 32767
  // bytes, and a null array makes every put and get fail.
  ArrayBuf zero(abc, 0);
  EXPECT_EQ(zero.end() - zero.begin(), 3);
  char big[40000];
  ArrayBuf negative(big, -1);
  EXPECT_EQ(negative.end() - negative.begin(), 32767);
  ArrayBuf none(static_cast<char*>(nullptr), 5);
  EXPECT_EQ(none.sputc('x'), -1);
  EXPECT_EQ(none.sgetc(), -1);

  char line[16] = "key=";
  // With app, writing starts at the existing terminator, so "key=" is kept and ends adds the
  // closing zero.
  duz::ostrstream app(line, sizeof(line), ios_base::out | ios_base::app);
  app << "value" << duz::ends;
  EXPECT_STREQ(line, "key=value");
}

TEST(StrStream, ReadingFollowsTheWrittenText) {
  test::TestAllocator a;
  ArrayBuf b(a);
  b.sputc('x');
  b.sputc('y');
  // The get area follows what was put, so the written characters are readable in order and then
  // the end reports -1.
  EXPECT_EQ(b.underflow(), 'x');
  EXPECT_EQ(b.sbumpc(), 'x');
  EXPECT_EQ(b.sbumpc(), 'y');
  EXPECT_EQ(b.sgetc(), -1);
}

TEST(StrStream, PutBackWritesUnlessConstant) {
  test::TestAllocator a;
  ArrayBuf growing(a);
  growing.sputn("ab", 2);
  growing.sbumpc();
  EXPECT_EQ(growing.sputbackc('z'), 'z');
  EXPECT_EQ(growing.sbumpc(), 'z');
  // Backing up without a character returns 0 and moves the get pointer to the start; from there
  // nothing more can be put back.
  EXPECT_EQ(growing.pbackfail(-1), 0);
  EXPECT_EQ(growing.get(), growing.begin());
  EXPECT_EQ(growing.pbackfail('q'), -1);  // at the start

  char fixed[] = "abc";
  ArrayBuf f(fixed, 3);
  f.sbumpc();
  EXPECT_EQ(f.sputbackc('z'), 'z');
  EXPECT_EQ(fixed[0], 'z');

  const char* ro = "abc";
  // On a constant array put-back only succeeds with the character already there, and writing is
  // refused.
  ArrayBuf c(ro, 3);
  c.sbumpc();
  EXPECT_EQ(c.sputbackc('z'), -1);
  EXPECT_EQ(c.sputbackc('a'), 'a');
  EXPECT_EQ(c.sputc('x'), -1);
}

TEST(StrStream, Positioning) {
  test::TestAllocator a;
  duz::ostrstream os(a);
  os << "abcd";
  EXPECT_EQ(duz::streamoff(os.tellp()), 4);
  os.seekp(2, ios_base::beg);
  EXPECT_EQ(duz::streamoff(os.tellp()), 2);
  os << "X";
  EXPECT_EQ(std::string(os.rdbuf()->text_(), 4), "abXd");
  os.seekp(17, ios_base::beg);  // beyond the put end (16)
  EXPECT_TRUE(os.fail());

  ArrayBuf b(a);
  b.sputn("hello", 5);
  EXPECT_EQ(duz::streamoff(b.pubseekoff(1, ios_base::beg, ios_base::in)), 1);
  EXPECT_EQ(b.sgetc(), 'e');
  // A cur seek on both sides at once is refused, while an absolute position on both succeeds.
  EXPECT_EQ(duz::streamoff(b.pubseekoff(0, ios_base::cur, ios_base::in | ios_base::out)), -1);
  EXPECT_EQ(duz::streamoff(b.pubseekpos(3, ios_base::in | ios_base::out)), 3);
  EXPECT_EQ(b.sgetc(), 'l');
  EXPECT_EQ(duz::streamoff(b.pubseekoff(-1, ios_base::beg, ios_base::out)), -1);
}

TEST(StrStream, TextAsStrings) {
  test::TestAllocator a;
  // The stream starts with the given string's text and appends after it; c_str fills s with the
  // result, str builds a copy on a.
  duz::ostrstream os(duz::string("start:", a), a);
  os << 42 << ' ' << -1.5;
  duz::string s(a);
  EXPECT_STREQ(os.c_str(s), "start:42 -1.5");
  duz::string copy(os.str(a));
  EXPECT_EQ(std::string(copy.c_str()), "start:42 -1.5");
}

TEST(MsgargStream, TextBecomesANamedArgument) {
  duz::msgarg_stream flags("flags");
  flags << "DIRECT|APPEND";
  duz::runtime_error e(__FILE__, __LINE__, duz::ERR_DUZ_RUNTIME);
  e << flags;
  EXPECT_STREQ(e.get_msgarg_by_name("flags"), "DIRECT|APPEND");

  char buf[8];
  // An 8-byte array keeps the first 8 characters of the path and the stream goes bad.
  duz::msgarg_stream fixed("path", buf, sizeof(buf));
  fixed << "/a/very/long/path";
  EXPECT_TRUE(fixed.bad());
  const int permissions = 420;  // the argument refers to the value
  duz::message_argument_any<int, 16> mode("mode", permissions);
  e << fixed << mode;
  EXPECT_STREQ(e.get_msgarg_by_name("path"), "/a/very/");
  EXPECT_STREQ(e.get_msgarg_by_name("mode"), "420");
  e.mark_processed();
}

TEST(BufferStream, HoldsNMinusOneCharacters) {
  duz::buffer_stream<512u> bs;
  std::string t(511, 'x');
  bs << t.c_str();
  EXPECT_TRUE(bs.getStream().good());
  EXPECT_EQ(bs.size(), 511u);
  bs << 'y';
  EXPECT_TRUE(bs.getStream().bad());
  EXPECT_EQ(std::strlen(bs.c_str()), 511u);

  // With badbit in the exception mask an overflow throws ios_base::failure instead of only setting
  // the state.
  duz::buffer_stream<512u> loud(ios_base::badbit);
  loud << t.c_str();
  try {
    loud << "y";
    FAIL();
  } catch (const ios_base::failure& e) {
    e.mark_processed();
    EXPECT_STREQ(e.what(), "buffer_stream::overflow");
  }
  EXPECT_GE(sizeof(duz::buffer_stream<512u>), 512u);  // the array lives inside
}

}  // namespace
