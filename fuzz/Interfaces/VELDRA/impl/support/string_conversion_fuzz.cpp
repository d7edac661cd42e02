// Converts arbitrary bytes between every pair of the client interface's
// encodings (the unknown code and UTF-16 included, which have no converter),
// through the legacy converter matrix behind support::UC::convertString and
// through an EncodedString. Source and target each lie in a heap block of
// exactly their size.
// Oracles:
// - results and counts are the documented ones: nothing written past the
//   target, a pair without converter converts nothing, a text converted in
//   full is parsed in full, the bytes parsed up to an invalid character
//   convert alone to what was written;
// - a smaller target gets a prefix of what a large one gets, and the source
//   bytes parsed, converted alone, give exactly the bytes written;
// - where glibc's iconv reads the source as valid text and writes the
//   target form, the conversion succeeds and writes the same bytes;
// - between the Unicode forms a converted text converts back to its source;
// - an EncodedString holding the text converts into caller buffers as
//   convertString does, and tells a short buffer the length its estimate
//   gives.
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "Interfaces/VELDRA/impl/EncodedString.hpp"
#include "Interfaces/VELDRA/impl/support/stringconversion.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "support/check.h"

using fuzzcheck::Block;
using fuzzcheck::require;
using namespace support::UC;

namespace {

const char_encoding kCodes[] = {CHAR_ENCODING_UNKNOWN,  CHAR_ENCODING_ASCII,    CHAR_ENCODING_UCS2_BE,
                                CHAR_ENCODING_UCS2_LE,  CHAR_ENCODING_UTF8,     CHAR_ENCODING_CESU8,
                                CHAR_ENCODING_UTF16_BE, CHAR_ENCODING_UTF16_LE, CHAR_ENCODING_UCS4_BE,
                                CHAR_ENCODING_UCS4_LE};

bool ucs2(char_encoding e) { return e == CHAR_ENCODING_UCS2_BE || e == CHAR_ENCODING_UCS2_LE; }
bool ucs4(char_encoding e) { return e == CHAR_ENCODING_UCS4_BE || e == CHAR_ENCODING_UCS4_LE; }
bool convertible(char_encoding e) { return e == CHAR_ENCODING_ASCII || ucs2(e) || ucs4(e) || e == CHAR_ENCODING_UTF8 || e == CHAR_ENCODING_CESU8; }
bool bigEndian(char_encoding e) { return e == CHAR_ENCODING_UCS2_BE || e == CHAR_ENCODING_UCS4_BE; }

// The pairs the matrix converts: UCS-4 not into UCS-4 or single bytes, and
// between UCS-2 and UCS-4 only in one byte order.
bool pairConverts(char_encoding s, char_encoding d) {
  if (!convertible(s) || !convertible(d)) return false;
  if (ucs4(s) && (ucs4(d) || d == CHAR_ENCODING_ASCII)) return false;
  if ((ucs2(s) && ucs4(d)) || (ucs4(s) && ucs2(d))) return bigEndian(s) == bigEndian(d);
  return true;
}

const char* iconvName(char_encoding e) {
  switch (e) {
    case CHAR_ENCODING_ASCII: return "LATIN1";
    case CHAR_ENCODING_UCS2_BE: return "UTF-16BE";
    case CHAR_ENCODING_UCS2_LE: return "UTF-16LE";
    case CHAR_ENCODING_UTF8: return "UTF-8";
    case CHAR_ENCODING_UCS4_BE: return "UTF-32BE";
    case CHAR_ENCODING_UCS4_LE: return "UTF-32LE";
    default: return nullptr;
  }
}

// glibc's conversion of all of in; false when it refuses.
bool viaIconv(const char* to, const char* from, const std::string& in, std::string& out) {
  // Opened once per pair, closed at exit.
  static struct Open : std::map<std::string, iconv_t> {
    ~Open() {
      for (auto& e : *this)
        if (e.second != iconv_t(0) && e.second != iconv_t(-1)) iconv_close(e.second);
    }
  } open;
  iconv_t& cd = open[std::string(to) + "<" + from];
  if (cd == iconv_t(0)) cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string src(in);
  out.assign(4 * in.size() + 16, '\0');
  char* ip = &src[0];
  char* op = &out[0];
  size_t il = src.size(), ol = out.size();
  if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0) return false;
  out.resize(out.size() - ol);
  return true;
}

struct Conversion {
  ConversionResult r;
  std::string out;
  size_t parsed;
};

Conversion convert(char_encoding d, size_t room, char_encoding s, const std::string& src, bool terminate) {
  Block in(src.data(), src.size());
  Block out(room);
  size_t written = 0x5A5A5A5A, parsed = 0x5A5A5A5A;
  Conversion c;
  c.r = convertString(d, out.get(), room, &written, terminate, s, in.get(), src.size(), &parsed);
  require(c.r == duz::UC::Success || c.r == duz::UC::SourceExhausted || c.r == duz::UC::SourceCorrupted ||
              c.r == duz::UC::TargetExhausted,
          "a documented result");
  require(written <= room && parsed <= src.size(), "counts within the buffers");
  c.out.assign(out.chars(), written);
  c.parsed = parsed;
  return c;
}

void checkPair(char_encoding s, char_encoding d, const std::string& src, size_t pick) {
  const size_t big = 4 * src.size() + 16;
  const Conversion full = convert(d, big, s, src, false);
  if (!pairConverts(s, d)) {
    require(full.r == duz::UC::SourceCorrupted || src.empty(), "a pair without converter is refused");
    require(full.r != duz::UC::SourceCorrupted || (full.out.empty() && full.parsed == 0),
            "a pair without converter converts nothing");
  }
  if (full.r == duz::UC::Success) require(full.parsed == src.size(), "a converted text is parsed in full");
  if (full.r == duz::UC::SourceCorrupted && full.parsed > 0) {
    // Stopped at the offending character (which some converters count as
    // parsed): the bytes parsed convert alone to what was written.
    const Conversion before = convert(d, big, s, src.substr(0, full.parsed), false);
    require(before.out == full.out, "the text up to the offence converts alone alike");
  }
  require(full.r != duz::UC::TargetExhausted, "a target of four bytes a byte is enough");

  // A smaller target: a prefix, and the parsed bytes give exactly it.
  const size_t room = pick % (full.out.size() + 1);
  const Conversion part = convert(d, room, s, src, false);
  if (full.r != duz::UC::SourceCorrupted && room < full.out.size()) {
    require(part.r == duz::UC::TargetExhausted, "a short target is exhausted");
    require(full.out.compare(0, part.out.size(), part.out) == 0, "a short target gets a prefix");
    // A copy within one encoding cuts where the bytes look whole, valid or
    // not: only a conversion reads its characters.
    // Cut there, a text may end in a character that waits for more (a high
    // surrogate): the bytes parsed give what was written, or a prefix of it
    // and no success.
    if (s != d) {
      const Conversion again = convert(d, big, s, src.substr(0, part.parsed), false);
      require(part.out.compare(0, again.out.size(), again.out) == 0 &&
                  (again.out == part.out || again.r != duz::UC::Success),
              "the parsed bytes give the bytes written");
    }
  }
  // Terminated: the same bytes and the terminator.
  const Conversion term = convert(d, big + 4, s, src, true);
  if (full.r == duz::UC::Success && term.r == duz::UC::Success) {
    require(term.out.compare(0, full.out.size(), full.out) == 0, "terminated: the same bytes");
    const size_t t = term.out.size() - full.out.size();
    require(t >= 1 && t <= 4 && term.out.find_first_not_of('\0', full.out.size()) == std::string::npos,
            "terminated: then zero bytes");
  }

  // glibc's reading of valid text.
  const char* from = iconvName(s);
  const char* to = iconvName(d);
  std::string codes, want;
  if (from != nullptr && to != nullptr && pairConverts(s, d) && viaIconv("UTF-32LE", from, src, codes)) {
    bool supplementary = false;
    for (size_t i = 0; i + 4 <= codes.size(); i += 4)
      supplementary = supplementary || static_cast<unsigned char>(codes[i + 2]) != 0;
    // A pair of UCS-2 units has no single UCS-4 unit on this path.
    const bool unitsOnly = supplementary && ((ucs2(s) && ucs4(d)) || (ucs4(s) && ucs2(d)));
    if (!unitsOnly && viaIconv(to, "UTF-32LE", codes, want)) {
      require(full.r == duz::UC::Success, "valid text converts");
      require(full.out == want, "valid text converts as iconv converts it");
      // Back again between Unicode forms.
      if (d != CHAR_ENCODING_ASCII && pairConverts(d, s)) {
        const Conversion back = convert(s, 4 * full.out.size() + 16, d, full.out, false);
        require(back.r == duz::UC::Success && back.out == src, "valid text converts back");
      }
    }
  }
}

void checkEncodedString(char_encoding s, const std::string& src, size_t pick) {
  duz::allocator& a = VELDRA::clientlib_allocator();
  const auto enc = static_cast<VELDRA::EncodedString::Encoding>(s);
  try {
    VELDRA::EncodedString text(a);
    Block in(src.data(), src.size());
    text.set(in.chars(), VELDRA_Length(src.size()), enc);
    require(text.length() >= 0 && size_t(text.length()) <= src.size(), "set keeps at most the bytes given");
    const std::string held(text.buffer(), size_t(text.length()));
    require(src.compare(0, held.size(), held) == 0, "set keeps a prefix");
    for (char_encoding d : kCodes) {
      const auto target = static_cast<VELDRA::EncodedString::Encoding>(d);
      const Conversion want = convert(d, 4 * held.size() + 16, s, held, false);
      // An estimate by the encodings' table, or -4: it never fails.
      const VELDRA_Length need = text.byteLengthInEncoding(target);
      require(need >= 0 || need == VELDRA_LENGTH_UNKNOWN, "a length or unknown");
      const size_t room = pick % (want.out.size() + 6);
      Block out(room);
      VELDRA_Length length = -99;
      const VELDRA_Retcode rc = text.convert(out.chars(), target, VELDRA_Length(room), &length, nullptr, false);
      require(rc == VELDRA_OK || rc == VELDRA_DATA_TRUNC || rc == VELDRA_NOT_OK, "convert: a documented result");
      if (rc == VELDRA_OK && want.r == duz::UC::Success)
        require(length == VELDRA_Length(want.out.size()) && std::memcmp(out.get(), want.out.data(), size_t(length)) == 0,
                "convert writes what convertString writes");
      if (rc == VELDRA_DATA_TRUNC)
        require(length == (target == enc ? text.length() : need), "a short buffer learns the estimated length");
    }
    VELDRA::EncodedString copy(text, a);
    require(copy.append(text) || text.length() == 0 || !pairConverts(s, s), "a text appends to its copy");
  } catch (const duz::exception& e) {
    e.mark_processed();
    require(!convertible(s), "only an encoding without converter raises");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 2048) return 0;
  const char_encoding s = kCodes[data[0] % 10];
  const size_t pick = data[1];
  const std::string src(reinterpret_cast<const char*>(data + 2), size - 2);
  for (char_encoding d : kCodes) checkPair(s, d, src, pick);
  checkEncodedString(s, src, pick);
  return 0;
}
