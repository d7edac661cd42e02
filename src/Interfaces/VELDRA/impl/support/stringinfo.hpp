// Measuring text in the convertible encodings.
#ifndef SUPPORT_STRINGINFO_HPP
#define SUPPORT_STRINGINFO_HPP

#include <cstddef>

#include "Interfaces/VELDRA/impl/support/char_encoding.hpp"

namespace support {
namespace UC {

// Bytes the text would take in UTF-8 (CESU-8), without terminator: ASCII 1
// per byte below 0x80, else 2; UCS-2 1/2/3 per unit (a pair counts 6); UTF-8
// to CESU-8 6 for each four-byte sequence. Other encodings raise
// invalid_character_encoding (UTF-8 only for utf8ByteLength and CESU-8 only
// for cesu8ByteLength count as themselves).
std::size_t utf8ByteLength(char_encoding e, const void* buffer, std::size_t length);
std::size_t cesu8ByteLength(char_encoding e, const void* buffer, std::size_t length);

// Measures a text with its encoding's descriptor: characters, bytes (up to
// the first terminator or invalid or cut sequence), and the flags. A length
// of 0xFFFFFFFF in bytes means up to the terminator. Returns true when the
// text is corrupted or incomplete. Raises invalid_character_encoding for an
// encoding without descriptor.
bool stringInfo(char_encoding e, const void* buffer, std::size_t bufferlength, bool bufferLengthInBytes,
                std::size_t* characters, std::size_t* bytes, bool* terminated, bool* corrupted, bool* incomplete);

// Bytes of the terminator: 2 for UCS-2, 4 for UCS-4, 1 for every other code.
std::size_t terminator_size(char_encoding e);

}  // namespace UC
}  // namespace support

#endif
