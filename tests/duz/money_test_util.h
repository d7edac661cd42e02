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

// glibc's strfmon "%n" in en_US.UTF-8 and de_DE.UTF-8, recorded when the
// tests were written. Punctuation facets given those locales' monetary
// values (below) must write and read the same texts: the digits, groups,
// point, sign and symbol placement agree.
struct StrfmonCase {
  long double units;  // the amount given to strfmon, in cents
  long long cents;    // the amount the text shows, in cents
  const char* en_us;
  const char* de_de;
};

const StrfmonCase kStrfmon[] = {
    {0, 0, "$0.00", "0,00 \xE2\x82\xAC"},
    {5, 5, "$0.05", "0,05 \xE2\x82\xAC"},
    {123456, 123456, "$1,234.56", "1.234,56 \xE2\x82\xAC"},
    {-123456, -123456, "-$1,234.56", "-1.234,56 \xE2\x82\xAC"},
    {123456789.1L, 123456789, "$1,234,567.89", "1.234.567,89 \xE2\x82\xAC"},
    {-50, -50, "-$0.50", "-0,50 \xE2\x82\xAC"},
    {99999.9L, 100000, "$1,000.00", "1.000,00 \xE2\x82\xAC"},
    {12345678901234.0L, 12345678901234LL, "$123,456,789,012.34",
     "123.456.789.012,34 \xE2\x82\xAC"},
};

// mon_decimal_point ".", mon_thousands_sep ",", mon_grouping 3;3,
// currency_symbol "$", negative_sign "-", frac_digits 2, cs_precedes 1,
// sep_by_space 0, sign_posn 1.
template <bool Intl>
void configureEnUs(Punct<char, Intl>& p) {
  p.point = '.';
  p.sep = ',';
  p.groups = "\3\3";
  p.symbol = "$";
  p.ns = "-";
  p.frac = 2;
  p.set_both(duz::money_base::sign, duz::money_base::symbol, duz::money_base::none,
             duz::money_base::value);
}

// mon_decimal_point ",", mon_thousands_sep ".", mon_grouping 3;3,
// currency_symbol the euro sign, negative_sign "-", frac_digits 2,
// cs_precedes 0, sep_by_space 1, sign_posn 1.
template <bool Intl>
void configureDeDe(Punct<char, Intl>& p) {
  p.point = ',';
  p.sep = '.';
  p.groups = "\3\3";
  p.symbol = "\xE2\x82\xAC";
  p.ns = "-";
  p.frac = 2;
  p.set_both(duz::money_base::sign, duz::money_base::value, duz::money_base::space,
             duz::money_base::symbol);
}

}  // namespace moneytest

#endif
