#include "duz/ostream"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "duz/ctype"
#include "duz/locale"
#include "duz/sstream"
#include "duz/stdexcept"
#include "num_put_test_util.h"
#include "test_allocator.h"

namespace {

using duz::ios_base;

// A buffer that records what reaches it and can be told to fail.
class RecBuf : public duz::streambuf {
 public:
  std::string out;
  int syncs = 0;
  int sync_result = 0;
  long room = -1;        // characters accepted before overflow fails; -1: unlimited
  bool throw_duz = false;  // overflow raises a duz::runtime_error
  duz::exception* raised = nullptr;

 protected:
  int_type overflow(int_type c) override {
    if (throw_duz) {
      duz::runtime_error e(__FILE__, __LINE__, duz::ERR_DUZ_RUNTIME);
      raised = new duz::exception(e);
      duz::tThrow(e);
    }
    if (c == -1) return 0;
    if (room == 0) return -1;
    if (room > 0) --room;
    out += char(c);
    return c;
  }
  int sync() override {
    ++syncs;
    return sync_result;
  }
};

TEST(OStream, WithoutBufferIsBadAndInsertionOnlyAddsFailbit) {
  duz::ostream os(nullptr);
  EXPECT_EQ(os.rdstate(), ios_base::badbit);
  os << "x";
  EXPECT_EQ(os.rdstate(), ios_base::badbit | ios_base::failbit);
  EXPECT_FALSE(os);
}

TEST(OStream, InitWithoutBufferButWithAMaskRaises) {
  try {
    duz::ostream os(nullptr, ios_base::badbit);
    FAIL();
  } catch (const ios_base::failure& e) {
    e.mark_processed();
    EXPECT_STREQ(e.what(), "duz::basic_ios<Char,Traits>::init invalid buffer");
    EXPECT_EQ(e.line(), 664);
  }
}

TEST(OStream, FailingSyncRaisesOnlyWithBadbitInTheMask) {
  RecBuf b;
  b.sync_result = -1;
  duz::ostream quiet(&b);
  quiet.flush();
  EXPECT_TRUE(quiet.bad());
  duz::ostream loud(&b, ios_base::badbit);
  try {
    loud.flush();
    FAIL();
  } catch (const ios_base::failure& e) {
    e.mark_processed();
    EXPECT_STREQ(e.what(), "basic_ios::clear");
    EXPECT_EQ(e.line(), 206);
    EXPECT_STREQ(e.file(), "duz/ios");
  }
}

TEST(OStream, ErrorInsideAnInsertionIsDumpedUnlessTheMaskAsks) {
  RecBuf b;
  b.throw_duz = true;
  duz::ostream os(&b);
  os << 12345L;
  EXPECT_TRUE(os.bad());
  ASSERT_NE(b.raised, nullptr);
  EXPECT_TRUE(b.raised->is_processed());  // dump() marks it
  delete b.raised;
  b.raised = nullptr;

  duz::ostream loud(&b, ios_base::badbit);
  EXPECT_THROW(
      {
        try {
          loud << 12345L;
        } catch (const duz::runtime_error& e) {
          e.mark_processed();
          throw;
        }
      },
      duz::runtime_error);
  EXPECT_TRUE(loud.bad());
  delete b.raised;
}

TEST(OStream, WidthFillAndAdjustment) {
  struct Case {
    ios_base::fmtflags adjust;
    const char* want;
  } cases[] = {{ios_base::fmtflags(0), "    ab"},
               {ios_base::right, "    ab"},
               {ios_base::internal, "    ab"},
               {ios_base::left, "ab    "}};
  for (const Case& c : cases) {
    RecBuf b;
    duz::ostream os(&b);
    os.setf(c.adjust, ios_base::adjustfield);
    os.width(6);
    os << "ab";
    EXPECT_EQ(b.out, c.want);
    EXPECT_EQ(os.width(), 0);
    os << "cd";
    EXPECT_EQ(b.out, std::string(c.want) + "cd");
  }
  RecBuf b;
  duz::ostream os(&b);
  os << duz::setfill('*') << duz::setw(4) << 'x';
  EXPECT_EQ(b.out, "***x");
}

TEST(OStream, PaddingStopsAtAFullBuffer) {
  RecBuf b;
  b.room = 2;
  duz::ostream os(&b);
  os.width(6);
  os << "ab";  // the pad fails first: the text is not written
  EXPECT_EQ(b.out, "  ");
  EXPECT_TRUE(os.bad());
}

TEST(OStream, NullTextSetsBadbitWithoutTouchingTheTie) {
  RecBuf tied_buf, b;
  duz::ostream tied(&tied_buf), os(&b);
  os.tie(&tied);
  os << static_cast<const char*>(nullptr);
  EXPECT_TRUE(os.bad());
  EXPECT_EQ(tied_buf.syncs, 0);
  // A good stream flushes its tie before each operation.
  RecBuf c;
  duz::ostream good(&c);
  good.tie(&tied);
  good << "x";
  EXPECT_EQ(tied_buf.syncs, 1);
}

TEST(OStream, EndlOnAFailedStreamStillSyncs) {
  RecBuf b;
  duz::ostream os(&b);
  os.setstate(ios_base::failbit);
  duz::endl(os);
  EXPECT_EQ(b.syncs, 1);
  EXPECT_EQ(b.out, "");
  duz::ostream ok(&b);
  ok << "a" << duz::endl;
  EXPECT_EQ(b.out, "a\n");
  EXPECT_EQ(b.syncs, 2);
}

TEST(OStream, UnitbufSyncsAfterEachOutput) {
  RecBuf b;
  duz::ostream os(&b);
  os.setf(ios_base::unitbuf);
  os << "a" << 'b';
  os.put('c');
  EXPECT_EQ(b.syncs, 3);
}

// Integers through the classic locale's num_put (a stream's default
// locale) against glibc's printf with the matching conversion.
TEST(OStream, IntegersMatchPrintf) {
  struct Case {
    ios_base::fmtflags flags;
    int width;
    char fill;
    long value;
    const char* fmt;
  } cases[] = {
      {ios_base::dec, 0, ' ', 42, "%ld"},
      {ios_base::dec, 0, ' ', 0, "%ld"},
      {ios_base::dec, 8, ' ', -42, "%8ld"},
      {ios_base::dec | ios_base::left, 8, ' ', -42, "%-8ld"},
      {ios_base::dec | ios_base::showpos, 0, ' ', 42, "%+ld"},
      {ios_base::dec, 0, ' ', LONG_MIN, "%ld"},
      {ios_base::dec, 0, ' ', LONG_MAX, "%ld"},
      {ios_base::dec | ios_base::internal, 8, '0', -42, "%08ld"},
      {ios_base::hex, 0, ' ', 48879, "%lx"},
      {ios_base::hex | ios_base::uppercase, 0, ' ', 48879, "%lX"},
      {ios_base::hex | ios_base::showbase, 0, ' ', 255, "%#lx"},
      {ios_base::hex | ios_base::showbase | ios_base::internal, 8, '0', 255, "%#08lx"},
      {ios_base::oct, 0, ' ', 8, "%lo"},
      {ios_base::oct | ios_base::showbase, 0, ' ', 8, "%#lo"},
  };
  for (const Case& c : cases) {
    RecBuf b;
    duz::ostream os(&b);
    ASSERT_EQ(os.getloc().get_impl(), duz::locale::classic().get_impl());
    ASSERT_NE(os.num_put_ptr(), nullptr);
    os.flags(c.flags);
    os.fill(c.fill);
    os.width(c.width);
    os << c.value;
    char want[64];
    std::snprintf(want, sizeof(want), c.fmt, c.value);
    EXPECT_EQ(b.out, want) << c.fmt << " " << c.value;
    EXPECT_EQ(os.width(), 0);
  }
  // The other integer slots.
  RecBuf b;
  duz::ostream os(&b);
  os << LLONG_MIN << ' ' << ULLONG_MAX << ' ' << ULONG_MAX << ' ' << true;
  char want[96];
  std::snprintf(want, sizeof(want), "%lld %llu %lu 1", LLONG_MIN, ULLONG_MAX, ULONG_MAX);
  EXPECT_EQ(b.out, want);
}

// Without num_put a number is not written: the null-facet error turns the
// stream bad and is dumped, or reaches the caller when badbit is in the mask.
TEST(OStream, NumbersWithoutAFacetTurnTheStreamBad) {
  RecBuf b;
  duz::ostream os(&b);
  os.imbue(numtest::classicWithoutNumberFacets());
  ASSERT_NE(os.ctype_ptr(), nullptr);
  ASSERT_EQ(os.num_put_ptr(), nullptr);
  os << 42;
  EXPECT_EQ(os.rdstate(), ios_base::badbit);
  EXPECT_EQ(b.out, "");
  os.clear();
  os << "text" << 'c';  // text needs no numeric facet
  EXPECT_TRUE(os.good());
  EXPECT_EQ(b.out, "textc");

  RecBuf lb;
  duz::ostream loud(&lb, ios_base::badbit);
  loud.imbue(numtest::classicWithoutNumberFacets());
  numtest::expectMissingNumberFacet([&] { loud << 2.5; });
  EXPECT_TRUE(loud.bad());
  EXPECT_EQ(lb.out, "");

  // Back on the classic locale the facet is found again.
  os.imbue(duz::locale::classic());
  os << 7;
  EXPECT_EQ(b.out, "textc7");
}

// Asked directly there is no guard: a missing facet raises whatever the
// mask, and the stream's state is left alone.
TEST(OStream, GetNumTypeGivesTheLocalesFacetOrRaises) {
  RecBuf b;
  duz::ostream os(&b);
  EXPECT_EQ(&os.get_num_type(), os.num_put_ptr());
  EXPECT_EQ(&os.get_num_type(), &duz::use_facet<duz::ostream::num_put_type>(duz::locale::classic()));
  os.imbue(numtest::classicWithoutNumberFacets());
  numtest::expectMissingNumberFacet([&] { os.get_num_type(); });
  EXPECT_TRUE(os.good());
}

TEST(OStream, FloatingPointThroughTheFacetMatchesPrintf) {
  struct Case {
    ios_base::fmtflags flags;
    int precision;
    double value;
    const char* fmt;
  } cases[] = {{ios_base::fmtflags(0), 6, 0.1, "%.6g"},
               {ios_base::fixed, 3, -2.5, "%.3f"},
               {ios_base::scientific, 2, 1250.0, "%.2e"},
               {ios_base::fmtflags(0), 6, 1e300, "%.6g"}};
  for (const Case& c : cases) {
    RecBuf b;
    duz::ostream os(&b);
    os.flags(c.flags);
    os.precision(c.precision);
    os << c.value;
    char want[64];
    std::snprintf(want, sizeof(want), c.fmt, c.value);
    EXPECT_EQ(b.out, want) << c.fmt;
  }
}

// A put area of a few characters; overflow collects what does not fit and
// fails once `room` characters have spilled.
class SmallAreaBuf : public duz::streambuf {
 public:
  SmallAreaBuf(int area, long room) : room_(room) { setp(area_, area_ + area); }
  std::string area() const { return std::string(pbase(), pptr()); }
  std::string spilled;

 protected:
  int_type overflow(int_type c) override {
    if (c == -1) return 0;
    if (room_ == 0) return -1;
    if (room_ > 0) --room_;
    spilled += char(c);
    return c;
  }

 private:
  char area_[16];
  long room_;
};

// A number fills what the put area holds and reaches overflow only for the
// rest, one character at a time; a failing overflow stops it and turns the
// stream bad.
TEST(OStream, NumbersFillThePutAreaThenOverflow) {
  struct Case {
    int area;
    long room;
    int width;
    const char* area_text;
    const char* spilled;
    bool bad;
  } cases[] = {
      {16, -1, 0, "1234567", "", false},
      {7, -1, 0, "1234567", "", false},
      {3, -1, 0, "123", "4567", false},
      {0, -1, 0, "", "1234567", false},
      {3, 2, 0, "123", "45", true},
      {3, 0, 0, "123", "", true},
      {3, -1, 9, "  1", "234567", false},
      {3, 1, 9, "  1", "2", true},
  };
  for (const Case& c : cases) {
    SmallAreaBuf b(c.area, c.room);
    duz::ostream os(&b);
    os.width(c.width);
    os << 1234567L;
    EXPECT_EQ(b.area(), c.area_text) << c.area << " " << c.room << " " << c.width;
    EXPECT_EQ(b.spilled, c.spilled) << c.area << " " << c.room << " " << c.width;
    EXPECT_EQ(os.bad(), c.bad) << c.area << " " << c.room << " " << c.width;
  }
}

TEST(OStream, ShortInHexShowsSixteenBits) {
  RecBuf b;
  duz::ostream os(&b);
  os << duz::hex << short(-1) << ' ' << duz::dec << short(-1) << ' ' << (unsigned short)65535;
  EXPECT_EQ(b.out, "ffff -1 65535");
}

// An int keeps its 32-bit pattern in hexadecimal and octal on both builds;
// a long shows its real width (printf's %lx and %lo of the same value).
TEST(OStream, IntInHexAndOctalShowsThirtyTwoBits) {
  RecBuf b;
  duz::ostream os(&b);
  os << duz::hex << -1 << ' ' << INT_MIN << ' ' << duz::oct << -1 << ' ' << duz::dec << -1;
  EXPECT_EQ(b.out, "ffffffff 80000000 37777777777 -1");
  RecBuf lb;
  duz::ostream los(&lb);
  los << duz::hex << -1L << ' ' << duz::oct << -1L;
  char want[64];
  std::snprintf(want, sizeof(want), "%lx %lo", -1L, -1L);
  EXPECT_EQ(lb.out, want);
  RecBuf sb;
  duz::ostream sos(&sb);
  sos.setf(ios_base::showbase);
  sos << duz::hex << -2 << ' ' << duz::oct << -2;
  EXPECT_EQ(sb.out, "0xfffffffe 037777777776");
}

TEST(OStream, StreamBufferInsertionMovesEverything) {
  test::TestAllocator a;
  duz::stringbuf src(duz::string("copied", a), ios_base::in, a);
  RecBuf b;
  duz::ostream os(&b);
  os << &src;
  EXPECT_EQ(b.out, "copied");
  EXPECT_TRUE(os.good());
  os << &src;  // nothing left: failbit
  EXPECT_TRUE(os.fail());
}

TEST(OStream, CopyfmtAndTheGuardRestoreFormat) {
  RecBuf b1, b2;
  duz::ostream a(&b1), b(&b2);
  a.flags(ios_base::hex | ios_base::left);
  a.fill('#');
  a.width(7);
  a.iword(20) = 99;
  b.copyfmt(a);
  EXPECT_EQ(b.flags(), a.flags());
  EXPECT_EQ(b.fill(), '#');
  EXPECT_EQ(b.width(), 7);
  EXPECT_EQ(b.iword(20), 99);
  {
    duz::ios::stream_guard g(b, ios_base::goodbit);
    b.flags(ios_base::dec);
    b.fill('.');
  }
  EXPECT_EQ(b.flags(), ios_base::hex | ios_base::left);
  EXPECT_EQ(b.fill(), '#');
}

}  // namespace
