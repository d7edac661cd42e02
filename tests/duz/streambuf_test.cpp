/*
 * Tests the duz::streambuf base class through small subclasses. ChunkBuf refills its get area from
 * an input string a few characters at a time and flushes a fixed put area into a string on
 * overflow, counting both kinds of call, so bulk reads and writes must cross area edges. PlainBuf
 * overrides nothing, to show that the default virtuals answer -1 or 0. ImbueBuf records which
 * locales imbue sees, and WideArrayBuf checks the same rules with wide characters. The last tests
 * drive istreambuf_iterator and ostreambuf_iterator over these buffers, including end detection
 * and failure after a refused overflow.
 */
#include "duz/streambuf"

#include <gtest/gtest.h>

#include <string>

#include "duz/ctype"
#include "duz/iterator"

namespace {

// A buffer over caller arrays whose edges hand characters to a string (put
// side) and refill the get area from a string in small chunks (get side),
// so the bulk operations must cross the edge several times.
class ChunkBuf : public duz::streambuf {
 public:
  // The put area spans the whole put_room-character string, while the get area stays empty until
  // the first underflow fills it.
  ChunkBuf(const std::string& input, size_t chunk, size_t put_room)
      : input_(input), chunk_(chunk) {
    put_area_.resize(put_room);
    setp(&put_area_[0], &put_area_[0] + put_room);
  }
  // Text already flushed by overflow, followed by what is still pending between pbase and pptr.
  std::string written() const { return flushed_ + std::string(pbase(), pptr()); }
  int underflows = 0;
  int overflows = 0;
  // -1 means no limit; otherwise overflow refuses once this many overflows have succeeded, so 0
  // makes the first overflow fail.
  long eof_after_overflows = -1;

  using duz::streambuf::eback;
  using duz::streambuf::egptr;
  using duz::streambuf::gptr;

 protected:
  // Copies the next chunk of up to chunk_ characters over the previous one and points the get area
  // at it, so putback cannot reach earlier chunks; the first character returns as unsigned char,
  // so byte 0xFF is not taken for -1.
  int_type underflow() override {
    ++underflows;
    if (next_ >= input_.size()) return -1;
    size_t n = std::min(chunk_, input_.size() - next_);
    get_area_.assign(input_, next_, n);
    next_ += n;
    setg(&get_area_[0], &get_area_[0], &get_area_[0] + n);
    return static_cast<unsigned char>(get_area_[0]);
  }
  // Moves the pending characters and then c into flushed_ and resets the put pointer to the start
  // of the same array; once the limit is reached it answers -1 and leaves everything as it was.
  int_type overflow(int_type c) override {
    if (eof_after_overflows >= 0 && overflows >= eof_after_overflows) return -1;
    ++overflows;
    flushed_.append(pbase(), pptr());
    setp(&put_area_[0], &put_area_[0] + put_area_.size());
    if (c != -1) flushed_ += static_cast<char>(c);
    return c;
  }

 private:
  std::string input_;
  size_t chunk_;
  size_t next_ = 0;
  std::string get_area_;
  std::string put_area_;
  std::string flushed_;
};

class PlainBuf : public duz::streambuf {};

TEST(StreamBufferBase, DefaultsFailSoftly) {
  PlainBuf b;
  char s[4] = {};
  EXPECT_EQ(-1, b.sgetc());
  EXPECT_EQ(-1, b.sbumpc());
  EXPECT_EQ(-1, b.snextc());
  EXPECT_EQ(-1, b.sputc('a'));
  EXPECT_EQ(-1, b.sungetc());
  EXPECT_EQ(-1, b.sputbackc('a'));
  EXPECT_EQ(0, b.sputn("abc", 3));
  EXPECT_EQ(0, b.sgetn(s, 3));
  EXPECT_EQ(0, b.in_avail());
  // The default sync reports success, and the default setbuf ignores the array while pubsetbuf
  // returns the buffer itself.
  EXPECT_EQ(0, b.pubsync());
  EXPECT_EQ(-1, b.pubseekoff(0, duz::impl::_S_beg).offset());
  EXPECT_EQ(-1, b.pubseekpos(3).offset());
  EXPECT_EQ(&b, b.pubsetbuf(s, 4));
}

TEST(StreamBufferBase, CharactersTravelAsUnsignedValues) {
  // The literal is split so that the hex escape cannot swallow the following 'a'; a chunk of 8
  // loads all three bytes at once.
  ChunkBuf b("\xE9\xFF" "a", 8, 4);
  EXPECT_EQ(0xE9, b.sgetc());
  EXPECT_EQ(0xE9, b.sbumpc());
  EXPECT_EQ(0xFF, b.sbumpc());  // not mistaken for end of file
  EXPECT_EQ(0xFF, b.sungetc());
  EXPECT_EQ(0xE9, b.sputbackc('\xE9'));
  // Already at the start of the get area, and ChunkBuf does not override pbackfail, so the default
  // answers -1.
  EXPECT_EQ(-1, b.sputbackc('q'));  // at the start: pbackfail
  EXPECT_EQ(0xE9, b.sputc('\xE9'));
}

TEST(StreamBufferBase, BulkReadCrossesRefills) {
  struct Case {
    const char* input;
    size_t chunk;
    int want;
    int got;
  } cases[] = {
      {"abcdefghij", 3, 10, 10},  // four refills
      {"abcdefghij", 3, 7, 7},    // stops inside a chunk
      {"abc", 2, 10, 3},          // end of file before n
      {"abc", 5, 0, 0},
      {"abc", 5, -1, 0},
  };
  for (const Case& c : cases) {
    ChunkBuf b(c.input, c.chunk, 4);
    char out[16] = {};
    EXPECT_EQ(c.got, b.sgetn(out, c.want)) << c.input << " " << c.want;
    EXPECT_EQ(std::string(c.input).substr(0, size_t(c.got)), std::string(out, size_t(c.got)));
  }
  // What is left is read on.
  ChunkBuf b("abcdefghij", 3, 4);
  char out[8];
  // Four characters take all of the first chunk and 'd' from the second; sbumpc then returns 'e',
  // and snextc skips 'f' and returns 'g'.
  ASSERT_EQ(4, b.sgetn(out, 4));
  EXPECT_EQ('e', b.sbumpc());
  EXPECT_EQ('g', b.snextc());
}

TEST(StreamBufferBase, BulkWriteCrossesOverflows) {
  // With only 4 characters of put room, the 36-character text has to pass through several
  // overflows.
  ChunkBuf b("", 1, 4);
  std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";
  EXPECT_EQ(duz::streamsize(text.size()), b.sputn(text.data(), duz::streamsize(text.size())));
  EXPECT_EQ(text, b.written());
  EXPECT_GT(b.overflows, 1);

  // An overflow that refuses stops the count at what was taken.
  ChunkBuf full("", 1, 4);
  // Only one overflow may succeed, and it takes the fifth character with it.
  full.eof_after_overflows = 1;
  EXPECT_EQ(9, full.sputn(text.data(), 20));  // 4 + 1 by overflow + 4, then refused
  EXPECT_EQ(text.substr(0, 9), full.written());
}

TEST(StreamBufferBase, PutbackAndUngetStayInsideTheArea) {
  ChunkBuf b("xyz", 8, 4);
  EXPECT_EQ('x', b.sbumpc());
  // Putting back 'x' moves gptr to eback; the whole input is in one chunk, so three characters are
  // available and no refill happens until all are consumed.
  EXPECT_EQ('x', b.sputbackc('x'));
  EXPECT_EQ(b.eback(), b.gptr());
  EXPECT_EQ(-1, b.sungetc());  // at the start: pbackfail
  EXPECT_EQ(3, b.in_avail());
  b.stossc();
  b.stossc();
  b.stossc();
  EXPECT_EQ(1, b.underflows);
  // Only after the three stossc calls does the next peek need a refill, which finds the input
  // exhausted.
  EXPECT_EQ(-1, b.sgetc());
  EXPECT_EQ(2, b.underflows);
}

// Sees the locale it is told about while the buffer still holds the old one.
class ImbueBuf : public duz::streambuf {
 public:
  duz::impl::Locale* told = nullptr;
  duz::impl::Locale* held_then = nullptr;

 protected:
  // Records the new locale and the one getloc still returns, showing that pubimbue calls imbue
  // before it stores the new locale.
  void imbue(const duz::locale& loc) override {
    told = loc.get_impl();
    held_then = getloc().get_impl();
  }
};

TEST(StreamBufferBase, ImbueKeepsTheNewLocaleAndReturnsTheOld) {
  ImbueBuf b;
  duz::locale first = b.getloc();
  EXPECT_TRUE(first == duz::locale());
  // The test compares only impl pointers, so all that matters is which locale object this is.
  duz::locale nameless(duz::locale::classic(), static_cast<duz::ctype<char>*>(nullptr));
  duz::locale previous = b.pubimbue(nameless);
  EXPECT_EQ(first.get_impl(), previous.get_impl());
  EXPECT_EQ(nameless.get_impl(), b.getloc().get_impl());
  EXPECT_EQ(nameless.get_impl(), b.told);
  EXPECT_EQ(first.get_impl(), b.held_then);
}

// A wide buffer over fixed arrays: the same rules with wide characters.
class WideArrayBuf : public duz::wstreambuf {
 public:
  // No underflow or overflow override, so the ends of the arrays are hard limits for reading and
  // writing.
  WideArrayBuf(wchar_t* in, size_t n_in, wchar_t* out, size_t n_out) {
    setg(in, in, in + n_in);
    setp(out, out + n_out);
  }
};

TEST(StreamBufferBase, WideCharactersKeepTheirValues) {
  wchar_t in[] = {L'a', wchar_t(0x1F600), wchar_t(0xE9)};
  wchar_t out[2] = {};
  WideArrayBuf b(in, 3, out, 2);
  EXPECT_EQ(3, b.in_avail());
  EXPECT_EQ(L'a', b.sbumpc());
  EXPECT_EQ(0x1F600, b.sbumpc());
  EXPECT_EQ(0xE9, b.sgetc());
  // Stepping back returns the previous value 0x1F600 intact, and sgetn then takes only the two
  // units left even though five are asked for.
  EXPECT_EQ(0x1F600, b.sungetc());
  wchar_t two[2];
  EXPECT_EQ(2, b.sgetn(two, 5));
  EXPECT_EQ(wchar_t(0xE9), two[1]);
  EXPECT_EQ(-1, b.sgetc());
  // Only two units fit in out, so sputn stops at 2 and the next sputc fails.
  EXPECT_EQ(2, b.sputn(in, 3));
  EXPECT_EQ(wchar_t(0x1F600), out[1]);
  EXPECT_EQ(-1, b.sputc(L'x'));

  // No put room at all; the iterator only reads, walking the three units until it equals the end
  // iterator.
  WideArrayBuf r(in, 3, out, 0);
  duz::istreambuf_iterator<wchar_t> it(&r), end;
  EXPECT_EQ(L'a', *it);
  EXPECT_EQ(wchar_t(0x1F600), *++it);
  ++it;
  ++it;
  EXPECT_TRUE(it == end);
}

TEST(StreamBufferIterators, ReadPeekAdvanceAndEnd) {
  // A chunk of 1 makes every character its own refill.
  ChunkBuf b("ab", 1, 4);
  duz::istreambuf_iterator<char> it(&b), end;
  ASSERT_TRUE(it != end);
  EXPECT_EQ('a', *it);
  EXPECT_EQ('a', *it);  // reading does not consume
  ++it;
  EXPECT_EQ('b', *it++);
  EXPECT_TRUE(it == end);  // exhausted buffer equals the end iterator
  // Once the buffer is exhausted, the iterator drops its buffer pointer, and dereferencing an end
  // iterator yields char(-1).
  EXPECT_EQ(nullptr, it.rdbuf());
  EXPECT_TRUE(end == duz::istreambuf_iterator<char>());
  EXPECT_EQ(static_cast<char>(-1), *end);
}

TEST(StreamBufferIterators, WriterStopsAtTheFirstFailure) {
  ChunkBuf b("", 1, 2);
  // The first overflow already fails, so "ab" fills the two-character area and 'c' is refused,
  // marking the iterator failed; later writes through it are dropped.
  b.eof_after_overflows = 0;
  duz::ostreambuf_iterator<char> out(&b);
  const char text[] = "abcd";
  out = duz::copy(text, text + 4, out);
  EXPECT_TRUE(out.failed());
  EXPECT_EQ("ab", b.written());
  out = 'z';
  EXPECT_EQ("ab", b.written());

  ChunkBuf ok("", 1, 2);
  duz::ostreambuf_iterator<char> w(&ok);
  // No overflow limit here, so the five stars and the '!' all pass through repeated overflows of
  // the two-character area.
  w = duz::fill_n(w, 5, '*');
  *w++ = '!';
  EXPECT_FALSE(w.failed());
  EXPECT_EQ("*****!", ok.written());
  // An iterator over a null buffer counts as failed from the start.
  EXPECT_TRUE(duz::ostreambuf_iterator<char>(nullptr).failed());
}

}  // namespace
