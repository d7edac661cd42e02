// Raising forms of the string's checks and the char instantiation.
#include "duz/string"

namespace duz {
namespace impl {

const char* const string_file = "duz/string";

namespace {
// The literal's first 127 characters; the last byte is always the terminator.
enum { rvalue_text_size = 128 };
}  // namespace

__attribute__((noinline, cold)) void throwStringRvalue(int line, const char* text) {
  char buf[rvalue_text_size];
  buf[0] = 0;
  if (text) {
    std::strncpy(buf, text, rvalue_text_size - 1);
    buf[rvalue_text_size - 1] = 0;
  }
  tThrow(rvalue_error(string_file, line, buf));
}

__attribute__((noinline, cold)) void throwStringUnderflow(int line) {
  tThrow(underflow_error(string_file, line, "duz::string integer underflow"));
}

__attribute__((noinline, cold)) void throwStringOverflow(int line) {
  tThrow(overflow_error(string_file, line, "duz::string integer overflow"));
}

__attribute__((noinline, cold)) void throwStringRange(int line, size_t off, size_t size) {
  throwOutOfRange(string_file, line, static_cast<ptrdiff_t>(off), 0, static_cast<ptrdiff_t>(size));
}

}  // namespace impl

template class string_base<char>;
template class basic_string<char>;

}  // namespace duz
