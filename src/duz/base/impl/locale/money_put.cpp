// Money output facet and its writer.
#include "duz/money_put"

#include "duz/impl/float_put.h"

namespace duz {

// Each specialization's id is built from its own impl constant, so the char and wchar_t money_put
// facets are looked up under different ids.
template <>
locale::id money_put<char>::id(impl::kMoneyPutChar);
template <>
locale::id money_put<wchar_t>::id(impl::kMoneyPutWchar);

namespace impl {

namespace {

// What the writer takes from the selected punctuation facet.
template <class CharTp>
struct MoneyLayout {
  // Only the three strings take the allocator; point, sep, frac and format stay unset until
  // readLayout and readSign fill them.
  explicit MoneyLayout(allocator& ma) : grouping(ma), symbol(ma), sgn(ma) {}
  CharTp point;
  CharTp sep;
  int frac;
  basic_string<char> grouping;
  basic_string<CharTp> symbol;
  basic_string<CharTp> sgn;
  money_base::pattern format;
};

// Fills everything but sgn and format, which depend on the value's sign and so come from readSign
// once the digits have been seen.
template <class CharTp, bool Intl>
void readLayout(const moneypunct<CharTp, Intl>& mp, MoneyLayout<CharTp>& l) {
  l.point = mp.decimal_point();
  l.sep = mp.thousands_sep();
  mp.grouping(l.grouping);
  mp.curr_symbol(l.symbol);
  l.frac = mp.frac_digits();
  // A negative count would cut the fraction out of thin air.
  if (l.frac < 0) l.frac = 0;
}

// Picks the negative or positive sign text together with its pattern, so the value's sign decides
// both what the sign field writes and the order of the four fields.
template <class CharTp, bool Intl>
void readSign(const moneypunct<CharTp, Intl>& mp, bool is_negative, MoneyLayout<CharTp>& l) {
  if (is_negative) {
    mp.negative_sign(l.sgn);
    l.format = mp.neg_format();
  } else {
    mp.positive_sign(l.sgn);
    l.format = mp.pos_format();
  }
}

// Writes the digits [b, e) with a decimal point before the last frac of them: with frac 2, "12345"
// gives "123.45". When there are no more digits than frac, a zero and padding zeros come first, so
// "5" gives "0.05". With frac 0 the digits are copied unchanged and no point is written.
template <class CharTp, class OutputIter>
OutputIter writeValue(OutputIter out, const CharTp* b, const CharTp* e,
                      const MoneyLayout<CharTp>& l) {
  size_t value_length = size_t(e - b);
  size_t frac = size_t(l.frac);
  if (frac == 0) return copy(b, e, out);
  if (value_length <= frac) {
    out = CharTp('0');
    out = l.point;
    out = fill_n(out, frac - value_length, CharTp('0'));
    return copy(b, e, out);
  }
  out = copy(b, e - frac, out);
  out = l.point;
  return copy(e - frac, e, out);
}

}  // namespace

// Formats a money digit string in which an optional leading '-' marks a negative value. The
// international punctuation facet is used when intl is set. Its pattern decides where the sign,
// symbol, value and blank go, and fill pads the output to the stream width.
template <class CharTp, class OutputIter>
OutputIter moneyDoPut(allocator& ma, OutputIter out_itr, bool intl, ios_base& str, CharTp fill,
                      const basic_string<CharTp>& digits, bool chk_digits,
                      basic_string<CharTp>* /*tag*/) {
  locale loc = str.getloc();
  const ctype<CharTp>& ct = use_facet<ctype<CharTp> >(loc);
  const moneypunct<CharTp, false>& local = use_facet<moneypunct<CharTp, false> >(loc);
  const moneypunct<CharTp, true>& international = use_facet<moneypunct<CharTp, true> >(loc);
  MoneyLayout<CharTp> l(ma);
  if (intl)
    readLayout(international, l);
  else
    readLayout(local, l);

  // An empty digit string writes nothing at all, not even fill.
  if (digits.empty()) return out_itr;
  const CharTp* b = digits.data();
  const CharTp* e = b + digits.size();
  const bool is_negative = *b == CharTp('-');
  // The '-' only selects the negative sign and pattern; it is never written itself.
  if (is_negative) ++b;
  if (intl)
    readSign(international, is_negative, l);
  else
    readSign(local, is_negative, l);

  // With chk_digits the digits end at the first character the ctype facet does not class as a
  // digit, so "12a3" is written as "12". A string with no leading digit writes nothing.
  if (chk_digits) {
    const CharTp* d = b;
    while (d != e && ct.is(ctype_base::digit, *d)) ++d;
    e = d;
    if (b == e) return out_itr;
  }

  basic_string<CharTp> grouped(ma);
  // Separators go only into the integral part, because group_pos is the count before the last frac
  // digits. With frac 2, grouping "\3", separator ',' and digits "1234567", one separator goes
  // after "12", and writeValue then yields "12,345.67". If frac exceeds the digit count, nothing
  // is grouped.
  if (!l.grouping.empty()) {
    grouped.assign(b, e);
    size_t len = grouped.size();
    if (size_t(l.frac) <= len)
      insertGrouping(grouped, len - size_t(l.frac), l.grouping, l.sep, CharTp('+'), CharTp('-'),
                     0);
    // From here b and e point into grouped, which must outlive the pattern loop.
    b = grouped.data();
    e = b + grouped.size();
  }

  const streamsize width = str.width();
  // The estimate counts the digits (separators included), the sign text, one point when frac is
  // non-zero, the symbol under showbase, and one blank when a middle field is space.
  size_t length = size_t(e - b) + l.sgn.size() + (l.frac != 0 ? 1 : 0);
  const bool generate_curr = (str.flags() & _S_showbase) != 0;
  if (generate_curr) length += l.symbol.size();
  if (l.format.field[1] == money_base::space || l.format.field[2] == money_base::space) ++length;

  // Fill is used only when a positive width exceeds the estimate; width 10 and length 7 give 3
  // fill characters.
  const size_t fill_amt = (width > 0 && length < size_t(width)) ? size_t(width) - length : 0;
  const int fill_pos = str.flags() & _S_adjustfield;

  // Fill goes in front when neither left nor internal adjustment is set.
  if (fill_amt != 0 && (fill_pos & (_S_left | _S_internal)) == 0)
    out_itr = fill_n(out_itr, fill_amt, fill);

  // The four pattern fields are written in order; a none or space field is where internal fill
  // goes.
  for (int i = 0; i < 4; ++i) {
    switch (l.format.field[i]) {
      case money_base::space:
        out_itr = CharTp(' ');
        [[fallthrough]];  // the internal fill follows the blank
      case money_base::none:
        if (fill_amt != 0 && fill_pos == _S_internal) out_itr = fill_n(out_itr, fill_amt, fill);
        break;
      case money_base::symbol:
        if (generate_curr) out_itr = copy(l.symbol.data(), l.symbol.data() + l.symbol.size(), out_itr);
        break;
      case money_base::sign:
        // Only the first sign character goes at the sign field; any rest is written after the
        // whole pattern.
        if (!l.sgn.empty()) out_itr = l.sgn[0];
        break;
      case money_base::value:
        out_itr = writeValue(out_itr, b, e, l);
        break;
      default:
        break;
    }
  }

  if (l.sgn.size() > 1) out_itr = copy(l.sgn.data() + 1, l.sgn.data() + l.sgn.size(), out_itr);

  // Trailing fill needs left set with neither right nor internal.
  if (fill_amt != 0 && (fill_pos & _S_left) != 0 && (fill_pos & (_S_right | _S_internal)) == 0)
    out_itr = fill_n(out_itr, fill_amt, fill);
  return out_itr;
}

// Widens each narrow character by its unsigned value, which keeps the ASCII digits and '-'
// unchanged.
void getMoneyDigits(allocator& ma, basic_string<wchar_t>& out, ios_base& io, long double val) {
  basic_string<char> narrow(ma);
  getMoneyDigitsAux(ma, narrow, io, val);
  for (size_t i = 0; i < narrow.size(); ++i) out += wchar_t(static_cast<unsigned char>(narrow[i]));
}

template ostreambuf_iterator<char> moneyDoPut(allocator&, ostreambuf_iterator<char>, bool,
                                              ios_base&, char, const basic_string<char>&, bool,
                                              basic_string<char>*);
template ostreambuf_iterator<wchar_t> moneyDoPut(allocator&, ostreambuf_iterator<wchar_t>, bool,
                                                 ios_base&, wchar_t, const basic_string<wchar_t>&,
                                                 bool, basic_string<wchar_t>*);

namespace {

// These overloads choose narrow or wide digit generation from the string type, so do_put needs no
// per-character-type code.
void moneyDigitsOf(allocator& ma, basic_string<char>& out, ios_base& io, long double units) {
  getMoneyDigitsAux(ma, out, io, units);
}

void moneyDigitsOf(allocator& ma, basic_string<wchar_t>& out, ios_base& io, long double units) {
  getMoneyDigits(ma, out, io, units);
}

}  // namespace

}  // namespace impl

// The digits built from units come straight from the generator, so they go to the writer with
// chk_digits false.
template <class CharTp, class OutputIter>
typename money_put<CharTp, OutputIter>::iter_type money_put<CharTp, OutputIter>::do_put(
    iter_type out_itr, bool intl, ios_base& str, CharTp fill, long double units) const {
  string_type digits(*this->p_ma_);
  impl::moneyDigitsOf(*this->p_ma_, digits, str, units);
  return impl::moneyDoPut(*this->p_ma_, out_itr, intl, str, fill, digits, false,
                          static_cast<string_type*>(nullptr));
}

// A caller's digit string is checked, so it is cut at its first non-digit after an optional '-'.
template <class CharTp, class OutputIter>
typename money_put<CharTp, OutputIter>::iter_type money_put<CharTp, OutputIter>::do_put(
    iter_type out_itr, bool intl, ios_base& str, CharTp fill, const string_type& digits) const {
  return impl::moneyDoPut(*this->p_ma_, out_itr, intl, str, fill, digits, true,
                          static_cast<string_type*>(nullptr));
}

template class money_put<char>;
template class money_put<wchar_t>;

}  // namespace duz
