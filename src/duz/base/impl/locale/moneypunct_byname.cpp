// Money punctuation answered by a named glibc locale.
#include "duz/moneypunct_byname"

#include "duz/base/impl/locale/glibc_binding.h"
#include "duz/base/impl/locale/locale_services.h"

namespace duz {

namespace {

const char* const kMoneypunctFile = "duz/moneypunct_byname";

// Size of the buffer for the wide text queries, in wide characters.
enum { kWideRoom = 16 };

typedef money_base mb;

// Builds a pattern whose fields are a to d in writing order.
money_base::pattern make(char a, char b, char c, char d) {
  money_base::pattern p;
  p.field[0] = a;
  p.field[1] = b;
  p.field[2] = c;
  p.field[3] = d;
  return p;
}

// A null name raises the null-name error, and a failed acquisition raises the creation failure
// with the catalogue's code, so a returned handle is never null. buf is scratch space for the
// lookup.
DuzLocale_monetary* acquireOrThrow(const char* name, int line) {
  if (name == nullptr) locale::throwOnNullName(kMoneypunctFile, line);
  char buf[impl::locale_name_buffer_size];
  int err = 0;
  DuzLocale_monetary* h = impl::acquireMonetary(name, buf, nullptr, &err);
  if (h == nullptr) locale::throwOnCreationFailure(kMoneypunctFile, line, err, name, "moneypunct");
  return h;
}

// The character tag argument selects the narrow or wide query; callers pass C().
char point(DuzLocale_monetary* h, char) { return DuzLocale_mon_decimal_point(h); }
wchar_t point(DuzLocale_monetary* h, wchar_t) {
  return DuzWLocale_mon_decimal_point(h);
}
char separator(DuzLocale_monetary* h, char) { return DuzLocale_mon_thousands_sep(h); }
wchar_t separator(DuzLocale_monetary* h, wchar_t) {
  return DuzWLocale_mon_thousands_sep(h);
}

typedef const char* (*text_fn)(DuzLocale_monetary*);
typedef wchar_t* (*wtext_fn)(DuzLocale_monetary*, wchar_t*, size_t);

// The narrow text is copied from the catalogue's string. The wide query fills a kWideRoom buffer,
// and the text is copied from the pointer it returns.
void text(basic_string<char>& out, DuzLocale_monetary* h, text_fn f, wtext_fn) { out.assign(f(h)); }
void text(basic_string<wchar_t>& out, DuzLocale_monetary* h, text_fn, wtext_fn wf) {
  wchar_t buf[kWideRoom];
  out.assign(wf(h, buf, kWideRoom));
}

}  // namespace

namespace impl {

// Maps the POSIX sign_posn, cs_precedes and sep_by_space values to a pattern. For example,
// sign_posn 1, cs_precedes 1 and sep_by_space 1 give sign, symbol, space, value, as in "-$ 5".
// Position 0 is treated like 1. Case 3 without a preceding symbol ignores sep_by_space, and case 4
// with a preceding symbol chooses by negative instead. Any other position gives symbol, sign,
// none, value.
money_base::pattern localMoneyPattern(unsigned sign_posn, unsigned cs_precedes,
                                      unsigned sep_by_space, bool negative) {
  bool cs = cs_precedes != 0;
  bool sep = sep_by_space != 0;
  switch (sign_posn) {
    case 0:
    case 1:
      if (cs) return sep ? make(mb::sign, mb::symbol, mb::space, mb::value)
                         : make(mb::sign, mb::symbol, mb::value, mb::none);
      return sep ? make(mb::sign, mb::value, mb::space, mb::symbol)
                 : make(mb::sign, mb::value, mb::symbol, mb::none);
    case 2:
      if (cs) return sep ? make(mb::symbol, mb::space, mb::value, mb::sign)
                         : make(mb::symbol, mb::value, mb::sign, mb::none);
      return sep ? make(mb::value, mb::space, mb::symbol, mb::sign)
                 : make(mb::value, mb::symbol, mb::sign, mb::none);
    case 3:
      if (cs) return sep ? make(mb::sign, mb::symbol, mb::space, mb::value)
                         : make(mb::sign, mb::symbol, mb::value, mb::none);
      return make(mb::value, mb::sign, mb::symbol, mb::none);
    case 4:
      if (cs) return negative ? make(mb::symbol, mb::sign, mb::none, mb::value)
                              : make(mb::symbol, mb::sign, mb::value, mb::none);
      return sep ? make(mb::value, mb::space, mb::symbol, mb::sign)
                 : make(mb::value, mb::symbol, mb::sign, mb::none);
    default:
      return make(mb::symbol, mb::sign, mb::none, mb::value);
  }
}

// The international pattern never has a space field and does not consult sep_by_space; positions 3
// and 4 depend on cs_precedes alone.
money_base::pattern intlMoneyPattern(unsigned sign_posn, unsigned cs_precedes) {
  switch (sign_posn) {
    case 0:
    case 1:
      return make(mb::symbol, mb::sign, mb::value, mb::none);
    case 2:
      return make(mb::symbol, mb::value, mb::sign, mb::none);
    case 3:
    case 4:
      return cs_precedes != 0 ? make(mb::symbol, mb::sign, mb::value, mb::none)
                              : make(mb::symbol, mb::value, mb::sign, mb::none);
    default:
      return make(mb::symbol, mb::sign, mb::none, mb::value);
  }
}

}  // namespace impl

// Acquires its own use of the named handle, throwing on a null name or on failure, then fixes both
// patterns.
template <class C, bool Intl>
moneypunct_byname<C, Intl>::moneypunct_byname(const char* name, size_t refs)
    : moneypunct<C, Intl>(refs), monetary_(acquireOrThrow(name, __LINE__)) {
  init_();
}

// Takes over a use the caller has already acquired, and passes refs 0 to the base.
template <class C, bool Intl>
moneypunct_byname<C, Intl>::moneypunct_byname(DuzLocale_monetary* handle)
    : moneypunct<C, Intl>(0), monetary_(handle) {
  init_();
}

// Releases the one use this facet holds, whichever constructor made it.
template <class C, bool Intl>
moneypunct_byname<C, Intl>::~moneypunct_byname() {
  impl::releaseMonetary(monetary_);
}

// The patterns are computed once here from the handle; do_pos_format and do_neg_format then return
// the stored copies.
template <class C, bool Intl>
void moneypunct_byname<C, Intl>::init_() {
  DuzLocale_monetary* h = monetary_;
  if (Intl) {
    this->pos_format_ = impl::intlMoneyPattern(DuzLocale_p_sign_posn(h), DuzLocale_p_cs_precedes(h));
    this->neg_format_ = impl::intlMoneyPattern(DuzLocale_n_sign_posn(h), DuzLocale_n_cs_precedes(h));
  } else {
    this->pos_format_ = impl::localMoneyPattern(DuzLocale_p_sign_posn(h), DuzLocale_p_cs_precedes(h),
                                                DuzLocale_p_sep_by_space(h), false);
    this->neg_format_ = impl::localMoneyPattern(DuzLocale_n_sign_posn(h), DuzLocale_n_cs_precedes(h),
                                                DuzLocale_n_sep_by_space(h), true);
  }
}

template <class C, bool Intl>
C moneypunct_byname<C, Intl>::do_decimal_point() const {
  return point(monetary_, C());
}

template <class C, bool Intl>
C moneypunct_byname<C, Intl>::do_thousands_sep() const {
  return separator(monetary_, C());
}

template <class C, bool Intl>
void moneypunct_byname<C, Intl>::do_grouping(basic_string<char>& out) const {
  out.assign(DuzLocale_mon_grouping(monetary_));
}

template <class C, bool Intl>
void moneypunct_byname<C, Intl>::do_curr_symbol(basic_string<C>& out) const {
  // The international symbol comes from int_curr_symbol and the local one from currency_symbol.
  if (Intl)
    text(out, monetary_, DuzLocale_int_curr_symbol, DuzWLocale_int_curr_symbol);
  else
    text(out, monetary_, DuzLocale_currency_symbol, DuzWLocale_currency_symbol);
}

template <class C, bool Intl>
void moneypunct_byname<C, Intl>::do_positive_sign(basic_string<C>& out) const {
  text(out, monetary_, DuzLocale_positive_sign, DuzWLocale_positive_sign);
}

template <class C, bool Intl>
void moneypunct_byname<C, Intl>::do_negative_sign(basic_string<C>& out) const {
  text(out, monetary_, DuzLocale_negative_sign, DuzWLocale_negative_sign);
}

template <class C, bool Intl>
int moneypunct_byname<C, Intl>::do_frac_digits() const {
  // The byte is read as unsigned char, so the count lies in 0 to 255.
  char d = Intl ? DuzLocale_int_frac_digits(monetary_) : DuzLocale_frac_digits(monetary_);
  return static_cast<unsigned char>(d);
}

template class moneypunct_byname<char, false>;
template class moneypunct_byname<char, true>;
template class moneypunct_byname<wchar_t, false>;
template class moneypunct_byname<wchar_t, true>;

}  // namespace duz
