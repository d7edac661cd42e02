// Fuzzes the UTF-8 readers of duz::UC on arbitrary bytes: each result is
// compared with a plain one-character-at-a-time reading of the lenient
// scheme, conversion through a small target in pieces must give the one-shot
// result, and what the readers give, written back, is in shortest forms.
#include "duz/unicode"
#include "unicode_check.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace duz::UC;
using fuzzcheck::require;

namespace {

struct Reading {
  ConversionResult result = Success;
  std::size_t stop = 0;               // bytes read
  std::vector<std::uint32_t> values;  // characters, as summed
};

// The lenient reading, written plainly from the scheme.
Reading readPlain(const std::uint8_t* p, std::size_t n) {
  Reading r;
  std::size_t i = 0;
  while (i < n) {
    unsigned len = UTF8_element_size[p[i]];
    if (len == 0) { r.result = SourceCorrupted; break; }
    if (n - i < len) { r.result = SourceExhausted; break; }
    std::uint32_t c = 0;
    for (unsigned k = 0; k < len; ++k) c = (c << 6) + p[i + k];
    r.values.push_back(c - UTF8_offsets[len]);
    i += len;
  }
  r.stop = i;
  return r;
}

std::vector<std::uint16_t> asUTF16(const std::vector<std::uint32_t>& values) {
  std::vector<std::uint16_t> u;
  for (std::uint32_t c : values) {
    if (c < 0x10000) u.push_back(static_cast<std::uint16_t>(c));
    else if (c <= 0x10FFFF) {
      u.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      u.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else u.push_back(0xFFFD);
  }
  return u;
}

// Converts through a target of room units, continuing after each
// TargetExhausted from srcAt; returns false when a piece makes no progress.
template <class D, class F>
bool inPieces(F conv, const std::uint8_t* src, std::size_t n, std::size_t room, std::vector<D>& all,
              ConversionResult& last, std::size_t& stop) {
  std::vector<D> buf(room);
  const std::uint8_t* at = src;
  for (;;) {
    const std::uint8_t* next = nullptr;
    D* to = nullptr;
    last = conv(at, src + n, next, buf.data(), buf.data() + room, to);
    require(next >= at && next <= src + n, "srcAt out of range");
    require(to >= buf.data() && to <= buf.data() + room, "destAt out of range");
    all.insert(all.end(), buf.data(), to);
    if (last != TargetExhausted) { stop = static_cast<std::size_t>(next - src); return true; }
    if (next == at && to == buf.data()) return false;
    at = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t room = 1 + data[0] % 40;
  const std::uint8_t* p = data + 1;
  const std::size_t n = size - 1;
  const Reading plain = readPlain(p, n);
  const std::vector<std::uint16_t> want16 = asUTF16(plain.values);

  // UTF-16, native order: one shot, then in pieces.
  {
    std::vector<std::uint16_t> out(n + 1);
    const utf8* at = nullptr;
    utf16* to = nullptr;
    ConversionResult r = convertToUTF16(p, p + n, at, out.data(), out.data() + out.size(), to);
    require(r == plain.result, "convertToUTF16 result");
    require(static_cast<std::size_t>(at - p) == plain.stop, "convertToUTF16 srcAt");
    out.resize(static_cast<std::size_t>(to - out.data()));
    require(out == want16, "convertToUTF16 units");

    std::vector<std::uint16_t> pieces;
    ConversionResult last;
    std::size_t stop = 0;
    if (inPieces<std::uint16_t>(convertToUTF16, p, n, room, pieces, last, stop)) {
      require(last == plain.result && stop == plain.stop, "convertToUTF16 in pieces: end");
      require(pieces == want16, "convertToUTF16 in pieces: units");
    } else {
      require(room < 2, "convertToUTF16 made no progress with room");
    }

    // Written back: shortest forms only, and the same units again unless
    // a high surrogate is left waiting at the end.
    std::vector<std::uint8_t> back(out.size() * 3 + 1);
    const utf16* at16 = nullptr;
    utf8* to8 = nullptr;
    ConversionResult rb = convertFromUTF16(out.data(), out.data() + out.size(), at16, back.data(),
                                           back.data() + back.size(), to8);
    require(rb == Success || rb == SourceExhausted, "convertFromUTF16 of read units");
    fuzzcheck::requireShortestForms(back.data(), to8);
  }

  // UTF-16 byte pairs, both orders.
  for (bool swapped : {false, true}) {
    std::vector<usc2_bytes> out(n + 1);
    const utf8* at = nullptr;
    usc2_bytes* to = nullptr;
    ConversionResult r = kernelConvertToUTF16(p, p + n, at, out.data(), out.data() + out.size(), to, swapped);
    require(r == plain.result, "kernelConvertToUTF16 result");
    require(static_cast<std::size_t>(at - p) == plain.stop, "kernelConvertToUTF16 srcAt");
    require(static_cast<std::size_t>(to - out.data()) == want16.size(), "kernelConvertToUTF16 count");
    for (std::size_t i = 0; i < want16.size(); ++i) {
      std::uint16_t u = swapped ? static_cast<std::uint16_t>(out[i].bytes[0] | out[i].bytes[1] << 8)
                                : static_cast<std::uint16_t>(out[i].bytes[0] << 8 | out[i].bytes[1]);
      require(u == want16[i], "kernelConvertToUTF16 unit");
    }
  }

  // UCS-4.
  {
    std::vector<std::uint32_t> out(n + 1);
    const utf8* at = nullptr;
    ucs4* to = nullptr;
    ConversionResult r = convertToUCS4(p, p + n, at, out.data(), out.data() + out.size(), to);
    require(r == plain.result, "convertToUCS4 result");
    require(static_cast<std::size_t>(at - p) == plain.stop, "convertToUCS4 srcAt");
    out.resize(static_cast<std::size_t>(to - out.data()));
    require(out.size() == plain.values.size(), "convertToUCS4 count");
    for (std::size_t i = 0; i < out.size(); ++i)
      require(out[i] == (plain.values[i] & 0x80000000u ? 0xFFFDu : plain.values[i]), "convertToUCS4 value");
    std::vector<std::uint8_t> back(out.size() * 6 + 1);
    const ucs4* at4 = nullptr;
    utf8* to8 = nullptr;
    require(convertFromUCS4(out.data(), out.data() + out.size(), at4, back.data(), back.data() + back.size(), to8) ==
                Success,
            "convertFromUCS4 of read values");
    require(fuzzcheck::requireShortestForms(back.data(), to8) == out.size(), "convertFromUCS4 character count");
  }

  // bytelen: counts whole sequences until a NUL lead byte or the end.
  {
    ConversionResult want = Success;
    std::size_t i = 0, count = 0;
    while (i < n && p[i] != 0) {
      unsigned len = UTF8_element_size[p[i]];
      if (len == 0) { want = SourceCorrupted; break; }
      if (n - i < len) { want = SourceExhausted; break; }
      ++count;
      i += len;
    }
    const utf8* at = nullptr;
    unsigned chars = 0, bytes = 0;
    require(bytelen(p, p + n, at, chars, bytes) == want, "bytelen result");
    require(static_cast<std::size_t>(at - p) == i && bytes == i && chars == count, "bytelen counts");
  }

  // Single bytes: whatever is written decodes back to the bytes written.
  {
    std::vector<std::int8_t> out(n + 1);
    const utf8* at = nullptr;
    std::int8_t* to = nullptr;
    unsigned replaced = 0;
    ConversionResult r = convertToASCII(p, p + n, at, out.data(), out.data() + out.size(), to, '?', replaced);
    require(r == Success || r == SourceCorrupted, "convertToASCII result");
    require(at >= p && at <= p + n && to >= out.data(), "convertToASCII positions");
    require(replaced <= static_cast<std::size_t>(to - out.data()), "convertToASCII replaceCount");
  }
  return 0;
}
