// Legacy UTF-8 and CESU-8 routines: UTF-8 <-> single bytes, UTF-8 and
// CESU-8 <-> UCS-2 in either byte order, measuring, the UTF-8 descriptor
// primitives and in-place case mapping. Nothing is allocated (except by
// sp83UTF8ArrayFromUCS2Array) and nothing is thrown.
//
// Every UTF-8 and CESU-8 reader checks the continuation bytes of a sequence
// (10xxxxxx) before it uses them: a sequence with a bad one is corrupted.
// No writer produces an over-long form.
#ifndef SUPPORT_LEGACY_VSP83_HPP
#define SUPPORT_LEGACY_VSP83_HPP

#include <cstdint>

#include "Interfaces/VELDRA/impl/support/legacy_vsp81.hpp"

namespace support {
namespace legacy {

enum tsp83UTF8_ConversionResult : std::int32_t {
  sp83UTF8Convert_Success = 0,
  sp83UTF8Convert_SourceExhausted = 1,
  sp83UTF8Convert_SourceCorrupted = 2,
  sp83UTF8Convert_TargetExhausted = 3,
  sp83UTF8Convert_Error = 4
};

// Sequence length by lead byte (0 for 80-BF), the offsets subtracted after
// summing a sequence, the lead marks by length (the template library's
// tables).
extern const std::uint8_t (&sp83_UTF8ElementSize)[256];
extern const std::uint32_t (&sp83_UTF8Offsets)[7];
extern const std::uint8_t (&sp83_LeadingByteMark)[7];

// Bytes below 0x80 as themselves, others as their two-byte form; stops before
// a character that does not fit (TargetExhausted).
tsp83UTF8_ConversionResult sp83UTF8fromASCII(const char* src, unsigned srcLimit, unsigned* srcBytesParsed,
                                             unsigned char* dest, unsigned destLimit, unsigned* byteCountUTF8);
// UTF-8 to single bytes: characters above U+00FF become replaceChar
// (counted), or SourceCorrupted when replaceChar is 0. With a code page each
// character becomes the byte whose map entry equals it, else replaceChar.
tsp83UTF8_ConversionResult sp83UTF8toASCII(const unsigned char* src, unsigned srcLimit, unsigned* srcBytesParsed,
                                           char* dest, unsigned destLimit, char replaceChar, unsigned* replaceCount,
                                           unsigned* byteCountASCII);
tsp83UTF8_ConversionResult sp83UTF8toASCIICp(const unsigned char* src, unsigned srcLimit, unsigned* srcBytesParsed,
                                             char* dest, unsigned destLimit, char replaceChar,
                                             unsigned* replaceCount, unsigned* byteCountASCII,
                                             const tsp81_CodePage* codePage);

// UCS-2 (srcSwapped: little-endian) to UTF-8: surrogate pairs become
// four-byte sequences, lone surrogates three bytes; a high surrogate as the
// last unit gives SourceExhausted. *srcAt and *destAt get the positions
// reached.
tsp83UTF8_ConversionResult sp83UTF8ConvertFromUCS2(const tsp81_UCS2Char* srcBeg, const tsp81_UCS2Char* srcEnd,
                                                   const tsp81_UCS2Char** srcAt, int srcSwapped,
                                                   unsigned char* destBeg, unsigned char* destEnd,
                                                   unsigned char** destAt);
// Every unit alone in one to three bytes (pairs become two sequences).
tsp83UTF8_ConversionResult sp83CESU8ConvertFromUCS2(const tsp81_UCS2Char* srcBeg, const tsp81_UCS2Char* srcEnd,
                                                    const tsp81_UCS2Char** srcAt, int srcSwapped,
                                                    unsigned char* destBeg, unsigned char* destEnd,
                                                    unsigned char** destAt);
// UTF-8 to UCS-2 (destSwapped: little-endian): values above 10FFFF become
// FFFD, supplementary ones surrogate pairs (both units must fit).
tsp83UTF8_ConversionResult sp83UTF8ConvertToUCS2(const unsigned char* srcBeg, const unsigned char* srcEnd,
                                                 const unsigned char** srcAt, tsp81_UCS2Char* destBeg,
                                                 tsp81_UCS2Char* destEnd, tsp81_UCS2Char** destAt,
                                                 int destSwapped);
// CESU-8 to UCS-2: every sequence one unit (FFFD above 10FFFF, else the low
// 16 bits of its value).
tsp83UTF8_ConversionResult sp83CESU8ConvertToUCS2(const unsigned char* srcBeg, const unsigned char* srcEnd,
                                                  const unsigned char** srcAt, tsp81_UCS2Char* destBeg,
                                                  tsp81_UCS2Char* destEnd, tsp81_UCS2Char** destAt,
                                                  int destSwapped);
// The big-endian forms under their column-value names.
tsp83UTF8_ConversionResult sp83ConvertColumnValueFromUCS2ToUTF8(const tsp81_UCS2Char* srcBeg,
                                                                const tsp81_UCS2Char* srcEnd,
                                                                const tsp81_UCS2Char** srcAt, unsigned char* destBeg,
                                                                unsigned char* destEnd, unsigned char** destAt);
tsp83UTF8_ConversionResult sp83ConvertColumnValueFromUCS2ToCESU8(const tsp81_UCS2Char* srcBeg,
                                                                 const tsp81_UCS2Char* srcEnd,
                                                                 const tsp81_UCS2Char** srcAt, unsigned char* destBeg,
                                                                 unsigned char* destEnd, unsigned char** destAt);
tsp83UTF8_ConversionResult sp83ConvertColumnValueFromUTF8ToUCS2(const unsigned char* srcBeg,
                                                                const unsigned char* srcEnd,
                                                                const unsigned char** srcAt, tsp81_UCS2Char* destBeg,
                                                                tsp81_UCS2Char* destEnd, tsp81_UCS2Char** destAt);
tsp83UTF8_ConversionResult sp83ConvertColumnValueFromCESU8ToUCS2(const unsigned char* srcBeg,
                                                                 const unsigned char* srcEnd,
                                                                 const unsigned char** srcAt,
                                                                 tsp81_UCS2Char* destBeg, tsp81_UCS2Char* destEnd,
                                                                 tsp81_UCS2Char** destAt);

// Whole sequences up to a zero byte or the limit; SourceExhausted for a
// sequence cut by the limit, SourceCorrupted for a bad lead or continuation.
tsp83UTF8_ConversionResult sp83UTF8_Bytelen(const unsigned char* src, unsigned srcLimit, unsigned* charCountUTF8,
                                            unsigned* byteCountUTF8);

// Descriptor primitives of UTF-8 and CESU-8 (see stringhandling_legacy.hpp).
int sp83UTF8StringInfo(const void* buffer, unsigned length, int lengthInBytes, unsigned* charLength,
                       unsigned* byteLength, int* isTerminated, int* isCorrupted, int* isExhausted);
int sp83UTF8StringComplete(const void* buffer, unsigned byteLength, unsigned* completeLength);
int sp83UTF8AsciiCopy(void** target, unsigned* remaining, const char* text, unsigned length);

// In-place simple case mapping of the characters of U+0000-U+FFFF (values
// above 10FFFF read as FFFD). A character whose mapping needs fewer bytes is
// written in its shortest form and the rest of the text moves up; the bytes
// freed at the end of the text are zeroed and *srcAt gives the new end on
// Success. On SourceCorrupted or SourceExhausted *srcAt is the offending
// sequence.
tsp83UTF8_ConversionResult sp83UTF8StringToLower(unsigned char* srcBeg, unsigned char** srcAt, unsigned srcLimit);
tsp83UTF8_ConversionResult sp83UTF8StringToUpper(unsigned char* srcBeg, unsigned char** srcAt, unsigned srcLimit);

// Converts argc zero-terminated native UCS-2 strings into malloc'ed UTF-8
// strings and a malloc'ed, null-ended array of them: 1 and the array, or 0
// and null (everything released) when an allocation or conversion fails.
int sp83UTF8ArrayFromUCS2Array(int argc, tsp81_UCS2Char** ucs2Argv, char*** utf8Argv);

namespace utf8 {
// Start of the first sequence in [b, e) whose available continuation bytes
// are not all 10xxxxxx; e when none. In text holding a byte that cannot lead
// (a continuation byte no lead owns) it may give e or any position after
// that byte: every reader stops at such a byte and reports it itself.
const unsigned char* firstBadContinuation(const unsigned char* b, const unsigned char* e);
// Sum of a sequence of len bytes minus the offsets (continuations checked).
std::uint32_t decode(const unsigned char* p, unsigned len);
unsigned encodedLength(std::uint32_t c);  // shortest form, 1..6 bytes
void encode(unsigned char* dest, std::uint32_t c, unsigned len);
}  // namespace utf8

}  // namespace legacy
}  // namespace support

#endif
