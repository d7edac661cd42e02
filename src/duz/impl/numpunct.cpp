// The classic numeric punctuation: '.', ',' and no grouping.
#include "duz/numpunct"

namespace duz {

locale::id numpunct<char>::id(6);
locale::id numpunct<wchar_t>::id(19);

numpunct<char>::numpunct(size_t refs) : facet(refs) {}
numpunct<char>::~numpunct() {}
char numpunct<char>::do_decimal_point() const { return '.'; }
char numpunct<char>::do_thousands_sep() const { return ','; }

numpunct<wchar_t>::numpunct(size_t refs) : facet(refs) {}
numpunct<wchar_t>::~numpunct() {}
wchar_t numpunct<wchar_t>::do_decimal_point() const { return L'.'; }
wchar_t numpunct<wchar_t>::do_thousands_sep() const { return L','; }

}  // namespace duz
