/*
 * Checks the numeric punctuation facets that the classic locale answers with, and a derived facet
 * placed in a locale of its own. The character answers are read straight from use_facet, for both
 * char and wchar_t. The text answers are written into a string the caller passes in: each one must
 * replace the whole old contents and keep the caller's allocator. A string made from a literal
 * with duz::string::c_str makes truename throw duz::rvalue_error.
 */
#include "duz/numpunct"

#include <gtest/gtest.h>

#include "duz/locale"
#include "duz/stdexcept"
#include "duz/string"
#include "test_allocator.h"

namespace {

TEST(NumericPunctuation, ClassicAnswers) {
  const duz::numpunct<char>& n = duz::use_facet<duz::numpunct<char> >(duz::locale::classic());
  EXPECT_EQ('.', n.decimal_point());
  EXPECT_EQ(',', n.thousands_sep());
  const duz::numpunct<wchar_t>& w =
      duz::use_facet<duz::numpunct<wchar_t> >(duz::locale::classic());
  EXPECT_EQ(L'.', w.decimal_point());
  EXPECT_EQ(L',', w.thousands_sep());
}

TEST(NumericPunctuation, TextAnswersReplaceTheCallersString) {
  test::TestAllocator a;
  const duz::numpunct<char>& n = duz::use_facet<duz::numpunct<char> >(duz::locale::classic());
  // Long enough to live in a heap block of the caller's allocator.
  duz::string s(std::string(80, 'g').c_str(), a);
  // The classic grouping is empty, so the 80-character string is emptied, not appended to.
  n.grouping(s);
  EXPECT_EQ(0u, s.size());
  EXPECT_STREQ("", s.c_str());
  duz::string t("xyz", a);
  n.truename(t);
  EXPECT_STREQ("true", t.c_str());
  EXPECT_EQ(4u, t.size());
  n.falsename(t);
  EXPECT_STREQ("false", t.c_str());
  // After two replacements the string still uses the test allocator it was built with.
  EXPECT_EQ(&a, &t.get_allocator());

  const duz::numpunct<wchar_t>& w =
      duz::use_facet<duz::numpunct<wchar_t> >(duz::locale::classic());
  duz::string g("3", a);
  w.grouping(g);  // a narrow string for the wide facet too
  EXPECT_EQ(0u, g.size());
  duz::wstring wt(L"xyz", a);
  w.truename(wt);
  EXPECT_EQ(4u, wt.size());
  EXPECT_EQ(0, wcscmp(L"true", wt.c_str()));
  w.falsename(wt);
  EXPECT_EQ(5u, wt.size());
  EXPECT_EQ(0, wcscmp(L"false", wt.c_str()));

  // A string made with duz::string::c_str refuses to be written into, and truename throws instead.
  duz::string lit(duz::string::c_str("lit"));
  EXPECT_THROW(n.truename(lit), duz::rvalue_error);
}

// A named-locale facet overrides the virtual answers; callers reach them
// through the public forwarders.
TEST(NumericPunctuation, DerivedFacetsAnswerThroughTheForwarders) {
  struct Comma : duz::numpunct<char> {
    Comma() : duz::numpunct<char>(0) {}
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
  } comma;
  duz::locale loc(duz::locale::classic(), static_cast<duz::numpunct<char>*>(&comma));
  const duz::numpunct<char>& n = duz::use_facet<duz::numpunct<char> >(loc);
  EXPECT_EQ(',', n.decimal_point());
  EXPECT_EQ('.', n.thousands_sep());
  // Making loc from the classic locale leaves the classic locale's own answer at '.'.
  EXPECT_EQ('.', duz::use_facet<duz::numpunct<char> >(duz::locale::classic()).decimal_point());
}

}  // namespace
