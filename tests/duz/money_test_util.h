// Fixtures of the money facet tests: a stream base to carry flags, width
// and locale; a stream buffer over a std string; a money punctuation facet
// whose every answer is set by the test; and a locale that holds them.
#ifndef TESTS_DUZ_MONEY_TEST_UTIL_H
#define TESTS_DUZ_MONEY_TEST_UTIL_H

#include <string>

#include "duz/allocator"
#include "duz/ctype"
#include "duz/ios"
#include "duz/iterator"
#include "duz/locale"
#include "duz/money_get"
#include "duz/money_put"
#include "duz/moneypunct"
#include "duz/streambuf"
#include "duz/string"

namespace moneytest {

// ios_base is a base; the facets need nothing but its flags, width and
// locale.
class Stream : public duz::ios_base {
 public:
  Stream() {}
};

// Reads from a fixed text; writes one character at a time into a string,
// refusing every character after the first `room` ones when room >= 0.
template <class C>
class TextBuf : public duz::basic_streambuf<C> {
  typedef duz::basic_streambuf<C> base;

 public:
  explicit TextBuf(const std::basic_string<C>& input = std::basic_string<C>()) : input_(input) {
    C* p = input_.empty() ? nullptr : &input_[0];
    this->setg(p, p, p + input_.size());
  }
  std::basic_string<C> written;
  long room = -1;
  // Characters not yet read.
  std::basic_string<C> rest() const { return std::basic_string<C>(this->gptr(), this->egptr()); }

 protected:
  typename base::int_type overflow(typename base::int_type c) override {
    if (c == -1) return 0;
    if (room >= 0 && long(written.size()) >= room) return -1;
    written += static_cast<C>(c);
    return c;
  }

 private:
  std::basic_string<C> input_;
};

// Widens ASCII test text.
inline std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A money punctuation whose answers are fields. Defaults are the classic
// facet's.
template <class C, bool Intl>
class Punct : public duz::moneypunct<C, Intl> {
  typedef duz::moneypunct<C, Intl> base;

 public:
  typedef typename base::pattern pattern;
  Punct() : base(0) {}
  ~Punct() override {}

  C point = C(' ');
  C sep = C(' ');
  std::string groups;
  std::basic_string<C> symbol, ps, ns;
  int frac = 0;
  void set_pos(int a, int b, int c, int d) { set(this->pos_format_, a, b, c, d); }
  void set_neg(int a, int b, int c, int d) { set(this->neg_format_, a, b, c, d); }
  void set_both(int a, int b, int c, int d) {
    set_pos(a, b, c, d);
    set_neg(a, b, c, d);
  }

 protected:
  C do_decimal_point() const override { return point; }
  C do_thousands_sep() const override { return sep; }
  void do_grouping(duz::basic_string<char>& out) const override {
    out.assign(groups.data(), groups.size());
  }
  void do_curr_symbol(typename base::string_type& out) const override {
    out.assign(symbol.data(), symbol.size());
  }
  void do_positive_sign(typename base::string_type& out) const override {
    out.assign(ps.data(), ps.size());
  }
  void do_negative_sign(typename base::string_type& out) const override {
    out.assign(ns.data(), ns.size());
  }
  int do_frac_digits() const override { return frac; }

 private:
  static void set(pattern& p, int a, int b, int c, int d) {
    p.field[0] = char(a);
    p.field[1] = char(b);
    p.field[2] = char(c);
    p.field[3] = char(d);
  }
};

template <class C>
class Get : public duz::money_get<C> {
 public:
  explicit Get(duz::allocator& ma) : duz::money_get<C>(0, ma) {}
  ~Get() override {}
};

template <class C>
class Put : public duz::money_put<C> {
 public:
  explicit Put(duz::allocator& ma) : duz::money_put<C>(0, ma) {}
  ~Put() override {}
};

// The classic locale plus the local and the international punctuation.
template <class C>
duz::locale withPunct(Punct<C, false>* local, Punct<C, true>* intl) {
  duz::locale a(duz::locale::classic(), static_cast<duz::moneypunct<C, false>*>(local));
  return duz::locale(a, static_cast<duz::moneypunct<C, true>*>(intl));
}

}  // namespace moneytest

#endif
