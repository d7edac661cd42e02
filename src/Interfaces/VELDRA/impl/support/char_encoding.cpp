// Exceptions of the Unicode support functions.
#include "Interfaces/VELDRA/impl/support/char_encoding.hpp"

namespace support {
namespace UC {

// Kept out of line so that __builtin_return_address(0) gives the address in the code that built
// the exception, not one in a function it was inlined into.
__attribute__((noinline)) invalid_character_encoding::invalid_character_encoding(const char* file, int line)
    : duz::runtime_error(file, line, ERR_SUPPORT_INVALID_CHARACTER_ENCODING, __builtin_return_address(0)) {}
invalid_character_encoding::~invalid_character_encoding() {}

// Reuses only the error number of ERR_SUPPORT_INVALID_CHARACTER_ENCODING and reports the caller's
// msg as its text.
__attribute__((noinline)) invalid_character::invalid_character(const char* file, int line, const char* msg)
    : duz::runtime_error(file, line, ERR_SUPPORT_INVALID_CHARACTER_ENCODING.error_no(), msg,
                         __builtin_return_address(0)) {}
invalid_character::~invalid_character() {}

// Same number and arguments as invalid_character: only the exception type tells them apart.
__attribute__((noinline)) incomplete_character::incomplete_character(const char* file, int line, const char* msg)
    : duz::runtime_error(file, line, ERR_SUPPORT_INVALID_CHARACTER_ENCODING.error_no(), msg,
                         __builtin_return_address(0)) {}
incomplete_character::~incomplete_character() {}

// Also the same number and arguments: a handler tells this case apart by its type alone.
__attribute__((noinline)) character_output_overflow::character_output_overflow(const char* file, int line,
                                                                               const char* msg)
    : duz::runtime_error(file, line, ERR_SUPPORT_INVALID_CHARACTER_ENCODING.error_no(), msg,
                         __builtin_return_address(0)) {}
character_output_overflow::~character_output_overflow() {}

// The recorded return address lies inside this function, which calls the constructor.
void throwInvalidCharacterEncoding(const char* file, int line) {
  duz::tThrow(invalid_character_encoding(file, line));
}

}  // namespace UC
}  // namespace support
