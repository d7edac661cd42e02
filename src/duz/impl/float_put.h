// Classic-form text of floating-point values for the numeric output facet,
// and the services around it: thousands separators after a numpunct
// grouping, the integral digits of a money amount.
//
// The text always has '.' as decimal point and no separators; the facet
// puts in the locale's punctuation afterwards, at the position returned.
#ifndef DUZ_IMPL_FLOAT_PUT_H
#define DUZ_IMPL_FLOAT_PUT_H

#include <cstddef>

#include "duz/impl/write_integer_backward.h"
#include "duz/iosfwd"
#include "duz/string"

namespace duz {

class ios_base;

namespace impl {

// Appends the text of x under flags (floatfield, showpoint, showpos,
// uppercase) and precision to buf and returns group_pos: the index just past
// the integral digits (fixed), just past the first digit (scientific), or
// just past the sign ("nan", "inf").
//   fixed: the digits of glibc's fcvt_r, so equal to printf("%.*f") up to
//          17 fraction digits (fcvt_r gives no more; further positions are
//          '0'); a negative precision is printf's default 6.
//   scientific: truncated digits of duz::ecvt_r (qecvt_r for long double),
//          at least two exponent digits.
//   general (neither or both floatfield bits): as %g on the truncated
//          digits; precision 0 is 6 (1 under showpoint), a negative one 6.
size_t writeFloat(string& buf, IosFmtflags flags, int precision, double x);
size_t writeFloat(string& buf, IosFmtflags flags, int precision, long double x);

// Inserts separator into the text [first, last) in place after grouping and
// returns the new length from first. A leading plus_sgn or minus_sgn and
// then base_chars characters (a 0x or 0 prefix) are never grouped. Group
// sizes are read right to left from grouping, the last one repeating; a
// size of 0 or 255 ends grouping. The buffer needs room behind last for one
// separator per digit.
size_t insertGrouping(char* first, char* last, const string& grouping, char separator,
                      char plus_sgn, char minus_sgn, int base_chars);
size_t insertGrouping(wchar_t* first, wchar_t* last, const string& grouping, wchar_t separator,
                      wchar_t plus_sgn, wchar_t minus_sgn, int base_chars);
// The same among the characters of str before group_pos; nothing happens
// when group_pos lies beyond the end.
void insertGrouping(string& str, size_t group_pos, const string& grouping, char separator,
                    char plus_sgn, char minus_sgn, int base_chars);
void insertGrouping(wstring& str, size_t group_pos, const string& grouping, wchar_t separator,
                    wchar_t plus_sgn, wchar_t minus_sgn, int base_chars);

// Appends the integral digits of val rounded to an integer, '-' first for a
// negative value; a value that is not finite appends nothing. ma and io are
// not consulted.
void getMoneyDigitsAux(allocator& ma, string& out, ios_base& io, long double val);

}  // namespace impl
}  // namespace duz

#endif
