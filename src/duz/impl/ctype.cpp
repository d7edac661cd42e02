// Character classification facets over glibc's class and case tables.
#include "duz/ctype"

#include <ctype.h>

#include <cstring>

namespace duz {

// The masks are glibc's table bits as laid out on this (little-endian)
// machine; the facets test entries directly.
static_assert(ctype_base::upper == _ISupper && ctype_base::lower == _ISlower &&
                  ctype_base::alpha == _ISalpha && ctype_base::digit == _ISdigit &&
                  ctype_base::xdigit == _ISxdigit && ctype_base::space == _ISspace &&
                  ctype_base::print == _ISprint && ctype_base::cntrl == _IScntrl &&
                  ctype_base::punct == _ISpunct,
              "class masks are glibc's table bits");

// Each facet's id takes a fixed value from impl, one constant for the char facet and another for
// the wchar_t facet.
locale::id ctype<char>::id(impl::kCtypeChar);
locale::id ctype<wchar_t>::id(impl::kCtypeWchar);

namespace {

// First position in [low, high) where pred holds, four characters a pass.
template <class C, class Pred>
const C* findIf(const C* low, const C* high, Pred pred) {
  // The unrolled loop tests four characters a pass while at least four remain, and the tail loop
  // takes the last 0 to 3. For example, a 10-character range takes two passes of four and then two
  // single tests.
  for (; high - low >= 4; low += 4) {
    if (pred(low[0])) return low;
    if (pred(low[1])) return low + 1;
    if (pred(low[2])) return low + 2;
    if (pred(low[3])) return low + 3;
  }
  for (; low != high; ++low)
    if (pred(*low)) return low;
  // Returning high means that no character matched.
  return high;
}

// glibc's case tables for the current C locale. After the uint8_t casts used below, the index is
// always in 0..255.
inline const int32_t* upperTable() { return *__ctype_toupper_loc(); }
inline const int32_t* lowerTable() { return *__ctype_tolower_loc(); }

// Wide characters outside 0..255 have no class (a signed test).
inline bool inByteRange(wchar_t c) { return c >= 0 && c <= 255; }

}  // namespace

// ---- ctype<char> -----------------------------------------------------------

ctype<char>::ctype(size_t refs) : facet(refs), p_ma_(nullptr), ctype_table_(classic_table()) {}

// Takes a caller's table allocated from ma, and the destructor hands it back to ma. The
// one-argument constructor leaves p_ma_ null, so glibc's classic table is never freed.
ctype<char>::ctype(mask* table, size_t refs, allocator& ma)
    : facet(refs), p_ma_(&ma), ctype_table_(table) {}

ctype<char>::~ctype() {
  if (p_ma_ != nullptr)
    const_cast<allocator*>(p_ma_)->deallocate(const_cast<mask*>(ctype_table_));
}

// glibc's class table for the current locale, indexed here by unsigned char value.
const ctype_base::mask* ctype<char>::classic_table() { return *__ctype_b_loc(); }

const char* ctype<char>::is(const char* low, const char* high, mask* vec) const {
  // The uint8_t cast turns a negative char such as '\xE9' into 233, so the table is always indexed
  // in 0..255.
  for (; low != high; ++low, ++vec) *vec = ctype_table_[static_cast<uint8_t>(*low)];
  return high;
}

// Finds the first character whose class shares any bit with m, or returns high when none does.
const char* ctype<char>::scan_is(mask m, const char* low, const char* high) const {
  const mask* t = ctype_table_;
  return findIf(low, high, [t, m](char c) { return (t[static_cast<uint8_t>(c)] & m) != 0; });
}

// The complement of scan_is: finds the first character that has no bit of m set.
const char* ctype<char>::scan_not(mask m, const char* low, const char* high) const {
  const mask* t = ctype_table_;
  return findIf(low, high, [t, m](char c) { return (t[static_cast<uint8_t>(c)] & m) == 0; });
}

// For char, widen and narrow are plain byte copies. The empty-range check keeps memcpy off
// pointers that may be null.
const char* ctype<char>::widen(const char* low, const char* high, char* to) const {
  if (high != low) std::memcpy(to, low, size_t(high - low));
  return high;
}

// The default character is unused because every char narrows to itself.
const char* ctype<char>::narrow(const char* low, const char* high, char, char* to) const {
  if (high != low) std::memcpy(to, low, size_t(high - low));
  return high;
}

// Converts through glibc's current-locale table, where characters with no upper case map to
// themselves.
char ctype<char>::do_toupper(char c) const {
  return static_cast<char>(upperTable()[static_cast<uint8_t>(c)]);
}

char ctype<char>::do_tolower(char c) const {
  return static_cast<char>(lowerTable()[static_cast<uint8_t>(c)]);
}

// Converts in place and returns high, the end of the converted range.
const char* ctype<char>::do_toupper(char* low, const char* high) const {
  const int32_t* t = upperTable();
  for (; low != high; ++low) *low = static_cast<char>(t[static_cast<uint8_t>(*low)]);
  return high;
}

const char* ctype<char>::do_tolower(char* low, const char* high) const {
  const int32_t* t = lowerTable();
  for (; low != high; ++low) *low = static_cast<char>(t[static_cast<uint8_t>(*low)]);
  return high;
}

// ---- ctype<wchar_t> --------------------------------------------------------

ctype<wchar_t>::ctype(size_t refs) : facet(refs) {}
ctype<wchar_t>::~ctype() {}

const char* ctype<wchar_t>::widen(const char* low, const char* high, wchar_t* to) const {
  // Bytes are zero-extended, so '\xE9' widens to 0xE9 and not to a negative value.
  for (; low != high; ++low, ++to) *to = wchar_t(static_cast<uint8_t>(*low));
  return high;
}

const wchar_t* ctype<wchar_t>::narrow(const wchar_t* low, const wchar_t* high, char dflt,
                                      char* to) const {
  // Each character goes through the single-character narrow, which receives dflt.
  for (; low != high; ++low, ++to) *to = narrow(*low, dflt);
  return high;
}

bool ctype<wchar_t>::do_is(mask m, wchar_t c) const {
  // The byte table is consulted only for values in 0..255. Negative or larger wide characters
  // match no mask.
  return inByteRange(c) && ((*__ctype_b_loc())[c] & m) != 0;
}

const wchar_t* ctype<wchar_t>::do_is(const wchar_t* low, const wchar_t* high, mask* vec) const {
  const mask* t = *__ctype_b_loc();
  // An out-of-range character gets an empty mask rather than an index past the table.
  for (; low != high; ++low, ++vec) *vec = inByteRange(*low) ? t[*low] : mask(0);
  return high;
}

const wchar_t* ctype<wchar_t>::do_scan_is(mask m, const wchar_t* low, const wchar_t* high) const {
  const mask* t = *__ctype_b_loc();
  return findIf(low, high, [t, m](wchar_t c) { return inByteRange(c) && (t[c] & m) != 0; });
}

const wchar_t* ctype<wchar_t>::do_scan_not(mask m, const wchar_t* low,
                                           const wchar_t* high) const {
  const mask* t = *__ctype_b_loc();
  // Out-of-range characters have no class, so they count as lacking every bit of m and stop the
  // scan.
  return findIf(low, high, [t, m](wchar_t c) { return !inByteRange(c) || (t[c] & m) == 0; });
}

wchar_t ctype<wchar_t>::do_toupper(wchar_t c) const {
  // A character beyond 255 is returned unchanged.
  return inByteRange(c) ? wchar_t(upperTable()[c]) : c;
}

const wchar_t* ctype<wchar_t>::do_toupper(wchar_t* low, const wchar_t* high) const {
  const int32_t* t = upperTable();
  // Only in-range characters are rewritten; the rest keep their value.
  for (; low != high; ++low)
    if (inByteRange(*low)) *low = wchar_t(t[*low]);
  return high;
}

wchar_t ctype<wchar_t>::do_tolower(wchar_t c) const {
  return inByteRange(c) ? wchar_t(lowerTable()[c]) : c;
}

const wchar_t* ctype<wchar_t>::do_tolower(wchar_t* low, const wchar_t* high) const {
  const int32_t* t = lowerTable();
  // Only in-range characters are rewritten; the rest keep their value.
  for (; low != high; ++low)
    if (inByteRange(*low)) *low = wchar_t(t[*low]);
  return high;
}

}  // namespace duz
