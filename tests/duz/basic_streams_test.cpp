// The stream templates over both character types: one table of cases runs
// for char and for wchar_t, and the line and skip readers are compared with
// libstdc++'s streams where both follow the same rules.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

#include "duz/ctype"
#include "duz/istream"
#include "duz/ostream"
#include "duz/stdexcept"
#include "duz/string"
#include "test_allocator.h"

namespace {

using duz::ios_base;

// Widens each byte through unsigned char, so a byte above 127 keeps its value (0xE9 stays 0xE9)
// instead of turning negative.
template <class C>
std::basic_string<C> S(const char* t) {
  std::basic_string<C> r;
  for (; *t; ++t) r += C(static_cast<unsigned char>(*t));
  return r;
}

// Input from a fixed text; output collected in `out`, through a put area of
// `area` characters; overflow fails once `room` characters have spilled
// (-1: never). Put-back is not supported beyond the get area.
template <class C>
class TextBuf : public duz::basic_streambuf<C> {
  typedef duz::basic_streambuf<C> base;

 public:
  typedef typename base::int_type int_type;
  // The get area covers the whole input at once. The put area is a prefix of the 16-element area_,
  // so area must not exceed 16, and 0 sends every character to overflow.
  explicit TextBuf(const std::basic_string<C>& in = {}, int area = 0, long room = -1)
      : in_(in), room_(room) {
    this->setg(&in_[0], &in_[0], &in_[0] + in_.size());
    this->setp(area_, area_ + area);
  }
  // Text already moved into out by overflow, followed by what is still pending in the put area.
  std::basic_string<C> written() const { return out + std::basic_string<C>(this->pbase(), this->pptr()); }
  std::basic_string<C> rest() const { return std::basic_string<C>(this->gptr(), this->egptr()); }
  int syncs = 0;
  bool fail_seek = false;
  std::basic_string<C> out;

 protected:
  // Called when the put area is full or empty-sized: it moves the pending characters into out,
  // rewinds pptr to pbase, then appends c. With area 0 and room 3, three characters are stored and
  // the fourth is refused with eof.
  int_type overflow(int_type c) override {
    // An eof argument is a flush request; returning 0 rather than eof reports success without
    // storing anything.
    if (c == duz::impl::StreamChar<C>::eof()) return 0;
    if (room_ == 0) return duz::impl::StreamChar<C>::eof();
    // A negative room never counts down, which is how -1 means unlimited.
    if (room_ > 0) --room_;
    out += std::basic_string<C>(this->pbase(), this->pptr());
    this->setp(this->pbase(), this->epptr());
    out += C(c);
    return c;
  }
  int sync() override {
    ++syncs;
    return 0;
  }
  duz::streampos seekoff(duz::streamoff off, ios_base::seekdir, ios_base::openmode) override {
    // Echoes the offset as the new position whatever the direction, or -1 when fail_seek is set.
    return fail_seek ? duz::streampos(-1) : duz::streampos(off);
  }

 private:
  std::basic_string<C> in_;
  long room_;
  C area_[16];
};

template <class C>
class Streams : public ::testing::Test {};
// Every TYPED_TEST below runs once with char and once with wchar_t.
typedef ::testing::Types<char, wchar_t> CharTypes;
TYPED_TEST_SUITE(Streams, CharTypes);

// ---- stream base ------------------------------------------------------------

// Exposes the word store of the stream base.
template <class C>
class PeekStream : public duz::basic_ostream<C> {
 public:
  explicit PeekStream(duz::basic_streambuf<C>* sb) : duz::basic_ios<C>(sb, ios_base::goodbit) {}
  // True while the words still live in the stream's built-in storage rather than in a separately
  // allocated store.
  bool inline_words() const { return this->word_ == this->local_word_; }
  int word_size() const { return this->word_size_; }
  void swap_with(PeekStream& o) { this->swap_(o); }
};

template <class E, class F>
void expectFailure(F f, const char* text) {
  try {
    f();
    ADD_FAILURE() << "nothing raised, expected " << text;
  } catch (const E& e) {
    e.mark_processed();
    EXPECT_STREQ(e.what(), text);
  }
}

TYPED_TEST(Streams, StateRuleWithoutABuffer) {
  typedef TypeParam C;
  duz::basic_ostream<C> os(nullptr);
  // With a null buffer, clear() ends in badbit rather than goodbit, as basic_ios requires.
  os.clear();
  EXPECT_EQ(os.rdstate(), ios_base::badbit);
  // Setting the mask re-checks the current state, so the badbit already set raises at once; the
  // new mask is kept even though the call threw.
  expectFailure<ios_base::failure>([&] { os.exceptions(ios_base::badbit); }, "basic_ios::clear");
  EXPECT_EQ(os.exceptions(), ios_base::badbit);
  expectFailure<ios_base::failure>([&] { os.clear(); }, "basic_ios::clear");
  // A null buffer together with a non-empty mask makes construction itself raise from init.
  expectFailure<ios_base::failure>([&] { duz::basic_ostream<C> x(nullptr, ios_base::eofbit); },
                                   "duz::basic_ios<Char,Traits>::init invalid buffer");

  TextBuf<C> b;
  duz::basic_ostream<C> good(&b);
  good.setstate(ios_base::failbit);
  expectFailure<ios_base::failure>([&] { good.exceptions(ios_base::failbit); }, "basic_ios::clear");
  EXPECT_EQ(good.exceptions(), ios_base::failbit);
  good.exceptions(ios_base::goodbit);
  // rdbuf(nullptr) hands back the old buffer and leaves badbit; attaching b again clears the state
  // to good.
  EXPECT_EQ(good.rdbuf(nullptr), &b);
  EXPECT_EQ(good.rdstate(), ios_base::badbit);
  EXPECT_EQ(good.rdbuf(&b), nullptr);
  EXPECT_TRUE(good.good());
}

TYPED_TEST(Streams, FillWidenAndNarrow) {
  typedef TypeParam C;
  TextBuf<C> b;
  duz::basic_ostream<C> os(&b);
  EXPECT_EQ(os.fill(), C(' '));
  EXPECT_EQ(os.fill(C('*')), C(' '));
  EXPECT_EQ(os.fill(), C('*'));
  EXPECT_EQ(os.widen('A'), C('A'));
  EXPECT_EQ(os.narrow(C('A'), '?'), 'A');
  if (sizeof(C) > 1) {
    // Only for wchar_t: widen maps byte 0xE9 to code 0xE9, and narrow falls back to the default
    // for a value that char cannot hold.
    EXPECT_EQ(int(os.widen('\xE9')), 0xE9);
    EXPECT_EQ(os.narrow(C(0x100), '?'), '?');
  }
}

TYPED_TEST(Streams, CopyfmtMovesWordsAndKeepsAnUnsetFill) {
  typedef TypeParam C;
  TextBuf<C> b1, b2, b3;
  PeekStream<C> big(&b1), target(&b2), small(&b3);
  // Index 9 needs 10 words, more than the 8 kept inline, so big moves to a separate store that
  // copyfmt must duplicate.
  big.iword(9) = 99;
  big.pword(3) = &b1;
  ASSERT_EQ(big.word_size(), 10);
  target.copyfmt(big);
  EXPECT_FALSE(target.inline_words());
  EXPECT_EQ(target.word_size(), 10);
  EXPECT_EQ(target.iword(9), 99);
  EXPECT_EQ(target.pword(3), &b1);
  EXPECT_EQ(target.fill(), C(' '));  // big's fill was never set
  small.iword(2) = 5;
  // small's words fit inline, so target returns to inline storage of 8 entries; entries that small
  // never set read as 0.
  target.copyfmt(small);
  EXPECT_TRUE(target.inline_words());
  EXPECT_EQ(target.word_size(), 8);
  EXPECT_EQ(target.iword(2), 5);
  EXPECT_EQ(target.iword(7), 0);
}

TYPED_TEST(Streams, CopyfmtWhoseMaskMeetsTheStateChangesOnlyTheMask) {
  typedef TypeParam C;
  TextBuf<C> b1, b2;
  PeekStream<C> from(&b1), target(&b2);
  from.iword(11) = 1;
  from.flags(ios_base::hex);
  from.exceptions(ios_base::failbit);
  target.iword(1) = 7;
  target.width(3);
  target.fill(C('#'));
  target.setstate(ios_base::failbit);
  // from's mask (failbit) meets target's current state, so copyfmt throws. Afterwards target has
  // taken only the mask: its words, flags, width and fill are unchanged.
  expectFailure<ios_base::failure>([&] { target.copyfmt(from); }, "basic_ios::clear");
  EXPECT_EQ(target.exceptions(), ios_base::failbit);
  EXPECT_TRUE(target.inline_words());
  EXPECT_EQ(target.iword(1), 7);
  EXPECT_EQ(target.flags(), ios_base::skipws | ios_base::dec);
  EXPECT_EQ(target.width(), 3);
  EXPECT_EQ(target.fill(), C('#'));
}

TYPED_TEST(Streams, SwapExchangesWordStoresButNotStates) {
  typedef TypeParam C;
  TextBuf<C> b1, b2;
  PeekStream<C> twelve(&b1), eight(&b2);
  twelve.iword(11) = 12;
  eight.iword(0) = 8;
  eight.setstate(ios_base::eofbit);
  eight.precision(3);
  // swap_ exchanges word stores and format settings, so precision 3 moves to twelve, but each
  // stream keeps its own state and buffer.
  twelve.swap_with(eight);
  EXPECT_TRUE(twelve.inline_words());
  EXPECT_EQ(twelve.word_size(), 8);
  EXPECT_EQ(twelve.iword(0), 8);
  EXPECT_FALSE(eight.inline_words());
  EXPECT_EQ(eight.word_size(), 12);
  EXPECT_EQ(eight.iword(11), 12);
  EXPECT_EQ(twelve.precision(), 3);
  EXPECT_EQ(eight.rdstate(), ios_base::eofbit);
  EXPECT_TRUE(twelve.good());
  EXPECT_EQ(twelve.rdbuf(), &b1);
}

TYPED_TEST(Streams, GuardRestoresTheMaskWithoutRaising) {
  typedef TypeParam C;
  TextBuf<C> b;
  duz::basic_ostream<C> os(&b, ios_base::badbit);
  os.fill(C('-'));
  {
    // The guard saves the format settings and the mask and sets the mask to goodbit, so the
    // setstate below cannot raise. At scope end it restores fill, width, flags and the mask, and
    // restoring the mask does not throw even though badbit now meets it.
    typename duz::basic_ios<C>::stream_guard g(os, ios_base::goodbit);
    os.setstate(ios_base::badbit);
    os.fill(C('+'));
    os.width(4);
    os.flags(ios_base::hex);
  }
  EXPECT_EQ(os.exceptions(), ios_base::badbit);
  EXPECT_TRUE(os.bad());
  EXPECT_EQ(os.fill(), C('-'));
  EXPECT_EQ(os.width(), 0);
  EXPECT_EQ(os.flags(), ios_base::skipws | ios_base::dec);
}

// ---- stream buffer base -------------------------------------------------------

TYPED_TEST(Streams, BufferBaseDefaultsAndPutback) {
  typedef TypeParam C;
  typedef duz::impl::StreamChar<C> SC;
  // No virtual is overridden, so every default operation reports eof, 0 or -1.
  struct Bare : duz::basic_streambuf<C> {};
  Bare none;
  C s[5] = {};
  EXPECT_EQ(none.sgetc(), SC::eof());
  EXPECT_EQ(none.sbumpc(), SC::eof());
  EXPECT_EQ(none.sputc(C('x')), SC::eof());
  EXPECT_EQ(none.in_avail(), 0);
  EXPECT_EQ(none.sgetn(s, 5), 0);
  EXPECT_EQ(none.sputn(s, 5), 0);
  EXPECT_EQ(duz::streamoff(none.pubseekoff(0, ios_base::cur, ios_base::in)), -1);

  TextBuf<C> b(S<C>("ab"));
  EXPECT_EQ(b.sbumpc(), C('a'));
  // sputbackc succeeds only when the character before gptr equals its argument: 'b' does not match
  // 'a', 'a' does. Then gptr is at the start, so sungetc fails.
  EXPECT_EQ(b.sputbackc(C('b')), SC::eof());
  EXPECT_EQ(b.sgetc(), C('b'));
  EXPECT_EQ(b.sputbackc(C('a')), C('a'));
  EXPECT_EQ(b.sungetc(), SC::eof());

  TextBuf<C> four(S<C>(""), 4, 0);
  // The 4-character area takes "0123" and the first overflow is refused (room 0), so sputn reports
  // 4 of 10.
  EXPECT_EQ(four.sputn(S<C>("0123456789").data(), 10), 4);
  TextBuf<C> open(S<C>(""), 4, -1);
  EXPECT_EQ(open.sputn(S<C>("0123456789").data(), 10), 10);
  EXPECT_EQ(open.written(), S<C>("0123456789"));
}

TEST(StreamsChar, HighByteIsNotEndOfFile) {
  TextBuf<char> b(std::string("\xFF"));
  // 0xFF is -1 as a signed char; sgetc must widen it through unsigned char, so it reads as 255
  // rather than as eof.
  EXPECT_EQ(b.sgetc(), 255);
}

// ---- output -----------------------------------------------------------------------

TYPED_TEST(Streams, PaddingAgreesWithLibstdcxx) {
  typedef TypeParam C;
  struct Case {
    ios_base::fmtflags ours;
    std::ios_base::fmtflags theirs;
    int width;
    const char* text;
  } cases[] = {
      {ios_base::fmtflags(0), std::ios_base::fmtflags(0), 10, "abc"},
      {ios_base::left, std::ios_base::left, 10, "abc"},
      {ios_base::right, std::ios_base::right, 10, "abc"},
      {ios_base::left, std::ios_base::left, 2, "abcde"},
      {ios_base::fmtflags(0), std::ios_base::fmtflags(0), 0, ""},
  };
  for (const Case& c : cases) {
    TextBuf<C> b(S<C>(""), 4);
    duz::basic_ostream<C> os(&b);
    os.flags(c.ours);
    os.fill(C('*'));
    os.width(c.width);
    std::basic_string<C> t = S<C>(c.text);
    // insert pads to the width using the adjustfield flags, then resets the width; "abcde" at
    // width 2 is written whole, not cut.
    os.insert(t.data(), duz::streamsize(t.size()));
    std::basic_ostringstream<C> ref;
    ref.flags(c.theirs);
    ref.fill(C('*'));
    ref.width(c.width);
    ref << t.c_str();
    EXPECT_EQ(b.written(), ref.str()) << c.text << " " << c.width;
    EXPECT_EQ(os.width(), 0);
  }
  // left and right together pad in front.
  TextBuf<C> b(S<C>(""), 4);
  duz::basic_ostream<C> os(&b);
  os.flags(ios_base::left | ios_base::right);
  os.fill(C('*'));
  os.width(5);
  os.insert(S<C>("abc").data(), 3);
  EXPECT_EQ(b.written(), S<C>("**abc"));
}

TYPED_TEST(Streams, UnformattedOutputIgnoresWidth) {
  typedef TypeParam C;
  TextBuf<C> b(S<C>(""), 4);
  duz::basic_ostream<C> os(&b);
  os.width(6);
  os.fill(C('*'));
  os.put(C('x')).write(S<C>("yz").data(), 2);
  EXPECT_EQ(b.written(), S<C>("xyz"));
  // put and write are unformatted, so they neither pad nor consume the width, which stays at 6 for
  // the next formatted insertion.
  EXPECT_EQ(os.width(), 6);
}

TYPED_TEST(Streams, OutputOnAStreamThatIsNotGood) {
  typedef TypeParam C;
  TextBuf<C> b(S<C>(""), 4);
  duz::basic_ostream<C> os(&b);
  os.setstate(ios_base::eofbit);
  os.width(4);
  os.insert(S<C>("a").data(), 1);
  // eofbit fails the output sentry: failbit is added, nothing is written, and the width is not
  // consumed.
  EXPECT_EQ(os.rdstate(), ios_base::eofbit | ios_base::failbit);
  EXPECT_EQ(os.width(), 4);
  EXPECT_EQ(b.written(), S<C>(""));
  // eofbit and failbit are not fail() for positioning... failbit is.
  duz::basic_ostream<C> eof_only(&b);
  eof_only.setstate(ios_base::eofbit);
  // tellp and seekp test only fail(), so eofbit alone still reaches the buffer (position 0 echoed
  // back), while os, which has failbit, gets -1.
  EXPECT_EQ(duz::streamoff(eof_only.tellp()), 0);
  eof_only.seekp(5, ios_base::beg);
  EXPECT_EQ(eof_only.rdstate(), ios_base::eofbit);
  EXPECT_EQ(duz::streamoff(os.tellp()), -1);

  duz::basic_ostream<C> loud(&b, ios_base::failbit);
  // eofbit is already set, so put's sentry fails and adds failbit, which is in the mask and
  // therefore raises.
  loud.setstate(ios_base::eofbit);  // not in the mask
  expectFailure<ios_base::failure>([&] { loud.put(C('x')); }, "basic_ios::clear");
}

TYPED_TEST(Streams, TiedStreamIsFlushedOnlyWhileGood) {
  typedef TypeParam C;
  TextBuf<C> tb, b(S<C>(""), 4);
  duz::basic_ostream<C> tied(&tb), os(&b);
  // Each output sentry on a good stream flushes the tied stream first, which tb.syncs counts; a
  // bad stream skips this.
  os.tie(&tied);
  os.put(C('a'));
  EXPECT_EQ(tb.syncs, 1);
  os.setstate(ios_base::badbit);
  os.put(C('b'));
  EXPECT_EQ(tb.syncs, 1);
}

TYPED_TEST(Streams, RefusedCharactersTurnTheStreamBad) {
  typedef TypeParam C;
  TextBuf<C> full(S<C>(""), 0, 0);
  duz::basic_ostream<C> os(&full);
  // full has neither a put area nor room, so the first character is refused and the stream turns
  // bad.
  os.put(C('a'));
  EXPECT_TRUE(os.bad());
  duz::basic_ostream<C> loud(&full, ios_base::badbit);
  expectFailure<ios_base::failure>([&] { loud.put(C('a')); }, "basic_ios::clear");
  EXPECT_TRUE(loud.bad());

  // Padding before the text: the text is dropped with the refused fill.
  TextBuf<C> two(S<C>(""), 2, 0);
  duz::basic_ostream<C> padded(&two);
  padded.width(5);
  // Width 5 with 2 characters needs 3 fill blanks: the area takes two, the third is refused, so
  // "ab" is never written and the width is still reset.
  padded.insert(S<C>("ab").data(), 2);
  EXPECT_TRUE(padded.bad());
  EXPECT_EQ(two.written(), S<C>("  "));
  EXPECT_EQ(padded.width(), 0);
}

TYPED_TEST(Streams, FailedSeekWithOnlyFailbitInTheMaskEndsBadAndQuiet) {
  typedef TypeParam C;
  TextBuf<C> b;
  b.fail_seek = true;
  duz::basic_ostream<C> os(&b, ios_base::failbit);
  // seekoff returns -1, so failbit is set, and it is in the mask; the stream ends with badbit
  // added as well, and no exception leaves seekp.
  os.seekp(3, ios_base::beg);
  EXPECT_EQ(os.rdstate(), ios_base::failbit | ios_base::badbit);
}

TYPED_TEST(Streams, BufferInsertion) {
  typedef TypeParam C;
  TextBuf<C> b(S<C>(""), 4);
  duz::basic_ostream<C> os(&b);
  // A null source buffer gives badbit.
  os << static_cast<duz::basic_streambuf<C>*>(nullptr);
  EXPECT_EQ(os.rdstate(), ios_base::badbit);

  TextBuf<C> empty;
  duz::basic_ostream<C> os2(&b);
  // An empty source inserts nothing, which gives failbit rather than badbit.
  os2 << static_cast<duz::basic_streambuf<C>*>(&empty);
  EXPECT_EQ(os2.rdstate(), ios_base::failbit);

  TextBuf<C> src(S<C>("abcdef")), three(S<C>(""), 0, 3);
  duz::basic_ostream<C> os3(&three);
  // The destination takes only 3 characters (area 0, room 3). Copying stops at the first refusal
  // and leaves "def" in the source; because some characters were copied, the stream stays good.
  os3 << static_cast<duz::basic_streambuf<C>*>(&src);
  EXPECT_EQ(three.written(), S<C>("abc"));
  EXPECT_EQ(src.rest(), S<C>("def"));
  EXPECT_TRUE(os3.good());
}

TYPED_TEST(Streams, NumbersKeepTheirWidthInHexAndOctal) {
  typedef TypeParam C;
  TextBuf<C> b(S<C>(""), 4);
  duz::basic_ostream<C> os(&b);
  os << duz::hex << short(-1) << C(' ') << -1 << C(' ') << duz::oct << -1 << C(' ') << duz::dec
     << short(-1) << C(' ') << 2.5f;
  // In hex and octal a negative value prints the unsigned bit pattern of its own width: a short -1
  // gives four hex digits, an int -1 eight hex or eleven octal digits. dec brings back the sign.
  EXPECT_EQ(b.written(), S<C>("ffff ffffffff 37777777777 -1 2.5"));
}

TYPED_TEST(Streams, DestructionDoesNotFlush) {
  typedef TypeParam C;
  TextBuf<C> b(S<C>(""), 4);
  {
    duz::basic_iostream<C> ios(&b);
    EXPECT_EQ(ios.gcount(), 0);
    ios.put(C('x'));
  }
  // Destroying the combined stream does not sync the buffer, even though a character was put.
  EXPECT_EQ(b.syncs, 0);
  duz::basic_ostream<C> none(nullptr);
  none.flush();
  // flush with no buffer sets badbit.
  EXPECT_EQ(none.rdstate(), ios_base::badbit);
}

TEST(StreamsWide, AllBitsSetIsEndOfFile) {
  const wchar_t eofchar = wchar_t(-1);
  TextBuf<wchar_t> b(L"", 4);
  duz::wostream os(&b);
  // wchar_t(-1) compares equal to eof, so the character is stored but the write counts as refused.
  os.put(eofchar);
  EXPECT_TRUE(os.bad());
  EXPECT_EQ(b.written().size(), 1u);  // stored, but counted as refused

  TextBuf<wchar_t> src(std::wstring(1, eofchar) + L"x"), dst(L"", 4);
  duz::wostream copy(&dst);
  // A source whose first character equals eof stops the copy at once: failbit, and both characters
  // stay in the source.
  copy << static_cast<duz::wstreambuf*>(&src);
  EXPECT_EQ(copy.rdstate(), ios_base::failbit);
  EXPECT_EQ(src.rest().size(), 2u);
}

// ---- input ------------------------------------------------------------------------

TYPED_TEST(Streams, IgnoreCounts) {
  typedef TypeParam C;
  typedef duz::impl::StreamChar<C> SC;
  {
    TextBuf<C> b(S<C>("abc"));
    duz::basic_istream<C> is(&b);
    is.get();
    is.ignore(0);
    is.ignore(-5);
    // Counts of zero or below return without reading or resetting gcount, which still holds 1 from
    // get.
    EXPECT_EQ(is.gcount(), 1);
  }
  {
    TextBuf<C> b(S<C>("ab\ncd"));
    duz::basic_istream<C> is(&b);
    is.ignore(3, SC::to_int_type(C('\n')));
    // The delimiter is counted and consumed: 'a', 'b' and '\n' make 3, leaving "cd".
    EXPECT_EQ(is.gcount(), 3);
    EXPECT_EQ(is.peek(), SC::to_int_type(C('c')));
  }
  {
    TextBuf<C> b(S<C>("abc"));
    duz::basic_istream<C> is(&b, ios_base::eofbit);
    is.ignore(10);
    EXPECT_EQ(is.gcount(), 3);
    // Reaching the end with eofbit in the mask leaves eofbit plus badbit, and no exception escapes
    // ignore.
    EXPECT_EQ(is.rdstate(), ios_base::eofbit | ios_base::badbit);
  }
  {
    TextBuf<C> b(std::basic_string<C>(100000, C('x')));
    duz::basic_istream<C> is(&b);
    is.ignore(INT_MAX, SC::to_int_type(C('\n')));
    // Under an INT_MAX count, 100000 characters are read and only the end of input stops ignore:
    // eofbit without failbit.
    EXPECT_EQ(is.gcount(), 100000);
    EXPECT_EQ(is.rdstate(), ios_base::eofbit);
  }
}

TYPED_TEST(Streams, GetlineIntoAnArray) {
  typedef TypeParam C;
  struct Case {
    const char* in;
    int n;
    const char* stored;
    int gcount;
    ios_base::iostate state;
    const char* rest;
  } cases[] = {
      {"abcdef\n", 4, "abc", 3, ios_base::failbit, "def\n"},
      {"abc\nx", 4, "abc", 4, ios_base::goodbit, "x"},
      {"\n", 10, "", 1, ios_base::goodbit, ""},
      {"", 10, "", 0, ios_base::eofbit | ios_base::failbit, ""},
      {"abc", 10, "abc", 3, ios_base::eofbit, ""},
      {"abc", 4, "abc", 3, ios_base::eofbit, ""},
  };
  // For example "abcdef\n" with n 4 stores "abc" and its terminator, finds no delimiter in time
  // and sets failbit, leaving "def\n". "abc\nx" counts the consumed delimiter in gcount, 4, but
  // stores only "abc".
  for (const Case& c : cases) {
    TextBuf<C> b(S<C>(c.in));
    duz::basic_istream<C> is(&b);
    C s[16];
    std::fill(s, s + 16, C('#'));
    is.getline(s, c.n, C('\n'));
    EXPECT_EQ(std::basic_string<C>(s), S<C>(c.stored)) << c.in;
    EXPECT_EQ(is.gcount(), c.gcount) << c.in;
    EXPECT_EQ(is.rdstate(), c.state) << c.in;
    EXPECT_EQ(b.rest(), S<C>(c.rest)) << c.in;
  }
  TextBuf<C> b(S<C>("ab"));
  duz::basic_istream<C> is(&b);
  C s[2] = {C('#'), C('#')};
  is.getline(s, 0, C('\n'));
  // With n 0 nothing is written, not even the terminator.
  EXPECT_EQ(s[0], C('#'));

  // The bits are set outside the guard: failbit in the mask raises.
  TextBuf<C> e;
  duz::basic_istream<C> loud(&e, ios_base::failbit);
  C t[4];
  expectFailure<ios_base::failure>([&] { loud.getline(t, 4, C('\n')); }, "basic_ios::clear");
}

// Member getline, free getline and ignore against libstdc++ over inputs
// with lines longer and shorter than the array.
TYPED_TEST(Streams, LineReadersAgreeWithLibstdcxx) {
  typedef TypeParam C;
  typedef duz::impl::StreamChar<C> SC;
  const char* inputs[] = {"", "\n", "a\nbb\n\nccc", "abcdefghij\nxy", "no newline at all", "\n\n\n"};
  test::TestAllocator a;
  for (const char* in : inputs) {
    // n 1 leaves room only for the terminator, so every non-empty line fails at once.
    for (int n : {1, 2, 4, 8, 64}) {
      TextBuf<C> b(S<C>(in));
      duz::basic_istream<C> ours(&b);
      std::basic_istringstream<C> theirs(S<C>(in));
      // Five rounds go past the end of every input, so behaviour after eof is compared too; each
      // call starts from a cleared state.
      for (int round = 0; round < 5; ++round) {
        C s1[64], s2[64];
        ours.getline(s1, n, C('\n'));
        theirs.getline(s2, n, C('\n'));
        ASSERT_EQ(ours.gcount(), theirs.gcount()) << in << " n=" << n;
        ASSERT_EQ(std::basic_string<C>(s1), std::basic_string<C>(s2)) << in << " n=" << n;
        ASSERT_EQ(ours.eof(), theirs.eof()) << in << " n=" << n;
        ASSERT_EQ(ours.fail(), theirs.fail()) << in << " n=" << n;
        ours.clear();
        theirs.clear();
        ours.ignore(n, SC::to_int_type(C('\n')));
        theirs.ignore(n, std::char_traits<C>::to_int_type(C('\n')));
        ASSERT_EQ(ours.gcount(), theirs.gcount()) << in << " n=" << n;
        ASSERT_EQ(ours.eof(), theirs.eof()) << in << " n=" << n;
        ours.clear();
        theirs.clear();
      }
    }
    TextBuf<C> b(S<C>(in));
    duz::basic_istream<C> ours(&b);
    std::basic_istringstream<C> theirs(S<C>(in));
    duz::basic_string<C> line(a);
    std::basic_string<C> want;
    for (int round = 0; round < 6; ++round) {
      bool ok1 = bool(duz::getline(ours, line, C('\n')));
      bool ok2 = bool(std::getline(theirs, want));
      ASSERT_EQ(ok1, ok2) << in;
      ASSERT_EQ(ours.eof(), theirs.eof()) << in;
      if (ok1) {
        ASSERT_EQ(std::basic_string<C>(line.data(), line.size()), want) << in;
      }
      auto p1 = ours.peek();
      auto p2 = theirs.peek();
      // Only whether peek sees eof is compared, since the two eof values belong to different
      // traits.
      ASSERT_EQ(p1 == SC::eof(), p2 == std::char_traits<C>::eof()) << in;
    }
  }
}

TYPED_TEST(Streams, GetlineIntoAString) {
  typedef TypeParam C;
  test::TestAllocator a;
  duz::basic_string<C> str(a);
  // str starts as "qq" to show that getline replaces its content rather than appending.
  str.append(size_t(2), C('q'));
  TextBuf<C> b(S<C>("abc"));
  duz::basic_istream<C> is(&b);
  duz::getline(is, str, C('\n'));
  EXPECT_EQ(std::basic_string<C>(str.data(), str.size()), S<C>("abc"));
  EXPECT_EQ(is.rdstate(), ios_base::eofbit);
  duz::getline(is, str, C('\n'));  // not good: str stays
  EXPECT_EQ(str.size(), 3u);
  EXPECT_EQ(is.rdstate(), ios_base::eofbit | ios_base::failbit);

  TextBuf<C> e;
  duz::basic_istream<C> empty(&e);
  duz::getline(empty, str, C('\n'));
  // An empty input still clears str first, even though the read fails.
  EXPECT_TRUE(str.empty());
  EXPECT_EQ(empty.rdstate(), ios_base::eofbit | ios_base::failbit);
}

TYPED_TEST(Streams, SingleCharacters) {
  typedef TypeParam C;
  typedef duz::impl::StreamChar<C> SC;
  TextBuf<C> b(S<C>("y"));
  duz::basic_istream<C> is(&b);
  EXPECT_EQ(is.get(), SC::to_int_type(C('y')));
  is.putback(C('x'));  // the buffer cannot store it
  EXPECT_EQ(is.rdstate(), ios_base::eofbit | ios_base::failbit);
  is.clear();
  // After clear, unget steps back over 'y' within the get area, so the next get reads it again.
  is.unget();
  EXPECT_TRUE(is.good());
  EXPECT_EQ(is.get(), SC::to_int_type(C('y')));
  EXPECT_EQ(is.peek(), SC::eof());
  EXPECT_EQ(is.rdstate(), ios_base::eofbit);
  is.unget();  // eofbit fails the sentry
  EXPECT_EQ(is.rdstate(), ios_base::eofbit | ios_base::failbit);
  is.clear();
  // get at the end sets both eofbit and failbit.
  EXPECT_EQ(is.get(), SC::eof());
  EXPECT_EQ(is.rdstate(), ios_base::eofbit | ios_base::failbit);
}

TYPED_TEST(Streams, CombinedStreamSharesOneState) {
  typedef TypeParam C;
  TextBuf<C> b(S<C>("in"), 0, 0);
  duz::basic_iostream<C> io(&b);
  io.put(C('x'));  // refused: badbit for both sides
  EXPECT_TRUE(io.bad());
  // Both sides share one state, so get fails because put already made the stream bad.
  EXPECT_EQ(io.get(), duz::impl::StreamChar<C>::eof());
  duz::basic_istream<C>& in = io;
  EXPECT_TRUE(in.fail());
}

TEST(StreamsChar, GetstringReadsOneWord) {
  test::TestAllocator a;
  {
    TextBuf<char> b("  word rest");
    duz::istream is(&b);
    char s[16];
    // Leading blanks are skipped, reading stops at the next blank, which stays unread, and the
    // width resets to 0.
    duz::getstring(is, s);
    EXPECT_STREQ(s, "word");
    EXPECT_EQ(b.rest(), " rest");
    EXPECT_TRUE(is.good());
    EXPECT_EQ(is.width(), 0);
  }
  {
    TextBuf<char> b("  word rest");
    duz::istream is(&b);
    char s[16];
    is.width(3);
    duz::getstring(is, s);
    // Width 3 counts the terminator, so only 2 characters are stored.
    EXPECT_STREQ(s, "wo");
    EXPECT_EQ(is.width(), 0);
  }
  {
    TextBuf<char> b("abcdef");
    duz::istream is(&b);
    duz::string str(a);
    is.width(3);
    // For a string target, width 3 means 3 characters. The second call reads "def" and reaches the
    // end (eofbit only), and a third call finds nothing and adds failbit.
    duz::getstring(is, str);
    EXPECT_EQ(std::string(str.data(), str.size()), "abc");
    duz::getstring(is, str);
    EXPECT_EQ(std::string(str.data(), str.size()), "def");
    EXPECT_EQ(is.rdstate(), ios_base::eofbit);
    duz::getstring(is, str);
    EXPECT_EQ(is.rdstate(), ios_base::eofbit | ios_base::failbit);
  }
}

}  // namespace
