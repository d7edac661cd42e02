// Value texts of exception message arguments.
#include <cstdio>
#include <type_traits>
#include <cstring>

#include "duz/exception"

namespace duz {
namespace impl {

namespace {

const char kLowerHex[] = "0123456789abcdef";
const char kUpperHex[] = "0123456789ABCDEF";

// Decimal text of v into buf.
const char* decimal(unsigned long long u, bool negative, char* buf) {
  char tmp[24];
  char* p = tmp + sizeof(tmp);
  *--p = '\0';
  do {
    *--p = char('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (negative) *--p = '-';
  memcpy(buf, p, size_t(tmp + sizeof(tmp) - p));
  return buf;
}

// "0x" and lower-case digits of the bit pattern of the given width, without
// leading zeros unless pad.
const char* hex(unsigned long long u, unsigned digits_when_padded, bool pad, char* buf) {
  char tmp[20];
  char* p = tmp + sizeof(tmp);
  unsigned n = 0;
  do {
    *--p = kLowerHex[u & 15];
    u >>= 4;
    ++n;
  } while (u != 0);
  while (pad && n < digits_when_padded) {
    *--p = '0';
    ++n;
  }
  buf[0] = '0';
  buf[1] = 'x';
  memcpy(buf + 2, p, n);
  buf[2 + n] = '\0';
  return buf;
}

template <class T>
const char* integer(T v, bool hex_flag, char* buf) {
  typedef typename std::make_unsigned<T>::type U;
  if (hex_flag) return hex(static_cast<U>(v), 0, false, buf);
  bool negative = v < 0;
  unsigned long long u = negative ? 0ull - static_cast<unsigned long long>(v)
                                  : static_cast<unsigned long long>(v);
  return decimal(u, negative, buf);
}

template <class T>
const char* character(T v, bool hex_flag, char* buf) {
  if (hex_flag) return hex(static_cast<unsigned char>(v), 0, false, buf);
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
  // 12 significant digits; "NaN" for what has no digits.
  if (v != v || v - v != 0) {
    strcpy(buf, "NaN");
    return buf;
  }
  snprintf(buf, 66, "%.12g", v);
  return buf;
}

const char* format_arg(float v, bool h, char* buf) { return format_arg(double(v), h, buf); }

const char* format_arg(const void* v, bool, char* buf) {
  return hex(reinterpret_cast<uintptr_t>(v), 16, true, buf);
}

const char* format_arg(const char* v, bool h, char* buf) {
  if (v == nullptr) return nullptr;
  if (!h) return v;
  // Each byte as two upper-case digits, separated by a space; at most 341
  // bytes (3 * 341 - 1 characters fit the argument buffer).
  size_t n = strnlen(v, 341);
  char* p = buf;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (i != 0) *p++ = ' ';
    *p++ = kUpperHex[c >> 4];
    *p++ = kUpperHex[c & 15];
  }
  *p = '\0';
  return buf;
}

}  // namespace impl
}  // namespace duz
