// Legacy 16-bit text tool box: string operations on zero-terminated UCS-2
// strings, single bytes to and from UCS-2 and UCS-4 with or without a code
// page, the process-wide code page, fill primitives and simple case mapping.
//
// Strings are 16-bit units in native (little-endian) order compared and
// searched by their native value; they may start at any byte address. Length
// arguments count units unless the name says bytes. Nothing here allocates or
// throws.
#ifndef SUPPORT_LEGACY_VSP81_HPP
#define SUPPORT_LEGACY_VSP81_HPP

#include <cstdint>

namespace support {
namespace legacy {

union tsp81_UCS2Char {
  std::uint16_t s;
  unsigned char c[2];
};
union tsp81_UCS4Char {
  std::uint32_t s;
  unsigned char c[4];
};
static_assert(sizeof(tsp81_UCS2Char) == 2 && sizeof(tsp81_UCS4Char) == 4, "character unions");

// A single-byte code page: the UCS-2 value of each byte and the byte that
// stands for values the page lacks (0: none).
struct tsp81_CodePage {
  char name[65];
  std::uint16_t map[256];
  unsigned char mapchar;
};

// One page of a case map, indexed by the low byte of a unit.
struct tsp81_UCS2Map {
  std::uint16_t mapping[256];
};

extern const tsp81_UCS2Char sp81UCS2EmptyString[1];

// Indexed by the high byte; null pages map every unit to itself. Simple
// one-to-one mappings of Unicode 3.0.0 (generated, see tools/unicode).
extern const tsp81_UCS2Map* const sp81UCS2UpperCaseMap[256];
extern const tsp81_UCS2Map* const sp81UCS2LowerCaseMap[256];

// The process-wide code page (null at start). Setting it is not synchronised:
// set it once before conversions start. Returns the previous one.
tsp81_CodePage* sp81SetCodePage(tsp81_CodePage* codePage);
tsp81_CodePage* sp81GetCodePage();

// ---- zero-terminated strings --------------------------------------------
unsigned sp81UCS2strlen(const tsp81_UCS2Char* s);
// 0 when equal, else unit of s1 minus unit of s2 at the first difference
// (the terminator counting 0).
int sp81UCS2strcmp(const tsp81_UCS2Char* s1, const tsp81_UCS2Char* s2);
int sp81UCS2strncmp(const tsp81_UCS2Char* s1, const tsp81_UCS2Char* s2, unsigned n);
// First (last) unit equal to c before the terminator, else null; c = 0 gives
// null. The n forms look at the first n units (strnchr) or accept the last
// occurrence only among the last n units before the terminator (strnrchr).
tsp81_UCS2Char* sp81UCS2strchr(const tsp81_UCS2Char* s, std::uint16_t c);
tsp81_UCS2Char* sp81UCS2strnchr(const tsp81_UCS2Char* s, std::uint16_t c, unsigned n);
tsp81_UCS2Char* sp81UCS2strrchr(const tsp81_UCS2Char* s, std::uint16_t c);
tsp81_UCS2Char* sp81UCS2strnrchr(const tsp81_UCS2Char* s, std::uint16_t c, unsigned n);
tsp81_UCS2Char* sp81UCS2strcpy(tsp81_UCS2Char* dest, const tsp81_UCS2Char* src);
// Copies at most n units, zero-filling the rest of n; no terminator when src
// has n units or more.
tsp81_UCS2Char* sp81UCS2strncpy(tsp81_UCS2Char* dest, const tsp81_UCS2Char* src, unsigned n);
tsp81_UCS2Char* sp81UCS2strcat(tsp81_UCS2Char* dest, const tsp81_UCS2Char* src);
// Appends at most n units and a terminator; n = 0 changes nothing.
tsp81_UCS2Char* sp81UCS2strncat(tsp81_UCS2Char* dest, const tsp81_UCS2Char* src, unsigned n);

// ---- single bytes <-> wide units (Swapped: little-endian) ----------------
// min(destLen, srcLen) bytes, each one unit of the byte's value (with a code
// page: its map entry). destOut = result = the units written.
unsigned sp81ASCIItoUCS2(tsp81_UCS2Char* dest, unsigned destLen, int destSwapped, unsigned* destOut,
                         const unsigned char* src, unsigned srcLen);
unsigned sp81AnyASCIItoUCS2(tsp81_UCS2Char* dest, unsigned destLen, int destSwapped, unsigned* destOut,
                            const unsigned char* src, unsigned srcLen, const tsp81_CodePage* codePage);
unsigned sp81ASCIItoUCS4(tsp81_UCS4Char* dest, unsigned destLen, int destSwapped, unsigned* destOut,
                         const unsigned char* src, unsigned srcLen);
unsigned sp81AnyASCIItoUCS4(tsp81_UCS4Char* dest, unsigned destLen, int destSwapped, unsigned* destOut,
                            const unsigned char* src, unsigned srcLen, const tsp81_CodePage* codePage);
// Takes min(destLen, srcLen) units; units below 0x100 become their low byte.
// At the first other unit: destOut = units converted, result = one more.
// Else destOut = result = units taken.
unsigned sp81UCS2toASCII(unsigned char* dest, unsigned destLen, unsigned* destOut,
                         const tsp81_UCS2Char* src, unsigned srcLen, int srcSwapped);
// With a code page: each unit becomes the index of its first map entry, else
// mapchar (counted as taken); without mapchar it stops as sp81UCS2toASCII.
unsigned sp81AnyUCS2toASCII(unsigned char* dest, unsigned destLen, unsigned* destOut,
                            const tsp81_UCS2Char* src, unsigned srcLen, int srcSwapped,
                            const tsp81_CodePage* codePage);
// 0 without a code page or for an empty source; else the 1-based position of
// the first unit the page lacks (page without mapchar), or the number of such
// units (page with mapchar).
unsigned sp81TestAnyUCS2toASCII(const tsp81_UCS2Char* src, unsigned srcLen, int srcSwapped,
                                const tsp81_CodePage* codePage);
bool sp81IsUCS2MappedIntoCodePage(const tsp81_CodePage* codePage, std::uint16_t unit, unsigned char* byte);

// Writes min(count, *remaining / 2 (/ 4)) units of ch in the given order,
// advancing *target and reducing *remaining by the bytes written.
void sp81UCS2FillString(void** target, unsigned* remaining, unsigned count, std::uint16_t ch, int swapped);
void sp81UCS4FillString(void** target, unsigned* remaining, unsigned count, std::uint32_t ch, int swapped);

// ---- case mapping (in place; byte lengths are halved to units) -----------
std::uint16_t sp81UCS2ToUpper(std::uint16_t unit);
std::uint16_t sp81UCS2ToLower(std::uint16_t unit);
void sp81UCS2StringToupper(void* buffer, unsigned bytes);          // big-endian units
void sp81UCS2StringTolower(void* buffer, unsigned bytes);
void sp81UCS2SwappedStringToupper(void* buffer, unsigned bytes);   // little-endian units
void sp81UCS2SwappedStringTolower(void* buffer, unsigned bytes);
// Upper case outside parts quoted with ' or ": a quote opens a part that the
// same quote closes; quoted units stay unchanged.
void sp81UCS2QuotesContainingStringToupper(void* buffer, unsigned bytes);
void sp81UCS2QuotesContainingSwappedStringToupper(void* buffer, unsigned bytes);
// lowByteIndex 1: big-endian units, 0: little-endian.
void sp81AnyUCS2QuotedStringToupper(void* buffer, unsigned units, int lowByteIndex);

// String-info primitives of the UCS-2 and UCS-4 descriptors (see
// stringhandling_legacy.hpp for the contract).
int sp81UCS2StringInfo(const void* buffer, unsigned length, int lengthInBytes, unsigned* charLength,
                       unsigned* byteLength, int* isTerminated, int* isCorrupted, int* isExhausted);
int sp81UCS4StringInfo(const void* buffer, unsigned length, int lengthInBytes, unsigned* charLength,
                       unsigned* byteLength, int* isTerminated, int* isCorrupted, int* isExhausted);

}  // namespace legacy
}  // namespace support

#endif
