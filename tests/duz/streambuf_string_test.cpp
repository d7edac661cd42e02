/*
 * Tests duz::stringbuf: how the in and out mode flags gate reading and writing, how the put area
 * grows, which seek targets are accepted, putback, caller arrays, swaps, copies and clearing. The
 * Probe subclass opens protected members (area size, setbuf, pbackfail) so tests can observe or
 * call them directly. Every buffer takes a test::TestAllocator, and some tests use a second
 * allocator to check which allocator a result carries. The last test runs seeded random operations
 * in lockstep on a duz::stringbuf and a std::stringbuf and requires equal return values, positions
 * and text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "duz/stdexcept"
#include "duz/streambuf"
#include "duz/string"
#include "test_allocator.h"

namespace {

using duz::impl::_S_app;
using duz::impl::_S_beg;
using duz::impl::_S_cur;
using duz::impl::_S_end;
using duz::impl::_S_in;
using duz::impl::_S_out;

// Exposes the areas.
class Probe : public duz::stringbuf {
 public:
  using duz::stringbuf::stringbuf;
  // The difference epptr minus pbase is the whole put area's length, not the space left, so the
  // growth test can read the area's size after each reallocation.
  size_t put_room() const { return size_t(epptr() - pbase()); }
  using duz::stringbuf::setbuf;
  // Passes any int_type to pbackfail, including -1 for end of file, which the public sputbackc
  // cannot pass.
  int_type back(int_type c) { return pbackfail(c); }
};

// Copies through the const char* from c_str, so the comparison is by contents and stops at the
// first NUL.
std::string text(duz::stringbuf& b) { return b.c_str(); }

TEST(StringBuffer, ModesGateReadingAndWriting) {
  test::TestAllocator a;
  // The buffer only reads: sputc answers -1, and after reading 'a' two characters are still
  // available.
  duz::stringbuf in_only("abc", 3, _S_in, a);
  EXPECT_EQ(-1, in_only.sputc('x'));
  EXPECT_EQ('a', in_only.sbumpc());
  EXPECT_EQ(2, in_only.in_avail());
  duz::stringbuf out_only(_S_out, a);
  EXPECT_EQ('x', out_only.sputc('x'));
  // The buffer only writes: 'x' was stored, yet sgetc still answers -1.
  EXPECT_EQ(-1, out_only.sgetc());
  EXPECT_EQ("x", text(out_only));
  // Built with only an allocator, the buffer both reads and writes.
  duz::stringbuf both(a);
  EXPECT_EQ(3, both.sputn("xyz", 3));
  EXPECT_EQ('x', both.sbumpc());  // written text is readable at once
  EXPECT_EQ(2, both.in_avail());
}

TEST(StringBuffer, GrowthDoublesFrom512) {
  test::TestAllocator a;
  Probe b(_S_out, a);
  std::string big(600, 'q');
  big[0] = 'A';
  big[599] = 'Z';
  // After exactly 512 puts the area is 512 long, and the 513th put doubles it to 1024, so the
  // remaining 87 characters fit without another growth and the total is 600; 'A' and 'Z' mark the
  // ends so a lost or shifted first or last byte shows.
  for (size_t i = 0; i < 512; ++i) b.sputc(big[i]);
  EXPECT_EQ(512u, b.put_room());
  b.sputc(big[512]);
  EXPECT_EQ(1024u, b.put_room());
  EXPECT_EQ(87, b.sputn(big.data() + 513, 87));
  EXPECT_EQ(big, text(b));
  EXPECT_EQ(600u, b.size());
}

TEST(StringBuffer, SeeksStayWithinTheWrittenText) {
  test::TestAllocator a;
  duz::stringbuf b(a);
  b.sputn("abc", 3);
  // Each case seeks in the text "abc": end+0 for reading gives 3, beg+5 and beg+4 pass the end and
  // give -1, cur with both sides at once gives -1, beg+1 on both gives 1, end-1 for writing gives
  // 2, end-4 falls before the start, and a very large offset from cur is refused rather than
  // wrapped.
  struct Case {
    int off;
    duz::impl::IosSeekdir dir;
    duz::impl::IosOpenmode which;
    int result;
  } cases[] = {
      {0, _S_end, _S_in, 3},          {5, _S_beg, _S_out, -1},
      {0, _S_cur, _S_in | _S_out, -1}, {1, _S_beg, _S_in | _S_out, 1},
      {-1, _S_end, _S_out, 2},        {4, _S_beg, _S_in, -1},
      {-4, _S_end, _S_in, -1},        {0x7FFFFFFF, _S_cur, _S_in, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.result, b.pubseekoff(c.off, c.dir, c.which).offset()) << c.off << " " << c.dir;
  // Both positions now stand at 2, so the read sees 'c' and the following write overwrites that
  // 'c' instead of appending, giving "abC".
  EXPECT_EQ(2, b.pubseekpos(2, _S_in | _S_out).offset());
  EXPECT_EQ('c', b.sgetc());
  b.sputc('C');
  EXPECT_EQ("abC", text(b));
  EXPECT_EQ(-1, b.pubseekpos(9, _S_in).offset());
  // On empty text only position 0 exists.
  duz::stringbuf empty(a);
  EXPECT_EQ(0, empty.pubseekoff(0, _S_beg, _S_in).offset());
  EXPECT_EQ(-1, empty.pubseekoff(1, _S_beg, _S_in).offset());
}

TEST(StringBuffer, PutbackOverwritesOnlyWhenWritable) {
  test::TestAllocator a;
  // The buffer only reads, so after reading 'y' a different character cannot be put back over it.
  Probe ro("y", 1, _S_in, a);
  EXPECT_EQ('y', ro.sbumpc());
  EXPECT_EQ(-1, ro.sputbackc('x'));
  Probe rw("y", 1, _S_in | _S_out, a);
  EXPECT_EQ('y', rw.sbumpc());
  // With writing allowed, putting back 'x' overwrites the 'y' in the text, and the next read
  // returns 'x'.
  EXPECT_EQ('x', rw.sputbackc('x'));
  EXPECT_EQ('x', rw.sgetc());
  EXPECT_EQ(-1, rw.back(-1));  // at the start: nothing to step back
  EXPECT_EQ('x', rw.sbumpc());
  EXPECT_EQ(0, rw.back(-1));  // end of file just steps back
  EXPECT_EQ('x', rw.sgetc());
}

TEST(StringBuffer, CallersArrayNeverGrows) {
  test::TestAllocator a;
  Probe b(_S_out, a);
  char area[4];
  // The caller's four chars become the put area: once they are full, sputc answers -1 instead of
  // growing, and the written bytes sit in the array itself.
  b.setbuf(area, 4);
  EXPECT_EQ(4, b.sputn("wxyz", 4));
  EXPECT_EQ(-1, b.sputc('!'));
  EXPECT_EQ(0, std::memcmp(area, "wxyz", 4));
  EXPECT_EQ("wxyz", text(b));  // the array's text, copied in
}

TEST(StringBuffer, SwapAndStr) {
  test::TestAllocator a;
  duz::string s("base:", a);
  // Append mode: after the swap the string holds "old" and the buffer holds "base:", and new
  // writes land after that text.
  duz::stringbuf b(_S_out | _S_app, a);
  b.sputn("old", 3);
  b.swap(s);
  EXPECT_STREQ("old", s.c_str());
  b.sputn("more", 4);
  EXPECT_EQ("base:more", text(b));

  // The handed-over text leaves the buffer empty; a second allocator copies.
  test::TestAllocator other;
  duz::string taken(b.str(other));
  EXPECT_STREQ("base:more", taken.c_str());
  EXPECT_EQ(&other, &taken.get_allocator());
  EXPECT_EQ(0u, b.size());
  b.sputn("next", 4);
  // With the buffer's own allocator the result holds only the text written since the last str
  // call, and empty_out reports the put side empty afterwards.
  duz::string same(b.str(a));
  EXPECT_STREQ("next", same.c_str());
  EXPECT_TRUE(b.empty_out());
}

TEST(StringBuffer, SharedAndReadOnlyTextsAreNeverWrittenThrough) {
  test::TestAllocator a;
  std::string long_text(80, 's');
  duz::string keep(long_text.c_str(), a);
  duz::string shared(keep, a);  // shares keep's block
  // The 80-character text is long enough to share keep's block; writing 'X' must leave keep
  // unchanged while the buffer's text shows it.
  duz::stringbuf b(shared, _S_in | _S_out, a);
  b.sputc('X');
  EXPECT_EQ(long_text, keep.c_str());
  EXPECT_EQ("X" + long_text.substr(1), text(b));

  // A string over a literal: writing in out mode starts at the beginning and overwrites without
  // cutting, giving "LITeral", while the literal stays unchanged.
  duz::string lit(duz::string::c_str("literal"));
  duz::stringbuf from_lit(lit, _S_out, a);
  from_lit.sputn("LIT", 3);
  EXPECT_STREQ("literal", lit.c_str());
  EXPECT_EQ("LITeral", text(from_lit));
}

TEST(StringBuffer, SwapOfTwoBuffersExchangesTextAndMode) {
  test::TestAllocator a;
  duz::stringbuf reader("read me", 7, _S_in, a);
  duz::stringbuf writer(_S_out, a);
  writer.sputn("written", 7);
  // Swapping exchanges the modes along with the texts: reader can no longer read, and writer can
  // now read but not write.
  reader.swap(writer);
  EXPECT_EQ("written", text(reader));
  EXPECT_EQ(-1, reader.sgetc());  // now the write-only one
  EXPECT_EQ('r', writer.sbumpc());
  EXPECT_EQ(-1, writer.sputc('x'));
}

TEST(StringBuffer, CopiesAndClear) {
  test::TestAllocator a;
  duz::stringbuf b(a);
  b.sputn("copy me", 7);
  EXPECT_EQ('c', b.sbumpc());
  duz::stringbuf c(b);
  EXPECT_EQ("copy me", text(c));
  EXPECT_EQ('o', c.sbumpc());  // the read position came along
  test::TestAllocator other;
  // A copy made with another allocator carries that allocator and the same text.
  duz::stringbuf d(b, other);
  EXPECT_EQ(&other, &d.get_allocator());
  EXPECT_EQ("copy me", text(d));
  duz::string out(a);
  EXPECT_STREQ("copy me", b.c_str(out));
  // clear(true) empties the text and the read side; a later write starts from the beginning.
  b.clear(true);
  EXPECT_EQ(0u, b.size());
  EXPECT_EQ(-1, b.sgetc());
  b.sputc('n');
  EXPECT_EQ("n", text(b));
}

}  // namespace

namespace {

// The same random operations on this buffer and on the language's string
// buffer (in|out mode) give the same results and the same text.
TEST(StringBuffer, AgreesWithTheLanguagesStringBuffer) {
  test::TestAllocator a;
  unsigned seed = 12345;
  // A fixed-seed linear congruential step keeps every run the same; bits from 16 upward, reduced
  // modulo n, give the choice.
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 40; ++round) {
    duz::stringbuf ours(a);
    std::stringbuf theirs(std::ios_base::in | std::ios_base::out);
    for (int step = 0; step < 400; ++step) {
      // Ops 0 and 1 both call sputc, so single writes come up twice as often; op 2 writes up to
      // 699 characters, enough to cross the 512-character growth step; 3 to 6 read, peek, step
      // back and seek; every other value compares the texts.
      unsigned op = next(8);
      char c = char('a' + next(26));
      switch (op) {
        case 0:
        case 1:
          ASSERT_EQ(theirs.sputc(c), ours.sputc(c)) << round << ":" << step;
          break;
        case 2: {
          char chunk[700];
          int n = int(next(700));
          for (int i = 0; i < n; ++i) chunk[i] = char('A' + next(26));
          ASSERT_EQ(theirs.sputn(chunk, n), ours.sputn(chunk, n)) << round << ":" << step;
          break;
        }
        case 3:
          ASSERT_EQ(theirs.sbumpc(), ours.sbumpc()) << round << ":" << step;
          break;
        case 4:
          ASSERT_EQ(theirs.sgetc(), ours.sgetc()) << round << ":" << step;
          break;
        case 5:
          ASSERT_EQ(theirs.sungetc(), ours.sungetc()) << round << ":" << step;
          break;
        case 6: {
          // Offsets from -20 to 19 from the beginning or the end, for one side only, so many seeks
          // land outside the text and both buffers must refuse them the same way.
          int off = int(next(40)) - 20;
          bool end = next(2) != 0;
          bool in = next(2) != 0;
          std::streampos t = theirs.pubseekoff(off, end ? std::ios_base::end : std::ios_base::beg,
                                               in ? std::ios_base::in : std::ios_base::out);
          duz::streampos o = ours.pubseekoff(off, end ? _S_end : _S_beg, in ? _S_in : _S_out);
          ASSERT_EQ(std::streamoff(t), std::streamoff(o.offset())) << round << ":" << step;
          break;
        }
        default:
          ASSERT_EQ(theirs.str(), std::string(ours.c_str())) << round << ":" << step;
      }
      // Every few steps both positions are compared (a seek by 0 from the
      // current position also brings the read end up to the written text).
      if (step % 3 == 0) {
        ASSERT_EQ(std::streamoff(theirs.pubseekoff(0, std::ios_base::cur, std::ios_base::in)),
                  std::streamoff(ours.pubseekoff(0, _S_cur, _S_in).offset()))
            << round << ":" << step;
        ASSERT_EQ(std::streamoff(theirs.pubseekoff(0, std::ios_base::cur, std::ios_base::out)),
                  std::streamoff(ours.pubseekoff(0, _S_cur, _S_out).offset()))
            << round << ":" << step;
      }
    }
    // Each round ends with one more text comparison, so a difference from the round's last steps
    // is also caught.
    ASSERT_EQ(theirs.str(), std::string(ours.c_str()));
  }
}

}  // namespace
