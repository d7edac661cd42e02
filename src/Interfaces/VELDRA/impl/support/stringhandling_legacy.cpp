// The seven legacy encoding descriptors and their primitives.
#include "Interfaces/VELDRA/impl/support/stringhandling_legacy.hpp"

#include <cctype>
#include <cstring>

#include "Interfaces/VELDRA/impl/support/legacy_bytes.hpp"
#include "Interfaces/VELDRA/impl/support/legacy_vsp81.hpp"
#include "Interfaces/VELDRA/impl/support/legacy_vsp83.hpp"

namespace support {
namespace legacy {

// A descriptor is recognised by holding this variable's address, not by comparing the text:
// sp77isValidEncoding compares pointers.
const char* const sp77EncodingClass = "sp77_Encoding";

namespace {

// ---- one byte per character (also the fill, pads and classes of UTF-8) ---
int asciiCopy(void** target, unsigned* remaining, const char* text, unsigned length) {
  // Copies as many bytes as fit. It returns 1 only when nothing could be copied (empty text or no
  // room), so a cut copy still returns 0 and the cut shows only in *target and *remaining.
  unsigned n = length < *remaining ? length : *remaining;
  if (n == 0) return 1;
  std::memcpy(*target, text, n);
  *target = static_cast<char*>(*target) + n;
  *remaining -= n;
  return 0;
}

// Every byte is a whole character, so all bytes are complete and nothing is ever reported cut.
int asciiComplete(const void*, unsigned byteLength, unsigned* completeLength) {
  *completeLength = byteLength;
  return 0;
}

void asciiFill(void** target, unsigned* remaining, unsigned count, char ch) {
  // Writes min(count, *remaining) bytes; a fill that does not fit is cut without any report.
  unsigned n = count < *remaining ? count : *remaining;
  std::memset(*target, ch, n);
  *target = static_cast<char*>(*target) + n;
  *remaining -= n;
}

unsigned asciiPads(const void* buffer, unsigned byteLength, char pad) {
  const char* p = static_cast<const char*>(buffer);
  unsigned n = 0;
  while (n < byteLength && p[byteLength - 1 - n] == pad) ++n;
  return n;
}

// Blank is space or tab only.
inline bool blank(unsigned c) { return c == ' ' || c == '\t'; }
// Space is the space character and 0x09 through 0x0D: tab, LF, VT, FF and CR.
inline bool space(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int asciiIsAscii7(const void* c) { return *static_cast<const unsigned char*>(c) < 0x80; }
int asciiIsBlank(const void* c) { return blank(*static_cast<const unsigned char*>(c)); }
int asciiIsSpace(const void* c) { return space(*static_cast<const unsigned char*>(c)); }
// The byte goes to iscntrl as unsigned char, which keeps it in range; for bytes above 0x7F the
// answer depends on the current C locale.
int asciiIsControl(const void* c) { return std::iscntrl(*static_cast<const unsigned char*>(c)) != 0; }

// ---- fixed-width units of W bytes in one byte order ----------------------
template <unsigned W, bool LE>
struct Wide {
  // LE selects little-endian. Any W other than 2 takes the 32-bit path.
  static std::uint32_t load(const void* p) { return W == 2 ? bytes::load16(p, LE) : bytes::load32(p, LE); }
  static void store(void* p, std::uint32_t v) {
    if (W == 2)
      bytes::store16(p, v, LE);
    else
      bytes::store32(p, v, LE);
  }
  static int copy(void** target, unsigned* remaining, const char* text, unsigned length) {
    // Room is counted in whole units: with *remaining 7 and W 2, room is 3, "abcd" copies "abc"
    // and leaves 1 byte. It returns 1 only when no unit fits or the text is empty.
    unsigned room = *remaining / W, n = length < room ? length : room;
    if (n == 0) return 1;
    unsigned char* p = static_cast<unsigned char*>(*target);
    // Each byte is widened through unsigned char, so 0xE9 becomes the unit 0x00E9 and is not
    // sign-extended.
    for (unsigned i = 0; i < n; ++i) store(p + W * i, static_cast<unsigned char>(text[i]));
    *target = p + W * n;
    *remaining -= W * n;
    return 0;
  }
  static int complete(const void*, unsigned byteLength, unsigned* completeLength) {
    *completeLength = byteLength - byteLength % W;
    return byteLength % W != 0;
  }
  static void fill(void** target, unsigned* remaining, unsigned count, char ch) {
    // ch is zero-extended to the unit value before the sp81 fill writes it in this byte order.
    if (W == 2)
      sp81UCS2FillString(target, remaining, count, static_cast<unsigned char>(ch), LE);
    else
      sp81UCS4FillString(target, remaining, count, static_cast<unsigned char>(ch), LE);
  }
  static unsigned pads(const void* buffer, unsigned byteLength, char pad) {
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    // Only whole units are examined, from the last whole one backward; a trailing partial unit is
    // ignored, and pad is compared zero-extended.
    unsigned units = byteLength / W, n = 0;
    while (n < units && load(p + W * (units - 1 - n)) == static_cast<unsigned char>(pad)) ++n;
    return n;
  }
  static int isAscii7(const void* c) { return load(c) < 0x80; }
  static int isBlank(const void* c) { return blank(load(c)); }
  static int isSpace(const void* c) { return space(load(c)); }
  static int isControl(const void* c) {
    std::uint32_t u = load(c);
    // Only values below 0x100 reach iscntrl, whose argument must fit in unsigned char; larger
    // units are never control characters.
    return u < 0x100 && std::iscntrl(static_cast<int>(u)) != 0;
  }
};

// Expands to the nine primitive fields in descriptor order, with INFO filling the string-info
// slot, the second one.
#define WIDE_PRIMITIVES(W, LE, INFO)                                                                         \
  &Wide<W, LE>::copy, INFO, &Wide<W, LE>::complete, &Wide<W, LE>::fill, &Wide<W, LE>::pads,                 \
      &Wide<W, LE>::isAscii7, &Wide<W, LE>::isBlank, &Wide<W, LE>::isSpace, &Wide<W, LE>::isControl

}  // namespace

// Bytes and characters are the same here, so the length flag is ignored. The result is never
// corrupted or exhausted, and the function always returns 0.
int sp77_AsciiStringInfo(const void* buffer, unsigned length, int, unsigned* charLength, unsigned* byteLength,
                         int* isTerminated, int* isCorrupted, int* isExhausted) {
  const char* p = static_cast<const char*>(buffer);
  unsigned n;
  bool terminated;
  // The value 0xFFFFFFFF means the text runs to its zero byte, found by strlen, so it counts as
  // terminated.
  if (length == 0xFFFFFFFFu) {
    n = static_cast<unsigned>(std::strlen(p));
    terminated = true;
  } else {
    // Otherwise the text ends at the first zero within length bytes: "ab\0c" with length 4 gives
    // 2, terminated. A length of 0 searches nothing and gives 0, not terminated.
    const void* z = length ? std::memchr(p, 0, length) : nullptr;
    terminated = z != nullptr;
    n = z ? static_cast<unsigned>(static_cast<const char*>(z) - p) : length;
  }
  *charLength = *byteLength = n;
  *isTerminated = terminated;
  *isCorrupted = *isExhausted = 0;
  return 0;
}

// Each table lists indicator, terminator, nl, cr, blank and dosEOF in the encoding's own byte
// order. The UTF-8 indicator is the three-byte byte order mark, and CESU-8 shares this table.
const tsp77charTable charTableAscii = {
    {0, {0}}, {1, {0}}, {1, {0x0A}}, {1, {0x0D}}, {1, {0x20}}, {1, {0x1A}}};
const tsp77charTable charTableUCS2 = {{2, {0xFE, 0xFF}}, {2, {0, 0}},    {2, {0, 0x0A}},
                                      {2, {0, 0x0D}},    {2, {0, 0x20}}, {2, {0, 0x1A}}};
const tsp77charTable charTableUCS2Swapped = {{2, {0xFF, 0xFE}}, {2, {0, 0}},    {2, {0x0A, 0}},
                                             {2, {0x0D, 0}},    {2, {0x20, 0}}, {2, {0x1A, 0}}};
const tsp77charTable charTableUTF8 = {{3, {0xEF, 0xBB, 0xBF}}, {1, {0}},    {1, {0x0A}},
                                      {1, {0x0D}},             {1, {0x20}}, {1, {0x1A}}};
const tsp77charTable charTableUCS4 = {{4, {0, 0, 0xFE, 0xFF}}, {4, {0, 0, 0, 0}},    {4, {0, 0, 0, 0x0A}},
                                      {4, {0, 0, 0, 0x0D}},    {4, {0, 0, 0, 0x20}}, {4, {0, 0, 0, 0x1A}}};
const tsp77charTable charTableUCS4Swapped = {{4, {0xFF, 0xFE, 0, 0}}, {4, {0, 0, 0, 0}},    {4, {0x0A, 0, 0, 0}},
                                             {4, {0x0D, 0, 0, 0}},    {4, {0x20, 0, 0, 0}}, {4, {0x1A, 0, 0, 0}}};

// Byte-wise fill, pads and classes are shared with UTF-8 and CESU-8; only copy, info and complete
// differ.
#define ASCII_PRIMITIVES(COPY, INFO, COMPLETE) \
  COPY, INFO, COMPLETE, asciiFill, asciiPads, asciiIsAscii7, asciiIsBlank, asciiIsSpace, asciiIsControl

// Fields after the primitives are fixedCharacterSize and terminatorSize.
const tsp77encoding encodingAscii = {&sp77EncodingClass, "encodingAscii", 0,
                                     ASCII_PRIMITIVES(asciiCopy, sp77_AsciiStringInfo, asciiComplete),
                                     1, 1, &charTableAscii};
const tsp77encoding encodingUCS2 = {&sp77EncodingClass, "encodingUCS2", 20,
                                    WIDE_PRIMITIVES(2, false, sp81UCS2StringInfo), 2, 2, &charTableUCS2};
const tsp77encoding encodingUCS2Swapped = {&sp77EncodingClass, "encodingUCS2Swapped", 19,
                                           WIDE_PRIMITIVES(2, true, sp81UCS2StringInfo), 2, 2,
                                           &charTableUCS2Swapped};
// fixedCharacterSize 0 marks UTF-8 as variable length, while its terminator is a single byte.
const tsp77encoding encodingUTF8 = {&sp77EncodingClass, "encodingUTF8", 22,
                                    ASCII_PRIMITIVES(sp83UTF8AsciiCopy, sp83UTF8StringInfo, sp83UTF8StringComplete),
                                    0, 1, &charTableUTF8};
const tsp77encoding encodingUCS4 = {&sp77EncodingClass, "encodingUCS4", 23,
                                    WIDE_PRIMITIVES(4, false, sp81UCS4StringInfo), 4, 4, &charTableUCS4};
const tsp77encoding encodingUCS4Swapped = {&sp77EncodingClass, "encodingUCS4Swapped", 24,
                                           WIDE_PRIMITIVES(4, true, sp81UCS4StringInfo), 4, 4,
                                           &charTableUCS4Swapped};
// Differs from the UTF-8 descriptor only in name and type code; primitives, sizes and table are
// the same.
const tsp77encoding encodingCESU8 = {&sp77EncodingClass, "encodingCESU8", 25,
                                     ASCII_PRIMITIVES(sp83UTF8AsciiCopy, sp83UTF8StringInfo, sp83UTF8StringComplete),
                                     0, 1, &charTableUTF8};

const tsp77encoding* const sp77encodingAscii = &encodingAscii;
const tsp77encoding* const sp77encodingUCS2 = &encodingUCS2;
const tsp77encoding* const sp77encodingUCS2Swapped = &encodingUCS2Swapped;
const tsp77encoding* const sp77encodingUTF8 = &encodingUTF8;
const tsp77encoding* const sp77encodingUCS4 = &encodingUCS4;
const tsp77encoding* const sp77encodingUCS4Swapped = &encodingUCS4Swapped;
const tsp77encoding* const sp77encodingCESU8 = &encodingCESU8;
// The Native aliases name the swapped (little-endian) descriptors, the same one
// sp77nativeUnicodeEncoding returns.
const tsp77encoding* const sp77encodingUCS2Native = &encodingUCS2Swapped;
const tsp77encoding* const sp77encodingUCS4Native = &encodingUCS4Swapped;

const tsp77encoding* get_legacy_encoding(UC::char_encoding e) {
  switch (e) {
    case UC::CHAR_ENCODING_ASCII: return &encodingAscii;
    case UC::CHAR_ENCODING_UCS2_BE: return &encodingUCS2;
    case UC::CHAR_ENCODING_UCS2_LE: return &encodingUCS2Swapped;
    case UC::CHAR_ENCODING_UTF8: return &encodingUTF8;
    case UC::CHAR_ENCODING_CESU8: return &encodingCESU8;
    case UC::CHAR_ENCODING_UCS4_BE: return &encodingUCS4;
    case UC::CHAR_ENCODING_UCS4_LE: return &encodingUCS4Swapped;
    // Any code not listed gives null, which the callers in stringinfo turn into
    // invalid_character_encoding.
    default: return nullptr;
  }
}

bool sp77isValidEncoding(const tsp77encoding* encoding) {
  return encoding != nullptr && encoding->encodingClass == &sp77EncodingClass;
}

const tsp77encoding* sp77nativeUnicodeEncoding() { return &encodingUCS2Swapped; }

int sp77charMove(void* buffer, int bufferLength, const tsp77charConst* c) {
  // Copies the whole constant or nothing: the UCS-4 terminator into a 3-byte buffer gives 0 and
  // leaves the buffer untouched.
  if (c->byteCount == 0 || bufferLength < c->byteCount) return 0;
  std::memcpy(buffer, c->bytes, static_cast<std::size_t>(c->byteCount));
  return c->byteCount;
}

bool sp77charIsEqual(const tsp77charConst* c, const void* buffer, int bufferLength) {
  // A buffer shorter than the constant never matches, even when its bytes agree as far as they go.
  if (bufferLength < c->byteCount) return false;
  return std::memcmp(buffer, c->bytes, static_cast<std::size_t>(c->byteCount)) == 0;
}

}  // namespace legacy
}  // namespace support
