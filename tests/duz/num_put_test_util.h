// Test scaffolding of the numeric facets: a stream buffer over a standard
// string, a bare ios_base, punctuation with a chosen grouping, and locales
// that hold the facets under test.
#ifndef TESTS_DUZ_NUM_PUT_TEST_UTIL_H
#define TESTS_DUZ_NUM_PUT_TEST_UTIL_H

#include <string>

#include <gtest/gtest.h>

#include "duz/allocator"
#include "duz/ios"
#include "duz/iterator"
#include "duz/locale"
#include "duz/num_get"
#include "duz/num_put"
#include "duz/numpunct"
#include "duz/streambuf"
#include "duz/stdexcept"
#include "duz/string"
#include "classic_without.h"

namespace numtest {

// Reads from a fixed text; written characters collect in out. After
// fail_after characters (when not negative) every write fails.
template <class C>
class StrBuf : public duz::basic_streambuf<C> {
 public:
  typedef std::basic_string<C> text;
  explicit StrBuf(const text& in = text()) : in_(in) {
    C* p = in_.empty() ? nullptr : &in_[0];
    this->setg(p, p, p + in_.size());
  }
  text out;
  long fail_after = -1;
  // What the reader left unread.
  text rest() const { return text(this->gptr(), this->egptr()); }

 protected:
  typename duz::basic_streambuf<C>::int_type overflow(
      typename duz::basic_streambuf<C>::int_type c) override {
    if (c == -1) return 0;
    if (fail_after >= 0 && static_cast<long>(out.size()) >= fail_after) return -1;
    out += static_cast<C>(c);
    return c;
  }

 private:
  text in_;
};

class Ios : public duz::ios_base {
 public:
  Ios() { init_(); }
  explicit Ios(const duz::locale& loc) {
    init_();
    imbue(loc);
  }
};

// Punctuation with a chosen grouping, separator and decimal point.
template <class C>
class Punct : public duz::numpunct<C> {
 public:
  Punct(const char* grouping, C sep, C point, const C* truename = nullptr,
        const C* falsename = nullptr)
      : duz::numpunct<C>(0), grouping_(grouping), sep_(sep), point_(point),
        true_(truename), false_(falsename) {}

 protected:
  C do_decimal_point() const override { return point_; }
  C do_thousands_sep() const override { return sep_; }
  void do_grouping(duz::string& out) const override { out.assign(grouping_); }
  void do_truename(typename duz::numpunct<C>::string_type& out) const override {
    if (true_) out.assign(true_); else duz::numpunct<C>::do_truename(out);
  }
  void do_falsename(typename duz::numpunct<C>::string_type& out) const override {
    if (false_) out.assign(false_); else duz::numpunct<C>::do_falsename(out);
  }

 private:
  const char* grouping_;
  C sep_;
  C point_;
  const C* true_;
  const C* false_;
};

// Facets and locales are made once and never destroyed, as in a locale.
template <class C>
const duz::locale& classicWithFacets() {
  static const duz::locale loc = [] {
    duz::allocator& ma = duz::allocator::global_allocator();
    duz::locale a(duz::locale::classic(), new duz::num_put<C>(0, ma));
    return duz::locale(a, new duz::num_get<C>(0, ma));
  }();
  return loc;
}

// Runs f, which must raise the streams' missing-number-facet error.
template <class F>
void expectMissingNumberFacet(F f) {
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const duz::null_pointer& e) {
    e.mark_processed();
    EXPECT_STREQ(e.file(), "duz/ios");
    EXPECT_EQ(e.line(), 75);
  }
}

// The classic facets less the number reader and writer, for the streams'
// own number paths.
inline const duz::locale& classicWithoutNumberFacets() {
  static const duz::locale loc = duz_test::classicWithout(
      {duz::num_get<char>::id.index(), duz::num_put<char>::id.index(),
       duz::num_get<wchar_t>::id.index(), duz::num_put<wchar_t>::id.index()});
  return loc;
}

// classicWithFacets plus the given punctuation (made once per call site).
template <class C>
duz::locale withPunct(Punct<C>* p) {
  return duz::locale(classicWithFacets<C>(), p);
}

template <class C>
std::basic_string<C> widen(const std::string& s) {
  return std::basic_string<C>(s.begin(), s.end());
}

}  // namespace numtest

#endif
