/*
 * Exercises the stream base class through a subclass that exposes its protected state: the bit
 * values of the format, state, open-mode and seek enumerations, the defaults after construction
 * and init_, setters that return the old value, xalloc under concurrent callers, and the growable
 * iword/pword store. A bad word index either sets badbit and yields a spare word or, with badbit
 * in the exception mask, throws ios_base::failure. The last test checks the raisers and the
 * failure type's registration.
 */
#include "duz/ios"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "duz/error_code"
#include "duz/numpunct"
#include "support/skip.h"

namespace {

using duz::ios_base;

// ios_base is a base; this exposes its protected parts to the tests.
class Base : public ios_base {
 public:
  Base() {}
  using ios_base::init_;
  int word_size() const { return word_size_; }
  // True while the words still live in the built-in array, before any growth.
  bool words_built_in() const { return word_ == local_word_; }
  iostate state() const { return buf_state_; }
  // Writing the mask directly makes a later badbit throw instead of only being recorded.
  void mask(iostate m) { exception_ = m; }
};

TEST(StreamFlags, ValuesOfTheEnumerations) {
  // The numeric facets test these exact bits; the integer converter's own
  // flags are a separate enumeration.
  struct Case {
    int value;
    int expected;
  } cases[] = {
      {ios_base::boolalpha, 0x1},   {ios_base::dec, 0x2},         {ios_base::fixed, 0x4},
      {ios_base::hex, 0x8},         {ios_base::internal, 0x10},   {ios_base::left, 0x20},
      {ios_base::oct, 0x40},        {ios_base::right, 0x80},      {ios_base::scientific, 0x100},
      {ios_base::showbase, 0x200},  {ios_base::showpoint, 0x400}, {ios_base::showpos, 0x800},
      {ios_base::skipws, 0x1000},   {ios_base::unitbuf, 0x2000},  {ios_base::uppercase, 0x4000},
      {ios_base::adjustfield, 0xB0}, {ios_base::basefield, 0x4A}, {ios_base::floatfield, 0x104},
      {duz::impl::_S_ios_fmtflags_end, 0x10000},
      {ios_base::goodbit, 0},       {ios_base::badbit, 1},        {ios_base::eofbit, 2},
      {ios_base::failbit, 4},       {duz::impl::_S_any_error, 0},
      {ios_base::app, 1},           {ios_base::ate, 2},           {ios_base::binary, 4},
      {ios_base::in, 8},            {ios_base::out, 16},          {ios_base::trunc, 32},
      {duz::impl::_S_sync, 64},
      {ios_base::beg, 0},           {ios_base::cur, 1},           {ios_base::end, 2},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    EXPECT_EQ(cases[i].expected, cases[i].value) << "row " << i;
  EXPECT_EQ(ios_base::adjustfield, ios_base::left | ios_base::right | ios_base::internal);
  EXPECT_EQ(ios_base::basefield, ios_base::dec | ios_base::hex | ios_base::oct);
  // Counts follow the pointer width; offsets are 64 bits on both builds, so
  // files beyond 2 GiB can be positioned in.
  EXPECT_EQ(sizeof(void*), sizeof(duz::streamsize));
  EXPECT_EQ(8, int(sizeof(duz::streamoff)));
}

TEST(StreamBase, ConstructionAndInitialisation) {
  Base b;
  // The defaults are skipws | dec (0x1002), precision and width 0, a good state, 8 built-in words
  // and the global locale.
  EXPECT_EQ(ios_base::skipws | ios_base::dec, b.flags());
  EXPECT_EQ(0, b.precision());
  EXPECT_EQ(0, b.width());
  EXPECT_EQ(ios_base::goodbit, b.state());
  EXPECT_EQ(8, b.word_size());
  EXPECT_TRUE(b.words_built_in());
  EXPECT_EQ(duz::locale().get_impl(), b.getloc().get_impl());
  b.precision(3);
  b.width(9);
  b.flags(ios_base::hex);
  // init_ undoes the earlier changes: precision becomes 6, width 0, and flags go back to skipws |
  // dec.
  b.init_();
  EXPECT_EQ(6, b.precision());
  EXPECT_EQ(0, b.width());
  EXPECT_EQ(0x1002, int(b.flags()));
}

TEST(StreamBase, FormatSettersReturnThePreviousValue) {
  Base b;
  EXPECT_EQ(0x1002, int(b.setf(ios_base::showpos)));
  // The two-argument form clears the whole field first: 0x1802 loses dec 0x2 and gains hex 0x8,
  // giving 0x1808.
  EXPECT_EQ(0x1802, int(b.setf(ios_base::hex, ios_base::basefield)));  // replaces dec
  EXPECT_EQ(0x1808, int(b.flags()));
  b.setf(ios_base::left, ios_base::adjustfield);
  b.setf(ios_base::right, ios_base::adjustfield);
  EXPECT_EQ(ios_base::right, b.flags() & ios_base::adjustfield);
  b.unsetf(ios_base::showpos | ios_base::skipws);
  // Left are hex | right, 0x8 | 0x80.
  EXPECT_EQ(0x88, int(b.flags()));
  EXPECT_EQ(0x88, int(b.flags(ios_base::oct)));
  EXPECT_EQ(0, b.width(12));
  EXPECT_EQ(12, b.width(0));
  EXPECT_EQ(0, b.precision(17));
  EXPECT_EQ(17, b.precision());

  // A locale made from classic with a null facet pointer has an impl of its own, so imbue can be
  // seen to swap locales and return the old one.
  duz::locale nameless(duz::locale::classic(), static_cast<duz::numpunct<char>*>(nullptr));
  duz::locale previous = b.imbue(nameless);
  EXPECT_EQ(duz::locale::classic().get_impl(), previous.get_impl());
  EXPECT_EQ(nameless.get_impl(), b.getloc().get_impl());
}

TEST(StreamBase, XallocHandsOutIndicesFromFive) {
  int first = ios_base::xalloc();
  // The counter is shared by the whole process, so only a lower bound is checked for the first
  // value.
  EXPECT_GE(first, 5);  // indices 0..4 are never handed out
  EXPECT_EQ(first + 1, ios_base::xalloc());

  enum { kThreads = 8, kCalls = 500 };
  std::vector<int> got[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &got] {
      for (int k = 0; k < kCalls; ++k) got[t].push_back(ios_base::xalloc());
    });
  for (std::thread& th : threads) th.join();
  std::set<int> all;
  for (const std::vector<int>& g : got) all.insert(g.begin(), g.end());
  // 8 threads times 500 calls must give 4000 distinct indices, and the range first + 2 to first +
  // 4001 shows none was skipped.
  EXPECT_EQ(size_t(kThreads * kCalls), all.size());
  EXPECT_EQ(first + 2, *all.begin());
  EXPECT_EQ(first + 1 + kThreads * kCalls, *all.rbegin());
}

TEST(StreamBase, WordStoreGrowsAndKeepsValues) {
  Base b;
  EXPECT_EQ(0, b.iword(3));
  EXPECT_EQ(nullptr, b.pword(7));
  EXPECT_TRUE(b.words_built_in());
  b.iword(3) = 33;
  b.pword(7) = &b;
  b.iword(20) = 2020;
  EXPECT_FALSE(b.words_built_in());
  // Writing index 20 grows the store to exactly 21 words, keeping earlier values and zeroing new
  // ones; index 40 then gives 41.
  EXPECT_EQ(21, b.word_size());
  EXPECT_EQ(33, b.iword(3));
  EXPECT_EQ(&b, b.pword(7));
  EXPECT_EQ(nullptr, b.pword(20));
  EXPECT_EQ(0, b.iword(15));
  b.iword(40) = 40;
  EXPECT_EQ(41, b.word_size());
  EXPECT_EQ(2020, b.iword(20));
  EXPECT_EQ(ios_base::goodbit, b.state());
}

TEST(StreamBase, WordIndicesWithoutAPair) {
  for (int index : {INT_MAX, -1, INT_MIN}) {
    Base b;
    // INT_MAX and negative indices get no slot: a spare word that reads 0 and can be written,
    // badbit set, and the store left at 8 words.
    ptrdiff_t& w = b.iword(index);
    EXPECT_EQ(0, w) << index;
    w = 5;  // a usable spare word
    EXPECT_EQ(nullptr, b.pword(index));
    EXPECT_EQ(ios_base::badbit, b.state());
    EXPECT_EQ(8, b.word_size());

    Base raising;
    // With badbit in the mask the same call throws a failure carrying the error number, message,
    // file and line of the grow step.
    raising.mask(ios_base::badbit);
    try {
      raising.iword(index);
      FAIL() << "no error for " << index;
    } catch (const ios_base::failure& e) {
      EXPECT_EQ(1000087, e.error_no());
      EXPECT_STREQ("duz::ios_base::grow_words_ is not valid", e.what());
      EXPECT_STREQ("duz/base/impl/ios_base", e.file());
      EXPECT_EQ(157, e.line());
    }
  }
}

TEST(StreamBase, WordArrayTooLargeForTheAddressSpaceI386Only) {
  if (sizeof(void*) != 4) VELDRA_SKIP_BY_DESIGN("32-bit figure");
  Base b;
  EXPECT_EQ(0, b.iword(INT_MAX - 1));  // 2^31 pairs of 8 bytes do not fit in 32 bits
  EXPECT_EQ(ios_base::badbit, b.state());
  Base raising;
  raising.mask(ios_base::badbit);
  try {
    raising.iword(INT_MAX - 1);
    FAIL() << "no error";
  } catch (const ios_base::failure& e) {
    // On the 32-bit build the failed allocation gives a message of its own.
    EXPECT_STREQ("duz::ios_base::grow_words_ allocation failed", e.what());
    EXPECT_EQ(142, e.line());
  }
}

TEST(StreamBase, Raisers) {
  try {
    ios_base::throwIOSFailure("duz/ios", 206, "basic_ios::clear");
    FAIL() << "no error";
  } catch (const duz::exception& e) {
    // throwIOSFailure throws an ios_base::failure, caught here through its duz::exception base,
    // with the given text and line.
    EXPECT_NE(nullptr, dynamic_cast<const ios_base::failure*>(&e));
    EXPECT_EQ(1000087, e.error_no());
    EXPECT_STREQ("basic_ios::clear", e.what());
    EXPECT_EQ(206, e.line());
  }
  try {
    // throwNullFacetPointer throws duz::null_pointer rather than a failure.
    ios_base::throwNullFacetPointer("duz/ios", 75);
    FAIL() << "no error";
  } catch (const duz::null_pointer& e) {
    EXPECT_EQ(1000021, e.error_no());
    EXPECT_EQ(75, e.line());
  }
  EXPECT_STREQ("IO stream failed", ios_base::failure("f", 1).what());
  EXPECT_EQ(15u, unsigned(ios_base::failure::type_id));
  // The failure type is registered under its type_id, so exception_by_type(15) finds it.
  EXPECT_NE(nullptr, duz::exception_by_type(15));
}

}  // namespace
