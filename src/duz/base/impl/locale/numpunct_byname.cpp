// Number punctuation answered by a named glibc locale.
#include "duz/numpunct_byname"

#include "duz/base/impl/locale/glibc_binding.h"
#include "duz/base/impl/locale/locale_services.h"

namespace duz {

namespace {

const char* const kNumpunctFile = "duz/numpunct_byname";

// Room of the wide text queries: 15 characters and the NUL.
enum { kWideRoom = 16 };

// A null name raises the null-name error and a failed acquisition raises the creation failure with
// the catalogue's code, so this path never yields a null handle.
DuzLocale_numeric* acquireOrThrow(const char* name, int line) {
  if (name == nullptr) locale::throwOnNullName(kNumpunctFile, line);
  char buf[impl::locale_name_buffer_size];
  int err = 0;
  DuzLocale_numeric* h = impl::acquireNumeric(name, buf, nullptr, &err);
  if (h == nullptr) locale::throwOnCreationFailure(kNumpunctFile, line, err, name, "numpunct");
  return h;
}

// These overloads dispatch on a character tag; the facets pass C() to pick the narrow or wide
// query.
char point(DuzLocale_numeric* h, char) { return DuzLocale_decimal_point(h); }
wchar_t point(DuzLocale_numeric* h, wchar_t) { return DuzWLocale_decimal_point(h); }
char separator(DuzLocale_numeric* h, char) { return DuzLocale_thousands_sep(h); }
wchar_t separator(DuzLocale_numeric* h, wchar_t) { return DuzWLocale_thousands_sep(h); }

// yes chooses the true or false word. The wide form is filled into a kWideRoom buffer and copied
// from the pointer the query returns.
void word(basic_string<char>& out, DuzLocale_numeric* h, bool yes) {
  out.assign(yes ? DuzLocale_true(h) : DuzLocale_false(h));
}
void word(basic_string<wchar_t>& out, DuzLocale_numeric* h, bool yes) {
  wchar_t buf[kWideRoom];
  out.assign(yes ? DuzWLocale_true(h, buf, kWideRoom) : DuzWLocale_false(h, buf, kWideRoom));
}

}  // namespace

template <class C>
numpunct_byname<C>::numpunct_byname(const char* name, size_t refs)
    : numpunct<C>(refs), numeric_(acquireOrThrow(name, __LINE__)) {}

// Takes over a use the caller has already acquired, and passes refs 0 to the base.
template <class C>
numpunct_byname<C>::numpunct_byname(DuzLocale_numeric* handle) : numpunct<C>(0), numeric_(handle) {}

template <class C>
numpunct_byname<C>::~numpunct_byname() {
  // Releases the one use held, whichever constructor made the facet.
  impl::releaseNumeric(numeric_);
}

template <class C>
C numpunct_byname<C>::do_decimal_point() const {
  return point(numeric_, C());
}

template <class C>
C numpunct_byname<C>::do_thousands_sep() const {
  return separator(numeric_, C());
}

template <class C>
void numpunct_byname<C>::do_grouping(string& out) const {
  // A null text or a first byte of 0xFF yields an empty grouping, which means no separators; any
  // other text is copied as is.
  const char* g = DuzLocale_grouping(numeric_);
  if (g == nullptr || static_cast<unsigned char>(g[0]) == 0xFF)
    out.clear();
  else
    out.assign(g);
}

template <class C>
void numpunct_byname<C>::do_truename(string_type& out) const {
  word(out, numeric_, true);
}

template <class C>
void numpunct_byname<C>::do_falsename(string_type& out) const {
  word(out, numeric_, false);
}

template class numpunct_byname<char>;
template class numpunct_byname<wchar_t>;

}  // namespace duz
