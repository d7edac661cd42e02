// Legacy encoding descriptors: one constant record per convertible encoding
// with its type code, character and terminator sizes, special characters and
// primitive operations. Plain functions over constant data: nothing here
// allocates or throws.
#ifndef SUPPORT_STRINGHANDLING_LEGACY_HPP
#define SUPPORT_STRINGHANDLING_LEGACY_HPP

#include <cstdint>

#include "Interfaces/VELDRA/impl/support/char_encoding.hpp"

namespace support {
namespace legacy {

// One special character in its encoded form.
struct tsp77charConst {
  std::int32_t byteCount;  // 0..4
  unsigned char bytes[4];
};
typedef tsp77charConst t_sp77charConst;

struct tsp77charTable {
  tsp77charConst indicator;  // byte order mark
  tsp77charConst terminator;
  tsp77charConst nl;
  tsp77charConst cr;
  tsp77charConst blank;
  tsp77charConst dosEOF;  // 0x1A
};
typedef tsp77charTable t_sp77charTable;

// Primitives. Lengths are bytes unless stated.
// Copies ASCII text in, advancing *target and reducing *remaining: 0 done,
// 1 failed (see each encoding).
typedef int (*tsp77asciiCopy)(void** target, unsigned* remaining, const char* text, unsigned length);
// Measures a text of `length` (bytes, or characters without lengthInBytes;
// 0xFFFFFFFF in bytes: up to the terminator). Returns non-zero when the text
// is corrupted or incomplete.
typedef int (*tsp77stringInfo)(const void* buffer, unsigned length, int lengthInBytes, unsigned* charLength,
                               unsigned* byteLength, int* isTerminated, int* isCorrupted, int* isExhausted);
// The byte length of the whole characters of a text; 1 when bytes were cut.
typedef int (*tsp77stringComplete)(const void* buffer, unsigned byteLength, unsigned* completeLength);
// Writes min(count, what fits) characters ch, advancing and reducing.
typedef void (*tsp77fillString)(void** target, unsigned* remaining, unsigned count, char ch);
// Trailing characters equal to pad.
typedef unsigned (*tsp77countPadChars)(const void* buffer, unsigned byteLength, char pad);
// Classifies the one character at ch.
typedef int (*tsp77charClass)(const void* ch);

extern const char* const sp77EncodingClass;  // "sp77_Encoding"

struct tsp77encoding {
  const char* const* encodingClass;  // &sp77EncodingClass for a descriptor
  const char* whichEncodingClass;
  std::int32_t EncodingType;
  tsp77asciiCopy asciiCopy;
  tsp77stringInfo stringInfo;
  tsp77stringComplete stringComplete;
  tsp77fillString fillString;
  tsp77countPadChars countPadChars;
  tsp77charClass isAscii7;
  tsp77charClass isBlank;
  tsp77charClass isSpace;
  tsp77charClass isControl;
  std::int32_t fixedCharacterSize;  // 0: variable length
  std::int32_t terminatorSize;
  const tsp77charTable* charTable;
};

extern const tsp77charTable charTableAscii, charTableUCS2, charTableUCS2Swapped, charTableUTF8, charTableUCS4,
    charTableUCS4Swapped;
extern const tsp77encoding encodingAscii, encodingUCS2, encodingUCS2Swapped, encodingUTF8, encodingUCS4,
    encodingUCS4Swapped, encodingCESU8;
extern const tsp77encoding* const sp77encodingAscii;
extern const tsp77encoding* const sp77encodingUCS2;
extern const tsp77encoding* const sp77encodingUCS2Swapped;
extern const tsp77encoding* const sp77encodingUTF8;
extern const tsp77encoding* const sp77encodingUCS4;
extern const tsp77encoding* const sp77encodingUCS4Swapped;
extern const tsp77encoding* const sp77encodingCESU8;
extern const tsp77encoding* const sp77encodingUCS2Native;  // = UCS2Swapped
extern const tsp77encoding* const sp77encodingUCS4Native;  // = UCS4Swapped

// The descriptor of a code; null for 0, the UTF-16 codes and unknown values.
const tsp77encoding* get_legacy_encoding(UC::char_encoding e);
bool sp77isValidEncoding(const tsp77encoding* encoding);
const tsp77encoding* sp77nativeUnicodeEncoding();
// Copies the constant into the buffer; its byte count, or 0 (nothing copied)
// for an empty constant or a shorter buffer.
int sp77charMove(void* buffer, int bufferLength, const tsp77charConst* c);
// Whether the buffer starts with the constant (an empty one matches all).
bool sp77charIsEqual(const tsp77charConst* c, const void* buffer, int bufferLength);

// The ASCII string-info primitive (the flag is ignored).
int sp77_AsciiStringInfo(const void* buffer, unsigned length, int lengthInBytes, unsigned* charLength,
                         unsigned* byteLength, int* isTerminated, int* isCorrupted, int* isExhausted);

}  // namespace legacy
}  // namespace support

#endif
