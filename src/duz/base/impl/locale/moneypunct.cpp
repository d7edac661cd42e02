// The classic money punctuation: blank decimal point and separator, no
// grouping, no symbol or signs, no fraction digits.
#include "duz/moneypunct"

namespace duz {

template <>
locale::id moneypunct<char, true>::id(impl::kMoneypunctCharIntl);
template <>
locale::id moneypunct<char, false>::id(impl::kMoneypunctChar);
template <>
locale::id moneypunct<wchar_t, true>::id(impl::kMoneypunctWcharIntl);
template <>
locale::id moneypunct<wchar_t, false>::id(impl::kMoneypunctWchar);

// Both patterns are symbol, sign, none, value, so the sign follows any symbol and internal fill
// lands between sign and value.
template <class CharTp, bool Intl>
moneypunct<CharTp, Intl>::moneypunct(unsigned refs) : facet(refs) {
  pos_format_.field[0] = symbol;
  pos_format_.field[1] = sign;
  pos_format_.field[2] = none;
  pos_format_.field[3] = value;
  neg_format_ = pos_format_;
}

template <class CharTp, bool Intl>
moneypunct<CharTp, Intl>::~moneypunct() {}

// Because frac_digits is zero, the money writer never writes this point.
template <class CharTp, bool Intl>
CharTp moneypunct<CharTp, Intl>::do_decimal_point() const {
  return CharTp(' ');
}

// With an empty grouping, this separator is never inserted.
template <class CharTp, bool Intl>
CharTp moneypunct<CharTp, Intl>::do_thousands_sep() const {
  return CharTp(' ');
}

// An empty grouping makes the money writer skip separator insertion entirely.
template <class CharTp, bool Intl>
void moneypunct<CharTp, Intl>::do_grouping(basic_string<char>& out) const {
  out.clear();
}

template <class CharTp, bool Intl>
void moneypunct<CharTp, Intl>::do_curr_symbol(string_type& out) const {
  out.clear();
}

template <class CharTp, bool Intl>
void moneypunct<CharTp, Intl>::do_positive_sign(string_type& out) const {
  out.clear();
}

template <class CharTp, bool Intl>
void moneypunct<CharTp, Intl>::do_negative_sign(string_type& out) const {
  out.clear();
}

// Zero makes the money writer copy the digits with no decimal point.
template <class CharTp, bool Intl>
int moneypunct<CharTp, Intl>::do_frac_digits() const {
  return 0;
}

template <class CharTp, bool Intl>
money_base::pattern moneypunct<CharTp, Intl>::do_pos_format() const {
  return pos_format_;
}

template <class CharTp, bool Intl>
money_base::pattern moneypunct<CharTp, Intl>::do_neg_format() const {
  return neg_format_;
}

template class moneypunct<char, false>;
template class moneypunct<char, true>;
template class moneypunct<wchar_t, false>;
template class moneypunct<wchar_t, true>;

}  // namespace duz
