// Base64 of RFC 4648 (standard alphabet, '=' padding) between bytes and
// text. Static operations only; the tables are constant, so any number of
// threads may use them at once.
//
// encode: false (and an empty string) for empty input; never breaks lines.
// decode: true with the output untouched for empty input; false for a
//   length that is not a multiple of 4 (output untouched) or an invalid
//   character (output then holds its provisional length). '=' counts as 0
//   anywhere; the '=' run at the end is subtracted from the output length
//   (more '=' than bytes decoded raises the output's underflow error).
// decode into a stream: stops, true, at the first group with '=' in its
//   third or fourth place, writing that group's one or two bytes.
// decodeMime: skips CR and LF between groups, stops at a group that starts
//   with '=', keeps one or two bytes of a group with '=' in third or fourth
//   place; a group cut short by the end of the input is invalid (false).
//
// An output longer than a duz::string holds (2^31 - 1 characters) raises
// duz::overflow_error before anything is read or written.
#ifndef CRYPTO_PRIMITIVE_BASE64_HPP
#define CRYPTO_PRIMITIVE_BASE64_HPP

#include <cstddef>

#include "Crypto/Common/Buffer.hpp"
#include "duz/sstream"
#include "duz/string"

namespace Crypto {
namespace Primitive {

class Base64 {
 public:
  // The alphabet in value order.
  static constexpr char ENCODE[64] = {
      'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
      'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
      'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
      'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/'};
  // Value of each input byte: 0..63, 0 for '=', 0xFF for invalid.
  static const unsigned char DECODE[256];

  static bool encode(const void* data, size_t length, duz::string& out);
  static bool encode(const Buffer& data, duz::string& out);
  static bool encode(const duz::string& data, duz::string& out);

  static bool decode(const char* text, size_t length, Buffer& out);
  static bool decode(const duz::string& text, Buffer& out);
  static bool decode(const char* text, size_t length, duz::string& out);
  static bool decode(const duz::string& text, duz::string& out);
  static bool decode(const char* text, size_t length, duz::basic_stringstream<char>& out);
  static bool decode(const duz::string& text, duz::basic_stringstream<char>& out);

  static bool decodeMime(const char* text, size_t length, duz::string& out);
};

}  // namespace Primitive
}  // namespace Crypto

#endif
