// Character classification and case mapping of named glibc locales.
#include "duz/ctype_byname"

#include <cstring>

#include "duz/base/impl/locale/glibc_binding.h"

namespace duz {

namespace {

// File name handed with __LINE__ to the locale throw helpers.
const char* const kCtypeFile = "duz/ctype_byname";

// The nine base classes a wide classification can report.
const ctype_base::mask kWideClasses = 0x7F06;

// Runs in the member initialiser of both named constructors, so a null or refused name throws
// before any constructor body runs. line is the caller's, for the error report.
DuzLocale_ctype* acquireOrThrow(const char* name, int line) {
  if (name == nullptr) locale::throwOnNullName(kCtypeFile, line);
  // Scratch buffer for acquireCtype; it does not outlive this call.
  char buf[impl::locale_name_buffer_size];
  int err = 0;
  DuzLocale_ctype* h = impl::acquireCtype(name, buf, nullptr, &err);
  if (h == nullptr) locale::throwOnCreationFailure(kCtypeFile, line, err, name, "ctype");
  return h;
}

}  // namespace

// ---- bytes --------------------------------------------------------------------

ctype_byname<char>::ctype_byname(const char* name, size_t refs)
    : ctype<char>(refs), ctype_(acquireOrThrow(name, __LINE__)) {
  // init_ reads ctype_, which the initialiser list has already set.
  init_();
}

// Adopts a handle made elsewhere, which the destructor releases like one acquired by name.
ctype_byname<char>::ctype_byname(DuzLocale_ctype* handle) : ctype<char>(0), ctype_(handle) {}

ctype_byname<char>::~ctype_byname() { impl::releaseCtype(ctype_); }

void ctype_byname<char>::init_() {
  // Points the base at this object's own table, then fills it from the platform table, so
  // classification reads the copy from then on.
  ctype_table_ = byname_table_;
  std::memcpy(byname_table_, DuzLocale_ctype_table(ctype_), sizeof byname_table_);
}

char ctype_byname<char>::do_toupper(char c) const {
  // The byte is taken unsigned before it indexes the platform table, so a char with its top bit
  // set uses entries 128 to 255 rather than a negative index.
  return static_cast<char>(DuzLocale_toupper(ctype_, static_cast<unsigned char>(c)));
}
char ctype_byname<char>::do_tolower(char c) const {
  return static_cast<char>(DuzLocale_tolower(ctype_, static_cast<unsigned char>(c)));
}
const char* ctype_byname<char>::do_toupper(char* low, const char* high) const {
  // Converts in place. It returns high because the whole range is always converted.
  for (; low != high; ++low) *low = do_toupper(*low);
  return high;
}
const char* ctype_byname<char>::do_tolower(char* low, const char* high) const {
  for (; low != high; ++low) *low = do_tolower(*low);
  return high;
}

// ---- wide characters ----------------------------------------------------------

ctype_byname<wchar_t>::ctype_byname(const char* name, size_t refs)
    : ctype<wchar_t>(refs), ctype_(acquireOrThrow(name, __LINE__)) {}

ctype_byname<wchar_t>::ctype_byname(DuzLocale_ctype* handle) : ctype<wchar_t>(0), ctype_(handle) {}

ctype_byname<wchar_t>::~ctype_byname() { impl::releaseCtype(ctype_); }

bool ctype_byname<wchar_t>::do_is(mask m, wchar_t c) const {
  // True when c is in any class of m; bits of m outside the nine base classes are never tested and
  // so never count.
  return DuzWLocale_ctype(ctype_, wint_t(c), m) != 0;
}

const wchar_t* ctype_byname<wchar_t>::do_is(const wchar_t* low, const wchar_t* high,
                                            mask* vec) const {
  // Each element gets the mask of every base class it belongs to, asked for in one call with the
  // full set.
  for (; low != high; ++low, ++vec) *vec = DuzWLocale_ctype(ctype_, wint_t(*low), kWideClasses);
  return high;
}

const wchar_t* ctype_byname<wchar_t>::do_scan_is(mask m, const wchar_t* low,
                                                 const wchar_t* high) const {
  while (low != high && !do_is(m, *low)) ++low;
  // Returns the first element in some class of m, or high when no element is.
  return low;
}

const wchar_t* ctype_byname<wchar_t>::do_scan_not(mask m, const wchar_t* low,
                                                  const wchar_t* high) const {
  while (low != high && do_is(m, *low)) ++low;
  // Returns the first element in no class of m, or high when every element is in one.
  return low;
}

wchar_t ctype_byname<wchar_t>::do_toupper(wchar_t c) const {
  // Case mapping goes through wint_t and back; a character with no mapping comes back unchanged.
  return wchar_t(DuzWLocale_toupper(ctype_, wint_t(c)));
}
wchar_t ctype_byname<wchar_t>::do_tolower(wchar_t c) const {
  return wchar_t(DuzWLocale_tolower(ctype_, wint_t(c)));
}
const wchar_t* ctype_byname<wchar_t>::do_toupper(wchar_t* low, const wchar_t* high) const {
  for (; low != high; ++low) *low = do_toupper(*low);
  return high;
}
const wchar_t* ctype_byname<wchar_t>::do_tolower(wchar_t* low, const wchar_t* high) const {
  for (; low != high; ++low) *low = do_tolower(*low);
  return high;
}

}  // namespace duz
