// Converting and terminating text in the convertible encodings.
#include "Interfaces/VELDRA/impl/support/stringconversion.hpp"

#include <cstring>

#include "Interfaces/VELDRA/impl/support/legacy_vsp78_0.hpp"
#include "Interfaces/VELDRA/impl/support/stringinfo.hpp"

namespace support {
namespace UC {

namespace {

// Folds the legacy results into four: TargetNotTerminated counts as TargetExhausted, and any value
// not listed becomes SourceCorrupted.
ConversionResult translate(legacy::tsp78ConversionResult r) {
  switch (r) {
    case legacy::sp78_Ok: return duz::UC::Success;
    case legacy::sp78_SourceExhausted: return duz::UC::SourceExhausted;
    case legacy::sp78_TargetExhausted:
    case legacy::sp78_TargetNotTerminated: return duz::UC::TargetExhausted;
    default: return duz::UC::SourceCorrupted;
  }
}

// The legacy layer counts in 32 bits; larger buffers are used up to that.
inline unsigned cap(std::size_t n) { return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(n); }

}  // namespace

ConversionResult terminateString(char_encoding destEncoding, void* destBuf) {
  std::memset(destBuf, 0, terminator_size(destEncoding));
  return duz::UC::Success;
}

ConversionResult convertString(char_encoding destencoding, void* destbuffer, std::size_t destbufferlength,
                               std::size_t* byteswritten, bool terminate, char_encoding srcencoding,
                               const void* srcbuffer, std::size_t srcbufferlength, std::size_t* srcbytesparsed) {
  std::size_t t = terminator_size(destencoding);
  if (terminate) {
    if (destbufferlength < t) {
      if (byteswritten) *byteswritten = 0;
      if (srcbytesparsed) *srcbytesparsed = 0;
      return duz::UC::SourceCorrupted;
    }
    // A target exactly the size of the terminator gets only the terminator, and no source is
    // converted.
    if (destbufferlength == t) {
      terminateString(destencoding, destbuffer);
      return duz::UC::TargetExhausted;
    }
  }
  // Reserving t bytes keeps room for the terminator behind the converted text: a 10-byte UCS-2
  // target leaves 8 bytes, at most 4 units, so the terminator lands at offset written, at most 8.
  std::size_t room = terminate ? destbufferlength - t : destbufferlength;
  unsigned written = 0, parsed = 0;
  // The legacy converter is told not to terminate, so the terminator is written here and its size
  // is counted in total.
  legacy::tsp78ConversionResult r = legacy::sp78convertString(
      legacy::get_legacy_encoding(destencoding), destbuffer, cap(room), &written, false,
      legacy::get_legacy_encoding(srcencoding), srcbuffer, cap(srcbufferlength), &parsed);
  std::size_t total = written;
  if (terminate) {
    // Written whatever r is, so the text converted so far is terminated even after TargetExhausted
    // or corruption.
    terminateString(destencoding, static_cast<char*>(destbuffer) + written);
    total += t;
  }
  if (byteswritten) *byteswritten = total;
  if (srcbytesparsed) *srcbytesparsed = parsed;
  return translate(r);
}

}  // namespace UC
}  // namespace support
