// Character encoding codes of the Unicode support functions and their
// exceptions.
#ifndef SUPPORT_CHAR_ENCODING_HPP
#define SUPPORT_CHAR_ENCODING_HPP

#include <cstdint>

#include "Interfaces/VELDRA/impl/support/char_error_registry.hpp"
#include "duz/stdexcept"

namespace support {
namespace UC {

// The values equal those of VELDRA_StringEncodingType::Encoding.
enum char_encoding : std::int32_t {
  CHAR_ENCODING_UNKNOWN = 0,
  CHAR_ENCODING_ASCII = 1,  // one byte per character, 0..255
  CHAR_ENCODING_UCS2_BE = 2,
  CHAR_ENCODING_UCS2_LE = 3,
  CHAR_ENCODING_UTF8 = 4,
  CHAR_ENCODING_CESU8 = 5,
  CHAR_ENCODING_UTF16_BE = 6,  // no descriptor: not convertible
  CHAR_ENCODING_UTF16_LE = 7,
  CHAR_ENCODING_UCS4_BE = 8,
  CHAR_ENCODING_UCS4_LE = 9,
  CHAR_ENCODING_UCS2_NATIVE = CHAR_ENCODING_UCS2_LE,
  CHAR_ENCODING_UTF16_NATIVE = CHAR_ENCODING_UTF16_LE,
  CHAR_ENCODING_UCS4_NATIVE = CHAR_ENCODING_UCS4_LE
};
static_assert(sizeof(char_encoding) == 4, "32-bit enumeration");

// Raised for an encoding a function does not handle (error 200901).
class invalid_character_encoding : public duz::runtime_error {
 public:
  invalid_character_encoding(const char* file, int line);
  ~invalid_character_encoding() override;
  void do_throw() const override {
    prepare_throw();
    throw *this;
  }
};

// Declared for the rest of the client library; nothing here raises them.
class invalid_character : public duz::runtime_error {
 public:
  invalid_character(const char* file, int line, const char* msg);
  ~invalid_character() override;
  void do_throw() const override {
    prepare_throw();
    throw *this;
  }
};
class incomplete_character : public duz::runtime_error {
 public:
  incomplete_character(const char* file, int line, const char* msg);
  ~incomplete_character() override;
  void do_throw() const override {
    prepare_throw();
    throw *this;
  }
};
class character_output_overflow : public duz::runtime_error {
 public:
  character_output_overflow(const char* file, int line, const char* msg);
  ~character_output_overflow() override;
  void do_throw() const override {
    prepare_throw();
    throw *this;
  }
};

// Registers and throws invalid_character_encoding; never returns.
[[noreturn]] void throwInvalidCharacterEncoding(const char* file, int line);

}  // namespace UC
}  // namespace support

#endif
