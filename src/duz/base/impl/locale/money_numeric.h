// Stand-ins for four helpers of the numeric facets that the money facets
// share with them: the grouping check, the digit table, the separator
// insertion and the money digits of a long double. They follow the numeric
// facets' rules exactly and go away, replaced by an include of the numeric
// facets' header, as soon as those are in the tree; nothing outside the
// money facets may call them.
#ifndef DUZ_BASE_IMPL_LOCALE_MONEY_NUMERIC_H
#define DUZ_BASE_IMPL_LOCALE_MONEY_NUMERIC_H

#include <stdlib.h>

#include <cstddef>
#include <cstdint>

#include "duz/allocator"
#include "duz/ios"
#include "duz/string"

namespace duz {
namespace impl {
namespace money_standin {

// Group sizes [first1, last1) in reading order against the grouping text.
inline bool validGrouping(const char* first1, const char* last1, const char* first2,
                          const char* last2) {
  if (first1 == last1 || first2 == last2) return true;
  const char* g = first2;
  for (const char* s = last1 - 1; s != first1; --s) {
    if (*s != *g) return false;
    if (g + 1 != last2) ++g;
  }
  return static_cast<uint8_t>(*first1) <= static_cast<uint8_t>(*g);
}

// Digit value of an ASCII code below 128, else 0xFF.
inline int digitValTable(unsigned int c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  return 0xFF;
}

// Inserts separator among the first group_pos characters of str after an
// optional sign and base_chars prefix characters.
template <class C>
void insertGrouping(basic_string<C>& str, size_t group_pos, const basic_string<char>& grouping,
                    C separator, C plus_sgn, C minus_sgn, int base_chars) {
  if (str.empty() || group_pos > str.size() || grouping.empty()) return;
  size_t first = 0;
  if (str[0] == plus_sgn || str[0] == minus_sgn) ++first;
  first += size_t(base_chars);
  if (first >= group_pos) return;
  size_t cur = group_pos;
  size_t gi = 0;
  for (;;) {
    unsigned size = static_cast<uint8_t>(grouping[gi]);
    if (size == 0 || size == 255 || size >= cur - first) break;
    cur -= size;
    str.insert(cur, size_t(1), separator);
    if (gi + 1 < grouping.size()) ++gi;
  }
}

// The rounded integral digits of val, after '-' when negative.
inline void getMoneyDigitsAux(allocator& /*ma*/, basic_string<char>& out, ios_base& /*io*/,
                              long double val) {
  char cvtbuf[4933];
  int decpt = 0;
  int is_negative = 0;
  if (qfcvt_r(val, 0, &decpt, &is_negative, cvtbuf, sizeof(cvtbuf)) != 0) return;
  if (is_negative) out += '-';
  if (decpt > 0) out.append(cvtbuf, size_t(decpt));
}

}  // namespace money_standin

using money_standin::digitValTable;
using money_standin::getMoneyDigitsAux;
using money_standin::insertGrouping;
using money_standin::validGrouping;

}  // namespace impl
}  // namespace duz

#endif
