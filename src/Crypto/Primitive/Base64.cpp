#include "Crypto/Primitive/Base64.hpp"

#include <cstdint>
#include <cstring>

#include "duz/stdexcept"

namespace Crypto {
namespace Primitive {

#define X 0xFF
const unsigned char Base64::DECODE[256] = {
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, 62, X, X, X, 63,  // '+' 43, '/' 47
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, X, X, X, 0, X, X,  // '0'..'9', '=' 61
    X, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, X, X, X, X, X,
    X, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,  X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X};
#undef X

namespace {

// The two characters of every 12-bit value: one lookup per half of a
// 3-byte group.
struct CharacterPairs {
  char pair[4096][2];
};
constexpr CharacterPairs makePairs() {
  CharacterPairs t{};
  for (int i = 0; i < 4096; ++i) {
    t.pair[i][0] = Base64::ENCODE[i >> 6];
    t.pair[i][1] = Base64::ENCODE[i & 63];
  }
  return t;
}
constexpr CharacterPairs kPairs = makePairs();

// The four values of one group, or false when one is invalid (0xFF).
inline bool lookup(const unsigned char* in, uint32_t& bits) {
  unsigned char a = Base64::DECODE[in[0]], b = Base64::DECODE[in[1]];
  unsigned char c = Base64::DECODE[in[2]], d = Base64::DECODE[in[3]];
  if ((a | b | c | d) & 0xC0) return false;  // only kInvalid has the top bits
  bits = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | d;
  return true;
}

inline void store3(unsigned char* out, uint32_t bits) {
  out[0] = (unsigned char)(bits >> 16);
  out[1] = (unsigned char)(bits >> 8);
  out[2] = (unsigned char)bits;
}

// Decodes the whole groups of in into out; false at the first invalid group.
bool decodeGroups(const unsigned char* in, size_t length, unsigned char* out) {
  for (size_t i = 0; i < length; i += 4, out += 3) {
    uint32_t bits;
    if (!lookup(in + i, bits)) return false;
    store3(out, bits);
  }
  return true;
}

// The '=' run at the end of the input.
size_t trailingPads(const char* text, size_t length) {
  size_t c = 0;
  while (c < length && text[length - 1 - c] == '=') ++c;
  return c;
}

[[noreturn]] void throwTooLong() { duz::tThrow(duz::overflow_error(__FILE__, __LINE__)); }

// A string's size is a signed 32-bit field on every build: a longer output
// is refused here rather than cut or reported as a negative size.
void checkStringSize(size_t n) {
  if (n > size_t(INT32_MAX)) throwTooLong();
}

}  // namespace

bool Base64::encode(const void* data, size_t length, duz::string& out) {
  out.clear(true);
  if (length == 0) return false;
  // 4 * ceil(length / 3) must not wrap (a 32-bit size_t on i386).
  if (length > (SIZE_MAX / 4) * 3 - 2) throwTooLong();
  const size_t outLength = 4 * ((length + 2) / 3);
  checkStringSize(outLength);
  out.raw_resize(outLength);
  char* o = &out[0];
  const unsigned char* in = static_cast<const unsigned char*>(data);
  size_t i = 0;
  for (; i + 3 <= length; i += 3, o += 4) {
    uint32_t bits = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    memcpy(o, kPairs.pair[bits >> 12], 2);
    memcpy(o + 2, kPairs.pair[bits & 4095], 2);
  }
  if (i < length) {
    uint32_t bits = uint32_t(in[i]) << 16;
    if (i + 1 < length) bits |= uint32_t(in[i + 1]) << 8;
    o[0] = ENCODE[bits >> 18];
    o[1] = ENCODE[(bits >> 12) & 63];
    o[2] = i + 1 < length ? ENCODE[(bits >> 6) & 63] : '=';
    o[3] = '=';
  }
  return true;
}

bool Base64::encode(const Buffer& data, duz::string& out) {
  return encode(data.get(), data.size_used(), out);
}

bool Base64::encode(const duz::string& data, duz::string& out) {
  return encode(data.data(), data.size(), out);
}

bool Base64::decode(const char* text, size_t length, Buffer& out) {
  if (length == 0) return true;
  if (length % 4 != 0) return false;
  size_t outLength = 3 * (length / 4);
  out.resize(outLength);
  out.size_used(outLength);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  if (!decodeGroups(in, length, static_cast<unsigned char*>(out.get_nc()))) return false;
  if (text[length - 1] == '=') {
    size_t pads = trailingPads(text, length);
    // More pads than bytes: the buffer's own overflow error.
    out.size_used(pads > outLength ? size_t(-1) : outLength - pads);
  }
  return true;
}

bool Base64::decode(const duz::string& text, Buffer& out) {
  return decode(text.data(), text.size(), out);
}

bool Base64::decode(const char* text, size_t length, duz::string& out) {
  if (length == 0) return true;
  if (length % 4 != 0) return false;
  size_t outLength = 3 * (length / 4);
  checkStringSize(outLength);
  out.raw_resize(outLength, true);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  unsigned char* o = reinterpret_cast<unsigned char*>(&out[0]);
  if (!decodeGroups(in, length, o)) return false;
  if (text[length - 1] == '=') {
    size_t pads = trailingPads(text, length);
    // More pads than bytes: a negative size, the string's underflow error.
    out.raw_resize(outLength - pads, true);
  }
  return true;
}

bool Base64::decode(const duz::string& text, duz::string& out) {
  return decode(text.data(), text.size(), out);
}

bool Base64::decode(const char* text, size_t length, duz::basic_stringstream<char>& out) {
  if (length == 0) return true;
  if (length % 4 != 0) return false;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length; i += 4) {
    const unsigned char* g = in + i;
    char bytes[3];
    if (g[2] == '=') {
      bytes[0] = char(DECODE[g[0]] << 2 | DECODE[g[1]] >> 4);
      out.write(bytes, 1);
      return true;
    }
    if (g[3] == '=') {
      uint32_t bits = uint32_t(DECODE[g[0]]) << 18 | uint32_t(DECODE[g[1]]) << 12 |
                      uint32_t(DECODE[g[2]]) << 6;
      bytes[0] = char(bits >> 16);
      bytes[1] = char(bits >> 8);
      out.write(bytes, 2);
      return true;
    }
    uint32_t bits;
    if (!lookup(g, bits)) return false;
    store3(reinterpret_cast<unsigned char*>(bytes), bits);
    out.write(bytes, 3);
  }
  return true;
}

bool Base64::decode(const duz::string& text, duz::basic_stringstream<char>& out) {
  return decode(text.data(), text.size(), out);
}

bool Base64::decodeMime(const char* text, size_t length, duz::string& out) {
  if (length == 0) return true;
  checkStringSize(3 * (length / 4));
  out.raw_resize(3 * (length / 4), true);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  size_t produced = 0;
  size_t i = 0;
  for (;;) {
    while (i < length && (in[i] == '\r' || in[i] == '\n')) ++i;
    if (i == length || in[i] == '=') break;
    // A group cut short by the end of the input is invalid: nothing is read
    // past the input and nothing written past the provisional length.
    if (length - i < 4) return false;
    uint32_t bits;
    if (!lookup(in + i, bits)) return false;
    unsigned char* o = reinterpret_cast<unsigned char*>(&out[0]) + produced;
    store3(o, bits);
    produced += in[i + 2] == '=' ? 1 : in[i + 3] == '=' ? 2 : 3;
    i += 4;
  }
  out.raw_resize(produced, true);
  return true;
}

}  // namespace Primitive
}  // namespace Crypto
