// Conversions checked against glibc's iconv on valid text, and CESU-8 and
// the '?' replacement against python3's codecs.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Interfaces/VELDRA/impl/support/stringconversion.hpp"
#include "Interfaces/VELDRA/impl/support/test_bytes.h"
#include "support/skip.h"

using namespace support::UC;

namespace {

// The text in an iconv encoding; empty optional-like flag on failure.
bool viaIconv(const char* to, const std::u32string& text, std::string& out) {
  // The char32_t units are passed as their in-memory bytes and declared as UCS-4LE.
  iconv_t cd = iconv_open(to, "UCS-4LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in(reinterpret_cast<const char*>(text.data()), 4 * text.size());
  // 8 bytes per character plus 8 is more than any target here needs, since UTF-8, UTF-16 and UCS-4
  // all take at most 4 bytes per character.
  out.assign(8 * text.size() + 8, '\0');
  char* ip = &in[0];
  char* op = &out[0];
  size_t il = in.size(), ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  // Text the target cannot hold, such as supplementary characters for UCS-2 or LATIN1, makes iconv
  // fail, and the caller skips that encoding.
  if (r == static_cast<size_t>(-1)) return false;
  // ol is the unused room, so this keeps only the converted bytes.
  out.resize(out.size() - ol);
  return true;
}

// Builds 0 to 40 characters. latin1Only draws only kinds 0 and 1, bmpOnly draws kinds 0 to 2, and
// otherwise supplementary characters may appear too.
std::u32string sample(std::mt19937& rng, bool latin1Only, bool bmpOnly) {
  std::u32string s;
  std::uniform_int_distribution<int> kind(0, 3), len(0, 40);
  for (int n = len(rng); n > 0; --n) {
    char32_t c;
    switch (latin1Only ? kind(rng) % 2 : bmpOnly ? kind(rng) % 3 : kind(rng)) {
      // Starting at 1 keeps zero out of the text. Kind 2 stops at 0xD7FF, so no surrogate code
      // point is drawn.
      case 0: c = std::uniform_int_distribution<char32_t>(1, 0x7F)(rng); break;
      case 1: c = std::uniform_int_distribution<char32_t>(0x80, 0xFF)(rng); break;
      case 2: c = std::uniform_int_distribution<char32_t>(0x100, 0xD7FF)(rng); break;
      default: c = std::uniform_int_distribution<char32_t>(0x10000, 0x10FFFF)(rng); break;
    }
    s.push_back(c);
  }
  return s;
}

// Names the iconv encoding matching a char_encoding. iconvName is used for text without
// supplementary characters and iconvSupplementary for text with them; nullptr skips the encoding.
struct Enc {
  char_encoding code;
  const char* iconvName;  // for text with supplementary characters, if different
  const char* iconvSupplementary;
};

// For supplementary text, UCS-2 is compared with UTF-16 because the output then holds surrogate
// pairs. LATIN1 has no form for such characters.
const Enc kEncodings[] = {
    {CHAR_ENCODING_UTF8, "UTF-8", "UTF-8"},         {CHAR_ENCODING_ASCII, "LATIN1", nullptr},
    {CHAR_ENCODING_UCS2_BE, "UCS-2BE", "UTF-16BE"}, {CHAR_ENCODING_UCS2_LE, "UCS-2LE", "UTF-16LE"},
    {CHAR_ENCODING_UCS4_BE, "UCS-4BE", "UCS-4BE"},  {CHAR_ENCODING_UCS4_LE, "UCS-4LE", "UCS-4LE"},
};

// Pairs that convertString is expected to handle. Excluded are UCS-4 to UCS-4, UCS-4 to ASCII, and
// UCS-2 with UCS-4 in different byte orders: UCS2_BE to UCS4_BE passes, UCS2_BE to UCS4_LE does
// not. All other pairs convert.
bool pairConverts(char_encoding s, char_encoding d) {
  bool s4 = s == CHAR_ENCODING_UCS4_BE || s == CHAR_ENCODING_UCS4_LE;
  bool d4 = d == CHAR_ENCODING_UCS4_BE || d == CHAR_ENCODING_UCS4_LE;
  bool s2 = s == CHAR_ENCODING_UCS2_BE || s == CHAR_ENCODING_UCS2_LE;
  bool d2 = d == CHAR_ENCODING_UCS2_BE || d == CHAR_ENCODING_UCS2_LE;
  if (s4 && (d4 || d == CHAR_ENCODING_ASCII)) return false;
  if ((s2 && d4) || (s4 && d2)) return (s == CHAR_ENCODING_UCS2_BE || s == CHAR_ENCODING_UCS4_BE) == (d == CHAR_ENCODING_UCS2_BE || d == CHAR_ENCODING_UCS4_BE);
  return true;
}

TEST(ReferenceConversions, AgreeWithIconvOnValidText) {
  std::mt19937 rng(20261212);
  int compared = 0;
  for (int round = 0; round < 60; ++round) {
    // Rounds cycle through Latin-1-only text, BMP-only text and text that may hold supplementary
    // characters.
    bool latin1 = round % 3 == 0, bmp = round % 3 == 1;
    std::u32string text = sample(rng, latin1, bmp);
    bool supplementary = !latin1 && !bmp;
    for (const Enc& from : kEncodings) {
      const char* fromName = supplementary ? from.iconvSupplementary : from.iconvName;
      std::string src;
      // The source bytes come from iconv, and encodings that cannot express the text are skipped.
      if (fromName == nullptr || !viaIconv(fromName, text, src)) continue;
      for (const Enc& to : kEncodings) {
        const char* toName = supplementary ? to.iconvSupplementary : to.iconvName;
        std::string want;
        if (toName == nullptr || !pairConverts(from.code, to.code)) continue;
        if (supplementary && (from.code == CHAR_ENCODING_UCS2_BE || from.code == CHAR_ENCODING_UCS2_LE) &&
            (to.code == CHAR_ENCODING_UCS4_BE || to.code == CHAR_ENCODING_UCS4_LE))
          continue;  // pairs have no single UCS-4 unit on this path
        if (supplementary && (to.code == CHAR_ENCODING_UCS2_BE || to.code == CHAR_ENCODING_UCS2_LE) &&
            (from.code == CHAR_ENCODING_UCS4_BE || from.code == CHAR_ENCODING_UCS4_LE))
          continue;
        if (!viaIconv(toName, text, want)) continue;
        // The 16 spare bytes let an overrun show as extra written bytes. Termination is off, so
        // the output must equal iconv's exactly.
        std::string out(want.size() + 16, '\0');
        std::size_t written = 0, parsed = 0;
        ConversionResult r = convertString(to.code, &out[0], out.size(), &written, false, from.code, src.data(),
                                           src.size(), &parsed);
        ASSERT_EQ(duz::UC::Success, r) << fromName << " -> " << toName;
        EXPECT_EQ(support_test::show(want), support_test::show(out.substr(0, written))) << fromName << " -> " << toName;
        EXPECT_EQ(src.size(), parsed);
        ++compared;
      }
    }
  }
  // Guards against the skips leaving too few pairs compared.
  EXPECT_GT(compared, 300);
}

// Lower-case two-digit hex for each byte, a form that bytes.fromhex in python reads.
std::string toHex(const std::string& b) {
  std::string r;
  char h[3];
  for (unsigned char c : b) {
    std::snprintf(h, sizeof h, "%02x", c);
    r += h;
  }
  return r;
}

// Runs one python3 process over all inputs (hexadecimal bytes, bound to b in
// the expression); returns one result per input, or nothing when python3
// cannot be run.
std::vector<std::string> python(const char* expr, const std::vector<std::string>& inputs) {
  // Each argument is 'x' plus one input's hex. The script drops the x, binds the bytes to b and
  // prints the expression's hex, one line per input.
  std::string cmd = "python3 -c \"import sys\nfor a in sys.argv[1:]:\n b=bytes.fromhex(a[1:])\n print(" +
                    std::string(expr) + ".hex())\" ";
  for (const std::string& in : inputs) cmd += " 'x" + toHex(in) + "'";
  // stderr is discarded, and a python3 failure is seen through the status from pclose.
  cmd += " 2>/dev/null";
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  std::string text;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) text += buf;
  // A nonzero exit status discards any partial output.
  if (pclose(p) != 0) return {};
  std::size_t at = 0;
  // Each line is decoded from hex pairs. An empty result is an empty line, so the count still
  // matches the inputs.
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = text.substr(at, nl - at), bytes;
    for (std::size_t i = 0; i + 1 < line.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    out.push_back(bytes);
  }
  return out;
}

std::vector<std::u32string> samples(unsigned seed, int n) {
  std::mt19937 rng(seed);
  std::vector<std::u32string> r;
  // Every third sample is BMP-only; the others may hold supplementary characters.
  for (int i = 0; i < n; ++i) r.push_back(sample(rng, false, i % 3 == 0));
  return r;
}

std::string utf8Of(const std::u32string& text) {
  std::string utf8;
  // The samples hold no surrogates, so iconv is expected to accept them.
  EXPECT_TRUE(viaIconv("UTF-8", text, utf8));
  return utf8;
}

std::string convert(char_encoding to, char_encoding from, const std::string& in) {
  // Three output bytes per input byte, plus 8, cover the growth from UTF-8 to CESU-8, where 4
  // bytes become 6.
  std::string out(3 * in.size() + 8, '\0');
  std::size_t written = 0, parsed = 0;
  // Termination is off, so written counts only the text.
  EXPECT_EQ(duz::UC::Success, convertString(to, &out[0], out.size(), &written, false, from, in.data(), in.size(), &parsed));
  EXPECT_EQ(in.size(), parsed);
  return out.substr(0, written);
}

// CESU-8 is each UTF-16 unit of the text on its own in UTF-8 form, which
// python3 writes with the surrogatepass handler; reading it back with the
// same handler gives the text again. The replacement of characters above
// U+00FF by '?' is latin-1 with the replace handler.
TEST(ReferenceConversions, Cesu8AndReplacementAgreeWithPython) {
  std::vector<std::string> utf8s;
  for (const std::u32string& t : samples(7, 24)) utf8s.push_back(utf8Of(t));
  // The expression encodes the text as UTF-16BE, unpacks its 16-bit units and encodes each unit on
  // its own with surrogatepass.
  std::vector<std::string> cesu = python(
      "b''.join(chr(u).encode('utf-8','surrogatepass') for u in __import__('struct').unpack("
      "'>%dH'%(len(b.decode().encode('utf-16-be'))//2), b.decode().encode('utf-16-be')))", utf8s);
  // python() returns nothing when python3 cannot run, so this count check goes to VELDRA_REQUIRE
  // rather than to an assertion.
  VELDRA_REQUIRE(cesu.size() == utf8s.size(), "python3");
  std::vector<std::string> latin = python("b.decode().encode('latin-1','replace')", utf8s);
  ASSERT_EQ(utf8s.size(), latin.size());
  std::vector<std::string> ours;
  for (std::size_t i = 0; i < utf8s.size(); ++i) {
    std::string c = convert(CHAR_ENCODING_CESU8, CHAR_ENCODING_UTF8, utf8s[i]);
    EXPECT_EQ(support_test::show(cesu[i]), support_test::show(c));
    // Converting our CESU-8 back must give exactly the original UTF-8.
    EXPECT_EQ(support_test::show(utf8s[i]), support_test::show(convert(CHAR_ENCODING_UTF8, CHAR_ENCODING_CESU8, c)));
    EXPECT_EQ(support_test::show(latin[i]), support_test::show(convert(CHAR_ENCODING_ASCII, CHAR_ENCODING_UTF8, utf8s[i])));
    ours.push_back(c);
  }
  // python reads our CESU-8 with surrogatepass, joins the surrogates through UTF-16BE and writes
  // UTF-8, which must match the input.
  std::vector<std::string> back = python(
      "b.decode('utf-8','surrogatepass').encode('utf-16-be','surrogatepass').decode('utf-16-be').encode('utf-8')", ours);
  ASSERT_EQ(utf8s.size(), back.size());
  for (std::size_t i = 0; i < utf8s.size(); ++i) EXPECT_EQ(support_test::show(utf8s[i]), support_test::show(back[i]));
}

}  // namespace
