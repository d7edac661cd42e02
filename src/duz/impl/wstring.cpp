// The wide-unit instantiation of the string and its read-only error text.
#include "duz/string"

namespace duz {
namespace impl {

// One byte per unit: 0..255 kept, every other unit (negative ones too) '?'.
__attribute__((noinline, cold)) void throwStringRvalue(int line, const wchar_t* text) {
  char buf[128];
  size_t i = 0;
  if (text) {
    for (; i < sizeof buf - 1 && text[i] != 0; ++i)
      buf[i] = (text[i] >= 0 && text[i] <= 255) ? static_cast<char>(text[i]) : '?';
  }
  buf[i] = 0;
  tThrow(rvalue_error(string_file, line, buf));
}

}  // namespace impl

template class string_base<wchar_t>;
template class basic_string<wchar_t>;

}  // namespace duz
