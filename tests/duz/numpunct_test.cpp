#include "duz/numpunct"

#include <gtest/gtest.h>

#include "duz/locale"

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
  EXPECT_EQ('.', duz::use_facet<duz::numpunct<char> >(duz::locale::classic()).decimal_point());
}

}  // namespace
