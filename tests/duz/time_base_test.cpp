/*
 * Checks the text form of the duz time types and the muldiv helper. Values are built straight from
 * their raw fixed-point encoding, seconds above 24 fraction bits, through stamp and diff, then
 * written through a duz::ostringstream and read back through a duz::stringstream, both allocating
 * from the fixture's TestAllocator. read returns the characters the parser left unread, which is
 * how each case shows where parsing stopped. The MulDiv test compares muldiv with wider arithmetic
 * on generated operands.
 */
#include "duz/time_base"

#include <gtest/gtest.h>

#include <string>

#include "duz/sstream"
#include "test_allocator.h"

namespace {

// One second in the raw encoding, whose low 24 bits are the fraction: half a second is 2^23 =
// 0x800000 = 8388608, written as 500000 microseconds.
constexpr uint64_t kOne = uint64_t(1) << 24;
// python3: datetime(2020, 1, 2, 3, 4, 5, tzinfo=timezone.utc).timestamp()
constexpr uint64_t kStamp = 1577934245;

class TimeText : public ::testing::Test {
 protected:
  template <class T>
  std::string written(const T& v) {
    duz::ostringstream os(a);
    os << v;
    EXPECT_TRUE(os.good());
    return os.c_str();
  }
  // Reads v from text; gives what is left in the stream and its state.
  template <class T>
  std::string read(const char* text, T& v, duz::ios_base::iostate* state = nullptr) {
    duz::stringstream is(duz::string(text, a), a);
    is >> v;
    if (state) *state = is.rdstate();
    // clear() lets get() drain the stream even after a failed read; the loop stops at the first
    // get() that leaves the stream not good, so rest holds exactly the unread characters.
    is.clear();
    std::string rest;
    for (int c = is.get(); is.good(); c = is.get()) rest += char(c);
    return rest;
  }
  test::TestAllocator a;
};

duz::time_stamp stamp(uint64_t seconds, uint32_t fraction = 0) {
  duz::time_stamp s;
  // seconds sit above the 24 fraction bits; a fraction of 2^24 or more would spill into the
  // seconds.
  s.set_direct((seconds << 24) | fraction);
  return s;
}

duz::time_diff diff(int64_t raw) {
  duz::time_diff d;
  d.set_direct(raw);
  return d;
}

TEST_F(TimeText, WritesTheEuropeanStyle) {
  EXPECT_EQ(written(duz::time_date(uint32_t(0))), "01.01.1970");
  EXPECT_EQ(written(duz::time_day(int32_t(3661))), "01.01.01");
  EXPECT_EQ(written(diff((25 * 3600 + 61) * int64_t(kOne))), "25.01.01");
  EXPECT_EQ(written(stamp(kStamp)), "02.01.2020-03.04.05");
  EXPECT_EQ(written(stamp(kStamp, 0x800000)), "02.01.2020-03.04.05 500000");
  EXPECT_EQ(written(duz::time_stamp(duz::time_inf)), "infinite-time");
  // Minus one and a half seconds is written as the sign followed by the magnitude: 1 second and
  // 500000 microseconds.
  EXPECT_EQ(written(diff(-int64_t(kOne) - int64_t(kOne / 2))), "-00.00.01 500000");
  EXPECT_EQ(written(diff(-int64_t(kOne / 2))), "-00.00.00 500000");
  EXPECT_EQ(written(diff(int64_t(kOne / 2))), "00.00.00 500000");
  EXPECT_EQ(written(duz::time_diff(duz::duration_min)), "duration_min");
}

TEST_F(TimeText, WidthAndFillApplyToTheWholeText) {
  duz::ostringstream os(a);
  os.width(12);
  os.fill('_');
  os << duz::time_date(uint32_t(0));
  EXPECT_STREQ(os.c_str(), "__01.01.1970");
}

TEST_F(TimeText, ReadsStampsWithTheirFractions) {
  duz::time_stamp s;
  EXPECT_EQ(read("02.01.2020-03.04.05 500000", s), "");
  EXPECT_EQ(s.get_direct(), (kStamp << 24) + 8388608);
  EXPECT_EQ(read("02.01.2020 03.04.05.123x", s), "x");
  EXPECT_EQ(s.get_direct(), (kStamp << 24) + duz::muldiv(123000, kOne, 1000000));
  // Two digits after the dot are not read as a fraction: only the dot is consumed, "12x" is left
  // and the stamp keeps whole seconds.
  EXPECT_EQ(read("02.01.2020 03.04.05.12x", s), "12x");
  EXPECT_EQ(s.get_direct(), kStamp << 24);
  EXPECT_EQ(read("02.01.2020 03.04.05 500000mcs!", s), "!");
  EXPECT_EQ(s.fraction(), 8388608u);
  EXPECT_EQ(read("02.01.2020 03.04.05 500000mx", s), "mx");
  EXPECT_EQ(read("02.01.2020 03.04.05 500000mcx", s), "mcx");
  EXPECT_EQ(read("02.01.2020 03.04.05 5000001", s), "1");
  EXPECT_EQ(s.fraction(), 8388608u);
  duz::ios_base::iostate st;
  EXPECT_EQ(read("02.01.2020 03.04.05.123", s, &st), "");
  EXPECT_EQ(s.get_direct(), kStamp << 24);
  EXPECT_EQ(st, duz::ios_base::eofbit | duz::ios_base::failbit);
}

TEST_F(TimeText, ReadsDatesTimesAndDurations) {
  duz::time_date d;
  EXPECT_EQ(read("02.01.2020rest", d), "rest");
  EXPECT_EQ(d.days(), uint32_t(kStamp / 86400));
  duz::time_day t;
  EXPECT_EQ(read("03.04.05", t), "");
  EXPECT_EQ(t.seconds(), 3u * 3600 + 4 * 60 + 5);
  duz::time_diff dd;
  // The duration stops before the blank, so the fraction is not read and the value is exactly
  // minus one second.
  EXPECT_EQ(read("-00.00.01 500000", dd), " 500000");
  EXPECT_EQ(dd.get_direct(), -int64_t(kOne));
  EXPECT_EQ(read("+00.00.02", dd), "");
  EXPECT_EQ(dd.get_direct(), 2 * int64_t(kOne));
}

TEST_F(TimeText, ErrorsOfTheTextConstructorsLeaveTheTarget) {
  duz::time_date d(uint32_t(7));
  try {
    read("99.99", d);
    FAIL() << "no exception";
  } catch (const duz::exception& e) {
    e.mark_processed();
  }
  EXPECT_EQ(d.days(), 7u);
}

TEST(MulDiv, ExactWhereTheResultFits) {
  // 999999 microseconds is 0.999999 × 16777216 = 16777199.2, which comes out as 16777199 = kOne -
  // 17.
  EXPECT_EQ(duz::muldiv(999999, kOne, 1000000), kOne - 17);
  EXPECT_EQ(duz::muldiv(0, 12345, 7), 0u);
  // Compared with 128-bit arithmetic, products past 64 bits included.
  uint64_t x = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 2000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // d has its low bit set, so it is never zero; the varying shifts spread the three operands
    // over many magnitudes.
    uint64_t a = x >> (i % 40), m = (x * 2654435761u) >> (i % 50), d = (x >> (i % 60)) | 1;
#if defined(__SIZEOF_INT128__)
    unsigned __int128 q = (unsigned __int128)a * m / d;
    // Quotients past 64 bits are skipped, since muldiv's 64-bit result cannot hold them.
    if (q >> 64) continue;
    ASSERT_EQ(duz::muldiv(a, m, d), uint64_t(q)) << a << " " << m << " " << d;
#else
    uint64_t p;  // no 128-bit type on this build: products that fit only
    if (__builtin_mul_overflow(a, m, &p)) continue;
    ASSERT_EQ(duz::muldiv(a, m, d), p / d);
#endif
  }
}

}  // namespace
