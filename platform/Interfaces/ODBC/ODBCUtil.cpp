/*
 * Converts a text from one encoding into a caller's buffer the way ODBC expects. It first measures
 * the source in bytes, then converts all of it into a scratch buffer from the client library's
 * allocator and reports the full length in target code units. Only then does it copy as much as
 * fits, followed by a terminator. The helpers give an encoding's code unit width and tell the
 * multi-byte encodings apart, and Converted frees the scratch buffer on every return path.
 */
#include "Interfaces/ODBC/ODBCUtil.hpp"

#include <cstdint>
#include <cstring>

#include "Interfaces/VELDRA/impl/EncodedString.hpp"
#include "Interfaces/VELDRA/impl/support/stringconversion.hpp"
#include "Interfaces/VELDRA/impl/support/stringinfo.hpp"
#include "Interfaces/tools/Configuration.hpp"

namespace {

size_t unitOf(VELDRA_StringEncoding e) { return size_t(VELDRA::EncodedString::terminatorWidth(e)); }

bool multiByte(VELDRA_StringEncoding e) {
  return e == VELDRA_StringEncodingType::UTF8 || e == VELDRA_StringEncodingType::CESU8;
}

// The converted text, freed with the object.
struct Converted {
  char* bytes = nullptr;
  size_t length = 0;
  ~Converted() {
    if (bytes != nullptr) VELDRA::clientlib_allocator().deallocate(bytes);
  }
};

}  // namespace

VELDRA_Retcode ODBCUtil_convertString(VELDRA_StringEncoding targetEncoding, void* target, int32_t targetLength,
                                      int32_t* outputLength, VELDRA_StringEncoding sourceEncoding, const void* source,
                                      int32_t sourceLength) {
  if (targetLength < 0 || (sourceLength < 0 && sourceLength != VELDRA_NTS)) return VELDRA_NOT_OK;
  const support::UC::char_encoding to = VELDRA::make_char_encoding(targetEncoding);
  const support::UC::char_encoding from = VELDRA::make_char_encoding(sourceEncoding);
  size_t sourceBytes = 0;
  if (source != nullptr) {
    if (sourceLength == VELDRA_NTS) {
      size_t characters = 0;
      try {
        support::UC::stringInfo(from, source, 0xFFFFFFFFu, true, &characters, &sourceBytes, nullptr, nullptr, nullptr);
      } catch (...) {
        return VELDRA_NOT_OK;
      }
    } else {
      // A counted source is sourceLength code units, so its byte count is units times unit width:
      // 5 UCS-2 units give 10 bytes.
      sourceBytes = size_t(sourceLength) * unitOf(sourceEncoding);
    }
  }
  // Every character takes at most 6 bytes in any target (a CESU-8 pair).
  if (sourceBytes > (SIZE_MAX - 4) / 6) return VELDRA_NOT_OK;
  Converted whole;
  // The scratch buffer allows 6 bytes per source byte plus 4 more, so 10 source bytes get 64 bytes
  // of room.
  const size_t room = 6 * sourceBytes + 4;
  try {
    whole.bytes = static_cast<char*>(VELDRA::clientlib_allocator().allocate(room));
  } catch (...) {
    return VELDRA_NOT_OK;
  }
  // An empty source skips the conversion and leaves the length at 0, so *outputLength becomes 0
  // and target receives only a terminator.
  if (sourceBytes > 0) {
    size_t parsed = 0;
    if (support::UC::convertString(to, whole.bytes, room, &whole.length, false, from, source, sourceBytes, &parsed) !=
        duz::UC::Success)
      return VELDRA_NOT_OK;
  }
  const size_t unit = unitOf(targetEncoding);
  // whole.length counts bytes, and dividing by the unit width gives code units, so 12 bytes of
  // UCS-2 are reported as 6.
  if (outputLength != nullptr) *outputLength = int32_t(whole.length / unit);
  if (target == nullptr) return VELDRA_OK;
  const size_t capacity = size_t(targetLength) * unit;
  // A target too small for one unit cannot even hold the terminator, so nothing is written;
  // targetLength 0 always ends here.
  if (capacity < unit) return VELDRA_DATA_TRUNC;
  size_t take = whole.length;
  if (take + unit > capacity) {
    // Room is kept for the terminator and rounded down to whole units. For UTF-8 with targetLength
    // 5, an 8-byte text takes 4 bytes. For UCS-2 with targetLength 4 (8 bytes), take is 6 bytes,
    // which is 3 units.
    take = (capacity - unit) / unit * unit;
    // Never half a character: back to the start of the one that was cut.
    if (multiByte(targetEncoding))
      while (take > 0 && (static_cast<unsigned char>(whole.bytes[take]) & 0xC0) == 0x80) --take;
  }
  memcpy(target, whole.bytes, take);
  // The terminator is one whole unit of zero bytes placed right after the copied text.
  memset(static_cast<char*>(target) + take, 0, unit);
  // Any text shortened to fit reports a truncation, even though the full length was already given.
  return take == whole.length ? VELDRA_OK : VELDRA_DATA_TRUNC;
}
