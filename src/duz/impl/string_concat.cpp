// The concatenation allocator and printing of concatenations.
#include "duz/ostream"

namespace duz {

// The string unit's instances are declared extern, so the materialising
// constructor is instantiated here for both of them.
template basic_string<char>::basic_string(const impl::StringAdd<char, char_traits<char> >&,
                                          allocator&);
template basic_string<wchar_t>::basic_string(
    const impl::StringAdd<wchar_t, char_traits<wchar_t> >&, allocator&);

namespace impl {

allocator& getStringAddAllocator() {
  // Made under the static guard: a creation that throws is tried again on
  // the next call.
  static allocator_handle hnd_ma =
      allocator::global_allocator().createSubAllocator("duz::impl::StringAdd", TC_INHERIT_FROM_PARENT);
  return *hnd_ma;
}

namespace {
// Makes the allocator before any concatenation is printed.
struct StringAddAllocProvider {
  StringAddAllocProvider() { getStringAddAllocator(); }
} provider;
}  // namespace

}  // namespace impl

ostream& operator<<(ostream& os, const impl::StringAdd<char, char_traits<char> >& a) {
  basic_string<char> s(a, impl::getStringAddAllocator());
  return os << s;
}

ostream& operator<<(ostream& os, const impl::StringAdd<wchar_t, char_traits<wchar_t> >& a) {
  basic_string<wchar_t> s(a, impl::getStringAddAllocator());
  return os << s;
}

}  // namespace duz
