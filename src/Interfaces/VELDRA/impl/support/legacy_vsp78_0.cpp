// The legacy converter matrix and its cells.
#include "Interfaces/VELDRA/impl/support/legacy_vsp78_0.hpp"

#include <cstring>

#include "Interfaces/VELDRA/impl/support/legacy_bytes.hpp"
#include "Interfaces/VELDRA/impl/support/legacy_vsp83.hpp"

namespace support {
namespace legacy {

namespace {

// Shorthands for descriptor and byte pointers in the cells below.
typedef const tsp77encoding* Enc;
typedef const unsigned char* CBytes;
typedef unsigned char* Bytes;

// Little-endian descriptors: UCS-2 (19) and UCS-4 (24) swapped.
inline bool little(Enc e) { return e->EncodingType == 19 || e->EncodingType == 24; }

// Maps the UTF-8 layer's three failure results onto the matrix's; any other sp83 result becomes
// sp78_Ok.
inline tsp78ConversionResult from83(tsp83UTF8_ConversionResult r) {
  switch (r) {
    case sp83UTF8Convert_SourceExhausted: return sp78_SourceExhausted;
    case sp83UTF8Convert_SourceCorrupted: return sp78_SourceCorrupted;
    case sp83UTF8Convert_TargetExhausted: return sp78_TargetExhausted;
    default: return sp78_Ok;
  }
}

// Unsigned wraparound makes each test one compare: for 0xD7FF, 0xD7FF - 0xD800 wraps to a huge
// value and fails.
inline bool isHigh(std::uint32_t v) { return v - 0xD800u < 0x400u; }
inline bool isLow(std::uint32_t v) { return v - 0xDC00u < 0x400u; }
inline bool isSurrogate(std::uint32_t v) { return v - 0xD800u < 0x800u; }

// One sequence at p: its length, or a result when it cannot be read.
inline tsp78ConversionResult readSequence(CBytes p, CBytes end, unsigned& len) {
  // The lead byte's table entry gives the length, 0 for a byte that cannot lead. A sequence cut by
  // end is exhausted, since more input could complete it; a bad continuation byte is corrupted.
  len = sp83_UTF8ElementSize[*p];
  if (len == 0) return sp78_SourceCorrupted;
  if (end - p < static_cast<std::ptrdiff_t>(len)) return sp78_SourceExhausted;
  if (utf8::firstBadContinuation(p, p + len) != p + len) return sp78_SourceCorrupted;
  return sp78_Ok;
}

// Output position and counts shared by the hand-written cells.
struct Cursor {
  CBytes src, srcBeg;
  Bytes dest, destBeg, destEnd;
  bool fits(unsigned n) const { return destEnd - dest >= static_cast<std::ptrdiff_t>(n); }
  tsp78ConversionResult finish(tsp78ConversionResult r, unsigned* parsed, unsigned* written) const {
    *parsed = static_cast<unsigned>(src - srcBeg);
    *written = static_cast<unsigned>(dest - destBeg);
    return r;
  }
};

inline Cursor cursor(const void* src, void* dest, unsigned destLength) {
  Bytes d = static_cast<Bytes>(dest);
  return Cursor{static_cast<CBytes>(src), static_cast<CBytes>(src), d, d, d + destLength};
}

// Writes c in its shortest UTF-8 form; false when it does not fit.
inline bool putUTF8(Cursor& c, std::uint32_t v) {
  // Checks room for the whole sequence first, so a character is never written half.
  unsigned len = utf8::encodedLength(v);
  if (!c.fits(len)) return false;
  utf8::encode(c.dest, v, len);
  c.dest += len;
  return true;
}

// CESU-8 form of a code point: the two halves of its surrogate pair above
// FFFF, else as UTF-8.
inline bool putCESU8(Cursor& c, std::uint32_t v) {
  // Example: U+1F600 gives w = 0xF600 and the halves D83D and DE00, three bytes each.
  if (v < 0x10000u) return putUTF8(c, v);
  if (!c.fits(6)) return false;
  std::uint32_t w = v - 0x10000u;
  utf8::encode(c.dest, 0xD800u + (w >> 10), 3);
  utf8::encode(c.dest + 3, 0xDC00u + (w & 0x3FFu), 3);
  c.dest += 6;
  return true;
}

// Same encoding on both sides: a plain copy. When the target is smaller, descriptors whose
// characters are not single bytes let stringComplete lower n, so the copy ends on a character
// boundary.
tsp78ConversionResult sp78_CallFromSame(Enc, const void* src, unsigned srcLen, unsigned* parsed, Enc dest,
                                        void* destBuf, unsigned destLen, unsigned* written, const tsp81_CodePage*) {
  unsigned n = srcLen;
  tsp78ConversionResult r = sp78_Ok;
  if (destLen < srcLen) {
    n = destLen;
    if (dest->fixedCharacterSize != 1) dest->stringComplete(src, destLen, &n);
    r = sp78_TargetExhausted;
  }
  std::memcpy(destBuf, src, n);
  *parsed = *written = n;
  return r;
}

tsp78ConversionResult sp78_CallFromSameUCS2(Enc, const void* src, unsigned srcLen, unsigned* parsed, Enc,
                                            void* destBuf, unsigned destLen, unsigned* written,
                                            const tsp81_CodePage*) {
  // Odd trailing bytes are dropped on both sides so only whole units copy: srcLen 7 and destLen 5
  // copy 4 bytes and report TargetExhausted.
  srcLen &= ~1u;
  destLen &= ~1u;
  unsigned n = srcLen < destLen ? srcLen : destLen;
  std::memcpy(destBuf, src, n);
  *parsed = *written = n;
  return n < srcLen ? sp78_TargetExhausted : sp78_Ok;
}

tsp78ConversionResult sp78_CallFromSwapped(Enc, const void* src, unsigned srcLen, unsigned* parsed, Enc,
                                           void* destBuf, unsigned destLen, unsigned* written,
                                           const tsp81_CodePage*) {
  // Exchanges the two bytes of each unit; a trailing odd byte is ignored and not counted as
  // parsed.
  unsigned units = srcLen / 2, room = destLen / 2, n = units < room ? units : room;
  CBytes s = static_cast<CBytes>(src);
  Bytes d = static_cast<Bytes>(destBuf);
  for (unsigned i = 0; i < n; ++i) {
    d[2 * i] = s[2 * i + 1];
    d[2 * i + 1] = s[2 * i];
  }
  *parsed = *written = 2 * n;
  return n < units ? sp78_TargetExhausted : sp78_Ok;
}

tsp78ConversionResult sp78_CallFromAsciiToUCS2(Enc, const void* src, unsigned srcLen, unsigned* parsed, Enc dest,
                                               void* destBuf, unsigned destLen, unsigned* written,
                                               const tsp81_CodePage* cp) {
  unsigned n = 0;
  // ASCII bytes go through the code page into units of the target's byte order; n is the bytes
  // taken.
  sp81AnyASCIItoUCS2(static_cast<tsp81_UCS2Char*>(destBuf), destLen / 2, little(dest), &n,
                     static_cast<CBytes>(src), srcLen, cp);
  *parsed = n;
  *written = 2 * n;
  // Each byte makes one unit, so taking fewer than srcLen means the target was full.
  return n < srcLen ? sp78_TargetExhausted : sp78_Ok;
}

tsp78ConversionResult sp78_CallFromAsciiToUCS4(Enc, const void* src, unsigned srcLen, unsigned* parsed, Enc dest,
                                               void* destBuf, unsigned destLen, unsigned* written,
                                               const tsp81_CodePage* cp) {
  unsigned n = 0;
  sp81AnyASCIItoUCS4(static_cast<tsp81_UCS4Char*>(destBuf), destLen / 4, little(dest), &n,
                     static_cast<CBytes>(src), srcLen, cp);
  *parsed = n;
  *written = 4 * n;
  return n < srcLen ? sp78_TargetExhausted : sp78_Ok;
}

tsp78ConversionResult sp78_CallFromAsciiToUTF8(Enc, const void* src, unsigned srcLen, unsigned* parsed, Enc,
                                               void* destBuf, unsigned destLen, unsigned* written,
                                               const tsp81_CodePage*) {
  return from83(sp83UTF8fromASCII(static_cast<const char*>(src), srcLen, parsed, static_cast<Bytes>(destBuf),
                                  destLen, written));
}

tsp78ConversionResult sp78_CallFromUTF8toAscii(Enc, const void* src, unsigned srcLen, unsigned* parsed, Enc,
                                               void* destBuf, unsigned destLen, unsigned* written,
                                               const tsp81_CodePage* cp) {
  unsigned replaced = 0;
  // Characters with no ASCII form become '?'; the count of replacements is not passed on.
  return from83(sp83UTF8toASCIICp(static_cast<CBytes>(src), srcLen, parsed, static_cast<char*>(destBuf), destLen,
                                  '?', &replaced, written, cp));
}

// UCS-2 in either order to ASCII or UTF-8 (by the target).
tsp78ConversionResult fromUCS2(Enc srcEnc, const void* src, unsigned srcLen, unsigned* parsed, Enc dest,
                               void* destBuf, unsigned destLen, unsigned* written, const tsp81_CodePage* cp) {
  const tsp81_UCS2Char* s = static_cast<const tsp81_UCS2Char*>(src);
  unsigned units = srcLen / 2;
  // A UTF-8 target (type 22) goes through the UTF-8 layer; the matrix uses this cell otherwise
  // only for ASCII targets, converted by code page.
  if (dest->EncodingType == 22) {
    const tsp81_UCS2Char* sAt = s;
    Bytes d = static_cast<Bytes>(destBuf), dAt = d;
    tsp78ConversionResult r = from83(sp83UTF8ConvertFromUCS2(s, s + units, &sAt, little(srcEnc), d, d + destLen, &dAt));
    *parsed = static_cast<unsigned>(sAt - s) * 2;
    *written = static_cast<unsigned>(dAt - d);
    return r;
  }
  // One ASCII byte per unit, so the count is limited by both the units and the target's bytes.
  unsigned n = units < destLen ? units : destLen;
  unsigned out = 0;
  unsigned taken = sp81AnyUCS2toASCII(static_cast<Bytes>(destBuf), n, &out, s, n, little(srcEnc), cp);
  *written = out;
  *parsed = 2 * taken;
  if (out < taken) return sp78_SourceCorrupted;  // the parsed count includes the failing unit
  return n < units ? sp78_TargetExhausted : sp78_Ok;
}

// Both UCS-2 rows share fromUCS2, which reads the byte order from the source descriptor.
tsp78ConversionResult sp78_CallFromUCS2(Enc s, const void* a, unsigned b, unsigned* c, Enc d, void* e, unsigned f,
                                        unsigned* g, const tsp81_CodePage* h) {
  return fromUCS2(s, a, b, c, d, e, f, g, h);
}
tsp78ConversionResult sp78_CallFromUCS2Swapped(Enc s, const void* a, unsigned b, unsigned* c, Enc d, void* e,
                                               unsigned f, unsigned* g, const tsp81_CodePage* h) {
  return fromUCS2(s, a, b, c, d, e, f, g, h);
}

tsp78ConversionResult toCESU8FromUCS2(Enc srcEnc, const void* src, unsigned srcLen, unsigned* parsed, Enc,
                                      void* destBuf, unsigned destLen, unsigned* written, const tsp81_CodePage*) {
  const tsp81_UCS2Char* s = static_cast<const tsp81_UCS2Char*>(src);
  const tsp81_UCS2Char* sAt = s;
  Bytes d = static_cast<Bytes>(destBuf), dAt = d;
  tsp78ConversionResult r =
      from83(sp83CESU8ConvertFromUCS2(s, s + srcLen / 2, &sAt, little(srcEnc), d, d + destLen, &dAt));
  *parsed = static_cast<unsigned>(sAt - s) * 2;
  *written = static_cast<unsigned>(dAt - d);
  return r;
}
tsp78ConversionResult sp78_CallFromUCS2toCESU8(Enc s, const void* a, unsigned b, unsigned* c, Enc d, void* e,
                                               unsigned f, unsigned* g, const tsp81_CodePage* h) {
  return toCESU8FromUCS2(s, a, b, c, d, e, f, g, h);
}
tsp78ConversionResult sp78_CallFromUCS2SwappedtoCESU8(Enc s, const void* a, unsigned b, unsigned* c, Enc d, void* e,
                                                      unsigned f, unsigned* g, const tsp81_CodePage* h) {
  return toCESU8FromUCS2(s, a, b, c, d, e, f, g, h);
}

// The target holds destLen / 2 units, and written is reported back in bytes; Cesu chooses which
// decoder of the UTF-8 layer runs.
template <bool Cesu>
tsp78ConversionResult toUCS2(Enc, const void* src, unsigned srcLen, unsigned* parsed, Enc dest, void* destBuf,
                             unsigned destLen, unsigned* written, const tsp81_CodePage*) {
  CBytes s = static_cast<CBytes>(src), sAt = s;
  tsp81_UCS2Char* d = static_cast<tsp81_UCS2Char*>(destBuf);
  tsp81_UCS2Char* dAt = d;
  tsp83UTF8_ConversionResult r =
      Cesu ? sp83CESU8ConvertToUCS2(s, s + srcLen, &sAt, d, d + destLen / 2, &dAt, little(dest))
           : sp83UTF8ConvertToUCS2(s, s + srcLen, &sAt, d, d + destLen / 2, &dAt, little(dest));
  *parsed = static_cast<unsigned>(sAt - s);
  *written = static_cast<unsigned>(dAt - d) * 2;
  return from83(r);
}

// UCS-2 <-> UCS-4 within one byte order. Surrogates have no UCS-4 value of
// their own, so a unit in D800-DFFF stops the conversion either way.
tsp78ConversionResult sp78_CallFromUCS2toUCS4(Enc srcEnc, const void* src, unsigned srcLen, unsigned* parsed,
                                              Enc dest, void* destBuf, unsigned destLen, unsigned* written,
                                              const tsp81_CodePage*) {
  *parsed = *written = 0;
  // The matrix also routes mixed byte orders here; they are refused before anything is written.
  if (little(srcEnc) != little(dest)) return sp78_BadTargetEncoding;
  bool le = little(srcEnc);
  unsigned units = srcLen / 2, room = destLen / 4, n = units < room ? units : room;
  CBytes s = static_cast<CBytes>(src);
  Bytes d = static_cast<Bytes>(destBuf);
  for (unsigned i = 0; i < n; ++i) {
    // Example: big-endian 00 41 is stored as 00 00 00 41.
    std::uint16_t u = bytes::load16(s + 2 * i, le);
    if (isSurrogate(u)) {
      *parsed = 2 * i;
      *written = 4 * i;
      return sp78_BadSourceEncoding;
    }
    bytes::store32(d + 4 * i, u, le);
  }
  *parsed = 2 * n;
  *written = 4 * n;
  return n < units ? sp78_TargetExhausted : sp78_Ok;
}

tsp78ConversionResult sp78_CallFromUCS4toUCS2(Enc srcEnc, const void* src, unsigned srcLen, unsigned* parsed,
                                              Enc dest, void* destBuf, unsigned destLen, unsigned* written,
                                              const tsp81_CodePage*) {
  *parsed = *written = 0;
  if (little(srcEnc) != little(dest)) return sp78_BadTargetEncoding;
  bool le = little(srcEnc);
  unsigned units = srcLen / 4, room = destLen / 2, n = units < room ? units : room;
  CBytes s = static_cast<CBytes>(src);
  Bytes d = static_cast<Bytes>(destBuf);
  for (unsigned i = 0; i < n; ++i) {
    std::uint32_t u = bytes::load32(s + 4 * i, le);
    // Values above FFFF and surrogate values have no single UCS-2 unit; parsed and written stop
    // just before that unit.
    if (u > 0xFFFFu || isSurrogate(u)) {
      *parsed = 4 * i;
      *written = 2 * i;
      return sp78_BadSourceEncoding;
    }
    bytes::store16(d + 2 * i, u, le);
  }
  *parsed = 4 * n;
  *written = 2 * n;
  return n < units ? sp78_TargetExhausted : sp78_Ok;
}

// Used for UCS-4 to ASCII and for UCS-4 to UCS-4 in either order; nothing is converted.
tsp78ConversionResult sp78_CallFromUCS4Refused(Enc, const void*, unsigned, unsigned* parsed, Enc, void*, unsigned,
                                               unsigned* written, const tsp81_CodePage*) {
  *parsed = *written = 0;
  return sp78_BadSourceEncoding;
}

// UTF-8 or CESU-8 to UCS-4. A lone low surrogate is corrupted UTF-8; CESU-8
// pairs are combined and its lone low surrogates pass.
template <bool Cesu>
tsp78ConversionResult toUCS4(Enc, const void* src, unsigned srcLen, unsigned* parsed, Enc dest, void* destBuf,
                             unsigned destLen, unsigned* written, const tsp81_CodePage*) {
  Cursor c = cursor(src, destBuf, destLen);
  CBytes end = c.src + srcLen;
  bool le = little(dest);
  while (c.src < end) {
    unsigned len;
    tsp78ConversionResult r = readSequence(c.src, end, len);
    if (r != sp78_Ok) return c.finish(r, parsed, written);
    std::uint32_t v = utf8::decode(c.src, len);
    unsigned step = len;
    // In UTF-8 a lone low surrogate is corrupted.
    if (!Cesu && isLow(v)) return c.finish(sp78_SourceCorrupted, parsed, written);
    if (Cesu && isHigh(v)) {
      unsigned len2;
      // A high surrogate at the very end waits for more input: SourceExhausted, with the high half
      // not consumed.
      if (c.src + len >= end) return c.finish(sp78_SourceExhausted, parsed, written);
      r = readSequence(c.src + len, end, len2);
      if (r != sp78_Ok) return c.finish(r, parsed, written);
      std::uint32_t low = utf8::decode(c.src + len, len2);
      if (!isLow(low)) return c.finish(sp78_SourceCorrupted, parsed, written);
      // Example: D83D and DE00 give (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
      v = ((v - 0xD800u) << 10) + (low - 0xDC00u) + 0x10000u;
      step += len2;
    }
    // The room check follows decoding, so parsed stays on the character that did not fit.
    if (!c.fits(4)) return c.finish(sp78_TargetExhausted, parsed, written);
    bytes::store32(c.dest, v, le);
    c.dest += 4;
    c.src += step;
  }
  return c.finish(sp78_Ok, parsed, written);
}

// CESU-8 to UTF-8: pairs become four-byte forms; everything else is written
// again in its shortest form, so no over-long input passes.
tsp78ConversionResult sp78_CallFromCESU8toUTF8(Enc, const void* src, unsigned srcLen, unsigned* parsed, Enc,
                                               void* destBuf, unsigned destLen, unsigned* written,
                                               const tsp81_CodePage*) {
  Cursor c = cursor(src, destBuf, destLen);
  // An empty target is exhausted at once, even for empty input.
  if (destLen == 0) return c.finish(sp78_TargetExhausted, parsed, written);
  CBytes end = c.src + srcLen;
  while (c.src < end) {
    unsigned len;
    tsp78ConversionResult r = readSequence(c.src, end, len);
    // CESU-8 has no sequence longer than three bytes.
    if (r == sp78_Ok && len > 3) r = sp78_SourceCorrupted;
    if (r != sp78_Ok) return c.finish(r, parsed, written);
    std::uint32_t v = utf8::decode(c.src, len);
    unsigned step = len;
    if (isHigh(v)) {
      CBytes next = c.src + len;
      if (next >= end) return c.finish(sp78_SourceExhausted, parsed, written);
      // The lead of the low half must announce three bytes; this is checked before the bytes are
      // needed, so a wrong lead is corrupted even when input is short.
      if (sp83_UTF8ElementSize[*next] != 3) return c.finish(sp78_SourceCorrupted, parsed, written);
      if (end - next < 3) return c.finish(sp78_SourceExhausted, parsed, written);
      unsigned len2;
      r = readSequence(next, end, len2);
      if (r != sp78_Ok) return c.finish(r, parsed, written);
      std::uint32_t low = utf8::decode(next, 3);
      if (!isLow(low)) return c.finish(sp78_SourceCorrupted, parsed, written);
      v = ((v - 0xD800u) << 10) + (low - 0xDC00u) + 0x10000u;
      step += 3;
    }
    // Writing the shortest form shrinks an over-long three-byte sequence of a small value.
    if (!putUTF8(c, v)) return c.finish(sp78_TargetExhausted, parsed, written);
    c.src += step;
  }
  return c.finish(sp78_Ok, parsed, written);
}

// UTF-8 to CESU-8: supplementary characters become surrogate pairs; values
// beyond 10FFFF have none and are corrupted.
tsp78ConversionResult sp78_CallFromUTF8toCESU8(Enc, const void* src, unsigned srcLen, unsigned* parsed, Enc,
                                               void* destBuf, unsigned destLen, unsigned* written,
                                               const tsp81_CodePage*) {
  Cursor c = cursor(src, destBuf, destLen);
  if (destLen == 0) return c.finish(sp78_TargetExhausted, parsed, written);
  CBytes end = c.src + srcLen;
  while (c.src < end) {
    unsigned len;
    tsp78ConversionResult r = readSequence(c.src, end, len);
    // Sequences of more than four bytes are corrupted.
    if (r == sp78_Ok && len > 4) r = sp78_SourceCorrupted;
    if (r != sp78_Ok) return c.finish(r, parsed, written);
    std::uint32_t v = utf8::decode(c.src, len);
    if (v > 0x10FFFFu) return c.finish(sp78_SourceCorrupted, parsed, written);
    if (!putCESU8(c, v)) return c.finish(sp78_TargetExhausted, parsed, written);
    c.src += len;
  }
  return c.finish(sp78_Ok, parsed, written);
}

// UCS-4 to UTF-8 or CESU-8. Values with the top bit set have no UTF-8 form
// and become U+FFFD (as in the template library); CESU-8 has no form above
// 10FFFF, which is corrupted.
template <bool Cesu>
tsp78ConversionResult fromUCS4(Enc srcEnc, const void* src, unsigned srcLen, unsigned* parsed, Enc, void* destBuf,
                               unsigned destLen, unsigned* written, const tsp81_CodePage*) {
  Cursor c = cursor(src, destBuf, destLen);
  // Only whole four-byte units are read; a partial tail is not counted as parsed.
  CBytes end = c.src + (srcLen & ~3u);
  bool le = little(srcEnc);
  for (; c.src < end; c.src += 4) {
    std::uint32_t v = bytes::load32(c.src, le);
    if (Cesu && v > 0x10FFFFu) return c.finish(sp78_SourceCorrupted, parsed, written);
    // A value with the top bit set becomes U+FFFD, written as EF BF BD.
    if (v > 0x7FFFFFFFu) v = 0xFFFDu;
    if (!(Cesu ? putCESU8(c, v) : putUTF8(c, v))) return c.finish(sp78_TargetExhausted, parsed, written);
  }
  return c.finish(sp78_Ok, parsed, written);
}

}  // namespace

int sp78getConvertFuncIndex(const tsp77encoding* encoding) {
  // Maps EncodingType to the row and column of sp78Converter: ASCII 0, UCS-2 20 and 19 (swapped),
  // UTF-8 22, UCS-4 23 and 24 (swapped), CESU-8 25; any other type gives -1.
  switch (encoding->EncodingType) {
    case 0: return 0;
    case 20: return 1;
    case 19: return 2;
    case 22: return 3;
    case 23: return 4;
    case 24: return 5;
    case 25: return 6;
    default: return -1;
  }
}

// Rows are the source and columns the target, in sp78getConvertFuncIndex order. Same-encoding
// cells copy, except UCS-4 to itself, which is refused; CESU-8 to ASCII uses the UTF-8 cell.
const tsp78ConvertFunc sp78Converter[7][7] = {
    {sp78_CallFromSame, sp78_CallFromAsciiToUCS2, sp78_CallFromAsciiToUCS2, sp78_CallFromAsciiToUTF8,
     sp78_CallFromAsciiToUCS4, sp78_CallFromAsciiToUCS4, sp78_CallFromAsciiToUTF8},
    {sp78_CallFromUCS2, sp78_CallFromSameUCS2, sp78_CallFromSwapped, sp78_CallFromUCS2, sp78_CallFromUCS2toUCS4,
     sp78_CallFromUCS2toUCS4, sp78_CallFromUCS2toCESU8},
    {sp78_CallFromUCS2Swapped, sp78_CallFromSwapped, sp78_CallFromSameUCS2, sp78_CallFromUCS2Swapped,
     sp78_CallFromUCS2toUCS4, sp78_CallFromUCS2toUCS4, sp78_CallFromUCS2SwappedtoCESU8},
    {sp78_CallFromUTF8toAscii, toUCS2<false>, toUCS2<false>, sp78_CallFromSame, toUCS4<false>, toUCS4<false>,
     sp78_CallFromUTF8toCESU8},
    {sp78_CallFromUCS4Refused, sp78_CallFromUCS4toUCS2, sp78_CallFromUCS4toUCS2, fromUCS4<false>,
     sp78_CallFromUCS4Refused, sp78_CallFromUCS4Refused, fromUCS4<true>},
    {sp78_CallFromUCS4Refused, sp78_CallFromUCS4toUCS2, sp78_CallFromUCS4toUCS2, fromUCS4<false>,
     sp78_CallFromUCS4Refused, sp78_CallFromUCS4Refused, fromUCS4<true>},
    {sp78_CallFromUTF8toAscii, toUCS2<true>, toUCS2<true>, sp78_CallFromCESU8toUTF8, toUCS4<true>, toUCS4<true>,
     sp78_CallFromSame},
};

tsp78ConversionResult sp78convertStringCp(const tsp77encoding* destEncoding, void* destBuffer,
                                          unsigned destBufferLengthInBytes, unsigned* destBytesWritten,
                                          bool addZeroTerminator, const tsp77encoding* srcEncoding,
                                          const void* srcBuffer, unsigned srcBufferLengthInBytes,
                                          unsigned* srcBytesParsed, const tsp81_CodePage* codePage) {
  unsigned written = 0, parsed = 0;
  if (destBytesWritten) *destBytesWritten = 0;
  if (srcBytesParsed) *srcBytesParsed = 0;
  // A null source is accepted only with length 0.
  if (destEncoding == nullptr || srcEncoding == nullptr || (srcBuffer == nullptr && srcBufferLengthInBytes != 0) ||
      destBuffer == nullptr)
    return sp78_NullArgument;
  // The output counts were zeroed first, so early returns report nothing written or parsed.
  if (destBufferLengthInBytes == 0) return sp78_TargetExhausted;
  int row = sp78getConvertFuncIndex(srcEncoding), col = sp78getConvertFuncIndex(destEncoding);
  if (row < 0) return sp78_BadSourceEncoding;
  if (col < 0) return sp78_BadTargetEncoding;
  bool cut = false;
  if (srcBufferLengthInBytes != 0) {
    unsigned whole = srcBufferLengthInBytes;
    // whole receives the length handed to the cell; a source cut inside a character is remembered
    // and reported only at the end.
    cut = srcEncoding->stringComplete(srcBuffer, srcBufferLengthInBytes, &whole) != 0;
    tsp78ConversionResult r = sp78Converter[row][col](srcEncoding, srcBuffer, whole, &parsed, destEncoding,
                                                      destBuffer, destBufferLengthInBytes, &written, codePage);
    if (destBytesWritten) *destBytesWritten = written;
    if (srcBytesParsed) *srcBytesParsed = parsed;
    // A failing cell returns before any terminator is added; its counts are still passed out.
    if (r != sp78_Ok) return r;
  }
  if (addZeroTerminator) {
    unsigned t = static_cast<unsigned>(destEncoding->terminatorSize);
    Bytes d = static_cast<Bytes>(destBuffer);
    bool terminated = false;
    // Output already ending in t zero bytes is not terminated again: UCS-2 output 41 00 00 00 with
    // t = 2 stays 4 bytes.
    if (written > t) {
      terminated = true;
      for (unsigned i = written - t; i < written; ++i) terminated = terminated && d[i] == 0;
    }
    if (!terminated && t > 0) {
      // No room for the terminator: the converted bytes stay and are reported, with
      // TargetNotTerminated.
      if (destBufferLengthInBytes - written < t) return sp78_TargetNotTerminated;
      std::memset(d + written, 0, t);
      written += t;
      if (destBytesWritten) *destBytesWritten = written;
    }
  }
  // A cut source gives SourceExhausted even after a successful conversion and terminator.
  return cut ? sp78_SourceExhausted : sp78_Ok;
}

tsp78ConversionResult sp78convertString(const tsp77encoding* destEncoding, void* destBuffer,
                                        unsigned destBufferLengthInBytes, unsigned* destBytesWritten,
                                        bool addZeroTerminator, const tsp77encoding* srcEncoding,
                                        const void* srcBuffer, unsigned srcBufferLengthInBytes,
                                        unsigned* srcBytesParsed) {
  // Uses the code page from sp81GetCodePage for the ASCII cells.
  return sp78convertStringCp(destEncoding, destBuffer, destBufferLengthInBytes, destBytesWritten, addZeroTerminator,
                             srcEncoding, srcBuffer, srcBufferLengthInBytes, srcBytesParsed, sp81GetCodePage());
}

tsp78ConversionResult sp78convertBufferCp(const tsp77encoding* destEncoding, void* destBuffer,
                                          unsigned destBufferLengthInBytes, unsigned* destBytesWritten,
                                          const tsp77encoding* srcEncoding, const void* srcBuffer,
                                          unsigned srcBufferLengthInBytes, unsigned* srcBytesParsed,
                                          const tsp81_CodePage* codePage) {
  // The buffer forms never add a terminator.
  return sp78convertStringCp(destEncoding, destBuffer, destBufferLengthInBytes, destBytesWritten, false, srcEncoding,
                             srcBuffer, srcBufferLengthInBytes, srcBytesParsed, codePage);
}

tsp78ConversionResult sp78convertBuffer(const tsp77encoding* destEncoding, void* destBuffer,
                                        unsigned destBufferLengthInBytes, unsigned* destBytesWritten,
                                        const tsp77encoding* srcEncoding, const void* srcBuffer,
                                        unsigned srcBufferLengthInBytes, unsigned* srcBytesParsed) {
  return sp78convertStringCp(destEncoding, destBuffer, destBufferLengthInBytes, destBytesWritten, false, srcEncoding,
                             srcBuffer, srcBufferLengthInBytes, srcBytesParsed, sp81GetCodePage());
}

const char* sp78errString(tsp78ConversionResult result) {
  static const char* const texts[] = {"Ok",
                                      "SourceExhausted",
                                      "SourceCorrupted",
                                      "TargetExhausted",
                                      "TargetNotTerminated",
                                      "BadSourceEncoding",
                                      "BadTargetEncoding",
                                      "NullArgument"};
  // Indexed by the result's numeric value; 8 or more gives "Unknown".
  unsigned i = static_cast<unsigned>(result);
  return i < 8 ? texts[i] : "Unknown";
}

}  // namespace legacy
}  // namespace support
