// Integer digits for stream output: writeIntegerBackward writes the text of
// a value under the stream format flags (base, showbase, showpos,
// uppercase), ending just before a caller's pointer.
//
// The digit work is that of the allocation-free writers in duz/conversion;
// this layer adds what only streams have: the 0x / 0 prefixes, '+' and the
// special texts of zero.
#ifndef DUZ_IMPL_WRITE_INTEGER_BACKWARD_H
#define DUZ_IMPL_WRITE_INTEGER_BACKWARD_H

#include <type_traits>

#include "duz/conversion"
#include "duz/iosfwd"

namespace duz {
namespace impl {

// "0123456789abcdefx" and "0123456789ABCDEFX": sixteen digits and, at index
// 16, the letter of the 0x prefix.
inline const char* hexCharTableLO() { return conv::hex_lower; }
inline const char* hexCharTableHI() { return conv::hex_upper; }

// Room for the longest text of any supported type: 22 octal digits of a
// 64-bit value and the 0 prefix, or 20 decimal digits and a sign.
constexpr unsigned int write_integer_backward_room = 24;

// The decimal digits of val, with '-' for a negative value of a signed type
// (the most negative value included) or '+' under showpos.
template <class T>
inline char* writeDecimalBackward(char* p_buf, IosFmtflags flg, T val) {
  typedef std::make_unsigned_t<T> U;
  if (std::is_signed<T>::value && val < 0) {
    char* p = conv::unsigned_dec_backward(static_cast<U>(U(0) - static_cast<U>(val)), p_buf);
    *--p = '-';
    return p;
  }
  char* p = conv::unsigned_dec_backward(static_cast<U>(val), p_buf);
  if (flg & _S_showpos) *--p = '+';
  return p;
}

// Writes the text of val so that it ends just before p_buf and returns its
// first character; never fails, allocates nothing, writes no NUL. The
// caller's buffer must hold write_integer_backward_room characters.
//
//   zero: "0"; with showbase and the hex bit "0x0" ("0X0" with uppercase),
//         with showbase and the oct bit "00" (whatever else the base field
//         holds); with neither bit set, showpos gives "+0".
//   base field exactly hex: the bits of T's width in hexadecimal, showbase
//         adds 0x / 0X; exactly oct: octal, showbase adds one 0. Neither
//         shows a sign.
//   anything else: decimal, '-' for a negative value, '+' under showpos
//         (also for the unsigned types).
template <class T>
char* writeIntegerBackward(char* p_buf, IosFmtflags flg, T val) {
  static_assert(std::is_integral<T>::value && !std::is_same<T, bool>::value &&
                    sizeof(T) >= sizeof(int),
                "stream output writes int-sized and wider integers");
  typedef std::make_unsigned_t<T> U;
  char* p = p_buf;
  if (val == 0) {
    *--p = '0';
    if (flg & (_S_hex | _S_oct)) {
      if (flg & _S_showbase) {
        if (flg & _S_hex)
          *--p = (flg & _S_uppercase) ? 'X' : 'x';
        *--p = '0';
      }
    } else if (flg & _S_showpos) {
      *--p = '+';
    }
    return p;
  }
  U const u = static_cast<U>(val);
  switch (flg & _S_basefield) {
    case _S_hex: {
      bool const upper = (flg & _S_uppercase) != 0;
      unsigned int const n = conv::pow2_digits(u, 4);
      conv::hex_backward(u, p, n, upper);
      p -= n;
      if (flg & _S_showbase) {
        *--p = (upper ? hexCharTableHI() : hexCharTableLO())[16];
        *--p = '0';
      }
      return p;
    }
    case _S_oct:
      p = conv::pow2_backward(u, p, 3, hexCharTableLO());
      if (flg & _S_showbase) *--p = '0';
      return p;
    default:
      return writeDecimalBackward(p, flg, val);
  }
}

}  // namespace impl
}  // namespace duz

#endif
