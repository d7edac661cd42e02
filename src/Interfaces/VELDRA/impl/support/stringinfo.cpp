// Measuring text in the convertible encodings.
#include "Interfaces/VELDRA/impl/support/stringinfo.hpp"

#include "Interfaces/VELDRA/impl/support/legacy_bytes.hpp"
#include "Interfaces/VELDRA/impl/support/stringhandling_legacy.hpp"

namespace support {
namespace UC {

namespace {

std::size_t asciiUTF8Length(const unsigned char* p, std::size_t n) {
  std::size_t r = n;
  // Each byte adds 1 plus its top bit, so bytes from 0x80 count 2: "a\xE9" gives 3.
  for (std::size_t i = 0; i < n; ++i) r += p[i] >> 7;
  return r;
}

std::size_t ucs2UTF8Length(const unsigned char* p, std::size_t n, bool le) {
  std::size_t r = 0;
  // Only whole units are counted, and an odd trailing byte is ignored. U+00E9 gives 2 and U+20AC
  // gives 3. Each surrogate counts 3, so a pair counts 6.
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    std::uint16_t u = legacy::bytes::load16(p + i, le);
    r += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
  }
  return r;
}

// Shared by both: the UTF-8 length of the encodings that are neither.
bool commonLength(char_encoding e, const void* buffer, std::size_t length, std::size_t& r) {
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  switch (e) {
    case CHAR_ENCODING_ASCII: r = asciiUTF8Length(p, length); return true;
    case CHAR_ENCODING_UCS2_BE: r = ucs2UTF8Length(p, length, false); return true;
    case CHAR_ENCODING_UCS2_LE: r = ucs2UTF8Length(p, length, true); return true;
    default: return false;
  }
}

}  // namespace

std::size_t utf8ByteLength(char_encoding e, const void* buffer, std::size_t length) {
  std::size_t r = 0;
  // UTF-8 is taken as its own length, without checking it.
  if (e == CHAR_ENCODING_UTF8) return length;
  if (!commonLength(e, buffer, length, r)) throwInvalidCharacterEncoding(__FILE__, __LINE__);
  return r;
}

std::size_t cesu8ByteLength(char_encoding e, const void* buffer, std::size_t length) {
  std::size_t r = 0;
  if (e == CHAR_ENCODING_CESU8) return length;
  if (e == CHAR_ENCODING_UTF8) {
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    // Steps by the length the lead byte announces, without checking continuations. A four-byte
    // sequence costs 6 in CESU-8, two three-byte surrogates: "a" plus U+1F600 gives 1 + 6 = 7.
    for (std::size_t i = 0; i < length;) {
      unsigned char b = p[i];
      if (b < 0x80) {
        r += 1, i += 1;
      } else if ((b & 0xE0) == 0xC0) {
        r += 2, i += 2;
      } else if ((b & 0xF0) == 0xE0) {
        r += 3, i += 3;
      } else {
        r += 6, i += 4;
      }
    }
    return r;
  }
  if (!commonLength(e, buffer, length, r)) throwInvalidCharacterEncoding(__FILE__, __LINE__);
  return r;
}

bool stringInfo(char_encoding e, const void* buffer, std::size_t bufferlength, bool bufferLengthInBytes,
                std::size_t* characters, std::size_t* bytes, bool* terminated, bool* corrupted, bool* incomplete) {
  const legacy::tsp77encoding* enc = legacy::get_legacy_encoding(e);
  if (enc == nullptr) throwInvalidCharacterEncoding(__FILE__, __LINE__);
  // The primitives take 32-bit lengths; a longer one is cut to the largest
  // below the "up to the terminator" value.
  unsigned len = bufferlength >= 0xFFFFFFFFu ? (bufferlength == 0xFFFFFFFFu ? 0xFFFFFFFFu : 0xFFFFFFFEu)
                                             : static_cast<unsigned>(bufferlength);
  unsigned c = 0, b = 0;
  int t = 0, x = 0, i = 0;
  // The primitive writes into locals, so callers may pass null for any out-parameter; each flag is
  // then turned into bool.
  int r = enc->stringInfo(buffer, len, bufferLengthInBytes, &c, &b, &t, &x, &i);
  if (characters) *characters = c;
  if (bytes) *bytes = b;
  if (terminated) *terminated = t != 0;
  if (corrupted) *corrupted = x != 0;
  if (incomplete) *incomplete = i != 0;
  return r != 0;
}

std::size_t terminator_size(char_encoding e) {
  // These sizes match terminatorSize in each of the seven descriptors.
  switch (e) {
    case CHAR_ENCODING_UCS2_BE:
    case CHAR_ENCODING_UCS2_LE: return 2;
    case CHAR_ENCODING_UCS4_BE:
    case CHAR_ENCODING_UCS4_LE: return 4;
    default: return 1;
  }
}

}  // namespace UC
}  // namespace support
