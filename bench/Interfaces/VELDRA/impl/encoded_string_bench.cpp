// UTF-8 <-> UCS-2 (big-endian) of 1 MiB through support::UC::convertString
// against glibc's iconv, and EncodedString::compare of two 1 KiB strings in
// different encodings.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "Interfaces/VELDRA/impl/EncodedString.hpp"
#include "Interfaces/VELDRA/impl/support/stringconversion.hpp"

namespace {

using namespace support::UC;

// About 1 MiB of mixed words: 7-bit, accented Latin, Cyrillic, CJK.
const std::string& utf8Text() {
  // The lambda runs once, on the first call; every later call returns the same static string.
  static const std::string text = [] {
    // The index (i * 7) % 12 visits all twelve words before repeating, because 7 and 12 share no
    // factor: 0, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10, 5. The loop stops once the size reaches 1 << 20 =
    // 1048576 bytes, so it overshoots by at most one word.
    const char* const words[] = {"the ", "database ", "client ", "reads ", "rows ", "caf\xc3\xa9 ",
                                 "M\xc3\xbcnchen ", "\xd0\xbc\xd0\xb8\xd1\x80 ", "\xe6\x97\xa5\xe6\x9c\xac ",
                                 "text ", "numbers ", "na\xc3\xafve "};
    std::string s;
    unsigned i = 0;
    while (s.size() < (1u << 20)) s += words[(i++ * 7) % 12];
    return s;
  }();
  return text;
}

const std::string& ucs2Text() {
  static const std::string text = [] {
    // UCS-2 takes two bytes per character, and each character takes at least one UTF-8 byte, so
    // twice the UTF-8 length is enough room. The buffer is then cut to the bytes actually written.
    std::string out(2 * utf8Text().size(), '\0');
    std::size_t written = 0;
    convertString(CHAR_ENCODING_UCS2_BE, &out[0], out.size(), &written, false, CHAR_ENCODING_UTF8,
                  utf8Text().data(), utf8Text().size(), nullptr);
    out.resize(written);
    return out;
  }();
  return text;
}

void BM_Utf8ToUcs2(benchmark::State& state) {
  const std::string& in = utf8Text();
  std::string out(2 * in.size(), '\0');
  for (auto _ : state) {
    std::size_t written = 0;
    benchmark::DoNotOptimize(convertString(CHAR_ENCODING_UCS2_BE, &out[0], out.size(), &written, false,
                                           CHAR_ENCODING_UTF8, in.data(), in.size(), nullptr));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Ucs2ToUtf8(benchmark::State& state) {
  const std::string& in = ucs2Text();
  // One two-byte UCS-2 unit becomes at most three UTF-8 bytes, so twice the input size is enough.
  std::string out(2 * in.size(), '\0');
  for (auto _ : state) {
    std::size_t written = 0;
    benchmark::DoNotOptimize(convertString(CHAR_ENCODING_UTF8, &out[0], out.size(), &written, false,
                                           CHAR_ENCODING_UCS2_BE, in.data(), in.size(), nullptr));
  }
  // This counts the UTF-8 size rather than the UCS-2 input, so both directions, and the iconv
  // runs, report rates over the same byte count.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8Text().size()));
}

void iconvRun(benchmark::State& state, const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  std::string out(2 * in.size() + 16, '\0');
  for (auto _ : state) {
    // Calling iconv with null input resets its conversion state, so each iteration starts fresh.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv advances ip, op, il and ol as it goes, so they are set again on every iteration.
    char* ip = const_cast<char*>(in.data());
    char* op = &out[0];
    size_t il = in.size(), ol = out.size();
    benchmark::DoNotOptimize(iconv(cd, &ip, &il, &op, &ol));
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8Text().size()));
}

void BM_IconvUtf8ToUcs2(benchmark::State& state) { iconvRun(state, "UCS-2BE", "UTF-8", utf8Text()); }
void BM_IconvUcs2ToUtf8(benchmark::State& state) { iconvRun(state, "UTF-8", "UCS-2BE", ucs2Text()); }

void BM_EncodedStringCompareUtf8Ucs2(benchmark::State& state) {
  duz::allocator& a = duz::allocator::global_allocator();
  std::string u8 = utf8Text().substr(0, 1024);
  while (!u8.empty() && (static_cast<unsigned char>(u8.back()) & 0xC0) == 0x80) u8.pop_back();
  if (!u8.empty() && static_cast<unsigned char>(u8.back()) >= 0xC0) u8.pop_back();
  VELDRA::EncodedString x(u8.c_str(), static_cast<VELDRA_Length>(u8.size()), VELDRA_StringEncodingType::UTF8, a);
  // y starts empty in swapped UCS-2 and is filled from x, so compare sees the same text in two
  // encodings.
  VELDRA::EncodedString y(VELDRA_StringEncodingType::UCS2Swapped, a);
  y.append(x);
  for (auto _ : state) benchmark::DoNotOptimize(VELDRA::EncodedString::compare(x, y));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * u8.size()));
}

// Each conversion is registered beside its iconv counterpart, so each pair is listed together.
BENCHMARK(BM_Utf8ToUcs2);
BENCHMARK(BM_IconvUtf8ToUcs2);
BENCHMARK(BM_Ucs2ToUtf8);
BENCHMARK(BM_IconvUcs2ToUtf8);
BENCHMARK(BM_EncodedStringCompareUtf8Ucs2);

}  // namespace
