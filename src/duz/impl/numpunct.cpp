// The classic numeric punctuation: '.', ',' and no grouping.
#include "duz/numpunct"

namespace duz {

// Gives the classic numeric punctuation for char and wchar_t: each virtual returns a constant,
// with '.' as the decimal point, ',' as the separator, an empty grouping, and true and false as
// the truth names. The two specializations differ only in character type.
locale::id numpunct<char>::id(impl::kNumpunctChar);
locale::id numpunct<wchar_t>::id(impl::kNumpunctWchar);

numpunct<char>::numpunct(size_t refs) : facet(refs) {}
numpunct<char>::~numpunct() {}
char numpunct<char>::do_decimal_point() const { return '.'; }
char numpunct<char>::do_thousands_sep() const { return ','; }
// An empty grouping string means num_put inserts no thousands separators, so the ',' above is
// never written.
void numpunct<char>::do_grouping(string& out) const { out.assign("", size_t(0)); }
void numpunct<char>::do_truename(string_type& out) const { out.assign("true"); }
void numpunct<char>::do_falsename(string_type& out) const { out.assign("false"); }

numpunct<wchar_t>::numpunct(size_t refs) : facet(refs) {}
numpunct<wchar_t>::~numpunct() {}
wchar_t numpunct<wchar_t>::do_decimal_point() const { return L'.'; }
wchar_t numpunct<wchar_t>::do_thousands_sep() const { return L','; }
void numpunct<wchar_t>::do_grouping(string& out) const { out.assign("", size_t(0)); }
void numpunct<wchar_t>::do_truename(string_type& out) const { out.assign(L"true"); }
void numpunct<wchar_t>::do_falsename(string_type& out) const { out.assign(L"false"); }

}  // namespace duz
