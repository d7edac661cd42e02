// The wide string: what the 32-bit unit changes (inline capacity 12, blocks
// of (c + 2) * 4 bytes, the size bounds, the narrowed literal text) and a
// differential run against std::wstring.
#include "duz/string"

#include <gtest/gtest.h>

#include <string>

#include "duz/bad_alloc"
#include "string_differential.h"
#include "test_allocator.h"

namespace {

using test::Differential;
using test::Outcome;
using test::run;
using test::TestAllocator;

uint32_t countOf(const duz::wstring& s) { return reinterpret_cast<const uint32_t*>(s.c_str())[-1]; }
std::wstring wstr(const duz::wstring& s) { return std::wstring(s.c_str(), s.size()); }

TEST(WString, AgreesWithStdWStringOverSharedStrings) {
  for (uint32_t seed : {11u, 12u, 13u}) {
    Differential<wchar_t> d(seed);
    for (int i = 0; i < 4000 && !::testing::Test::HasFatalFailure(); ++i) d.step();
  }
}

TEST(WString, InlineTwelveUnitsThenBlocksOfUnits) {
  TestAllocator a;
  duz::wstring s(L"abcdefghijkl", a);
  EXPECT_EQ(s.capacity(), 12u);
  EXPECT_EQ(a.allocations, 0u);
  s += L'm';
  EXPECT_EQ(s.capacity(), 19u);  // 12 + 6 + 1
  EXPECT_EQ(a.last_size, (19u + 2u) * 4u);
  EXPECT_EQ(countOf(s), 1u);
  EXPECT_EQ(wstr(s), L"abcdefghijklm");

  duz::wstring twenty(a);
  twenty.assign(std::wstring(20, L'x').c_str());
  EXPECT_EQ(twenty.capacity(), 20u);

  duz::wstring shared(s, a);
  EXPECT_EQ(countOf(s), 2u);
  duz::wstring twelve(L"abcdefghijkl", a);
  duz::wstring copy12(twelve, a);
  EXPECT_FALSE(twelve.shared());
  EXPECT_EQ(copy12.capacity(), 12u);

  TestAllocator b;
  duz::wstring other(s, b);
  EXPECT_NE(other.c_str(), s.c_str());
  EXPECT_EQ(b.outstanding(), 1u);
  EXPECT_EQ(wstr(other), L"abcdefghijklm");
}

TEST(WString, SizeBoundsOfTheUnitCount) {
  TestAllocator a;
  a.budget = 0;  // every request is refused after it was recorded
  a.last_size = 0;
  // Room for 0x3FFFFFFC units: (c + 2) * 4 = 0xFFFFFFF8 bytes asked for.
  volatile size_t most = 0x3FFFFFFCu;  // run-time sizes, as callers pass them
  Outcome o = run([&] {
    try {
      duz::wstring s(nullptr, most, a);
    } catch (const duz::bad_alloc&) {
    }
  });
  EXPECT_EQ(o.type, "");
  EXPECT_EQ(a.last_size, 0xFFFFFFF8u);

  // One unit more: the bad-allocation error counts units, not bytes.
  size_t allocs = a.allocations;
  try {
    duz::wstring s(nullptr, most + 1, a);
    ADD_FAILURE() << "no error";
  } catch (const duz::bad_alloc& e) {
    EXPECT_STREQ(e.get_msgarg_by_name("items: "), "1073741823");
  }
  EXPECT_EQ(a.allocations, allocs);

  for (size_t n : {size_t(0x80000000u), size_t(0xFFFFFFFFu)}) {
    volatile size_t room = n;  // a run-time value, as callers pass it
    Outcome u = run([&] { duz::wstring s(nullptr, room, a); });
    EXPECT_EQ(u.type, "underflow_error");
    EXPECT_EQ(u.line, 367);
  }
}

TEST(WString, LiteralErrorTextIsNarrowed) {
  std::wstring t(L"a\u00E9\u20ACb");
  t.push_back(wchar_t(-1));
  duz::wstring lit(duz::wstring::c_str(t.c_str()));
  try {
    lit.append(L"x");
    ADD_FAILURE() << "no error";
  } catch (const duz::rvalue_error& e) {
    EXPECT_STREQ(e.get_msgarg_by_name("STR"), "a\xE9?b?");
    EXPECT_STREQ(e.file(), "duz/string");
    EXPECT_EQ(e.line(), 1826);
  }
  std::wstring longText(200, L'w');
  duz::wstring longLit(duz::wstring::c_str(longText.c_str()));
  try {
    longLit.erase(0, 1);
    ADD_FAILURE() << "no error";
  } catch (const duz::rvalue_error& e) {
    EXPECT_EQ(std::string(e.get_msgarg_by_name("STR")), std::string(127, 'w'));
  }
}

TEST(WString, PositionsAndSearchCountUnits) {
  TestAllocator a;
  duz::wstring s(L"\u20AC\u20AC\u20AC", a);
  Outcome o = run([&] { s.erase(4, 0); });
  EXPECT_EQ(o.type, "out_of_range");
  EXPECT_EQ(o.idx, "4");
  EXPECT_EQ(o.end, "3");
  EXPECT_EQ(s.find(L"", 3), 3u);
  EXPECT_EQ(s.find(L"", 4), duz::wstring::npos);
  EXPECT_EQ(s.find(L'\u20AC', 2), 2u);
  // Units order as wmemcmp orders them: a negative unit below 'a'.
  duz::wstring neg(a);
  neg.push_back(wchar_t(-5));
  EXPECT_EQ(neg.compare(L"a"), -1);
  EXPECT_EQ(s.compare(L"\u20AC\u20AC"), 1);
}

}  // namespace
