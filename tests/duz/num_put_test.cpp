// The numeric output facet for char and wchar_t: integers, pointers and
// truth values with width, fill, adjustment and grouping; punctuation
// names; failing stream buffers.
#include "duz/num_put"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <ios>
#include <sstream>
#include <string>

#include "num_put_test_util.h"
#include "test_allocator.h"
#include "support/skip.h"

namespace {

using duz::ios_base;
using numtest::Ios;
using numtest::Punct;
using numtest::StrBuf;

// Writes val through the locale's num_put into a StrBuf and returns the collected text. It fails
// the test if the iterator reports failure or the width is not back to 0.
template <class C, class T>
std::basic_string<C> put(Ios& io, T val, C fill = C(' ')) {
  StrBuf<C> sb;
  const duz::num_put<C>& f = duz::use_facet<duz::num_put<C> >(io.getloc());
  duz::ostreambuf_iterator<C> it = f.put(duz::ostreambuf_iterator<C>(&sb), io, fill, val);
  EXPECT_FALSE(it.failed());
  EXPECT_EQ(0, io.width()) << "every output resets the width";
  return sb.out;
}

// Each test gets its own Ios on the classic locale with facets. W widens narrow expected texts to
// C.
template <class C>
class NumPut : public ::testing::Test {
 protected:
  Ios io{numtest::classicWithFacets<C>()};
  std::basic_string<C> W(const char* s) { return numtest::widen<C>(s); }
};
typedef ::testing::Types<char, wchar_t> CharTypes;
TYPED_TEST_SUITE(NumPut, CharTypes);

const int32_t dec = ios_base::dec, hex = ios_base::hex, oct = ios_base::oct;
const int32_t showbase = ios_base::showbase, showpos = ios_base::showpos;
const int32_t upper = ios_base::uppercase, left = ios_base::left, right = ios_base::right;
const int32_t internal = ios_base::internal;

// Each case sets flags, width and fill and checks the padded text. left and right both set act
// like neither, so the text pads on the left. internal puts fill between a sign or "0x" and the
// digits, but the octal "0" prefix stays attached: "___010". A negative width, or a width below
// the length, adds nothing.
TYPED_TEST(NumPut, IntegersWithWidthFillAndAdjustment) {
  typedef TypeParam C;
  struct Case {
    int32_t flags;
    int width;
    char fill;
    long long value;
    const char* want;
  } const cases[] = {
      {hex | showbase, 0, ' ', 255, "0xff"},
      {hex | showbase | upper, 0, ' ', 255, "0XFF"},
      {oct | showbase, 0, ' ', 8, "010"},
      {oct | showbase, 0, ' ', 0, "00"},
      {hex | showbase, 0, ' ', 0, "0x0"},
      {dec | showpos, 0, ' ', 0, "+0"},
      {hex | showpos, 0, ' ', 0, "0"},
      {hex, 0, ' ', -1, "ffffffffffffffff"},
      {dec, 0, ' ', -1, "-1"},
      {dec | internal, 6, '*', -42, "-***42"},
      {dec | left, 6, '*', -42, "-42***"},
      {dec | right, 6, '*', -42, "***-42"},
      {dec, 6, '*', -42, "***-42"},
      {dec | left | right, 6, '*', -42, "***-42"},
      {dec | showpos | internal, 5, '0', 7, "+0007"},
      {hex | showbase | internal, 8, '0', 255, "0x0000ff"},
      {hex | internal, 8, '0', 255, "000000ff"},
      {oct | showbase | internal, 6, '_', 8, "___010"},
      {dec | internal, 6, '*', 42, "****42"},
      {dec, 2, '*', 12345, "12345"},
      {dec, -3, '*', 5, "5"},
      {dec, 1, '*', 5, "5"},
      {dec, 0, '*', LLONG_MIN, "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    this->io.flags(duz::impl::IosFmtflags(c.flags));
    this->io.width(c.width);
    EXPECT_EQ(this->W(c.want), put<C>(this->io, c.value, C(c.fill)));
  }
  // showpos adds '+' to unsigned values in decimal too.
  this->io.flags(duz::impl::IosFmtflags(showpos));
  EXPECT_EQ(this->W("+7"), put<C>(this->io, 7UL));
  EXPECT_EQ(this->W("+18446744073709551615"), put<C>(this->io, ULLONG_MAX));
}

TYPED_TEST(NumPut, LongFollowsTheWordSize) {
  typedef TypeParam C;
  this->io.flags(duz::impl::IosFmtflags(hex));
  char want[32];
  // The expected text comes from printf's %lx and %ld, so the test holds whether long has 32 or 64
  // bits.
  std::snprintf(want, sizeof want, "%lx", -1L);
  EXPECT_EQ(this->W(want), put<C>(this->io, -1L));
  this->io.flags(duz::impl::IosFmtflags(dec));
  std::snprintf(want, sizeof want, "%ld", LONG_MIN);
  EXPECT_EQ(this->W(want), put<C>(this->io, LONG_MIN));
}

TYPED_TEST(NumPut, PointersAreAlwaysFullWidthHex) {
  typedef TypeParam C;
  // A pointer is written as "0x" or "0X" and then 2*sizeof(void*) hex digits, zero-filled. zeros
  // is the padding before the four given digits.
  std::string zeros(2 * sizeof(void*) - 4, '0');
  int32_t const before = dec | left | showpos;
  this->io.flags(duz::impl::IosFmtflags(before));
  this->io.width(40);
  // dec, left, showpos and width 40 do not change the pointer text.
  EXPECT_EQ(this->W(("0x" + zeros + "1234").c_str()),
            put<C>(this->io, reinterpret_cast<const void*>(uintptr_t(0x1234)), C('*')));
  // Afterward the caller's flags are as they were.
  EXPECT_EQ(before, this->io.flags());
  EXPECT_EQ(this->W(("0x" + zeros + "0000").c_str()),
            put<C>(this->io, static_cast<const void*>(nullptr)));
  // uppercase turns both the prefix and the hex digits to capitals.
  this->io.flags(duz::impl::IosFmtflags(upper));
  EXPECT_EQ(this->W(("0X" + zeros + "ABCD").c_str()),
            put<C>(this->io, reinterpret_cast<const void*>(uintptr_t(0xabcd))));
  EXPECT_EQ(upper, this->io.flags());
}

TEST(NumPutI386Only, PointerIsTenCharacters) {
  if (sizeof(void*) != 4) VELDRA_SKIP_BY_DESIGN("pointers are 32 bits on i386 only");
  Ios io(numtest::classicWithFacets<char>());
  EXPECT_EQ("0x00001234", put<char>(io, reinterpret_cast<const void*>(uintptr_t(0x1234))));
  EXPECT_EQ("0xffffffff", put<char>(io, reinterpret_cast<const void*>(~uintptr_t(0))));
}

// Without boolalpha the text is "1" or "0". With it, the text is "true" or "false" from the
// punctuation facet: showpos and uppercase leave it alone, and internal pads on the left as right
// does.
TYPED_TEST(NumPut, TruthValues) {
  typedef TypeParam C;
  EXPECT_EQ(this->W("1"), put<C>(this->io, true));
  EXPECT_EQ(this->W("0"), put<C>(this->io, false));
  this->io.flags(duz::impl::IosFmtflags(ios_base::boolalpha | internal | showpos | upper));
  this->io.width(6);
  EXPECT_EQ(this->W("**true"), put<C>(this->io, true, C('*')));
  this->io.flags(duz::impl::IosFmtflags(ios_base::boolalpha | left));
  this->io.width(7);
  EXPECT_EQ(this->W("false**"), put<C>(this->io, false, C('*')));
  this->io.width(3);
  EXPECT_EQ(this->W("false"), put<C>(this->io, false, C('*')));
}

// Without boolalpha a truth value goes through the virtual long output.
TEST(NumPutBool, NumericFormUsesTheLongOutputOfTheSameFacet) {
  // Overrides only the long output to wrap it in '<' and '>'. The using declaration keeps the
  // other do_put overloads visible.
  struct Angle : duz::num_put<char> {
    Angle() : duz::num_put<char>(0, duz::allocator::global_allocator()) {}
    iter_type do_put(iter_type it, ios_base& io, char fill, long v) const override {
      it = '<';
      it = duz::num_put<char>::do_put(it, io, fill, v);
      it = '>';
      return it;
    }
    using duz::num_put<char>::do_put;
  };
  static Angle* angle = new Angle;
  Ios io(duz::locale(numtest::classicWithFacets<char>(), angle));
  // "<1>" shows that true went through the overridden long output.
  EXPECT_EQ("<1>", put<char>(io, true));
}

TYPED_TEST(NumPut, GroupingSeparatesDigitsButNotSignsOrPrefixes) {
  typedef TypeParam C;
  // Grouping "\3\377" makes one group of three and then stops, so "1234,567". "\2\3" makes a first
  // group of two, then groups of three.
  static Punct<C>* three = new Punct<C>("\3", C(','), C('.'));
  static Punct<C>* two_three = new Punct<C>("\2\3", C('\''), C('.'));
  static Punct<C>* stop = new Punct<C>("\3\377", C(','), C('.'));
  Ios io3(numtest::withPunct(three));
  EXPECT_EQ(this->W("1,234,567"), put<C>(io3, 1234567L));
  EXPECT_EQ(this->W("-1,234"), put<C>(io3, -1234L));
  EXPECT_EQ(this->W("123"), put<C>(io3, 123L));
  EXPECT_EQ(this->W("-123"), put<C>(io3, -123L));
  io3.flags(duz::impl::IosFmtflags(hex | showbase));
  EXPECT_EQ(this->W("0x1,234,567"), put<C>(io3, 0x1234567L));
  io3.flags(duz::impl::IosFmtflags(oct | showbase));
  EXPECT_EQ(this->W("01,234"), put<C>(io3, 01234L));
  io3.flags(duz::impl::IosFmtflags(dec | showpos | internal));
  // "+12,345" is 7 characters, so 3 '*' go after the sign to reach width 10.
  io3.width(10);
  EXPECT_EQ(this->W("+***12,345"), put<C>(io3, 12345LL, C('*')));
  Ios io23(numtest::withPunct(two_three));
  EXPECT_EQ(this->W("12'345'67"), put<C>(io23, 1234567L));
  EXPECT_EQ(this->W("184'467'440'737'095'516'15"), put<C>(io23, ULLONG_MAX));
  Ios iostop(numtest::withPunct(stop));
  EXPECT_EQ(this->W("1234,567"), put<C>(iostop, 1234567L));
  // A pointer keeps its prefix whole and is grouped before the width.
  io3.flags(duz::impl::IosFmtflags(dec));
  // Only the prefix and the last group of the pointer text are checked, since the number of digits
  // depends on the pointer size.
  std::basic_string<C> p = put<C>(io3, reinterpret_cast<const void*>(uintptr_t(0x1234)));
  EXPECT_EQ(this->W("0x"), p.substr(0, 2));
  EXPECT_EQ(this->W("1,234"), p.substr(p.size() - 5));
}

TEST(NumPutFailure, FailingBufferDropsTheRestAndReportsIt) {
  Ios io(numtest::classicWithFacets<char>());
  const duz::num_put<char>& f = duz::use_facet<duz::num_put<char> >(io.getloc());
  StrBuf<char> sb;
  // The buffer accepts 3 characters. Width 8 for "123456" puts 2 '*' first, so only "**1" arrives.
  // The width is still reset.
  sb.fail_after = 3;
  io.width(8);
  duz::ostreambuf_iterator<char> it = f.put(duz::ostreambuf_iterator<char>(&sb), io, '*', 123456L);
  EXPECT_TRUE(it.failed());
  EXPECT_EQ("**1", sb.out);
  EXPECT_EQ(0, io.width());
  StrBuf<char> sb2;
  sb2.fail_after = 2;
  // The float 2.5 in general notation is "2.5", cut to "2." after 2 characters.
  it = f.put(duz::ostreambuf_iterator<char>(&sb2), io, '*', 2.5);
  EXPECT_TRUE(it.failed());
  EXPECT_EQ("2.", sb2.out);
}

// With the classic punctuation an integer output allocates nothing; a long
// floating-point text takes heap memory and returns it.
TEST(NumPutMemory, TemporariesComeFromTheFacetAllocatorAndGoBack) {
  // The counting allocator and the facet are created once and live on between runs, so the count
  // is compared from a starting point taken here.
  static test::TestAllocator* ma = new test::TestAllocator("numfacets");
  static duz::num_put<char>* facet = new duz::num_put<char>(0, *ma);
  Ios io(duz::locale(numtest::classicWithFacets<char>(), facet));
  const size_t before = ma->allocations;  // the facet lives on between runs
  EXPECT_EQ("-123", put<char>(io, -123L));
  io.flags(duz::impl::IosFmtflags(hex | showbase));
  EXPECT_EQ("0x7b", put<char>(io, 123ULL));
  io.flags(duz::impl::IosFmtflags(ios_base::boolalpha));
  EXPECT_EQ("true", put<char>(io, true));
  EXPECT_EQ(before, ma->allocations);
  io.flags(duz::impl::IosFmtflags(ios_base::fixed));
  // 1e300 in fixed notation is 301 integer digits, '.', and 6 fraction digits, which makes 308
  // characters. Writing it takes memory from the facet's allocator. outstanding() of 0 shows all
  // of it was returned.
  EXPECT_EQ(308u, put<char>(io, 1e300).size());
  EXPECT_LT(before, ma->allocations);
  EXPECT_EQ(0u, ma->outstanding());
}

// An exception out of the locale's punctuation leaves the stream flags as
// they were before the pointer output.
TEST(NumPutPointer, FlagsComeBackWhenAnExceptionLeaves) {
  // Throws from do_grouping, which the pointer output reaches while the flags it set itself are in
  // place.
  struct Throwing : Punct<char> {
    Throwing() : Punct<char>("", ',', '.') {}
    void do_grouping(duz::string&) const override { throw 42; }
  };
  static Throwing* punct = new Throwing;
  Ios io(duz::locale(numtest::classicWithFacets<char>(), static_cast<duz::numpunct<char>*>(punct)));
  io.flags(duz::impl::IosFmtflags(dec | left));
  StrBuf<char> sb;
  const duz::num_put<char>& f = duz::use_facet<duz::num_put<char> >(io.getloc());
  EXPECT_THROW(f.put(duz::ostreambuf_iterator<char>(&sb), io, ' ', static_cast<const void*>(&sb)),
               int);
  // Once the exception has left, the flags read dec|left again.
  EXPECT_EQ(dec | left, io.flags());
}

TEST(NumericPunctuationTexts, ClassicNamesReplaceWhatTheStringHeld) {
  duz::allocator& ma = duz::allocator::global_allocator();
  const duz::numpunct<char>& n = duz::use_facet<duz::numpunct<char> >(duz::locale::classic());
  // grouping, truename and falsename replace what the string held, not append to it. "xyz" is gone
  // and the classic grouping is empty.
  duz::string g("xyz", ma);
  n.grouping(g);
  EXPECT_EQ(0u, g.size());
  duz::string t("xyz", ma);
  n.truename(t);
  EXPECT_STREQ("true", t.c_str());
  n.falsename(t);
  EXPECT_STREQ("false", t.c_str());
  const duz::numpunct<wchar_t>& w =
      duz::use_facet<duz::numpunct<wchar_t> >(duz::locale::classic());
  duz::wstring wt(L"xyz", ma);
  w.truename(wt);
  EXPECT_EQ(4u, wt.size());
  EXPECT_EQ(0, std::wcscmp(L"true", wt.c_str()));
  w.falsename(wt);
  EXPECT_EQ(0, std::wcscmp(L"false", wt.c_str()));
  // The wide facet writes its grouping into a narrow string, which again ends up empty.
  w.grouping(g);
  EXPECT_TRUE(g.empty());
}

// A put area of `room` characters; what does not fit goes through overflow.
class RoomBuf : public duz::streambuf {
 public:
  // room must not exceed the 64 characters of area_.
  explicit RoomBuf(size_t room) { setp(area_, area_ + room); }
  // Joins the characters in the put area with those that went through overflow, in writing order.
  std::string text() { return std::string(pbase(), pptr()) + spill_; }

 protected:
  // Every character other than -1 is kept in spill_ and reported as written, so overflow never
  // fails.
  int_type overflow(int_type c) override {
    if (c != -1) spill_ += static_cast<char>(c);
    return c;
  }

 private:
  char area_[64];
  std::string spill_;
};

// The texts of every length, written into put areas that hold all of them,
// exactly all, one less or nothing, equal what std::ostream writes in the
// classic locale under the same flags.
TEST(NumPutPutArea, TextsOfEveryLengthAgainstTheStandardStream) {
  // Each value, flag set and width is compared with std::ostringstream under '*' fill. Width 21
  // exceeds the 20 characters of LLONG_MIN, so it always pads.
  const long long values[] = {0, 7, -7, 42, 999, -1000, 123456, 9999999, -12345678, 123456789,
                              INT_MIN, INT_MAX, 99999999999LL, -1234567890123LL,
                              999999999999999LL, LLONG_MIN, LLONG_MAX};
  const int32_t flag_sets[] = {dec, dec | showpos, hex | showbase, oct | showbase,
                               hex | showbase | upper | showpos};
  const int widths[] = {0, 1, 21};
  const duz::num_put<char>& f =
      duz::use_facet<duz::num_put<char> >(numtest::classicWithFacets<char>());
  for (long long v : values)
    for (int32_t flags : flag_sets)
      for (int width : widths) {
        // Zero under showbase has texts of its own here ("0x0", "00").
        if (v == 0 && (flags & showbase)) continue;
        std::ostringstream want_os;
        want_os.flags(std::ios_base::fmtflags(flags));
        want_os.width(width);
        want_os.fill('*');
        want_os << v;
        const std::string want = want_os.str();
        // Put areas with 3 spare places, exactly the text, one place short, and none. The last two
        // force characters through overflow. want is never empty, so want.size() - 1 does not
        // wrap, and the largest room, 24, fits in area_.
        for (size_t room : {want.size() + 3, want.size(), want.size() - 1, size_t(0)}) {
          Ios io(numtest::classicWithFacets<char>());
          io.flags(duz::impl::IosFmtflags(flags));
          io.width(width);
          RoomBuf sb(room);
          EXPECT_FALSE(f.put(duz::ostreambuf_iterator<char>(&sb), io, '*', v).failed());
          EXPECT_EQ(want, sb.text()) << v << " flags " << flags << " width " << width
                                     << " room " << room;
        }
      }
}

TEST(NumPutFacet, Lookup) {
  // The locale built with the test facets contains num_put<char>.
  EXPECT_TRUE(duz::has_facet<duz::num_put<char> >(numtest::classicWithFacets<char>()));
}

}  // namespace
