/*
 * Exercises duz::time_get for char and wchar_t on its classic "C" tables: the name and format
 * tables themselves, the helpers that derive a date order and expand short time formats, name
 * matching, the get_date, get_time and get_year readers, and the format walker getFormattedTime,
 * which walk() calls directly. Every reading case feeds an InBuf, whose rest() shows what the
 * reader left, and starts from a tm with every field 77, so each case checks the iostate, the
 * fields written and the unread text together. The last test compares numeric fields with
 * strptime.
 */
#include "duz/time_get"

#include <gtest/gtest.h>
#include <time.h>

#include <new>
#include <string>

#include "duz/test_allocator.h"

namespace {

using duz::impl::IosIostate;
// Names for the state bits the readers leave in err.
const IosIostate kGood = duz::impl::_S_goodbit;
const IosIostate kFail = duz::impl::_S_failbit;
const IosIostate kEof = duz::impl::_S_eofbit;
const IosIostate kFailEof = kFail | kEof;

// The whole input in the get area; what is left unread stays visible.
template <class C>
class InBuf : public duz::basic_streambuf<C> {
 public:
  // The get area points into text_, so the data lives exactly as long as this InBuf; an empty text
  // gives an empty get area, which the readers see as end of input.
  explicit InBuf(const std::basic_string<C>& text) : text_(text) {
    C* p = &text_[0];
    this->setg(p, p, p + text_.size());
  }
  // The characters between the read position and the end of the get area, that is, what the reader
  // left.
  std::basic_string<C> rest() const { return std::basic_string<C>(this->gptr(), this->egptr()); }

 private:
  std::basic_string<C> text_;
};

class TestIos : public duz::ios_base {};

// Fields preset to a marker so that untouched ones show.
tm markedTm() {
  tm t;
  t.tm_sec = t.tm_min = t.tm_hour = t.tm_mday = t.tm_mon = t.tm_year = 77;
  t.tm_wday = t.tm_yday = t.tm_isdst = 77;
  return t;
}

std::wstring widen(const std::string& s) {
  std::wstring w;
  // Each byte is widened through unsigned char, so bytes above 127 become code points 128 to 255
  // rather than negative values.
  for (unsigned char c : s) w += wchar_t(c);
  return w;
}

class TimeGetTest : public ::testing::Test {
 protected:
  test::TestAllocator ma_;
  // Both facets get ma_, and the table strings then report ma_ as their allocator, as the table
  // test checks for the day names.
  duz::time_get<char> get_{0, ma_};
  duz::time_get<wchar_t> wget_{0, ma_};
  TestIos ios_;
};

// ---- tables ----------------------------------------------------------------

TEST_F(TimeGetTest, ClassicTablesHoldTheCNames) {
  const duz::impl::Time_Info& ti = get_.timeinfo_;
  const char* days[] = {"Sun",    "Mon",     "Tue",       "Wed",      "Thu",
                        "Fri",    "Sat",     "Sunday",    "Monday",   "Tuesday",
                        "Wednesday", "Thursday", "Friday", "Saturday"};
  const char* months[] = {"Jan",     "Feb",      "Mar",   "Apr",    "May",       "Jun",
                          "Jul",     "Aug",      "Sep",   "Oct",    "Nov",       "Dec",
                          "January", "February", "March", "April",  "May",       "June",
                          "July",    "August",   "September", "October", "November", "December"};
  // Days hold 7 short names then 7 full ones, months 12 short then 12 full, so an index modulo 7
  // or 12 gives the tm field value.
  for (int i = 0; i < 14; ++i) {
    EXPECT_STREQ(days[i], ti.dayname_[i].c_str()) << i;
    EXPECT_EQ(widen(days[i]), wget_.timeinfo_.dayname_[i].c_str()) << i;
  }
  for (int i = 0; i < 24; ++i) {
    EXPECT_STREQ(months[i], ti.monthname_[i].c_str()) << i;
    EXPECT_EQ(widen(months[i]), wget_.timeinfo_.monthname_[i].c_str()) << i;
  }
  EXPECT_STREQ("AM", ti.am_pm_[0].c_str());
  EXPECT_STREQ("PM", ti.am_pm_[1].c_str());
  EXPECT_EQ(std::wstring(L"PM"), wget_.timeinfo_.am_pm_[1].c_str());
  EXPECT_STREQ("%H:%M:%S", ti.time_format_.c_str());
  EXPECT_STREQ("%m/%d/%y", ti.date_format_.c_str());
  EXPECT_STREQ("%m/%d/%y", ti.date_time_format_.c_str());
  EXPECT_TRUE(ti.long_date_format_.empty());
  EXPECT_TRUE(ti.long_date_time_format_.empty());
  EXPECT_STREQ(L"%m/%d/%y", wget_.timeinfo_.date_format_.c_str());
  EXPECT_STREQ(L"%H:%M:%S", wget_.timeinfo_.time_format_.c_str());
  EXPECT_STREQ(L"%m/%d/%y", wget_.timeinfo_.date_time_format_.c_str());
  EXPECT_TRUE(wget_.timeinfo_.long_date_format_.empty());
  // The "C" tables keep no_order although their date format reads mdy.
  EXPECT_EQ(duz::time_base::no_order, get_.date_order());
  EXPECT_EQ(duz::time_base::no_order, wget_.date_order());
  for (const auto& s : ti.dayname_) EXPECT_EQ(&ma_, &s.get_allocator());
}

TEST(TimeTables, CTablesAllocateNothingAndReleaseCleanly) {
  test::TestAllocator ma;
  {
    duz::time_get<char> g(0, ma);
    duz::time_get<wchar_t> wg(0, ma);
    // Constructing both facets costs ma nothing; only the two long assignments below allocate, one
    // block each, which the outstanding count of 2 confirms, and both blocks are back once the
    // facets are destroyed.
    EXPECT_EQ(0u, ma.allocations);
    // A long name moves to the heap; destruction must give it back.
    g.timeinfo_.monthname_[20].assign(std::string(200, 'x').c_str());
    wg.timeinfo_.dayname_[13].assign(std::wstring(40, L'y').c_str());
    EXPECT_EQ(2u, ma.outstanding());
  }
  EXPECT_EQ(0u, ma.outstanding());
}

TEST(TimeTables, DateOrderFollowsTheFirstThreeLetters) {
  struct Case {
    const char* fmt;
    duz::time_base::dateorder order;
  } cases[] = {
      {"%m/%d/%y", duz::time_base::mdy},  {"%d/%m/%y", duz::time_base::dmy},
      {"%y/%d/%m", duz::time_base::ydm},  {"%y%m%d", duz::time_base::ymd},
      {"%d.%m.%y.", duz::time_base::dmy}, {"%d.%m.%Y", duz::time_base::no_order},
      {"%Y-%m-%d", duz::time_base::no_order}, {"%x", duz::time_base::no_order},
      {"", duz::time_base::no_order},     {"%d/%m", duz::time_base::no_order},
      {"%", duz::time_base::no_order},    {"%Ey/%m/%d", duz::time_base::no_order},
      {"day %d month %m year %y", duz::time_base::dmy},
      {"%D", duz::time_base::no_order},
  };
  // From the cases: only lowercase %d, %m and %y count and text between them is skipped, so
  // "%d.%m.%Y" has no order because of %Y, "%d/%m" has too few directives, and "%Ey" is not read
  // as %y.
  for (const Case& c : cases) EXPECT_EQ(c.order, duz::impl::dateOrderOfFormat(c.fmt)) << c.fmt;
}

TEST(TimeTables, PlatformTimeFormatsExpandOnlyTheShortForms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%T", "%H:%M:%S"}, {"%r", "%I:%M:%S %p"}, {"%R", "%H:%M"},
      {"%T ", "%T "},     {"%X", "%X"},          {"", ""},
      {"%H:%M:%S", "%H:%M:%S"},
  };
  // Only the whole strings %T, %r and %R are replaced; "%T " with a trailing blank and %X come
  // back unchanged.
  for (const Case& c : cases) EXPECT_STREQ(c.out, duz::impl::expandTimeFormat(c.in)) << c.in;
}

// ---- names -----------------------------------------------------------------

struct NameCase {
  const char* input;
  IosIostate err;
  int field;  // expected value when err has no failbit
  const char* rest;
};

TEST_F(TimeGetTest, WeekdayMatchesShortAndFullNamesByPrefix) {
  // Characters read while a longer name is still possible are consumed even when a shorter name is
  // the result: "Thurx" gives Thursday's short name and leaves only "x", and "We" ends the input
  // before any name is complete.
  const NameCase cases[] = {
      {"Wednesday", kGood, 3, ""},
      {"Wed,", kGood, 3, ","},
      {"wed", kFail, 0, "wed"},       // case matters; nothing read
      {"We", kFailEof, 0, ""},        // ends inside the names
      {"Sun day", kGood, 0, " day"},  // the short name wins at the blank
      {"Sunday", kGood, 0, ""},
      {"Saturday!", kGood, 6, "!"},
      {"Thurs", kGood, 4, ""},  // input ends inside Thursday: Thu stands
      {"Thurx", kGood, 4, "x"},
      {"Xmas", kFail, 0, "Xmas"},
      {"", kFailEof, 0, ""},
  };
  for (const NameCase& c : cases) {
    InBuf<char> in(c.input);
    // err starts with eof and fail set, yet successful cases expect kGood, so get_weekday assigns
    // err rather than adding bits to it.
    IosIostate err = kEof | kFail;
    tm t = markedTm();
    get_.get_weekday(&in, duz::istreambuf_iterator<char>(), ios_, err, &t);
    EXPECT_EQ(c.err, err) << c.input;
    // On failure tm_wday keeps its marker; on success it is the matched name's index modulo 7,
    // e.g. "Saturday" at index 13 gives 6.
    EXPECT_EQ((c.err & kFail) ? 77 : c.field, t.tm_wday) << c.input;
    EXPECT_EQ(c.rest, in.rest()) << c.input;
    // Only tm_wday may change.
    EXPECT_EQ(77, t.tm_mon);
  }
}

TEST_F(TimeGetTest, MonthnameTakesTheLaterOfTwoEqualNames) {
  // In the same way "Sept" gives September's short name with the "t" consumed, and "Ma" runs out
  // with both March and May still open.
  const NameCase cases[] = {
      {"May", kGood, 4, ""},  // index 16 wins; 16 modulo 12
      {"March 3", kGood, 2, " 3"},
      {"Ma", kFailEof, 0, ""},
      {"Sept", kGood, 8, ""},
      {"December!", kGood, 11, "!"},
      {"june", kFail, 0, "june"},
  };
  for (const NameCase& c : cases) {
    InBuf<char> in(c.input);
    IosIostate err = kGood;
    tm t = markedTm();
    get_.get_monthname(&in, duz::istreambuf_iterator<char>(), ios_, err, &t);
    EXPECT_EQ(c.err, err) << c.input;
    EXPECT_EQ((c.err & kFail) ? 77 : c.field, t.tm_mon) << c.input;
    EXPECT_EQ(c.rest, in.rest()) << c.input;
  }
}

TEST_F(TimeGetTest, WideNamesCompareWholeCharacters) {
  struct Case {
    const wchar_t* input;
    IosIostate err;
    int wday;
  } cases[] = {
      {L"Wednesday", kGood, 3},
      {L"Fri.", kGood, 5},
      // A wide character whose low byte is 'W' is not 'W'.
      {L"\x157" L"ed", kFail, 77},
  };
  for (const auto& c : cases) {
    InBuf<wchar_t> in(c.input);
    IosIostate err = kGood;
    tm t = markedTm();
    wget_.get_weekday(&in, duz::istreambuf_iterator<wchar_t>(), ios_, err, &t);
    EXPECT_EQ(c.err, err);
    EXPECT_EQ(c.wday, t.tm_wday);
  }
}

// Twenty-five names all equal to "Jan": with that many candidates findMatch returns the end count,
// 25, and reads nothing, while 24 candidates give index 23, the last complete match, and consume
// the whole input.
TEST(TimeFindMatch, MoreNamesThanTheBookkeepingHoldsMatchNothing) {
  test::TestAllocator ma;
  // Raw aligned storage with placement new, so each string is built with ma; the loop at the end
  // destroys each one explicitly, one per placement new.
  alignas(duz::basic_string<char>) unsigned char store[25 * sizeof(duz::basic_string<char>)];
  auto* names = reinterpret_cast<duz::basic_string<char>*>(store);
  for (int i = 0; i < 25; ++i) new (&names[i]) duz::basic_string<char>("Jan", ma);
  InBuf<char> in("Jan");
  // The same iterator is passed to both calls; the second starts at "Jan" only because the first
  // consumed nothing.
  duz::istreambuf_iterator<char> first(&in);
  EXPECT_EQ(25u, duz::impl::findMatch(first, duz::istreambuf_iterator<char>(), names, names + 25));
  EXPECT_EQ("Jan", in.rest());
  // 24 are fine: the last complete match wins.
  EXPECT_EQ(23u, duz::impl::findMatch(first, duz::istreambuf_iterator<char>(), names, names + 24));
  EXPECT_EQ("", in.rest());
  for (int i = 0; i < 25; ++i) names[i].~basic_string();
}

// ---- formats ---------------------------------------------------------------

TEST_F(TimeGetTest, DateReadsTheCFormatAndReportsEofOnlyOnFailure) {
  struct Case {
    const char* input;
    IosIostate err;
    int mon, mday, year;
    const char* rest;
  } cases[] = {
      {"12/31/99", kGood, 11, 31, 99, ""},
      {"1/2/5", kGood, 0, 2, 5, ""},       // the year as it stands
      {"01/02/05 x", kGood, 0, 2, 5, " x"},
      {"01/02/2005", kGood, 0, 2, 2005, ""},
      {"13/01/99", kFail, 12, 77, 77, "/01/99"},  // month stored before the test
      {"00/01/99", kFail, -1, 77, 77, "/01/99"},
      {"12/32/99", kFail, 11, 32, 77, "/99"},
      {"12/0/99", kFail, 11, 0, 77, "/99"},
      {"12-31-99", kFail, 11, 77, 77, "31-99"},  // the failed literal is consumed
      {"12/31", kFailEof, 11, 31, 77, ""},
      {"", kFailEof, 77, 77, 77, ""},
      {"x", kFail, 76, 77, 77, "x"},  // no digit: the month still gets its - 1
  };
  for (const auto& c : cases) {
    InBuf<char> in(c.input);
    // err starts with eof set; successful cases expect kGood, so a completed date clears it even
    // on exhausted input, as with "12/31/99".
    IosIostate err = kEof;
    tm t = markedTm();
    get_.get_date(&in, duz::istreambuf_iterator<char>(), ios_, err, &t);
    EXPECT_EQ(c.err, err) << c.input;
    // The month is stored as read minus one before its range test: "13" leaves 12, "00" leaves -1,
    // and "x", with no digits, still turns 77 into 76.
    EXPECT_EQ(c.mon, t.tm_mon) << c.input;
    EXPECT_EQ(c.mday, t.tm_mday) << c.input;
    EXPECT_EQ(c.year, t.tm_year) << c.input;
    EXPECT_EQ(c.rest, in.rest()) << c.input;
    // The time fields are never touched by get_date.
    EXPECT_EQ(77, t.tm_hour);
  }
}

TEST_F(TimeGetTest, TimeReadsTheCFormatAndAddsEofWhenExhausted) {
  struct Case {
    const char* input;
    IosIostate err;
    int hour, min, sec;
    const char* rest;
  } cases[] = {
      {"23:59:60", kEof, 23, 59, 60, ""},  // success, input exhausted
      {"23:59:60 PM", kGood, 23, 59, 60, " PM"},
      {"7:5:3x", kGood, 7, 5, 3, "x"},
      {"99:99:99", kEof, 99, 99, 99, ""},  // no range test on these
      {"23:59", kFailEof, 23, 59, 77, ""},
      {"23 :59:00", kFail, 23, 77, 77, ":59:00"},  // the failed literal is consumed
      {":10:10", kFail, 77, 77, 77, ":10:10"},
  };
  for (const auto& c : cases) {
    InBuf<char> in(c.input);
    // Starting from kFail, a success on exhausted input gives kEof alone, so get_time replaces err
    // and then adds eof.
    IosIostate err = kFail;
    tm t = markedTm();
    get_.get_time(&in, duz::istreambuf_iterator<char>(), ios_, err, &t);
    EXPECT_EQ(c.err, err) << c.input;
    EXPECT_EQ(c.hour, t.tm_hour) << c.input;
    EXPECT_EQ(c.min, t.tm_min) << c.input;
    EXPECT_EQ(c.sec, t.tm_sec) << c.input;
    EXPECT_EQ(c.rest, in.rest()) << c.input;
  }
}

TEST_F(TimeGetTest, WideFormatsReadDigitsBelow128Only) {
  InBuf<wchar_t> ok(L"12/31/99");
  // err carries over between the three calls; the first one turns kFail into kGood.
  IosIostate err = kFail;
  tm t = markedTm();
  wget_.get_date(&ok, duz::istreambuf_iterator<wchar_t>(), ios_, err, &t);
  EXPECT_EQ(kGood, err);
  EXPECT_EQ(11, t.tm_mon);
  EXPECT_EQ(99, t.tm_year);
  // Fullwidth digits and a character whose low byte is '/' are neither
  // digits nor the literal.
  InBuf<wchar_t> wide_digit(L"\xFF11" L"2");
  t = markedTm();
  wget_.get_time(&wide_digit, duz::istreambuf_iterator<wchar_t>(), ios_, err, &t);
  EXPECT_EQ(kFail, err);
  EXPECT_EQ(77, t.tm_hour);
  InBuf<wchar_t> wide_slash(L"12\x12F" L"31/99");
  wget_.get_date(&wide_slash, duz::istreambuf_iterator<wchar_t>(), ios_, err, &t);
  EXPECT_EQ(kFail, err);
  // The failed literal check consumed the U+012F, leaving the day digits.
  EXPECT_EQ(L"31/99", wide_slash.rest());
}

// A wide table's format is wide: its literals are characters compared
// whole, and a character beyond ASCII after '%' names no directive (its low
// byte 'd' does not read a day).
TEST_F(TimeGetTest, WideFormatsMatchWholeCharacters) {
  struct Case {
    const wchar_t* format;
    const wchar_t* input;
    IosIostate err;
    int mday;
    const wchar_t* rest;
  } cases[] = {
      // YEAR, MONTH, DAY
      {L"%Y\u5E74%m\u6708%d\u65E5", L"2005\u5E7401\u670802\u65E5", kGood, 2, L""},
      {L"%Y\u5E74%m\u6708%d\u65E5", L"2005\u0074" L"01", kFail, 77, L"01"},  // low byte only
      {L"%Y\u5E74%m\u6708%d\u65E5", L"2005\xE5\xB9\xB4", kFail, 77, L"\xB9\xB4"},  // its bytes
      // U+0164 reads nothing; as 'd' it would stop before the input's U+0164
      {L"<%\u0164>%d", L"<\u0164>9", kFail, 77, L">9"},
  };
  for (const Case& c : cases) {
    // Each case installs its own format in the shared wide facet; the change lasts for the rest of
    // this test.
    wget_.timeinfo_.date_format_.assign(c.format);
    InBuf<wchar_t> in(c.input);
    IosIostate err = kGood;
    tm t = markedTm();
    wget_.get_date(&in, duz::istreambuf_iterator<wchar_t>(), ios_, err, &t);
    // PrintToString gives readable failure messages for wide input.
    EXPECT_EQ(c.err, err) << testing::PrintToString(std::wstring(c.input));
    EXPECT_EQ(c.mday, t.tm_mday) << testing::PrintToString(std::wstring(c.input));
    EXPECT_EQ(std::wstring(c.rest), in.rest()) << testing::PrintToString(std::wstring(c.input));
  }
}

TEST_F(TimeGetTest, YearIsAFullYearWithoutACenturyRule) {
  struct Case {
    const char* input;
    IosIostate err;
    int year;
    const char* rest;
  } cases[] = {
      {"2024", kEof, 124, ""},
      {"2024 ", kGood, 124, " "},
      {"99", kEof, -1801, ""},
      {"05", kEof, -1895, ""},  // not 2005
      {"0", kEof, -1900, ""},
      {"x", kFail, 77 - 1900, "x"},
      {"-5", kFail, 77 - 1900, "-5"},
      {"+5", kFail, 77 - 1900, "+5"},
      {"2147483647", kEof, 2147483647 - 1900, ""},
      {"2147483648", kFailEof, 2147483647 - 1900, ""},
      {"99999999999999999999", kFailEof, 2147483647 - 1900, ""},
      {"", kFailEof, 77, ""},  // nothing read, nothing subtracted
  };
  for (const auto& c : cases) {
    InBuf<char> in(c.input);
    IosIostate err = kGood;
    tm t = markedTm();
    // The year is stored minus 1900 with no two-digit rule: "99" gives -1801. Overflow stops at
    // INT_MAX, so "2147483648" stores 2147483647 - 1900 with fail and eof; "x" still subtracts
    // 1900 from the marker, while empty input leaves it alone.
    get_.get_year(&in, duz::istreambuf_iterator<char>(), ios_, err, &t);
    EXPECT_EQ(c.err, err) << c.input;
    EXPECT_EQ(c.year, t.tm_year) << c.input;
    EXPECT_EQ(c.rest, in.rest()) << c.input;
  }
}

// Runs one format through the shared walker on the "C" tables.
struct WalkResult {
  // true only when the walker returns the end of the format, i.e. it got through every directive
  // and literal.
  bool ok;
  IosIostate err;
  tm t;
  std::string rest;
};

WalkResult walk(const duz::time_get<char>& g, test::TestAllocator& ma, const std::string& fmt,
                const std::string& input, tm start) {
  InBuf<char> in(input);
  duz::istreambuf_iterator<char> first(&in);
  TestIos ios;
  WalkResult r;
  r.err = kGood;
  r.t = start;
  // The walker reads through g's tables and allocates from ma; err and t belong to the result, so
  // every call starts from kGood and the given start.
  const char* stop = duz::impl::getFormattedTime(ma, first, duz::istreambuf_iterator<char>(),
                                                 fmt.data(), fmt.data() + fmt.size(),
                                                 static_cast<const char*>(nullptr), g.timeinfo_,
                                                 ios, r.err, &r.t);
  r.ok = stop == fmt.data() + fmt.size();
  r.rest = in.rest();
  return r;
}

TEST_F(TimeGetTest, FormatWalkerDirectives) {
  struct Case {
    const char* fmt;
    const char* input;
    bool ok;
    // Pointer to the tm member a case checks, applied as r.t.*c.field.
    int tm::*field;
    int value;
    const char* rest;
  } cases[] = {
      {"%a %b", "Tue Mar", true, &tm::tm_mon, 2, ""},
      // May drops out on the 'r' that completes Mar: the 'r' is Mar's.
      {"%b %d", "Mar 05", true, &tm::tm_mday, 5, ""},
      {"%b%d", "Mar5", true, &tm::tm_mon, 2, ""},
      {"%a", "Tuesday", true, &tm::tm_wday, 2, "sday"},  // short names only
      {"%A", "Tue", false, &tm::tm_wday, 77, ""},
      {"%A", "Friday", true, &tm::tm_wday, 5, ""},
      {"%B", "October", true, &tm::tm_mon, 9, ""},
      {"%b", "October", true, &tm::tm_mon, 9, "ober"},
      {"%I:%M %p", "12:30 PM", true, &tm::tm_hour, 12, ""},
      {"%I:%M %p", "03:30 PM", true, &tm::tm_hour, 15, ""},
      {"%I:%M %p", "12:30 AM", true, &tm::tm_hour, 0, ""},
      {"%I:%M %p", "09:30 AM", true, &tm::tm_hour, 9, ""},
      {"%I:%M %p", "09:30 XM", false, &tm::tm_hour, 9, "XM"},
      {"%H %M", "10  20", false, &tm::tm_min, 77, " 20"},  // one blank matches one blank
      {"%j", "366", true, &tm::tm_yday, 366, ""},             // stored as read
      {"%y", "05", true, &tm::tm_year, 5, ""},
      {"%Y", "2005", true, &tm::tm_year, 105, ""},
      {"%Y", "y", false, &tm::tm_year, 77 - 1900, "y"},
      {"%d", "2147483648", false, &tm::tm_mday, 2147483647, ""},
      {"%m", "2147483648", false, &tm::tm_mon, 2147483646, ""},
      {"%#d", "7", true, &tm::tm_mday, 7, ""},  // the modifier is passed over
      {"%c%x%X%D%T%e%%5", "5", true, &tm::tm_mday, 77, ""},  // these read nothing
      {"%d%", "9x", true, &tm::tm_mday, 9, "x"},  // a '%' that ends the format
      {"%d%#", "9x", true, &tm::tm_mday, 9, "x"},
      {"%d%", "9", false, &tm::tm_mday, 9, ""},  // the exhausted input comes first
      {"%S", "", false, &tm::tm_sec, 77, ""},  // an exhausted input stops the walk
  };
  for (const auto& c : cases) {
    WalkResult r = walk(get_, ma_, c.fmt, c.input, markedTm());
    EXPECT_EQ(c.ok, r.ok) << c.fmt << " on " << c.input;
    // Fields written before a failure stay in r.t, so value is checked on failing cases too.
    EXPECT_EQ(c.value, r.t.*c.field) << c.fmt << " on " << c.input;
    EXPECT_EQ(c.rest, r.rest) << c.fmt << " on " << c.input;
  }
}

TEST_F(TimeGetTest, FormatWalkerKeepsEarlierFieldsAndFlagsRangeFailures) {
  WalkResult r = walk(get_, ma_, "%H:%M:%d", "10:20:45", markedTm());
  EXPECT_FALSE(r.ok);
  // %d read 45 and stored it before its range test set kFail; hour and minute read earlier are
  // kept.
  EXPECT_EQ(kFail, r.err);
  EXPECT_EQ(10, r.t.tm_hour);
  EXPECT_EQ(20, r.t.tm_min);
  EXPECT_EQ(45, r.t.tm_mday);
  // A plain read failure leaves err alone.
  r = walk(get_, ma_, "%H:%M", "10:x", markedTm());
  EXPECT_FALSE(r.ok);
  // Reading "x" for %M shows only in ok; err keeps kGood.
  EXPECT_EQ(kGood, r.err);
  EXPECT_EQ(10, r.t.tm_hour);
}

// Where the reading agrees with glibc's strptime (numeric fields of valid
// dates, four-digit years), both must give the same fields.
TEST_F(TimeGetTest, AgreesWithStrptimeOnNumericFields) {
  const char* fmts[] = {"%H:%M:%S", "%Y-%m-%d", "%d.%m.%Y %H:%M"};
  const char* inputs[][3] = {
      {"00:00:00", "1970-01-01", "01.01.1970 00:00"},
      {"23:59:59", "2038-01-19", "31.12.1999 23:59"},
      {"12:34:56", "2024-02-29", "29.02.2000 12:00"},
      {"9:8:7", "9999-12-31", "1.2.2003 4:5"},
  };
  // Each row holds one input per format, column i going with fmts[i].
  for (const auto& row : inputs) {
    for (int i = 0; i < 3; ++i) {
      tm expected = markedTm();
      // Both tm start from the same marker and only the six fields below are compared; ASSERT_NE
      // stops the test if strptime rejects a listed input.
      ASSERT_NE(nullptr, strptime(row[i], fmts[i], &expected)) << row[i];
      WalkResult r = walk(get_, ma_, fmts[i], row[i], markedTm());
      EXPECT_TRUE(r.ok) << row[i];
      EXPECT_EQ(expected.tm_sec, r.t.tm_sec) << row[i];
      EXPECT_EQ(expected.tm_min, r.t.tm_min) << row[i];
      EXPECT_EQ(expected.tm_hour, r.t.tm_hour) << row[i];
      EXPECT_EQ(expected.tm_mday, r.t.tm_mday) << row[i];
      EXPECT_EQ(expected.tm_mon, r.t.tm_mon) << row[i];
      EXPECT_EQ(expected.tm_year, r.t.tm_year) << row[i];
    }
  }
}

}  // namespace
