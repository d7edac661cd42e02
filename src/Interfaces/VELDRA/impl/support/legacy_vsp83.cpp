// Legacy UTF-8 and CESU-8 routines. The conversions that behave as the
// template library's (UTF-8 <-> single bytes, UTF-8 <-> UCS-2 byte pairs) call
// it; the readers first cut their input before the first sequence with a
// bad continuation byte and report that sequence as corrupted.
#include "Interfaces/VELDRA/impl/support/legacy_vsp83.hpp"

#include <cstdlib>
#include <cstring>

#include "Interfaces/VELDRA/impl/support/legacy_bytes.hpp"
#include "duz/unicode"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace support {
namespace legacy {

// These are references, so the legacy names use the library's own tables and no copy is made.
const std::uint8_t (&sp83_UTF8ElementSize)[256] = duz::UC::UTF8_element_size;
const std::uint32_t (&sp83_UTF8Offsets)[7] = duz::UC::UTF8_offsets;
const std::uint8_t (&sp83_LeadingByteMark)[7] = duz::UC::UTF8_leading_byte_mark;

namespace utf8 {

namespace {

// One sequence at a time from p, a sequence start.
const unsigned char* scanFrom(const unsigned char* p, const unsigned char* e) {
  // Each pass starts at a sequence start. The function returns the lead byte of the first sequence
  // whose present continuation bytes are not all 10xxxxxx, or e when there is none.
  while (p < e) {
    // Plain ASCII eight bytes at a time.
    while (e - p >= 8) {
      // memcpy allows an unaligned eight-byte read. Any byte with its top bit set ends the fast
      // loop, so the sequence logic below sees every non-ASCII byte.
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= e) break;
    unsigned len = duz::UC::UTF8_element_size[*p];
    // A byte that the table gives no length is not cut here. The readers reach it on the uncut
    // part and report it themselves.
    if (len == 0) return e;
    // A sequence cut short by e has only its present bytes checked. A truncated tail therefore
    // yields e, and the readers report it as exhausted, not corrupted.
    const unsigned char* end = e - p < static_cast<std::ptrdiff_t>(len) ? e : p + len;
    for (const unsigned char* q = p + 1; q < end; ++q)
      if ((*q & 0xC0u) != 0x80u) return p;
    p = end;
  }
  return e;
}

}  // namespace

// Returns the cut point for the readers. e means nothing has to be cut.
const unsigned char* firstBadContinuation(const unsigned char* b, const unsigned char* e) {
  const unsigned char* p = b;
#if defined(__SSE2__)
  // Sixteen bytes at a time: every byte that a lead byte before it (in this
  // block or up to five bytes back) requires as a continuation byte must be
  // 10xxxxxx. A block that breaks this, and the tail, are stepped through
  // from the start of the sequence they begin in.
  std::uint32_t carry = 0;  // required positions spilling into the next block
  // The carry bits are relative to the next block's first byte: bit k means that byte k must be a
  // continuation byte.
  while (e - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    std::uint32_t high = static_cast<std::uint32_t>(_mm_movemask_epi8(v));
    // A block with no high bits and nothing owed from the previous block is pure ASCII and can be
    // skipped whole.
    if ((high | carry) == 0) {
      p += 16;
      continue;
    }
    // The signed compare against -64 marks exactly the bytes 0x80 to 0xBF, which are the
    // continuation bytes.
    std::uint32_t cont = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))));
    auto atLeast = [&](int signedLead) {
      // In signed terms, a byte above -65 is at least 0xC0, and so on down to -5, which means at
      // least 0xFC. Masking with high drops the positive ASCII bytes, which would also compare
      // greater.
      return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(signedLead))))) & high;
    };
    // A lead of length n marks the n-1 positions after it. A three-byte lead at bit 14 sets bits
    // 15 and 16; bit 16 becomes carry bit 0 for the next block.
    std::uint32_t req = carry | atLeast(-65) << 1 | atLeast(-33) << 2 | atLeast(-17) << 3 | atLeast(-9) << 4 |
                        atLeast(-5) << 5;
    // Only positions inside this block are checked now. The spilled bits are checked against the
    // next block.
    if (req & 0xFFFFu & ~cont) break;
    carry = req >> 16;
    p += 16;
  }
  // After a break, carry is still the previous block's spill. This means the failing block starts
  // inside a sequence, and scanFrom must start at that sequence's lead.
  if (carry != 0) {
    // A sequence runs over the block boundary: back to its lead byte.
    --p;
    // The walk back goes over at most five more continuation bytes, which is the longest run a
    // lead byte can own, and it never goes before b.
    for (int i = 0; i < 5 && p > b && (*p & 0xC0u) == 0x80u; ++i) --p;
  } else if (p < e && (*p & 0xC0u) == 0x80u) {
    // A stray continuation byte here means scanFrom would treat it as a lead byte with no length
    // and return e anyway.
    return e;  // no lead byte owns p: readers stop there first
  }
#endif
  return scanFrom(p, e);
}

// Each byte is added in without masking its marker bits. Subtracting the library's offset for len
// removes them all at once.
std::uint32_t decode(const unsigned char* p, unsigned len) {
  std::uint32_t c = 0;
  for (unsigned i = 0; i < len; ++i) c = (c << 6) + p[i];
  return c - duz::UC::UTF8_offsets[len];
}

// Gives the length in the original up-to-six-byte scheme. For example, 0xE9 gives 2 and 0x20AC
// gives 3. The CESU-8 writer relies on this staying at 3 for every 16-bit value.
unsigned encodedLength(std::uint32_t c) {
  if (c < 0x80u) return 1;
  if (c < 0x800u) return 2;
  if (c < 0x10000u) return 3;
  if (c < 0x200000u) return 4;
  if (c < 0x4000000u) return 5;
  return 6;
}

void encode(unsigned char* dest, std::uint32_t c, unsigned len) {
  // Fills from the last byte backwards, six value bits per byte. What is left of c goes under the
  // lead mark for len.
  for (unsigned i = len - 1; i > 0; --i) {
    dest[i] = static_cast<unsigned char>(0x80u | (c & 0x3Fu));
    c >>= 6;
  }
  dest[0] = static_cast<unsigned char>(c | duz::UC::UTF8_leading_byte_mark[len]);
}

}  // namespace utf8

namespace {

// The conversion goes by numeric value, so both enums must keep the same values for the same
// results.
inline tsp83UTF8_ConversionResult fromDuz(duz::UC::ConversionResult r) {
  return static_cast<tsp83UTF8_ConversionResult>(r);
}

// A reader's result on a source cut at `bad`: a clean end of the cut source
// becomes SourceCorrupted at the bad sequence.
inline tsp83UTF8_ConversionResult afterCut(tsp83UTF8_ConversionResult r, const unsigned char* at,
                                           const unsigned char* bad, const unsigned char* end) {
  // The result changes only when there was a real cut and the reader stopped exactly at it. A
  // reader that stopped earlier, for a full target for instance, keeps its own result.
  if (r == sp83UTF8Convert_Success && bad < end && at == bad) return sp83UTF8Convert_SourceCorrupted;
  return r;
}

// Passed as the swapped flag, so the argument strings are read as little-endian units, as the
// header defines Swapped.
const bool kPairsLittle = true;

// Every unit alone in one to three bytes.
tsp83UTF8_ConversionResult cesu8FromUCS2(const unsigned char* src, const unsigned char* srcEnd,
                                         const unsigned char** srcAt, bool swapped, unsigned char* dest,
                                         unsigned char* destEnd, unsigned char** destAt) {
  tsp83UTF8_ConversionResult r = sp83UTF8Convert_Success;
  // An odd trailing byte is never consumed. Surrogates are encoded one at a time as three-byte
  // sequences, which is what makes the output CESU-8 rather than UTF-8.
  for (; srcEnd - src >= 2; src += 2) {
    std::uint32_t u = bytes::load16(src, swapped);
    unsigned len = utf8::encodedLength(u);
    // Stops before a unit that does not fit whole, so srcAt and destAt always sit on matching
    // boundaries.
    if (destEnd - dest < static_cast<std::ptrdiff_t>(len)) {
      r = sp83UTF8Convert_TargetExhausted;
      break;
    }
    utf8::encode(dest, u, len);
    dest += len;
  }
  *srcAt = src;
  *destAt = dest;
  return r;
}

tsp83UTF8_ConversionResult cesu8ToUCS2(const unsigned char* src, const unsigned char* srcEnd,
                                       const unsigned char** srcAt, unsigned char* dest, unsigned char* destEnd,
                                       unsigned char** destAt, bool swapped) {
  tsp83UTF8_ConversionResult r = sp83UTF8Convert_Success;
  while (src < srcEnd) {
    // The order of checks decides the result. A bad lead byte gives corrupted; a sequence cut by
    // srcEnd gives exhausted even when the target is also full; only then is target room checked.
    unsigned len = sp83_UTF8ElementSize[*src];
    if (len == 0) {
      r = sp83UTF8Convert_SourceCorrupted;
      break;
    }
    if (srcEnd - src < static_cast<std::ptrdiff_t>(len)) {
      r = sp83UTF8Convert_SourceExhausted;
      break;
    }
    if (destEnd - dest < 2) {
      r = sp83UTF8Convert_TargetExhausted;
      break;
    }
    std::uint32_t c = utf8::decode(src, len);
    // Values above 0x10FFFF become U+FFFD. Every other value keeps its low 16 bits.
    bytes::store16(dest, c > 0x10FFFFu ? 0xFFFDu : c & 0xFFFFu, swapped);
    dest += 2;
    src += len;
  }
  *srcAt = src;
  *destAt = dest;
  return r;
}

tsp83UTF8_ConversionResult mapCase(unsigned char* srcBeg, unsigned char** srcAt, unsigned srcLimit, bool upper) {
  unsigned char* p = srcBeg;
  unsigned char* end = srcBeg + srcLimit;
  // The invariant out <= p holds because a mapped form is written only when it is no longer than
  // the bytes it replaces.
  unsigned char* out = srcBeg;  // write position; behind p once a form shrank
  tsp83UTF8_ConversionResult r = sp83UTF8Convert_Success;
  while (p < end) {
    unsigned len = sp83_UTF8ElementSize[*p];
    // The continuation bytes are checked on the part of the sequence that lies before end. This
    // lets a truncated tail with good bytes fall through to the exhausted check below.
    if (len == 0 || utf8::firstBadContinuation(p, p + len < end ? p + len : end) != (p + len < end ? p + len : end)) {
      r = sp83UTF8Convert_SourceCorrupted;
      break;
    }
    if (end - p < static_cast<std::ptrdiff_t>(len)) {
      r = sp83UTF8Convert_SourceExhausted;
      break;
    }
    std::uint32_t c = utf8::decode(p, len);
    if (c > 0x10FFFFu) c = 0xFFFDu;
    std::uint32_t m = c;
    // Characters at or above 0x10000 are not mapped and keep their bytes.
    if (c < 0x10000u) m = upper ? sp81UCS2ToUpper(static_cast<std::uint16_t>(c)) : sp81UCS2ToLower(static_cast<std::uint16_t>(c));
    // A shorter form pulls out behind p. For example, a two-byte character whose mapping is below
    // 0x80 is written in one byte, and later characters then move down one byte.
    if (m != c && utf8::encodedLength(m) <= len) {
      utf8::encode(out, m, utf8::encodedLength(m));
      out += utf8::encodedLength(m);
    } else {
      // Unchanged, or a longer form that would overwrite what follows: the
      // character keeps its bytes.
      if (out != p) std::memmove(out, p, len);
      out += len;
    }
    p += len;
  }
  if (r != sp83UTF8Convert_Success) {
    // Close the gap before the offending sequence so the text stays contiguous.
    unsigned char* stop = p;
    // The remaining bytes from the offending sequence onward are moved down, and the bytes freed
    // at the end are zeroed. srcAt then points at that sequence in its new place.
    if (out != stop) {
      std::memmove(out, stop, static_cast<std::size_t>(end - stop));
      std::memset(out + (end - stop), 0, static_cast<std::size_t>(stop - out));
    }
    *srcAt = out;
    return r;
  }
  // Bytes freed by shrinking forms are zeroed, so the text ends at srcAt followed by zeros up to
  // srcLimit.
  if (out < end) std::memset(out, 0, static_cast<std::size_t>(end - out));
  *srcAt = out;
  return r;
}

}  // namespace

tsp83UTF8_ConversionResult sp83UTF8fromASCII(const char* src, unsigned srcLimit, unsigned* srcBytesParsed,
                                             unsigned char* dest, unsigned destLimit, unsigned* byteCountUTF8) {
  // The library takes signed bytes, so the input is viewed as int8 without a copy.
  const std::int8_t* s = reinterpret_cast<const std::int8_t*>(src);
  const std::int8_t* sAt = s;
  unsigned char* dAt = dest;
  duz::UC::ConversionResult r = duz::UC::convertFromASCII(s, s + srcLimit, sAt, dest, dest + destLimit, dAt);
  *srcBytesParsed = static_cast<unsigned>(sAt - s);
  *byteCountUTF8 = static_cast<unsigned>(dAt - dest);
  return fromDuz(r);
}

tsp83UTF8_ConversionResult sp83UTF8toASCII(const unsigned char* src, unsigned srcLimit, unsigned* srcBytesParsed,
                                           char* dest, unsigned destLimit, char replaceChar, unsigned* replaceCount,
                                           unsigned* byteCountASCII) {
  if (srcLimit == 0) {  // nothing to convert: done, whatever the room
    *srcBytesParsed = 0;
    *byteCountASCII = 0;
    if (replaceCount) *replaceCount = 0;
    return sp83UTF8Convert_Success;
  }
  const unsigned char* end = src + srcLimit;
  // The library converts only up to the cut. afterCut then turns a clean stop at the cut into
  // SourceCorrupted.
  const unsigned char* bad = utf8::firstBadContinuation(src, end);
  const unsigned char* sAt = src;
  std::int8_t* d = reinterpret_cast<std::int8_t*>(dest);
  std::int8_t* dAt = d;
  unsigned replaced = 0;
  duz::UC::ConversionResult r = duz::UC::convertToASCII(src, bad, sAt, d, d + destLimit, dAt, replaceChar, replaced);
  tsp83UTF8_ConversionResult res = afterCut(fromDuz(r), sAt, bad, end);
  // When the target is exactly full at the cut, the caller is told to provide more room rather
  // than told the source is corrupted.
  if (res == sp83UTF8Convert_SourceCorrupted && bad < end && sAt == bad && dAt == d + destLimit)
    res = sp83UTF8Convert_TargetExhausted;  // the bad sequence was not reached: the target filled first
  *srcBytesParsed = static_cast<unsigned>(sAt - src);
  *byteCountASCII = static_cast<unsigned>(dAt - d);
  if (replaceCount) *replaceCount = replaced;
  return res;
}

tsp83UTF8_ConversionResult sp83UTF8toASCIICp(const unsigned char* src, unsigned srcLimit, unsigned* srcBytesParsed,
                                             char* dest, unsigned destLimit, char replaceChar,
                                             unsigned* replaceCount, unsigned* byteCountASCII,
                                             const tsp81_CodePage* codePage) {
  if (codePage == nullptr)
    return sp83UTF8toASCII(src, srcLimit, srcBytesParsed, dest, destLimit, replaceChar, replaceCount,
                           byteCountASCII);
  const unsigned char* p = src;
  const unsigned char* end = src + srcLimit;
  unsigned written = 0, replaced = 0;
  tsp83UTF8_ConversionResult r = sp83UTF8Convert_Success;
  while (p < end) {
    unsigned len = sp83_UTF8ElementSize[*p];
    // A bad lead byte, a sequence cut by the end, and bad continuation bytes are all reported as
    // corrupted here. This path has no SourceExhausted result.
    if (len == 0 || end - p < static_cast<std::ptrdiff_t>(len) || utf8::firstBadContinuation(p, p + len) != p + len) {
      r = sp83UTF8Convert_SourceCorrupted;
      break;
    }
    if (written >= destLimit) {
      r = sp83UTF8Convert_TargetExhausted;
      break;
    }
    unsigned char b;
    // The decoded value is cast to 16 bits before the code page lookup. Bytes the page lacks
    // become replaceChar and are counted.
    if (sp81IsUCS2MappedIntoCodePage(codePage, static_cast<std::uint16_t>(utf8::decode(p, len)), &b)) {
      dest[written++] = static_cast<char>(b);
    } else {
      dest[written++] = replaceChar;
      ++replaced;
    }
    p += len;
  }
  *srcBytesParsed = static_cast<unsigned>(p - src);
  *byteCountASCII = written;
  if (replaceCount) *replaceCount = replaced;
  return r;
}

tsp83UTF8_ConversionResult sp83UTF8ConvertFromUCS2(const tsp81_UCS2Char* srcBeg, const tsp81_UCS2Char* srcEnd,
                                                   const tsp81_UCS2Char** srcAt, int srcSwapped,
                                                   unsigned char* destBeg, unsigned char* destEnd,
                                                   unsigned char** destAt) {
  typedef duz::UC::usc2_bytes P;
  // UCS-2 input is not cut: the library reads the units as byte pairs, and the pair offset is
  // turned back into a unit pointer.
  const P* s = reinterpret_cast<const P*>(srcBeg);
  const P* sAt = s;
  unsigned char* dAt = destBeg;
  duz::UC::ConversionResult r = duz::UC::kernelConvertFromUTF16(s, reinterpret_cast<const P*>(srcEnd), sAt,
                                                                srcSwapped != 0, destBeg, destEnd, dAt);
  *srcAt = srcBeg + (sAt - s);
  *destAt = dAt;
  return fromDuz(r);
}

tsp83UTF8_ConversionResult sp83CESU8ConvertFromUCS2(const tsp81_UCS2Char* srcBeg, const tsp81_UCS2Char* srcEnd,
                                                    const tsp81_UCS2Char** srcAt, int srcSwapped,
                                                    unsigned char* destBeg, unsigned char* destEnd,
                                                    unsigned char** destAt) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(srcBeg);
  const unsigned char* at = b;
  tsp83UTF8_ConversionResult r = cesu8FromUCS2(b, reinterpret_cast<const unsigned char*>(srcEnd), &at,
                                               srcSwapped != 0, destBeg, destEnd, destAt);
  *srcAt = srcBeg + (at - b) / 2;
  return r;
}

tsp83UTF8_ConversionResult sp83UTF8ConvertToUCS2(const unsigned char* srcBeg, const unsigned char* srcEnd,
                                                 const unsigned char** srcAt, tsp81_UCS2Char* destBeg,
                                                 tsp81_UCS2Char* destEnd, tsp81_UCS2Char** destAt,
                                                 int destSwapped) {
  typedef duz::UC::usc2_bytes P;
  const unsigned char* bad = utf8::firstBadContinuation(srcBeg, srcEnd);
  const unsigned char* sAt = srcBeg;
  P* d = reinterpret_cast<P*>(destBeg);
  P* dAt = d;
  duz::UC::ConversionResult r =
      duz::UC::kernelConvertToUTF16(srcBeg, bad, sAt, d, reinterpret_cast<P*>(destEnd), dAt, destSwapped != 0);
  *srcAt = sAt;
  *destAt = destBeg + (dAt - d);
  // The byte pairs written are mapped back to units the same way the source position is.
  return afterCut(fromDuz(r), sAt, bad, srcEnd);
}

tsp83UTF8_ConversionResult sp83CESU8ConvertToUCS2(const unsigned char* srcBeg, const unsigned char* srcEnd,
                                                  const unsigned char** srcAt, tsp81_UCS2Char* destBeg,
                                                  tsp81_UCS2Char* destEnd, tsp81_UCS2Char** destAt,
                                                  int destSwapped) {
  const unsigned char* bad = utf8::firstBadContinuation(srcBeg, srcEnd);
  unsigned char* d = reinterpret_cast<unsigned char*>(destBeg);
  unsigned char* dAt = d;
  tsp83UTF8_ConversionResult r =
      cesu8ToUCS2(srcBeg, bad, srcAt, d, reinterpret_cast<unsigned char*>(destEnd), &dAt, destSwapped != 0);
  *destAt = destBeg + (dAt - d) / 2;
  return afterCut(r, *srcAt, bad, srcEnd);
}

tsp83UTF8_ConversionResult sp83ConvertColumnValueFromUCS2ToUTF8(const tsp81_UCS2Char* srcBeg,
                                                                const tsp81_UCS2Char* srcEnd,
                                                                const tsp81_UCS2Char** srcAt, unsigned char* destBeg,
                                                                unsigned char* destEnd, unsigned char** destAt) {
  // The column-value forms fix the unit order to unswapped and otherwise behave as the general
  // converters.
  return sp83UTF8ConvertFromUCS2(srcBeg, srcEnd, srcAt, 0, destBeg, destEnd, destAt);
}
tsp83UTF8_ConversionResult sp83ConvertColumnValueFromUCS2ToCESU8(const tsp81_UCS2Char* srcBeg,
                                                                 const tsp81_UCS2Char* srcEnd,
                                                                 const tsp81_UCS2Char** srcAt, unsigned char* destBeg,
                                                                 unsigned char* destEnd, unsigned char** destAt) {
  return sp83CESU8ConvertFromUCS2(srcBeg, srcEnd, srcAt, 0, destBeg, destEnd, destAt);
}
tsp83UTF8_ConversionResult sp83ConvertColumnValueFromUTF8ToUCS2(const unsigned char* srcBeg,
                                                                const unsigned char* srcEnd,
                                                                const unsigned char** srcAt, tsp81_UCS2Char* destBeg,
                                                                tsp81_UCS2Char* destEnd, tsp81_UCS2Char** destAt) {
  return sp83UTF8ConvertToUCS2(srcBeg, srcEnd, srcAt, destBeg, destEnd, destAt, 0);
}
tsp83UTF8_ConversionResult sp83ConvertColumnValueFromCESU8ToUCS2(const unsigned char* srcBeg,
                                                                 const unsigned char* srcEnd,
                                                                 const unsigned char** srcAt,
                                                                 tsp81_UCS2Char* destBeg, tsp81_UCS2Char* destEnd,
                                                                 tsp81_UCS2Char** destAt) {
  return sp83CESU8ConvertToUCS2(srcBeg, srcEnd, srcAt, destBeg, destEnd, destAt, 0);
}

tsp83UTF8_ConversionResult sp83UTF8_Bytelen(const unsigned char* src, unsigned srcLimit, unsigned* charCountUTF8,
                                            unsigned* byteCountUTF8) {
  const unsigned char* end = src + srcLimit;
  const unsigned char* bad = utf8::firstBadContinuation(src, end);
  const unsigned char* at = src;
  unsigned chars = 0, bytes = 0;
  // The count stops at the cut. Running into the cut cleanly is reported as corrupted, with the
  // counts covering the text before it.
  duz::UC::ConversionResult r = duz::UC::bytelen(src, bad, at, chars, bytes);
  *charCountUTF8 = chars;
  *byteCountUTF8 = bytes;
  return afterCut(fromDuz(r), at, bad, end);
}

int sp83UTF8StringInfo(const void* buffer, unsigned length, int lengthInBytes, unsigned* charLength,
                       unsigned* byteLength, int* isTerminated, int* isCorrupted, int* isExhausted) {
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  unsigned i = 0, chars = 0;
  bool terminated = false, corrupted = false, incomplete = false;
  // lengthInBytes chooses whether length bounds bytes or characters. In character mode no byte
  // bound is checked, so the buffer must hold every sequence that is counted.
  while (lengthInBytes ? i < length : chars < length) {
    unsigned len = sp83_UTF8ElementSize[p[i]];
    // The terminator is checked before the length table and is counted in neither length.
    if (p[i] == 0) {
      terminated = true;
      break;
    }
    if (len == 0) {
      corrupted = true;
      break;
    }
    // Example: the bytes 41 C3 with a length of 2 bytes. C3 needs two bytes but only one remains,
    // and nothing bad is present, so the result is 1 char, 1 byte, exhausted, and the function
    // returns 1.
    if (lengthInBytes && length - i < len) {
      // The available continuation bytes decide between cut and corrupted.
      corrupted = utf8::firstBadContinuation(p + i, p + length) != p + length;
      incomplete = !corrupted;
      break;
    }
    if (utf8::firstBadContinuation(p + i, p + i + len) != p + i + len) {
      corrupted = true;
      break;
    }
    i += len;
    ++chars;
  }
  *charLength = chars;
  *byteLength = i;
  *isTerminated = terminated;
  *isCorrupted = corrupted;
  *isExhausted = incomplete;
  // Nonzero exactly when the text is corrupted or cut short. A terminator alone still returns 0.
  return corrupted || incomplete;
}

// Cuts a sequence that the end of the text interrupts. Only continuation
// bytes are walked back over, so ASCII text before a stray continuation byte
// is kept; continuation bytes that no lead byte owns are left for the
// converter, which reports them as corrupted.
int sp83UTF8StringComplete(const void* buffer, unsigned byteLength, unsigned* completeLength) {
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  *completeLength = byteLength;
  // Text that is empty or ends in ASCII is already complete, and completeLength keeps byteLength.
  if (byteLength == 0 || p[byteLength - 1] < 0x80u) return 0;
  unsigned i = byteLength - 1;
  while (i > 0 && byteLength - i < 6 && (p[i] & 0xC0u) == 0x80u) --i;
  if (p[i] < 0xC0u) return 0;  // no lead byte: corrupted, not cut
  unsigned n = byteLength - i;
  // Example: 61 62 E2 82. The walk stops at E2, which is at i = 2, so n = 2. A three-byte lead
  // with only two bytes present cuts completeLength to 2 and returns 1.
  if (n >= sp83_UTF8ElementSize[p[i]]) return 0;
  *completeLength = i;
  return 1;
}

int sp83UTF8AsciiCopy(void** target, unsigned* remaining, const char* text, unsigned length) {
  unsigned parsed = 0, written = 0;
  unsigned char* dest = static_cast<unsigned char*>(*target);
  // On any result other than Success, *target and *remaining are left untouched and 1 is returned.
  if (sp83UTF8fromASCII(text, length, &parsed, dest, *remaining, &written) != sp83UTF8Convert_Success) return 1;
  *target = dest + written;
  *remaining -= written;
  return 0;
}

tsp83UTF8_ConversionResult sp83UTF8StringToLower(unsigned char* srcBeg, unsigned char** srcAt, unsigned srcLimit) {
  // Case mapping happens in place and never makes the text longer. See mapCase for how srcAt and
  // the trailing bytes are left.
  return mapCase(srcBeg, srcAt, srcLimit, false);
}
tsp83UTF8_ConversionResult sp83UTF8StringToUpper(unsigned char* srcBeg, unsigned char** srcAt, unsigned srcLimit) {
  return mapCase(srcBeg, srcAt, srcLimit, true);
}

int sp83UTF8ArrayFromUCS2Array(int argc, tsp81_UCS2Char** ucs2Argv, char*** utf8Argv) {
  *utf8Argv = nullptr;
  if (argc < 0) return 0;
  // The array is zero-filled with one extra slot, so the entry after the last string stays null.
  // The caller frees each string and the array with free.
  char** out = static_cast<char**>(std::calloc(static_cast<std::size_t>(argc) + 1, sizeof(char*)));
  if (out == nullptr) return 0;
  for (int i = 0; i < argc; ++i) {
    unsigned units = sp81UCS2strlen(ucs2Argv[i]);
    // The buffer has room for six bytes per unit plus one. The byte kept outside the target range
    // stays zero from calloc and ends the string.
    std::size_t size = 6u * static_cast<std::size_t>(units) + 1;
    unsigned char* s = static_cast<unsigned char*>(std::calloc(size, 1));
    const tsp81_UCS2Char* at = nullptr;
    unsigned char* dAt = nullptr;
    if (s == nullptr || sp83UTF8ConvertFromUCS2(ucs2Argv[i], ucs2Argv[i] + units, &at, kPairsLittle, s,
                                                s + size - 1, &dAt) != sp83UTF8Convert_Success) {
      // Any allocation or conversion failure frees everything made so far. *utf8Argv is then left
      // null and 0 is returned; an argc of 0 still gives an array holding only the null entry.
      std::free(s);
      for (int j = 0; j < i; ++j) std::free(out[j]);
      std::free(out);
      return 0;
    }
    out[i] = reinterpret_cast<char*>(s);
  }
  *utf8Argv = out;
  return 1;
}

}  // namespace legacy
}  // namespace support
