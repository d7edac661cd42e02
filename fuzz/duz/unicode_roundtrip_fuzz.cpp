// Fuzzes the duz::UC writers and the round trips they guarantee: any UTF-16
// (unpaired surrogates included) through UTF-8 and back, any UCS-4 value
// below 0x80000000 likewise, and any single bytes likewise; the UTF-8
// written is always in shortest forms, and conversion in pieces through a
// small target gives the one-shot result.
#include "duz/unicode"
#include "unicode_check.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace duz::UC;
using fuzzcheck::require;

namespace {

// Converts src through a buffer of only room bytes, appending each filled piece and resuming from
// the returned source position after every TargetExhausted; gives the joined UTF-8 bytes and
// leaves the final result in last, so callers can compare both with a one-shot conversion.
template <class S, class F>
std::vector<std::uint8_t> toUTF8InPieces(F conv, const std::vector<S>& src, std::size_t room,
                                         ConversionResult& last) {
  std::vector<std::uint8_t> all, buf(room);
  const S* at = src.data();
  const S* end = src.data() + src.size();
  for (;;) {
    const S* next = nullptr;
    utf8* to = nullptr;
    last = conv(at, end, next, buf.data(), buf.data() + room, to);
    all.insert(all.end(), buf.data(), to);
    if (last != TargetExhausted) return all;
    // room is at least six bytes, enough for any one sequence, so a TargetExhausted that neither
    // consumed source nor wrote a byte would loop forever; it aborts instead.
    require(next != at || to != buf.data(), "no progress with room for any character");
    at = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Room for the widest character (six bytes) and up to 40 more.
  const std::size_t room = 6 + data[0] % 41;
  const std::uint8_t* p = data + 1;
  const std::size_t n = size - 1;

  // UTF-16 (native order and byte pairs) -> UTF-8 -> UTF-16.
  {
    // An odd final byte is dropped; the units are taken in native byte order.
    std::vector<std::uint16_t> units(n / 2);
    if (!units.empty()) std::memcpy(units.data(), p, units.size() * 2);
    // Three bytes a unit plus one is taken as room enough that the one-shot conversion never stops
    // for a full target.
    std::vector<std::uint8_t> text(units.size() * 3 + 1);
    const utf16* at = nullptr;
    utf8* to = nullptr;
    ConversionResult r = convertFromUTF16(units.data(), units.data() + units.size(), at, text.data(),
                                          text.data() + text.size(), to);
    // A last unit in 0xD800..0xDBFF is a high surrogate whose partner may still come; for example
    // 0xDA12 & 0xFC00 is 0xD800. It is expected to stay unread, with SourceExhausted and srcAt one
    // unit short.
    bool waits = !units.empty() && (units.back() & 0xFC00) == 0xD800;
    require(r == (waits ? SourceExhausted : Success), "convertFromUTF16 result");
    require(at == units.data() + units.size() - (waits ? 1 : 0), "convertFromUTF16 srcAt");
    text.resize(static_cast<std::size_t>(to - text.data()));
    fuzzcheck::requireShortestForms(text.data(), text.data() + text.size());

    // One unit more than the source, so reading the written text back cannot run out of target.
    std::vector<std::uint16_t> back(units.size() + 1);
    const utf8* at8 = nullptr;
    utf16* to16 = nullptr;
    require(convertToUTF16(text.data(), text.data() + text.size(), at8, back.data(), back.data() + back.size(),
                           to16) == Success,
            "convertToUTF16 of written text");
    back.resize(static_cast<std::size_t>(to16 - back.data()));
    // Every unit except a waiting high surrogate must return unchanged, unpaired surrogates
    // included.
    require(back.size() == units.size() - (waits ? 1 : 0) &&
                (back.empty() || std::memcmp(back.data(), units.data(), back.size() * 2) == 0),
            "UTF-16 round trip");

    ConversionResult last;
    // The piecewise conversion must give the same bytes and the same final result, SourceExhausted
    // included.
    std::vector<std::uint8_t> pieces = toUTF8InPieces<std::uint16_t>(convertFromUTF16, units, room, last);
    require(last == r && pieces == text, "convertFromUTF16 in pieces");

    // Builds each pair high byte first, or low byte first when swapped; 0x1234 gives {0x12, 0x34}
    // or {0x34, 0x12}. Both orders must give the one-shot result and text.
    for (bool swapped : {false, true}) {
      std::vector<usc2_bytes> pairs(units.size());
      for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint8_t hi = static_cast<std::uint8_t>(units[i] >> 8), lo = static_cast<std::uint8_t>(units[i]);
        pairs[i].bytes[0] = swapped ? lo : hi;
        pairs[i].bytes[1] = swapped ? hi : lo;
      }
      std::vector<std::uint8_t> text2(units.size() * 3 + 1);
      const usc2_bytes* atp = nullptr;
      utf8* to2 = nullptr;
      require(kernelConvertFromUTF16(pairs.data(), pairs.data() + pairs.size(), atp, swapped, text2.data(),
                                     text2.data() + text2.size(), to2) == r,
              "kernelConvertFromUTF16 result");
      text2.resize(static_cast<std::size_t>(to2 - text2.data()));
      require(text2 == text, "kernelConvertFromUTF16 text");
    }
  }

  // UCS-4 -> UTF-8 -> UCS-4.
  {
    std::vector<std::uint32_t> values(n / 4);
    if (!values.empty()) std::memcpy(values.data(), p, values.size() * 4);
    // Six bytes a value, the longest sequence the shortest-form check accepts, plus one.
    std::vector<std::uint8_t> text(values.size() * 6 + 1);
    const ucs4* at = nullptr;
    utf8* to = nullptr;
    require(convertFromUCS4(values.data(), values.data() + values.size(), at, text.data(),
                            text.data() + text.size(), to) == Success,
            "convertFromUCS4 result");
    text.resize(static_cast<std::size_t>(to - text.data()));
    // Each value, one with bit 31 set included, must write exactly one sequence.
    require(fuzzcheck::requireShortestForms(text.data(), text.data() + text.size()) == values.size(),
            "convertFromUCS4 character count");
    std::vector<std::uint32_t> back(values.size() + 1);
    const utf8* at8 = nullptr;
    ucs4* to4 = nullptr;
    require(convertToUCS4(text.data(), text.data() + text.size(), at8, back.data(), back.data() + back.size(),
                          to4) == Success,
            "convertToUCS4 of written text");
    back.resize(static_cast<std::size_t>(to4 - back.data()));
    // Values with bit 31 set are expected back as 0xFFFD; every other value returns as it was.
    for (std::size_t i = 0; i < values.size(); ++i)
      require(back[i] == (values[i] & 0x80000000u ? 0xFFFDu : values[i]), "UCS-4 round trip");
    ConversionResult last;
    require(toUTF8InPieces<std::uint32_t>(convertFromUCS4, values, room, last) == text && last == Success,
            "convertFromUCS4 in pieces");
  }

  // Single bytes -> UTF-8 -> single bytes.
  {
    // Signed bytes; a byte at 0x80 or above is expected to write two UTF-8 bytes, hence twice n
    // plus one of room.
    std::vector<std::int8_t> bytes(p, p + n);
    std::vector<std::uint8_t> text(n * 2 + 1);
    const std::int8_t* at = nullptr;
    utf8* to = nullptr;
    require(convertFromASCII(bytes.data(), bytes.data() + n, at, text.data(), text.data() + text.size(), to) ==
                Success,
            "convertFromASCII result");
    text.resize(static_cast<std::size_t>(to - text.data()));
    require(fuzzcheck::requireShortestForms(text.data(), text.data() + text.size()) == n,
            "convertFromASCII character count");
    std::vector<std::int8_t> back(n + 1);
    const utf8* at8 = nullptr;
    std::int8_t* to1 = nullptr;
    // Starts at 1 so the check below shows that convertToASCII itself sets the count to zero when
    // it replaces nothing.
    unsigned replaced = 1;
    require(convertToASCII(text.data(), text.data() + text.size(), at8, back.data(), back.data() + back.size(),
                           to1, 0, replaced) == Success &&
                replaced == 0,
            "convertToASCII of written text");
    // All n bytes must come back, in the same order and with the same values.
    require(static_cast<std::size_t>(to1 - back.data()) == n && (n == 0 || std::memcmp(back.data(), bytes.data(), n) == 0),
            "single-byte round trip");
    ConversionResult last;
    require(toUTF8InPieces<std::int8_t>(convertFromASCII, bytes, room, last) == text && last == Success,
            "convertFromASCII in pieces");
  }
  return 0;
}
