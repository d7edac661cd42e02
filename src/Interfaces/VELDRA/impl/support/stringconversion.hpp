// Converting and terminating text in the convertible encodings.
#ifndef SUPPORT_STRINGCONVERSION_HPP
#define SUPPORT_STRINGCONVERSION_HPP

#include <cstddef>

#include "Interfaces/VELDRA/impl/support/char_encoding.hpp"
#include "duz/unicode"

namespace support {
namespace UC {

using duz::UC::ConversionResult;

// Writes the terminator of the code (2 zero bytes for UCS-2, 4 for UCS-4, 1
// otherwise); always Success.
ConversionResult terminateString(char_encoding destEncoding, void* destBuf);

// Converts srcbufferlength bytes into at most destbufferlength bytes through
// the legacy converter matrix; the counts go to the non-null out-parameters.
// With terminate the terminator is written behind what was converted
// (included in *byteswritten). Results: Success; SourceExhausted (the source
// ends inside a character, the rest converted); SourceCorrupted (invalid
// input, a pair without converter, a UTF-16 code, or a terminated target
// shorter than its terminator, with both counts 0); TargetExhausted (with
// the counts of what fitted). Never throws.
ConversionResult convertString(char_encoding destencoding, void* destbuffer, std::size_t destbufferlength,
                               std::size_t* byteswritten, bool terminate, char_encoding srcencoding,
                               const void* srcbuffer, std::size_t srcbufferlength, std::size_t* srcbytesparsed);

}  // namespace UC
}  // namespace support

#endif
