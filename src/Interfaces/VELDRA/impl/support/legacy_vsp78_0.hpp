// Legacy converter matrix: converts a text between any two of the seven
// encodings with a descriptor. Results are codes with the byte counts of
// what was done; nothing is allocated or thrown, and nothing is written past
// the given target length.
#ifndef SUPPORT_LEGACY_VSP78_0_HPP
#define SUPPORT_LEGACY_VSP78_0_HPP

#include <cstdint>

#include "Interfaces/VELDRA/impl/support/legacy_vsp81.hpp"
#include "Interfaces/VELDRA/impl/support/stringhandling_legacy.hpp"

namespace support {
namespace legacy {

enum tsp78ConversionResult : std::int32_t {
  sp78_Ok = 0,
  sp78_SourceExhausted = 1,  // the source ends inside a character (the rest was converted)
  sp78_SourceCorrupted = 2,
  sp78_TargetExhausted = 3,
  sp78_TargetNotTerminated = 4,
  sp78_BadSourceEncoding = 5,
  sp78_BadTargetEncoding = 6,
  sp78_NullArgument = 7
};
typedef tsp78ConversionResult t_sp78ConversionResult;

typedef tsp78ConversionResult (*tsp78ConvertFunc)(const tsp77encoding* srcEncoding, const void* srcBuffer,
                                                  unsigned srcLength, unsigned* srcBytesParsed,
                                                  const tsp77encoding* destEncoding, void* destBuffer,
                                                  unsigned destLength, unsigned* destBytesWritten,
                                                  const tsp81_CodePage* codePage);

// Row and column of a descriptor (-1: none): ASCII 0, UCS-2 BE 1, UCS-2 LE 2,
// UTF-8 3, UCS-4 BE 4, UCS-4 LE 5, CESU-8 6.
int sp78getConvertFuncIndex(const tsp77encoding* encoding);
extern const tsp78ConvertFunc sp78Converter[7][7];

// Converts srcBufferLengthInBytes bytes into at most destBufferLengthInBytes
// bytes. The source is first cut to whole characters (SourceExhausted at the
// end when bytes were cut). With addZeroTerminator the target's terminator
// follows (TargetNotTerminated when it does not fit), unless the output
// already ends in one. The Cp forms take the code page of the single-byte
// side; the others use the process-wide one.
tsp78ConversionResult sp78convertStringCp(const tsp77encoding* destEncoding, void* destBuffer,
                                          unsigned destBufferLengthInBytes, unsigned* destBytesWritten,
                                          bool addZeroTerminator, const tsp77encoding* srcEncoding,
                                          const void* srcBuffer, unsigned srcBufferLengthInBytes,
                                          unsigned* srcBytesParsed, const tsp81_CodePage* codePage);
tsp78ConversionResult sp78convertString(const tsp77encoding* destEncoding, void* destBuffer,
                                        unsigned destBufferLengthInBytes, unsigned* destBytesWritten,
                                        bool addZeroTerminator, const tsp77encoding* srcEncoding,
                                        const void* srcBuffer, unsigned srcBufferLengthInBytes,
                                        unsigned* srcBytesParsed);
tsp78ConversionResult sp78convertBufferCp(const tsp77encoding* destEncoding, void* destBuffer,
                                          unsigned destBufferLengthInBytes, unsigned* destBytesWritten,
                                          const tsp77encoding* srcEncoding, const void* srcBuffer,
                                          unsigned srcBufferLengthInBytes, unsigned* srcBytesParsed,
                                          const tsp81_CodePage* codePage);
tsp78ConversionResult sp78convertBuffer(const tsp77encoding* destEncoding, void* destBuffer,
                                        unsigned destBufferLengthInBytes, unsigned* destBytesWritten,
                                        const tsp77encoding* srcEncoding, const void* srcBuffer,
                                        unsigned srcBufferLengthInBytes, unsigned* srcBytesParsed);

// "Ok", "SourceExhausted", ... for 0..7; "Unknown" for other values.
const char* sp78errString(tsp78ConversionResult result);

}  // namespace legacy
}  // namespace support

#endif
