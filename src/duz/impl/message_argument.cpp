// Value texts of exception message arguments.
#include <cstring>

#include "duz/conversion"
#include "duz/exception"

namespace duz {
namespace impl {

namespace {

// "0x" and the lower-case hexadecimal digits of v's bit pattern, without
// leading zeros.
template <class T>
const char* hex(T v, char* buf) {
  buf[0] = '0';
  buf[1] = 'x';
  iToA<T>(v, buf + 2, 64, 16, 0);
  return buf;
}

template <class T>
const char* integer(T v, bool hex_flag, char* buf) {
  if (hex_flag) return hex(v, buf);
  write_integer<T>(v, buf, FmtFlags_dec, 0);
  return buf;
}

template <class T>
const char* character(T v, bool hex_flag, char* buf) {
  if (hex_flag) return hex(v, buf);
  buf[0] = char(v);
  buf[1] = '\0';
  return buf;
}

}  // namespace

const char* format_arg(int v, bool h, char* buf) { return integer(v, h, buf); }
const char* format_arg(unsigned v, bool h, char* buf) { return integer(v, h, buf); }
const char* format_arg(long v, bool h, char* buf) { return integer(v, h, buf); }
const char* format_arg(unsigned long v, bool h, char* buf) { return integer(v, h, buf); }
const char* format_arg(long long v, bool h, char* buf) { return integer(v, h, buf); }
const char* format_arg(unsigned long long v, bool h, char* buf) { return integer(v, h, buf); }
const char* format_arg(char v, bool h, char* buf) { return character(v, h, buf); }
const char* format_arg(signed char v, bool h, char* buf) { return character(v, h, buf); }
const char* format_arg(unsigned char v, bool h, char* buf) { return character(v, h, buf); }

const char* format_arg(bool v, bool h, char* buf) {
  strcpy(buf, h ? (v ? "1" : "0") : (v ? "true" : "false"));
  return buf;
}

const char* format_arg(double v, bool, char* buf) {
  // 12 significant digits; "NaN" for what dtoa cannot write.
  if (dtoa(v, 12, buf, 66) == nullptr) {
    strcpy(buf, "NaN");
    return buf;
  }
  buf[65] = '\0';
  return buf;
}

const char* format_arg(float v, bool h, char* buf) { return format_arg(double(v), h, buf); }

const char* format_arg(const void* v, bool, char* buf) {
  // Always 16 digits, zero-padded, on both word sizes.
  buf[0] = '0';
  buf[1] = 'x';
  iToA<unsigned long long>(reinterpret_cast<uintptr_t>(v), buf + 2, 64, 16, 16);
  buf[18] = '\0';
  return buf;
}

const char* format_arg(const char* v, bool h, char* buf) {
  if (v == nullptr) return nullptr;
  if (!h) return v;
  // Each byte as two upper-case digits, separated by a space; at most 341
  // bytes (3 * 341 - 1 characters fit the argument buffer).
  size_t n = strnlen(v, 341);
  const char* digits = hexCharTable(true);
  char* p = buf;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (i != 0) *p++ = ' ';
    *p++ = digits[c >> 4];
    *p++ = digits[c & 15];
  }
  *p = '\0';
  return buf;
}

}  // namespace impl
}  // namespace duz
