// Legacy UCS-2 string operations, code page conversions, fill and case maps.
#include "Interfaces/VELDRA/impl/support/legacy_vsp81.hpp"

#include "Interfaces/VELDRA/impl/support/legacy_bytes.hpp"

namespace support {
namespace legacy {

using bytes::load16;
using bytes::native16;
using bytes::store16;
using bytes::store32;

// A single zero unit, so sp81UCS2strlen on it gives 0 and it can be passed wherever a terminated
// UCS-2 string is expected.
const tsp81_UCS2Char sp81UCS2EmptyString[1] = {{0}};

namespace {
// Process-wide code page, null until sp81SetCodePage is called; it is only read or written through
// the atomic builtins below.
tsp81_CodePage* g_codePage = nullptr;

// Unit i of a native-order string (any byte address).
inline std::uint16_t unitAt(const tsp81_UCS2Char* s, unsigned i) { return native16(s + i); }
inline void setUnit(tsp81_UCS2Char* s, unsigned i, std::uint16_t v) { store16(s + i, v, true); }

// The high byte of the unit picks a 256-entry page and the low byte an entry in it; a null page
// leaves the unit unchanged, e.g. u = 0x00E9 reads table[0x00]->mapping[0xE9].
inline std::uint16_t mapUnit(const tsp81_UCS2Map* const* table, std::uint16_t u) {
  const tsp81_UCS2Map* page = table[u >> 8];
  return page ? page->mapping[u & 0xFF] : u;
}

// Maps whole byte pairs only, so an odd trailing byte is left as it is: with bytes = 5 the units
// at offsets 0 and 2 are mapped and byte 4 is not.
void mapString(void* buffer, unsigned bytes, bool littleEndian, const tsp81_UCS2Map* const* table) {
  unsigned char* p = static_cast<unsigned char*>(buffer);
  for (unsigned i = 0; i + 1 < bytes; i += 2) store16(p + i, mapUnit(table, load16(p + i, littleEndian)), littleEndian);
}

// A ' or " opens a quoted run that only the same character closes; units inside it and the quote
// characters themselves are not mapped, so a'b"c'd becomes A'b"c'D.
void quotedToupper(void* buffer, unsigned units, bool littleEndian) {
  unsigned char* p = static_cast<unsigned char*>(buffer);
  std::uint16_t quote = 0;
  for (unsigned i = 0; i < units; ++i, p += 2) {
    std::uint16_t u = load16(p, littleEndian);
    if (quote != 0) {
      if (u == quote) quote = 0;
    } else if (u == 0x27 || u == 0x22) {
      quote = u;
    } else {
      store16(p, mapUnit(sp81UCS2UpperCaseMap, u), littleEndian);
    }
  }
}
}  // namespace

// Returns the previous code page; the acquire-release exchange pairs with the acquire load in
// sp81GetCodePage, so a reader that sees the new pointer also sees what was written to the page
// before it was set.
tsp81_CodePage* sp81SetCodePage(tsp81_CodePage* codePage) {
  return __atomic_exchange_n(&g_codePage, codePage, __ATOMIC_ACQ_REL);
}
tsp81_CodePage* sp81GetCodePage() { return __atomic_load_n(&g_codePage, __ATOMIC_ACQUIRE); }

// Counts the units before the first zero unit with no bound, so the string must be terminated.
unsigned sp81UCS2strlen(const tsp81_UCS2Char* s) {
  unsigned n = 0;
  while (unitAt(s, n) != 0) ++n;
  return n;
}

// Units are compared as unsigned 16-bit values, so 0xFFFF sorts above 0x0041; the loop stops early
// at a terminator both strings share.
int sp81UCS2strncmp(const tsp81_UCS2Char* s1, const tsp81_UCS2Char* s2, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    int a = unitAt(s1, i), b = unitAt(s2, i);
    if (a != b) return a - b;
    if (a == 0) return 0;
  }
  return 0;
}

int sp81UCS2strcmp(const tsp81_UCS2Char* s1, const tsp81_UCS2Char* s2) {
  // ~0u serves as an effectively unlimited count, so the comparison ends only at a difference or a
  // shared terminator.
  return sp81UCS2strncmp(s1, s2, ~0u);
}

tsp81_UCS2Char* sp81UCS2strnchr(const tsp81_UCS2Char* s, std::uint16_t c, unsigned n) {
  // A zero search unit returns null instead of a pointer to the terminator.
  if (c == 0) return nullptr;
  for (unsigned i = 0; i < n; ++i) {
    std::uint16_t u = unitAt(s, i);
    if (u == 0) break;
    if (u == c) return const_cast<tsp81_UCS2Char*>(s + i);
  }
  return nullptr;
}

tsp81_UCS2Char* sp81UCS2strchr(const tsp81_UCS2Char* s, std::uint16_t c) { return sp81UCS2strnchr(s, c, ~0u); }

// Searches backwards through only the last n units of the string: with len = 10 and n = 3 it
// checks indices 9, 8 and 7.
tsp81_UCS2Char* sp81UCS2strnrchr(const tsp81_UCS2Char* s, std::uint16_t c, unsigned n) {
  if (c == 0 || n == 0) return nullptr;
  unsigned len = sp81UCS2strlen(s);
  unsigned first = len > n ? len - n : 0;
  for (unsigned i = len; i > first; --i)
    if (unitAt(s, i - 1) == c) return const_cast<tsp81_UCS2Char*>(s + i - 1);
  return nullptr;
}

tsp81_UCS2Char* sp81UCS2strrchr(const tsp81_UCS2Char* s, std::uint16_t c) { return sp81UCS2strnrchr(s, c, ~0u); }

// Always writes exactly n units, padding with zeros after the end of src; when src has n or more
// units, dest is left without a terminator.
tsp81_UCS2Char* sp81UCS2strncpy(tsp81_UCS2Char* dest, const tsp81_UCS2Char* src, unsigned n) {
  unsigned i = 0;
  for (; i < n; ++i) {
    std::uint16_t u = unitAt(src, i);
    if (u == 0) break;
    setUnit(dest, i, u);
  }
  for (; i < n; ++i) setUnit(dest, i, 0);
  return dest;
}

tsp81_UCS2Char* sp81UCS2strcpy(tsp81_UCS2Char* dest, const tsp81_UCS2Char* src) {
  unsigned i = 0;
  // Copies up to the terminator, then writes the terminator, so dest needs room for strlen(src) +
  // 1 units.
  for (std::uint16_t u; (u = unitAt(src, i)) != 0; ++i) setUnit(dest, i, u);
  setUnit(dest, i, 0);
  return dest;
}

tsp81_UCS2Char* sp81UCS2strcat(tsp81_UCS2Char* dest, const tsp81_UCS2Char* src) {
  // Appends at dest's current terminator; dest must already be terminated and have room for both
  // strings.
  sp81UCS2strcpy(dest + sp81UCS2strlen(dest), src);
  return dest;
}

tsp81_UCS2Char* sp81UCS2strncat(tsp81_UCS2Char* dest, const tsp81_UCS2Char* src, unsigned n) {
  // With n = 0 dest is not touched at all; otherwise up to n units and then a terminator are
  // written, n + 1 units at most.
  if (n == 0) return dest;
  tsp81_UCS2Char* d = dest + sp81UCS2strlen(dest);
  unsigned i = 0;
  for (std::uint16_t u; i < n && (u = unitAt(src, i)) != 0; ++i) setUnit(d, i, u);
  setUnit(d, i, 0);
  return dest;
}

// Lengths count characters: min(destLen, srcLen) bytes are converted, each through codePage->map
// or taken as its own value when codePage is null. Example: destLen 3 and srcLen 5 convert and
// return 3.
unsigned sp81AnyASCIItoUCS2(tsp81_UCS2Char* dest, unsigned destLen, int destSwapped, unsigned* destOut,
                            const unsigned char* src, unsigned srcLen, const tsp81_CodePage* codePage) {
  unsigned n = destLen < srcLen ? destLen : srcLen;
  for (unsigned i = 0; i < n; ++i) store16(dest + i, codePage ? codePage->map[src[i]] : src[i], destSwapped != 0);
  if (destOut) *destOut = n;
  return n;
}

unsigned sp81ASCIItoUCS2(tsp81_UCS2Char* dest, unsigned destLen, int destSwapped, unsigned* destOut,
                         const unsigned char* src, unsigned srcLen) {
  return sp81AnyASCIItoUCS2(dest, destLen, destSwapped, destOut, src, srcLen, nullptr);
}

// Same scheme as the UCS-2 form but stores 32-bit units.
unsigned sp81AnyASCIItoUCS4(tsp81_UCS4Char* dest, unsigned destLen, int destSwapped, unsigned* destOut,
                            const unsigned char* src, unsigned srcLen, const tsp81_CodePage* codePage) {
  unsigned n = destLen < srcLen ? destLen : srcLen;
  for (unsigned i = 0; i < n; ++i) store32(dest + i, codePage ? codePage->map[src[i]] : src[i], destSwapped != 0);
  if (destOut) *destOut = n;
  return n;
}

unsigned sp81ASCIItoUCS4(tsp81_UCS4Char* dest, unsigned destLen, int destSwapped, unsigned* destOut,
                         const unsigned char* src, unsigned srcLen) {
  return sp81AnyASCIItoUCS4(dest, destLen, destSwapped, destOut, src, srcLen, nullptr);
}

// Linear search of all 256 entries; when several bytes map to the same unit, the lowest byte is
// returned.
bool sp81IsUCS2MappedIntoCodePage(const tsp81_CodePage* codePage, std::uint16_t unit, unsigned char* byte) {
  if (codePage == nullptr) return false;
  for (unsigned b = 0; b < 256; ++b) {
    if (codePage->map[b] == unit) {
      if (byte) *byte = static_cast<unsigned char>(b);
      return true;
    }
  }
  return false;
}

unsigned sp81AnyUCS2toASCII(unsigned char* dest, unsigned destLen, unsigned* destOut,
                            const tsp81_UCS2Char* src, unsigned srcLen, int srcSwapped,
                            const tsp81_CodePage* codePage) {
  // On success the result equals *destOut. On the first unit that cannot be mapped and has no
  // mapchar, *destOut is its index and the result is one more. Example: "A" then 0x4E00 without a
  // code page gives dest "A", *destOut 1, result 2.
  unsigned n = destLen < srcLen ? destLen : srcLen;
  for (unsigned i = 0; i < n; ++i) {
    std::uint16_t u = load16(src + i, srcSwapped != 0);
    unsigned char b;
    // Without a code page, units below 0x100 pass through as bytes; with one, the unit must appear
    // in its map, and unmapped units fall back to mapchar when it is nonzero.
    if (codePage == nullptr ? u < 0x100 : sp81IsUCS2MappedIntoCodePage(codePage, u, &b)) {
      dest[i] = codePage == nullptr ? static_cast<unsigned char>(u) : b;
    } else if (codePage != nullptr && codePage->mapchar != 0) {
      dest[i] = codePage->mapchar;
    } else {
      if (destOut) *destOut = i;
      return i + 1;
    }
  }
  if (destOut) *destOut = n;
  return n;
}

unsigned sp81UCS2toASCII(unsigned char* dest, unsigned destLen, unsigned* destOut,
                         const tsp81_UCS2Char* src, unsigned srcLen, int srcSwapped) {
  return sp81AnyUCS2toASCII(dest, destLen, destOut, src, srcLen, srcSwapped, nullptr);
}

unsigned sp81TestAnyUCS2toASCII(const tsp81_UCS2Char* src, unsigned srcLen, int srcSwapped,
                                const tsp81_CodePage* codePage) {
  // A null code page returns 0 without looking at the units.
  if (codePage == nullptr) return 0;
  unsigned missing = 0;
  // With a nonzero mapchar, the result is the number of units that would become mapchar; with a
  // zero mapchar, it is the position plus one of the first unit that cannot be mapped.
  for (unsigned i = 0; i < srcLen; ++i) {
    if (sp81IsUCS2MappedIntoCodePage(codePage, load16(src + i, srcSwapped != 0), nullptr)) continue;
    if (codePage->mapchar == 0) return i + 1;
    ++missing;
  }
  return missing;
}

void sp81UCS2FillString(void** target, unsigned* remaining, unsigned count, std::uint16_t ch, int swapped) {
  // Writes only whole units that fit, advances *target past them and lowers *remaining by the
  // bytes written: remaining 7 and count 5 write 3 units and leave remaining 1.
  unsigned n = *remaining / 2 < count ? *remaining / 2 : count;
  unsigned char* p = static_cast<unsigned char*>(*target);
  for (unsigned i = 0; i < n; ++i, p += 2) store16(p, ch, swapped != 0);
  *target = p;
  *remaining -= 2 * n;
}

void sp81UCS4FillString(void** target, unsigned* remaining, unsigned count, std::uint32_t ch, int swapped) {
  // Same as the UCS-2 fill with 4-byte units.
  unsigned n = *remaining / 4 < count ? *remaining / 4 : count;
  unsigned char* p = static_cast<unsigned char*>(*target);
  for (unsigned i = 0; i < n; ++i, p += 4) store32(p, ch, swapped != 0);
  *target = p;
  *remaining -= 4 * n;
}

std::uint16_t sp81UCS2ToUpper(std::uint16_t unit) { return mapUnit(sp81UCS2UpperCaseMap, unit); }
std::uint16_t sp81UCS2ToLower(std::uint16_t unit) { return mapUnit(sp81UCS2LowerCaseMap, unit); }

// The plain forms read and write units with the littleEndian flag false, the Swapped forms with it
// true.
void sp81UCS2StringToupper(void* buffer, unsigned bytes) { mapString(buffer, bytes, false, sp81UCS2UpperCaseMap); }
void sp81UCS2StringTolower(void* buffer, unsigned bytes) { mapString(buffer, bytes, false, sp81UCS2LowerCaseMap); }
void sp81UCS2SwappedStringToupper(void* buffer, unsigned bytes) { mapString(buffer, bytes, true, sp81UCS2UpperCaseMap); }
void sp81UCS2SwappedStringTolower(void* buffer, unsigned bytes) { mapString(buffer, bytes, true, sp81UCS2LowerCaseMap); }

// The byte length is halved, so an odd trailing byte is ignored.
void sp81UCS2QuotesContainingStringToupper(void* buffer, unsigned bytes) { quotedToupper(buffer, bytes / 2, false); }
void sp81UCS2QuotesContainingSwappedStringToupper(void* buffer, unsigned bytes) {
  quotedToupper(buffer, bytes / 2, true);
}
void sp81AnyUCS2QuotedStringToupper(void* buffer, unsigned units, int lowByteIndex) {
  // lowByteIndex 0 means the low byte comes first, which selects little-endian units.
  quotedToupper(buffer, units, lowByteIndex == 0);
}

namespace {
// Units of `width` bytes up to a zero unit or the limit.
int wideStringInfo(const void* buffer, unsigned length, int lengthInBytes, unsigned width, bool littleEndian,
                   unsigned* charLength, unsigned* byteLength, int* isTerminated, int* isCorrupted,
                   int* isExhausted) {
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  unsigned limit = length;
  bool incomplete = false;
  // Only when lengthInBytes is set and length is not 0xFFFFFFFF is length a byte count, cut to
  // whole units: length 7 with width 2 gives limit 3 and incomplete. Otherwise length counts
  // units.
  if (lengthInBytes && length != 0xFFFFFFFFu) {
    limit = length / width;
    incomplete = length % width != 0;
  }
  unsigned n = 0;
  bool terminated = false;
  // The scan stops at the first zero unit, so charLength and byteLength exclude the terminator;
  // isCorrupted is always 0.
  for (; n < limit; ++n) {
    std::uint32_t u = width == 2 ? load16(p + 2 * n, littleEndian) : bytes::load32(p + 4 * n, littleEndian);
    if (u == 0) {
      terminated = true;
      break;
    }
  }
  *charLength = n;
  *byteLength = n * width;
  *isTerminated = terminated;
  *isCorrupted = 0;
  *isExhausted = incomplete;
  // The return value is the incomplete flag, i.e. whether the byte length had leftover bytes past
  // the last whole unit.
  return incomplete;
}
}  // namespace

// Reads the units with the littleEndian flag false.
int sp81UCS2StringInfo(const void* buffer, unsigned length, int lengthInBytes, unsigned* charLength,
                       unsigned* byteLength, int* isTerminated, int* isCorrupted, int* isExhausted) {
  return wideStringInfo(buffer, length, lengthInBytes, 2, false, charLength, byteLength, isTerminated, isCorrupted,
                        isExhausted);
}

// Reads the 4-byte units with the littleEndian flag false.
int sp81UCS4StringInfo(const void* buffer, unsigned length, int lengthInBytes, unsigned* charLength,
                       unsigned* byteLength, int* isTerminated, int* isCorrupted, int* isExhausted) {
  return wideStringInfo(buffer, length, lengthInBytes, 4, false, charLength, byteLength, isTerminated, isCorrupted,
                        isExhausted);
}

}  // namespace legacy
}  // namespace support
