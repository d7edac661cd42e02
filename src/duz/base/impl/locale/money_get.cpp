// Money input facet, its parser and the monetary value reader.
#include "duz/money_get"

#include <cstdint>

#include "duz/num_get"

namespace duz {

template <>
locale::id money_get<char>::id(impl::kMoneyGetChar);
template <>
locale::id money_get<wchar_t>::id(impl::kMoneyGetWchar);

namespace impl {

namespace {

// The largest 64-bit signed integer; exact in a long double.
const long double kMoneyMax = 9223372036854775807.0L;

// Group lengths are 8-bit counts in fixed tables.
const int kMaxGroupLength = 255;

template <class CharTp, bool Intl>
const moneypunct<CharTp, Intl>& punctOf(const locale& loc) {
  return use_facet<moneypunct<CharTp, Intl> >(loc);
}

}  // namespace

// Matches [b, e) against the input one character at a time and stops at the first mismatch.
// Characters that matched stay consumed even when the whole text does not match. second is true
// only for a full match, and an empty text always matches without consuming anything.
template <class CharTp, class InputIter>
pair<InputIter, bool> getString(InputIter first, InputIter last, const CharTp* b, const CharTp* e) {
  while (b != e && first != last && *first == *b) {
    ++first;
    ++b;
  }
  return pair<InputIter, bool>(first, b == e);
}

// Writes only digits to out_ite; separators and the point are dropped. Returns false only when the
// input does not start with a digit, and then nothing is consumed. syntax_ok reports whether the
// grouping and the fraction length are valid; the digits are written either way.
template <class CharTp, class InputIter>
bool get_MonetaryValue(InputIter& fst_itr, const InputIter& lst_itr,
                       StringAppender<CharTp> out_ite, const ctype<CharTp>& ch_type, CharTp point,
                       int frac_digits, CharTp sep, const basic_string<char>& grouping_str,
                       bool& syntax_ok) {
  if (fst_itr == lst_itr || !ch_type.is(ctype_base::digit, *fst_itr)) return false;
  // A negative frac_digits is treated as 0, so no fraction is expected.
  if (frac_digits < 0) frac_digits = 0;

  enum { kGroupTable = 128 };
  char group_sizes[kGroupTable];
  // With an empty grouping no separator is accepted, and any character that is not a digit ends
  // the integer part.
  const bool recording = !grouping_str.empty();
  int groups = 0;
  int current_group_size = 0;
  // A separator beyond the table or a recorded group beyond 255 digits.
  bool beyond_limits = false;

  while (fst_itr != lst_itr) {
    CharTp c = *fst_itr;
    if (ch_type.is(ctype_base::digit, c)) {
      // Counting stops above the limit, so a long run cannot wrap around.
      if (current_group_size <= kMaxGroupLength) ++current_group_size;
      *out_ite = c;
    } else if (recording && c == sep) {
      // A separator records the length of the group it closes. When the table already holds 128
      // entries, or the group passed 255 digits, beyond_limits is set instead and reading goes on.
      if (groups == kGroupTable || current_group_size > kMaxGroupLength)
        beyond_limits = true;
      else
        group_sizes[groups++] = static_cast<char>(current_group_size);
      current_group_size = 0;
    } else {
      break;
    }
    ++fst_itr;
  }

  // For grouping "\3" and input "1,234,567", separators record 1 and 3. The last group adds the
  // final 3, and the table {1,3,3} goes to validGrouping with the grouping string.
  if (!recording) {
    syntax_ok = true;
  } else if (groups == 0 && !beyond_limits) {
    // No separator: any length is valid.
    syntax_ok = true;
  } else if (beyond_limits || groups == kGroupTable || current_group_size > kMaxGroupLength) {
    // The last group needs a table entry too.
    syntax_ok = false;
  } else {
    group_sizes[groups++] = static_cast<char>(current_group_size);
    syntax_ok = validGrouping(group_sizes, group_sizes + groups, grouping_str.data(),
                              grouping_str.data() + grouping_str.size());
  }

  // With no decimal point, zeros stand in for the fraction. "12" with frac_digits 2 gives "1200",
  // and syntax_ok keeps the grouping verdict.
  if (fst_itr == lst_itr || *fst_itr != point) {
    for (int i = 0; i < frac_digits; ++i) *out_ite = CharTp('0');
    return true;
  }
  ++fst_itr;
  int fraction = 0;
  while (fst_itr != lst_itr) {
    CharTp c = *fst_itr;
    if (!ch_type.is(ctype_base::digit, c)) break;
    *out_ite = c;
    ++fst_itr;
    // Saturates: a fraction longer than any count is wrong all the same.
    if (fraction <= frac_digits) ++fraction;
  }
  // "12.5" with frac_digits 2 writes "125" and leaves fraction at 1, so syntax_ok becomes false.
  // "12.50" gives 2 and passes.
  syntax_ok = syntax_ok && fraction == frac_digits;
  return true;
}

namespace {

// The sign part of the pattern. False when the reading must end at once
// (err then holds failbit).
template <class CharTp, class InputIter>
bool readSign(InputIter& it, const InputIter& end, const basic_string<CharTp>& ps,
              const basic_string<CharTp>& ns, IosIostate& err, bool& is_positive) {
  // At the end of input, an empty positive text means positive. If both texts exist, the missing
  // sign is an error.
  if (it == end) {
    if (ps.empty()) return true;
    if (!ns.empty()) {
      err = _S_failbit;
      return false;
    }
    // Only a positive sign text, and it is missing: negative.
    is_positive = false;
    return true;
  }
  CharTp c = *it;
  // Only the first character of each sign text is matched here, and the rest is checked after the
  // whole pattern. When both texts start with the same character, the positive text wins.
  if (!ps.empty()) {
    if (c == ps[0]) {
      ++it;
    } else if (ns.empty()) {
      // Positive; nothing consumed.
    } else if (c == ns[0]) {
      ++it;
      is_positive = false;
    } else {
      err = _S_failbit;
      return false;
    }
  } else if (!ns.empty() && c == ns[0]) {
    ++it;
    is_positive = false;
  }
  return true;
}

template <class CharTp, class InputIter>
void skipSpace(InputIter& it, const InputIter& end, const ctype<CharTp>& ct) {
  while (it != end && ct.is(ctype_base::space, *it)) ++it;
}

}  // namespace

template <class CharTp, class InputIter>
InputIter moneyDoGet(allocator& ma, InputIter fst_itr, InputIter lst_itr, bool intl, ios_base& str,
                     IosIostate& err, basic_string<CharTp>& digits, bool& is_positive,
                     CharTp* /*tag*/) {
  typedef basic_string<CharTp> string_type;
  // Empty input sets only eofbit and leaves digits untouched.
  if (fst_itr == lst_itr) {
    err = IosIostate(err | _S_eofbit);
    return fst_itr;
  }

  locale loc = str.getloc();
  const moneypunct<CharTp, false>& local = punctOf<CharTp, false>(loc);
  const moneypunct<CharTp, true>& international = punctOf<CharTp, true>(loc);
  const ctype<CharTp>& ct = use_facet<ctype<CharTp> >(loc);

  // The negative pattern drives parsing for both signs. Its sign field decides which sign was
  // read.
  money_base::pattern format = intl ? international.neg_format() : local.neg_format();
  string_type ns(ma);
  string_type ps(ma);
  string_type symbol(ma);
  string_type buffer(ma);
  basic_string<char> grouping(ma);
  if (intl) {
    international.negative_sign(ns);
    international.positive_sign(ps);
  } else {
    local.negative_sign(ns);
    local.positive_sign(ps);
  }
  // The symbol is required only with showbase. Without showbase, a partial match still leaves the
  // matched characters consumed but is not an error.
  const bool symbol_required = (str.flags() & _S_showbase) != 0;

  // The pattern has four fields. none skips any whitespace, and space needs at least one
  // whitespace character before skipping the rest.
  for (int i = 0; i < 4; ++i) {
    switch (format.field[i]) {
      case money_base::none:
        skipSpace(fst_itr, lst_itr, ct);
        break;
      case money_base::space:
        if (fst_itr == lst_itr || !ct.is(ctype_base::space, *fst_itr)) {
          err = _S_failbit;
          return fst_itr;
        }
        ++fst_itr;
        skipSpace(fst_itr, lst_itr, ct);
        break;
      case money_base::symbol: {
        if (intl)
          international.curr_symbol(symbol);
        else
          local.curr_symbol(symbol);
        pair<InputIter, bool> m =
            getString(fst_itr, lst_itr, symbol.data(), symbol.data() + symbol.size());
        fst_itr = m.first;
        if (!m.second && symbol_required) err = _S_failbit;
        break;
      }
      case money_base::sign:
        if (!readSign(fst_itr, lst_itr, ps, ns, err, is_positive)) return fst_itr;
        break;
      case money_base::value: {
        CharTp point;
        int frac;
        CharTp sep = CharTp(0);
        if (intl) {
          point = international.decimal_point();
          frac = international.frac_digits();
          international.grouping(grouping);
          // sep stays 0 when there is no grouping. get_MonetaryValue then never treats any
          // character as a separator.
          if (!grouping.empty()) sep = international.thousands_sep();
        } else {
          point = local.decimal_point();
          frac = local.frac_digits();
          local.grouping(grouping);
          if (!grouping.empty()) sep = local.thousands_sep();
        }
        bool syntax_ok = true;
        if (!get_MonetaryValue(fst_itr, lst_itr, StringAppender<CharTp>(buffer), ct, point, frac,
                               sep, grouping, syntax_ok)) {
          err = _S_failbit;
          return fst_itr;
        }
        // A bad grouping or fraction length adds failbit but lets the remaining fields run. The
        // failbit then keeps digits unchanged at the end.
        if (!syntax_ok) err = IosIostate(err | _S_failbit);
        break;
      }
      default:
        break;
    }
  }

  // The rest of a multi-character sign text follows the whole amount.
  const string_type& sign_text = is_positive ? ps : ns;
  if (sign_text.size() > 1) {
    pair<InputIter, bool> m =
        getString(fst_itr, lst_itr, sign_text.data() + 1, sign_text.data() + sign_text.size());
    fst_itr = m.first;
    if (!m.second) err = IosIostate(err | _S_failbit);
  }

  // digits is written only when no failbit was raised. A negative amount gets a leading '-', so
  // "-1200" stands for a negative amount of 1200 in the smallest unit.
  if ((err & _S_failbit) == 0) {
    if (is_positive) {
      digits = buffer;
    } else {
      digits = CharTp('-');
      digits += buffer;
    }
  }
  // eofbit is set whenever the input is used up, even after a successful read.
  if (fst_itr == lst_itr) err = IosIostate(err | _S_eofbit);
  return fst_itr;
}

template <class CharTp, class InputIter>
InputIter doMoneyGet(allocator& ma, InputIter fst_itr, InputIter lst_itr, bool intl,
                     ios_base& str, IosIostate& err, long double& units) {
  basic_string<CharTp> digits(ma);
  bool is_positive = true;
  InputIter it = moneyDoGet(ma, fst_itr, lst_itr, intl, str, err, digits, is_positive,
                            static_cast<CharTp*>(nullptr));
  // The value is converted only when err is goodbit or eofbit alone. On any failure units is left
  // untouched.
  if (err == _S_goodbit || err == _S_eofbit) {
    const CharTp* b = digits.data();
    const CharTp* e = b + digits.size();
    // Skips the '-' that moneyDoGet put in front; the sign is applied again after the conversion.
    // On overflow, accumulate sets units to kMoneyMax, which then takes the sign.
    if (!is_positive && b != e) ++b;
    basic_string<char> no_grouping(ma);
    // Base 10 with an empty grouping, so the separator argument plays no part.
    getInteger(b, e, 10, units, 0, false, CharTp(0), no_grouping, false_type());
    if (!is_positive) units = -units;
  }
  return it;
}

namespace {

// Builds the value in base int_base from digitValTable. The loop stops at the first character that
// is not a digit below the base; codes from 128 up get 0xFF and always stop it. got counts digits
// on top of the caller's starting value.
template <class CharTp>
bool accumulate(const CharTp*& beg_itr, const CharTp* end_itr, int int_base, long double& val,
                int got, bool is_negative, CharTp sep_sgn, const basic_string<char>& grouping) {
  enum { kGroupTable = 64 };
  char group_sizes[kGroupTable];
  int groups = 0;
  bool beyond_limits = false;
  const bool is_group = !grouping.empty();
  // For base 10, over_base is about 9.22e17. Once result is above it, one more digit would pass
  // kMoneyMax, so the overflow is flagged before the multiplication.
  const long double over_base = kMoneyMax / int_base;
  long double result = 0;
  bool over_flow = false;
  int current_group_size = 0;

  for (; beg_itr != end_itr; ++beg_itr) {
    CharTp ch = *beg_itr;
    if (is_group && ch == sep_sgn) {
      if (groups == kGroupTable || current_group_size > kMaxGroupLength)
        beyond_limits = true;
      else
        group_sizes[groups++] = static_cast<char>(current_group_size);
      current_group_size = 0;
      continue;
    }
    uint32_t code = static_cast<uint32_t>(ch);
    int nd = code < 128 ? digitValTable(code) : 0xFF;
    if (nd >= int_base) break;
    ++got;
    if (current_group_size <= kMaxGroupLength) ++current_group_size;
    // After an overflow, the remaining digits are still consumed and counted, but result stops
    // growing.
    if (result > over_base) {
      over_flow = true;
    } else {
      long double next_itr = result * int_base + nd;
      // This also flags a step whose rounded product is not larger than result.
      if (result != 0 && !over_flow && next_itr <= result) over_flow = true;
      result = next_itr;
    }
  }
  // The last group is recorded only when a separator appeared or a limit was passed. A number with
  // no separators needs no table check.
  if (is_group && (groups > 0 || beyond_limits)) {
    if (groups == kGroupTable || current_group_size > kMaxGroupLength)
      beyond_limits = true;
    else
      group_sizes[groups++] = static_cast<char>(current_group_size);
  }

  // With no digits, val is left alone. On overflow, val is the positive kMoneyMax whatever
  // is_negative says, and the result is false.
  if (got <= 0) return false;
  if (over_flow) {
    val = kMoneyMax;
    return false;
  }
  val = is_negative ? -result : result;
  if (!is_group) return true;
  // Grouping is checked only after val is set, so a bad grouping still leaves the value in val.
  if (beyond_limits) return false;
  return validGrouping(group_sizes, group_sizes + groups, grouping.data(),
                       grouping.data() + grouping.size());
}

}  // namespace

bool getInteger(const char*& beg_itr, const char* end_itr, int int_base, long double& val, int got,
                bool is_negative, char sep_sgn, const basic_string<char>& grouping,
                const false_type& /*tag*/) {
  return accumulate(beg_itr, end_itr, int_base, val, got, is_negative, sep_sgn, grouping);
}

bool getInteger(const wchar_t*& beg_itr, const wchar_t* end_itr, int int_base, long double& val,
                int got, bool is_negative, wchar_t sep_sgn, const basic_string<char>& grouping,
                const false_type& /*tag*/) {
  return accumulate(beg_itr, end_itr, int_base, val, got, is_negative, sep_sgn, grouping);
}

#define DUZ_MONEY_GET_INSTANCES(C)                                                             \
  template pair<istreambuf_iterator<C>, bool> getString(istreambuf_iterator<C>,               \
                                                        istreambuf_iterator<C>, const C*,      \
                                                        const C*);                             \
  template bool get_MonetaryValue(istreambuf_iterator<C>&, const istreambuf_iterator<C>&,      \
                                  StringAppender<C>, const ctype<C>&, C, int, C,               \
                                  const basic_string<char>&, bool&);                           \
  template istreambuf_iterator<C> moneyDoGet(allocator&, istreambuf_iterator<C>,              \
                                             istreambuf_iterator<C>, bool, ios_base&,          \
                                             IosIostate&, basic_string<C>&, bool&, C*);        \
  template istreambuf_iterator<C> doMoneyGet<C>(allocator&, istreambuf_iterator<C>,           \
                                                istreambuf_iterator<C>, bool, ios_base&,       \
                                                IosIostate&, long double&);

DUZ_MONEY_GET_INSTANCES(char)
DUZ_MONEY_GET_INSTANCES(wchar_t)
#undef DUZ_MONEY_GET_INSTANCES

}  // namespace impl

template <class CharTp, class InputIter>
typename money_get<CharTp, InputIter>::iter_type money_get<CharTp, InputIter>::do_get(
    iter_type fst_itr, iter_type lst_itr, bool intl, ios_base& str, impl::IosIostate& err,
    long double& units) const {
  // Reads into a long double amount in the smallest currency unit, for example "12.34" with two
  // fraction digits gives 1234.
  return impl::doMoneyGet<CharTp>(*this->p_ma_, fst_itr, lst_itr, intl, str, err, units);
}

template <class CharTp, class InputIter>
typename money_get<CharTp, InputIter>::iter_type money_get<CharTp, InputIter>::do_get(
    iter_type fst_itr, iter_type lst_itr, bool intl, ios_base& str, impl::IosIostate& err,
    string_type& digits) const {
  // The string form returns the digits with a leading '-' for a negative amount. The local
  // is_positive is not passed on.
  bool is_positive = true;
  return impl::moneyDoGet(*this->p_ma_, fst_itr, lst_itr, intl, str, err, digits, is_positive,
                          static_cast<CharTp*>(nullptr));
}

template class money_get<char>;
template class money_get<wchar_t>;

}  // namespace duz
