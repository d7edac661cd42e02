// Decodes arbitrary text with the cryptography's Base64 (into a buffer, a
// string and a stream, and the MIME form), the text in a heap block of
// exactly its size, and encodes arbitrary bytes. Oracles: a plain model of
// the documented rules (groups of four, '=' as 0 anywhere, the final '=' run
// taken off, CR and LF between MIME groups) gives the same result and bytes;
// what is encoded decodes back, in every form.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Crypto/Allocator.hpp"
#include "Crypto/Primitive/Base64.hpp"
#include "duz/stdexcept"
#include "support/check.h"

using Crypto::Primitive::Base64;
using fuzzcheck::Block;
using fuzzcheck::require;

namespace {

// Maps a Base64 character to its 6-bit value. '=' counts as 0, so the model lets padding sit
// anywhere in a group. -1 marks any other character and makes its group invalid.
int value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return 0;
  return -1;
}

// Three bytes of a valid group.
std::string group(const unsigned char* g) {
  // Packs the four 6-bit values into 24 bits, first character highest, then splits them into three
  // bytes. For example, "TWFu" gives 19, 22, 5 and 46, which is 0x4D616E, the bytes "Man".
  const uint32_t bits = uint32_t(value(g[0])) << 18 | uint32_t(value(g[1])) << 12 | uint32_t(value(g[2])) << 6 |
                        uint32_t(value(g[3]));
  return std::string{char(bits >> 16), char(bits >> 8), char(bits)};
}

bool validGroup(const unsigned char* g) {
  for (int i = 0; i < 4; ++i)
    if (value(g[i]) < 0) return false;
  return true;
}

// Raises stands for the decoder throwing a duz::exception instead of returning a result.
enum Outcome { True, False, Raises };

struct Model {
  Outcome outcome;
  std::string bytes;
};

// Empty text succeeds with no bytes. A length that is not a multiple of four, or any invalid
// group, fails. Otherwise every group is decoded with '=' as zero bits, then one byte is dropped
// for each '=' in the trailing run. For example, "QQ==" decodes to 0x41 0 0, and its two pads
// leave "A".
Model decodeModel(const std::string& t) {
  if (t.empty()) return {True, ""};
  if (t.size() % 4 != 0) return {False, ""};
  std::string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(t.data());
  for (size_t i = 0; i < t.size(); i += 4) {
    if (!validGroup(p + i)) return {False, ""};
    out += group(p + i);
  }
  size_t pads = 0;
  while (pads < t.size() && t[t.size() - 1 - pads] == '=') ++pads;
  // More trailing '=' than decoded bytes, as in "====" (three bytes, four pads), is expected to
  // make the decoder throw.
  if (pads > out.size()) return {Raises, ""};
  out.resize(out.size() - pads);
  return {True, out};
}

// CR and LF are skipped only before a group, never inside one. A '=' in the third place keeps one
// byte of the group, and a '=' in the fourth place keeps two.
Model mimeModel(const std::string& t) {
  std::string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(t.data());
  size_t i = 0;
  for (;;) {
    while (i < t.size() && (p[i] == '\r' || p[i] == '\n')) ++i;
    // Decoding ends successfully at the end of the text or where a group would start with '='.
    // Whatever follows is ignored.
    if (i == t.size() || p[i] == '=') break;
    if (t.size() - i < 4 || !validGroup(p + i)) return {False, ""};
    const std::string three = group(p + i);
    out += three.substr(0, p[i + 2] == '=' ? 1 : p[i + 3] == '=' ? 2 : 3);
    i += 4;
  }
  return {True, out};
}

// The encoder must report failure for empty bytes and success otherwise.
std::string encoded(const std::string& bytes) {
  duz::string out(Crypto::getAllocator());
  const bool ok = Base64::encode(bytes.data(), bytes.size(), out);
  require(ok == !bytes.empty(), "encode succeeds for bytes");
  return std::string(out.c_str(), out.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Larger inputs are skipped.
  if (size > 8192) return 0;
  const std::string t(reinterpret_cast<const char*>(data), size);
  Block text(data, size);
  duz::allocator& a = Crypto::getAllocator();

  const Model want = decodeModel(t);
  {
    duz::string out("untouched", a);
    Outcome got;
    try {
      got = Base64::decode(text.chars(), size, out) ? True : False;
    } catch (const duz::exception& e) {
      e.mark_processed();
      got = Raises;
    }
    require(got == want.outcome, "decode into a string: result as the model");
    // On empty input, decode must succeed without writing, so the string still reads "untouched".
    if (got == True) require(size == 0 ? std::strcmp(out.c_str(), "untouched") == 0 :
                                           std::string(out.c_str(), out.size()) == want.bytes,
                             "decode into a string: bytes as the model");
    // A failure caused by a length that is not a multiple of four must leave the output string as
    // it was.
    if (got == False && size % 4 != 0) require(std::strcmp(out.c_str(), "untouched") == 0, "a wrong length leaves the output");
  }
  {
    Crypto::Buffer out;
    Outcome got;
    try {
      got = Base64::decode(text.chars(), size, out) ? True : False;
    } catch (const duz::exception& e) {
      e.mark_processed();
      got = Raises;
    }
    require(got == want.outcome, "decode into a buffer: result as the model");
    if (got == True && size > 0)
      require(out.size_used() == want.bytes.size() && std::memcmp(out.get(), want.bytes.data(), out.size_used()) == 0,
              "decode into a buffer: bytes as the model");
  }
  {
    const Model mime = mimeModel(t);
    duz::string out(a);
    const bool ok = Base64::decodeMime(text.chars(), size, out);
    require(ok == (mime.outcome == True), "MIME: result as the model");
    if (ok) require(std::string(out.c_str(), out.size()) == mime.bytes, "MIME: bytes as the model");
  }

  // Round trips of the input as bytes.
  const std::string enc = encoded(t);
  // Each started group of three bytes becomes four characters, so 4 bytes encode to (4+2)/3*4 = 8.
  require(enc.size() == (size + 2) / 3 * 4, "encoded length");
  const Model back = decodeModel(enc);
  // The encoder's output must satisfy the model, the string, MIME and stream decoders, and each
  // must give the original bytes back.
  require(back.outcome == True && back.bytes == t, "the model reads the encoding back");
  {
    duz::string out(a);
    require(Base64::decode(enc.data(), enc.size(), out) && std::string(out.c_str(), out.size()) == t,
            "encoded bytes decode back");
    duz::string mime(a);
    require(Base64::decodeMime(enc.data(), enc.size(), mime) && std::string(mime.c_str(), mime.size()) == t,
            "encoded bytes decode back as MIME");
    duz::basic_stringstream<char> stream(a);
    require(Base64::decode(enc.data(), enc.size(), stream), "encoded bytes decode into a stream");
    const duz::string s(stream.str(a));
    require(std::string(s.c_str(), s.size()) == t, "encoded bytes decode back from a stream");
  }
  return 0;
}
