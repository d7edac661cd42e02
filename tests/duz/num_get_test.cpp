// The numeric input facet for char and wchar_t: bases and signs, overflow
// (against glibc's strtoll / strtoull), grouping, truth values, pointers
// and floating-point text.
#include "duz/num_get"

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "num_put_test_util.h"
#include "support/skip.h"

namespace {

using duz::ios_base;
using duz::impl::IosFmtflags;
using duz::impl::IosIostate;
using numtest::Ios;
using numtest::Punct;
using numtest::StrBuf;

// Expected iostate values. A failed read that ran out of input is written fail | eof.
const int32_t good = 0, eof = ios_base::eofbit, fail = ios_base::failbit;

// The state written by the facet and the characters left unread, narrowed back to char for
// comparison.
struct Outcome {
  int32_t state;
  std::string rest;
};

// Reads one value from input; the state starts as badbit to show that it
// is assigned, not added to.
template <class C, class T>
Outcome get(Ios& io, const std::string& input, T& v) {
  // Inputs are ASCII only, so widening and narrowing byte by byte round-trips.
  StrBuf<C> sb(numtest::widen<C>(input));
  const duz::num_get<C>& f = duz::use_facet<duz::num_get<C> >(io.getloc());
  IosIostate err = IosIostate(ios_base::badbit);
  f.get(duz::istreambuf_iterator<C>(&sb), duz::istreambuf_iterator<C>(), io, err, v);
  std::basic_string<C> rest = sb.rest();
  return Outcome{err, std::string(rest.begin(), rest.end())};
}

template <class C>
class NumGet : public ::testing::Test {
 protected:
  // Each typed test starts from the classic locale plus the numeric facets for C; tests change the
  // flags on this io between reads.
  Ios io{numtest::classicWithFacets<C>()};
};
typedef ::testing::Types<char, wchar_t> CharTypes;
TYPED_TEST_SUITE(NumGet, CharTypes);

// dec includes skipws, and nobase has no basefield bit. The row hex | dec reading "0x10" as 16
// shows that two base bits behave like no base flag.
const int32_t dec = ios_base::dec | ios_base::skipws, hex = ios_base::hex, oct = ios_base::oct;
const int32_t nobase = ios_base::skipws;
// Sentinel that stays in the target when a read fails before any value is stored.
const long untouched = 4711;

// The rows check what is consumed as well as the value. Under dec, "0x1F" stops after '0' and
// leaves "x1F". Under hex, "0x" fails at end of input because a prefix needs a digit after it.
TYPED_TEST(NumGet, LongSignsBasesAndPrefixes) {
  typedef TypeParam C;
  struct Case {
    int32_t flags;
    const char* input;
    long want;
    int32_t state;
    const char* rest;
  } const cases[] = {
      {dec, "+5", 5, eof, ""},
      {dec, "-0", 0, eof, ""},
      {dec, "--5", untouched, fail, "-5"},
      {dec, "+-5", untouched, fail, "-5"},
      {dec, "-", untouched, fail | eof, ""},
      {dec, "", untouched, fail | eof, ""},
      {dec, "x", untouched, fail, "x"},
      {dec, "12 34", 12, good, " 34"},
      {dec, "1,5", 1, good, ",5"},
      {dec, "0x1F", 0, good, "x1F"},
      {hex, "0x1F", 31, eof, ""},
      {hex, "0X1f", 31, eof, ""},
      {hex, "1fz", 31, good, "z"},
      {hex, "-ff", -255, eof, ""},
      {hex, "0", 0, eof, ""},
      {hex, "0x", untouched, fail | eof, ""},
      {hex, "0xg", untouched, fail, "g"},
      {hex, "0g", 0, good, "g"},
      {oct, "017", 15, eof, ""},
      {oct, "08", 0, good, "8"},
      {nobase, "0x1F", 31, eof, ""},
      {nobase, "017", 15, eof, ""},
      {nobase, "08", 0, good, "8"},
      {nobase, "0", 0, eof, ""},
      {nobase, "0x", untouched, fail | eof, ""},
      {nobase, "-0x10", -16, eof, ""},
      {nobase, "19", 19, eof, ""},
      {hex | dec, "0x10", 16, eof, ""},
      {dec, "2147483647", 2147483647L, eof, ""},
      {dec, "-2147483648", -2147483647L - 1, eof, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Flags are replaced each row, not added to.
    this->io.flags(IosFmtflags(c.flags));
    // Reset each row so that a failed read can be told from one that stored.
    long v = untouched;
    Outcome o = get<C>(this->io, c.input, v);
    EXPECT_EQ(c.want, v);
    EXPECT_EQ(c.state, o.state);
    EXPECT_EQ(c.rest, o.rest);
  }
}

// Runs only where long is 4 bytes. On overflow the nearest limit is stored and failbit and eofbit
// are both set, so "2147483648" stores 2147483647.
TEST(NumGetI386Only, LongIs32Bits) {
  if (sizeof(long) != 4) VELDRA_SKIP_BY_DESIGN("long is 32 bits on i386 only");
  Ios io(numtest::classicWithFacets<char>());
  long v = 0;
  EXPECT_EQ(fail | eof, get<char>(io, "2147483648", v).state);
  EXPECT_EQ(2147483647L, v);
  EXPECT_EQ(fail | eof, get<char>(io, "-2147483649", v).state);
  EXPECT_EQ(-2147483647L - 1, v);
  unsigned long u = 0;
  EXPECT_EQ(fail | eof, get<char>(io, "4294967296", u).state);
  EXPECT_EQ(4294967295UL, u);
  void* p = nullptr;
  // Pointers are read with hex here, and the 0x prefix is accepted.
  io.flags(IosFmtflags(hex));
  EXPECT_EQ(eof, get<char>(io, "0x00001234", p).state);
  EXPECT_EQ(reinterpret_cast<void*>(0x1234), p);
}

// An out-of-range value stores the type's limit and sets failbit, yet all its digits are consumed:
// "65536999x" leaves only "x". "-1" into an unsigned type gives its maximum without failing.
TYPED_TEST(NumGet, OverflowStoresTheLimitAndConsumesTheDigits) {
  typedef TypeParam C;
  unsigned int ui = 0;
  EXPECT_EQ(eof, get<C>(this->io, "-1", ui).state);
  EXPECT_EQ(4294967295u, ui);
  EXPECT_EQ(fail, get<C>(this->io, "4294967296;", ui).state);
  EXPECT_EQ(4294967295u, ui);
  unsigned short us = 0;
  Outcome o = get<C>(this->io, "65536999x", us);
  EXPECT_EQ(fail, o.state);
  EXPECT_EQ("x", o.rest);
  EXPECT_EQ(65535, us);
  EXPECT_EQ(eof, get<C>(this->io, "65535", us).state);
  EXPECT_EQ(65535, us);
  long long ll = 0;
  EXPECT_EQ(fail | eof, get<C>(this->io, "-9223372036854775809", ll).state);
  EXPECT_EQ(LLONG_MIN, ll);
  EXPECT_EQ(fail | eof, get<C>(this->io, "9223372036854775808", ll).state);
  EXPECT_EQ(LLONG_MAX, ll);
  // From here on the base is hex: sixteen f digits fill 64 bits exactly, and one more digit
  // overflows.
  this->io.flags(IosFmtflags(hex));
  unsigned long long ull = 0;
  EXPECT_EQ(eof, get<C>(this->io, "ffffffffffffffff", ull).state);
  EXPECT_EQ(ULLONG_MAX, ull);
  EXPECT_EQ(fail | eof, get<C>(this->io, "10000000000000000", ull).state);
  EXPECT_EQ(ULLONG_MAX, ull);
  long l = 0;
  char text[32];
  // LONG_MAX printed in hex must read back as itself, whatever the size of long.
  std::snprintf(text, sizeof text, "%lx", LONG_MAX);
  EXPECT_EQ(eof, get<C>(this->io, text, l).state);
  EXPECT_EQ(LONG_MAX, l);
}

// Random decimal texts against glibc: same value, overflow reported where
// strtoll / strtoull report ERANGE.
TEST(NumGetAgainstGlibc, DecimalTextsLikeStrtollAndStrtoull) {
  Ios io(numtest::classicWithFacets<char>());
  std::mt19937 rng(99);
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    // 0 gives no sign, 1 gives '-', 2 gives '+'. Up to 22 digits take values past both 64-bit
    // limits.
    int const sign = rng() % 3;
    if (sign == 1) s += '-';
    if (sign == 2) s += '+';
    int const len = 1 + rng() % 22;
    for (int k = 0; k < len; ++k) s += static_cast<char>('0' + rng() % 10);
    SCOPED_TRACE(s);
    // errno is cleared before each call so that an ERANGE belongs to that call.
    errno = 0;
    long long const want = std::strtoll(s.c_str(), nullptr, 10);
    bool const range = errno == ERANGE;
    long long ll = 0;
    // The text is all digits, so every read ends at end of input and sets eof; overflow adds fail,
    // and the stored value must equal strtoll's clamped result.
    EXPECT_EQ(range ? (fail | eof) : eof, get<char>(io, s, ll).state);
    EXPECT_EQ(want, ll);
    errno = 0;
    // strtoull negates a text with '-' modulo 2^64, and the facet must give the same unsigned
    // value, with failbit exactly where ERANGE is reported.
    unsigned long long const uwant = std::strtoull(s.c_str(), nullptr, 10);
    bool const urange = errno == ERANGE;
    unsigned long long ull = 0;
    EXPECT_EQ(urange ? (fail | eof) : eof, get<char>(io, s, ull).state);
    EXPECT_EQ(uwant, ull);
  }
}

// The same texts through buffers that hand out a few characters per refill
// (0: one character from underflow, with no get area at all): the digits
// are split across refills at every position.
class ChunkBuf : public duz::basic_streambuf<char> {
 public:
  // Serves in_ in pieces of chunk characters; pos_ is the index just past the last piece handed
  // out.
  ChunkBuf(const std::string& in, size_t chunk) : in_(in), chunk_(chunk) {}
  // The unread text is the part not yet handed out plus what is left in the current get area.
  std::string rest() const { return in_.substr(pos_ - size_t(egptr() - gptr())); }

 protected:
  // With chunk 0 it returns the next character without a get area and without advancing, so uflow
  // does the consuming. Otherwise it points the get area at the next piece of up to chunk
  // characters and advances pos_ past it.
  int_type underflow() override {
    if (pos_ == in_.size()) return -1;
    if (chunk_ == 0) {
      one_ = in_[pos_];
      return static_cast<unsigned char>(one_);
    }
    size_t const n = std::min(chunk_, in_.size() - pos_);
    setg(&in_[pos_], &in_[pos_], &in_[pos_] + n);
    pos_ += n;
    return static_cast<unsigned char>(*gptr());
  }
  // With chunk 0 every take comes here and advances pos_ by one; other chunk sizes use the base
  // class's uflow.
  int_type uflow() override {
    if (chunk_ != 0) return duz::basic_streambuf<char>::uflow();
    if (pos_ == in_.size()) return -1;
    return static_cast<unsigned char>(in_[pos_++]);
  }

 private:
  std::string in_;
  size_t chunk_;
  size_t pos_ = 0;
  char one_ = 0;
};

// The trailing 'x' stops every read before end of input, so eof never appears: the expected state
// is good, or fail where strtoll reports ERANGE.
TEST(NumGetAgainstGlibc, DecimalTextsSplitAcrossRefills) {
  Ios io(numtest::classicWithFacets<char>());
  const duz::num_get<char>& f = duz::use_facet<duz::num_get<char> >(io.getloc());
  std::mt19937 rng(7);
  for (int i = 0; i < 600; ++i) {
    std::string s = rng() % 2 ? "-" : "";
    int const len = 1 + rng() % 22;
    for (int k = 0; k < len; ++k) s += static_cast<char>('0' + rng() % 10);
    s += "x";
    errno = 0;
    long long const want = std::strtoll(s.c_str(), nullptr, 10);
    int32_t const state = errno == ERANGE ? fail : good;
    for (size_t chunk : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(7), size_t(19)}) {
      SCOPED_TRACE(s + " chunk " + std::to_string(chunk));
      ChunkBuf sb(s, chunk);
      IosIostate err = IosIostate(ios_base::badbit);
      long long v = 0;
      f.get(duz::istreambuf_iterator<char>(&sb), duz::istreambuf_iterator<char>(), io, err, v);
      EXPECT_EQ(state, err);
      EXPECT_EQ(want, v);
      // With chunk 0 there is no get area, so rest() cannot show the peeked character; the
      // leftover is checked only for real chunks.
      if (chunk != 0) {
        EXPECT_EQ("x", sb.rest());
      }
    }
  }
}

TYPED_TEST(NumGet, GroupedIntegersAndFloats) {
  typedef TypeParam C;
  // One facet per character type for the whole run, with grouping 3 repeated, separator ',' and
  // point '.'.
  static Punct<C>* three = new Punct<C>("\3", C(','), C('.'));
  Ios io(numtest::withPunct(three));
  struct Case {
    const char* input;
    long want;
    int32_t state;
  } const cases[] = {
      {"1,234,567", 1234567, eof},
      {"12,34", 1234, fail | eof},
      {"1234567", 1234567, eof},
      {",123", 123, eof},
      {"1,234,", 1234, fail | eof},
      {"-1,000", -1000, eof},
      {"1,2345", 12345, fail | eof},
  };
  // A bad grouping still stores an integer and adds failbit, as when "12,34" stores 1234. A
  // leading separator as in ",123" is accepted, and "1234567" with no separators also reads.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    long v = untouched;
    EXPECT_EQ(c.state, get<C>(io, c.input, v).state);
    EXPECT_EQ(c.want, v);
  }
  double d = 0;
  EXPECT_EQ(eof, get<C>(io, "1,234.5", d).state);
  EXPECT_EQ(1234.5, d);
  // The point and the fraction are read before the groups are judged.
  d = -1;
  // For a double, a bad grouping leaves the target untouched, unlike the integer rows.
  EXPECT_EQ(fail | eof, get<C>(io, "12,34.5", d).state);
  EXPECT_EQ(-1, d);
}

// More separators than the 64 recorded groups fail the input; nothing is
// written past the record.
TYPED_TEST(NumGet, GroupRecordHolds64Groups) {
  typedef TypeParam C;
  static Punct<C>* one = new Punct<C>("\1", C(','), C('.'));
  Ios io(numtest::withPunct(one));
  // "1" followed by 62 ",1" makes 63 one-digit groups, within the record; it is read into a long
  // double with no flags set.
  std::string fits = "1";
  for (int i = 0; i < 62; ++i) fits += ",1";
  unsigned long long v = 0;
  io.flags(IosFmtflags(0));
  long double d = 0;
  EXPECT_EQ(eof, get<C>(io, fits, d).state);
  // 200 separators exceed the record, and the value itself overflows, so the maximum is stored.
  std::string many = "1";
  for (int i = 0; i < 200; ++i) many += ",0";
  EXPECT_EQ(fail | eof, get<C>(io, many, v).state);
  EXPECT_EQ(ULLONG_MAX, v) << "the value itself overflowed";
  // "0" followed by 63 ",0" is exactly 64 groups and reads as 0. Three more groups fail, but 0 is
  // still stored.
  std::string zeros = "0";
  for (int i = 0; i < 63; ++i) zeros += ",0";
  long l = untouched;
  EXPECT_EQ(eof, get<C>(io, zeros, l).state);
  EXPECT_EQ(0, l);
  l = untouched;
  EXPECT_EQ(fail | eof, get<C>(io, zeros + ",0,0,0", l).state);
  EXPECT_EQ(0, l) << "stored, as for any grouping that does not fit";
  // For a long double, 64 groups read and a 65th fails.
  std::string few = "1";
  for (int i = 0; i < 63; ++i) few += ",0";
  long double big = 0;
  EXPECT_EQ(eof, get<C>(io, few, big).state);
  EXPECT_EQ(fail | eof, get<C>(io, few + ",0", big).state);
  // A group far longer than any entry is never taken as fitting.
  static Punct<C>* wide = new Punct<C>("\3", C(','), C('.'));
  Ios io3(numtest::withPunct(wide));
  // A single digit, then one group of 259 digits, which does not match grouping 3; the double
  // stays at -1.
  std::string long_group = "1," + std::string(259, '0');
  double x = -1;
  EXPECT_EQ(fail | eof, get<C>(io3, long_group, x).state);
  EXPECT_EQ(-1, x);
}

// Each row reads into a false bool and into a true bool, so a failed read is shown to leave either
// value as it was. With boolalpha the names are matched character by character: "txy" consumes the
// 'x' that mismatches and leaves "y". Without boolalpha only 0 and 1 count, so "2" and "-1" fail.
TYPED_TEST(NumGet, TruthValues) {
  typedef TypeParam C;
  struct Case {
    int32_t flags;
    const char* input;
    int want;  // -1: untouched
    int32_t state;
    const char* rest;
  } const cases[] = {
      {ios_base::boolalpha, "true", 1, eof, ""},
      {ios_base::boolalpha, "false", 0, eof, ""},
      {ios_base::boolalpha, "truex", 1, good, "x"},
      {ios_base::boolalpha, "tr", -1, fail | eof, ""},
      {ios_base::boolalpha, "txy", -1, fail, "y"},
      {ios_base::boolalpha, "", -1, fail | eof, ""},
      {ios_base::boolalpha, "1", -1, fail | eof, ""},
      {dec, "1", 1, eof, ""},
      {dec, "0", 0, eof, ""},
      {dec, "2", -1, fail | eof, ""},
      {dec, "-1", -1, fail | eof, ""},
      {hex, "0x1", 1, eof, ""},
      {dec, "true", -1, fail, "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    this->io.flags(IosFmtflags(c.flags));
    bool b = false;
    bool b2 = true;
    Outcome o = get<C>(this->io, c.input, b);
    // The second read uses a fresh buffer; only its value is checked.
    get<C>(this->io, c.input, b2);
    if (c.want < 0) {
      EXPECT_FALSE(b);
      EXPECT_TRUE(b2);
    } else {
      EXPECT_EQ(c.want != 0, b);
      EXPECT_EQ(c.want != 0, b2);
    }
    EXPECT_EQ(c.state, o.state);
    EXPECT_EQ(c.rest, o.rest);
  }
}

// The names come from the punctuation facet: "yesno" stops after "yes" with state good. When both
// names are "on", reading "on" gives true.
TEST(NumGetBool, NamesOfTheLocale) {
  static Punct<char>* yes = new Punct<char>("", ',', '.', "yes", "no");
  static Punct<char>* same = new Punct<char>("", ',', '.', "on", "on");
  Ios io(numtest::withPunct(yes));
  io.flags(IosFmtflags(ios_base::boolalpha));
  bool b = true;
  EXPECT_EQ(eof, get<char>(io, "no", b).state);
  EXPECT_FALSE(b);
  EXPECT_EQ(good, get<char>(io, "yesno", b).state);
  EXPECT_TRUE(b);
  Ios io2(numtest::withPunct(same));
  io2.flags(IosFmtflags(ios_base::boolalpha));
  b = false;
  EXPECT_EQ(eof, get<char>(io2, "on", b).state);
  EXPECT_TRUE(b);
}

// Text written by num_put reads back whole with no base flag or with hex. Under dec the read stops
// early with state good and stores null.
TYPED_TEST(NumGet, PointersReadBackAsWritten) {
  typedef TypeParam C;
  const duz::num_put<C>& out = duz::use_facet<duz::num_put<C> >(this->io.getloc());
  void* const p = reinterpret_cast<void*>(uintptr_t(0x12345678));
  StrBuf<C> sb;
  out.put(duz::ostreambuf_iterator<C>(&sb), this->io, C(' '), static_cast<const void*>(p));
  std::string text(sb.out.begin(), sb.out.end());
  void* q = reinterpret_cast<void*>(1);
  this->io.flags(IosFmtflags(dec));
  EXPECT_EQ(good, get<C>(this->io, text, q).state);
  EXPECT_EQ(nullptr, q);
  this->io.flags(IosFmtflags(0));
  EXPECT_EQ(eof, get<C>(this->io, text, q).state);
  EXPECT_EQ(p, q);
  q = nullptr;
  this->io.flags(IosFmtflags(hex));
  EXPECT_EQ(eof, get<C>(this->io, text, q).state);
  EXPECT_EQ(p, q);
  q = p;
  // A bare "0x" fails and leaves the pointer as it was.
  EXPECT_EQ(fail | eof, get<C>(this->io, "0x", q).state);
  EXPECT_EQ(p, q);
}

// An exponent with no digits fails the whole value, as in "1e+", or "1ex" which leaves "x".
// "12.5e2.5" stores 1250 and leaves ".5". "inf" consumes nothing, and ',' ends the number because
// the classic facets have no separator.
TYPED_TEST(NumGet, FloatingPointText) {
  typedef TypeParam C;
  struct Case {
    const char* input;
    double want;  // NAN: untouched
    int32_t state;
    const char* rest;
  } const cases[] = {
      {"1e", NAN, fail | eof, ""},
      {".5", 0.5, eof, ""},
      {"5.", 5.0, eof, ""},
      {"-.e1", NAN, fail, "e1"},
      {"1e+3", 1000.0, eof, ""},
      {"-2E-2", -0.02, eof, ""},
      {"+1.25x", 1.25, good, "x"},
      {"1e+", NAN, fail | eof, ""},
      {"1ex", NAN, fail, "x"},
      {".", NAN, fail | eof, ""},
      {"-", NAN, fail | eof, ""},
      {"", NAN, fail | eof, ""},
      {"1,5", 1.0, good, ",5"},
      {"12.5e2.5", 1250.0, good, ".5"},
      {"inf", NAN, fail, "inf"},
      {"0.000123", 0.000123, eof, ""},
      {"314159.26535e-5", 3.1415926535, eof, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // -7 marks an untouched target; a NAN in want means a row expects exactly that.
    double d = -7.0;
    Outcome o = get<C>(this->io, c.input, d);
    if (std::isnan(c.want))
      EXPECT_EQ(-7.0, d);
    else
      EXPECT_DOUBLE_EQ(c.want, d);
    EXPECT_EQ(c.state, o.state);
    EXPECT_EQ(c.rest, o.rest);
  }
  float f = 0;
  EXPECT_EQ(eof, get<C>(this->io, "0.25", f).state);
  EXPECT_EQ(0.25f, f);
  long double ld = 0;
  EXPECT_EQ(eof, get<C>(this->io, "-1.5e10", ld).state);
  EXPECT_EQ(-1.5e10L, ld);
}

// Short decimal texts against glibc's strtod.
TEST(NumGetAgainstGlibc, FloatTextsLikeStrtod) {
  // Each text is a sign, up to 5 integer digits, a point, 4 zero-padded fraction digits and an
  // exponent from -20 to 20, such as "-123.0045e-7". It must read to eof and equal strtod's
  // double.
  Ios io(numtest::classicWithFacets<char>());
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%u.%04ue%d", (rng() & 1) ? "-" : "",
                  static_cast<unsigned>(rng() % 100000), static_cast<unsigned>(rng() % 10000),
                  static_cast<int>(rng() % 41) - 20);
    double d = 0;
    EXPECT_EQ(eof, get<char>(io, text, d).state);
    EXPECT_DOUBLE_EQ(std::strtod(text, nullptr), d) << text;
  }
}

// Wide characters outside 0..127, negative ones included, are no digits.
TEST(NumGetWide, OnlyAsciiDigitsCount) {
  Ios io(numtest::classicWithFacets<wchar_t>());
  const duz::num_get<wchar_t>& f = duz::use_facet<duz::num_get<wchar_t> >(io.getloc());
  // After "12" each stop character ends the read with state good and stays unread, and a double
  // read must stop at the same place.
  for (wchar_t stop : {wchar_t(0x661), wchar_t(-1 - 0x7FFFFFFF), wchar_t(0x130), wchar_t(0x10031)}) {
    std::wstring in = L"12";
    in += stop;
    StrBuf<wchar_t> sb(in);
    // err starts at 0 here, so good means that no bit was set.
    IosIostate err = IosIostate(0);
    long v = 0;
    f.get(duz::istreambuf_iterator<wchar_t>(&sb), duz::istreambuf_iterator<wchar_t>(), io, err, v);
    EXPECT_EQ(good, err);
    EXPECT_EQ(12, v);
    EXPECT_EQ(std::wstring(1, stop), sb.rest());
    StrBuf<wchar_t> sb2(in);
    double d = 0;
    f.get(duz::istreambuf_iterator<wchar_t>(&sb2), duz::istreambuf_iterator<wchar_t>(), io, err, d);
    EXPECT_EQ(good, err);
    EXPECT_EQ(12.0, d);
  }
}

// digitValTable maps '0'-'9', 'a'-'f' and 'A'-'F' to 0..15 and every other ASCII code to 0xFF.
TEST(NumGetTables, DigitsAtomsAndGroupingRule) {
  for (unsigned int c = 0; c < 128; ++c) {
    unsigned int want = 0xFF;
    if (c >= '0' && c <= '9') want = c - '0';
    if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
    EXPECT_EQ(want, duz::impl::digitValTable(c)) << c;
  }
  // The atom string is exactly the two signs, zero and both prefix letters, in this order.
  EXPECT_STREQ("+-0xX", duz::impl::narrowAtoms());
  // Group sizes run left to right, and grouping entries apply from the right, with the last entry
  // repeating. The leftmost group may be shorter, even 0, and an empty grouping accepts any sizes.
  // For example, sizes 1,3,2 with grouping 2 then 3 fit, while 1,2,3 fail because the rightmost
  // group must be 2.
  struct Case {
    const char* sizes;
    size_t n;
    const char* grouping;
    bool fits;
  } const cases[] = {
      {"", 0, "\3", true},          {"\1\3\3", 3, "", true},      {"\1\3\3", 3, "\3", true},
      {"\3\3", 2, "\3", true},     {"\4\3", 2, "\3", false},     {"\0\3", 2, "\3", true},
      {"\3\2", 2, "\3", false},    {"\1\3\2", 3, "\2\3", true}, {"\1\2\3", 3, "\2\3", false},
      {"\3\3\3\2", 4, "\2\3", true},
  };
  for (const Case& c : cases) {
    size_t g = std::char_traits<char>::length(c.grouping);
    EXPECT_EQ(c.fits, duz::impl::validGrouping(c.sizes, c.sizes + c.n, c.grouping, c.grouping + g))
        << &c - cases;
  }
}

}  // namespace
