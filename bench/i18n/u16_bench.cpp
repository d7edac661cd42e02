// The 16-bit character library against glibc: UTF-8 <-> UTF-16 on 1 MiB of
// mixed text against iconv, strlenU16 against wcslen over the same text
// widened, and "%d %s %f" against swprintf.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <stdio.h>
#include <wchar.h>

#include <random>
#include <string>
#include <vector>

#include "flat/nlsui1.h"
#include "i18n/qoru16/u16_prnt.h"
#include "i18n/qoru16/u16_str.h"

namespace {

// 1 MiB of UTF-8 in paragraphs of several scripts, as mixed documents
// come: English, French and German (ASCII with accents), Greek, Russian,
// Japanese and Chinese (three-byte characters), and a line with characters
// beyond the Basic Multilingual Plane; by bytes about 40 % ASCII.
const std::string& mixed_text() {
  // Built once, on the first call, and shared by every benchmark in the file.
  static const std::string text = [] {
    const char* const paragraphs[] = {
        "The quick brown fox jumps over the lazy dog; the trace file is written once per connection.\n",
        "L'\xC3\xA9t\xC3\xA9 o\xC3\xB9 le caf\xC3\xA9 \xC3\xA9tait ferm\xC3\xA9, nous avons \xC3\xA9"
        "crit \xC3\xA0 "
        "la f\xC3\xAAte du ma\xC3\xAEtre.\n",
        "Gr\xC3\xBC\xC3\x9F""e aus M\xC3\xBCnchen: \xC3\x84pfel, \xC3\x96l und \xC3\x9C""bergr\xC3\xB6\xC3\x9F""en f\xC3\xBCr "
        "die Stra\xC3\x9F""e.\n",
        "\xCE\x97 \xCE\xB3\xCF\x81\xCE\xAE\xCE\xB3\xCE\xBF\xCF\x81\xCE\xB7 \xCE\xBA\xCE\xB1\xCF\x86\xCE\xB5 "
        "\xCE\xB1\xCE\xBB\xCE\xB5\xCF\x80\xCE\xBF\xCF\x8D \xCF\x80\xCE\xB7\xCE\xB4\xCE\xAC\xCE\xB5\xCE\xB9.\n",
        "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91 \xD1\x8D\xD1\x82\xD0\xB8\xD1\x85 "
        "\xD0\xBC\xD1\x8F\xD0\xB3\xD0\xBA\xD0\xB8\xD1\x85 \xD0\xB1\xD1\x83\xD0\xBB\xD0\xBE\xD0\xBA.\n",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82"
        "\xE6\x8E\xA5\xE7\xB6\x9A\xE3\x82\x92\xE9\x96\x8B\xE3\x81\x8D\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82\n",
        "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93\xE8\xBF\x9E\xE6\x8E\xA5\xE5\xB7\xB2\xE5\xBB\xBA\xE7\xAB\x8B\xEF\xBC\x8C"
        "\xE8\xB7\x9F\xE8\xB8\xAA\xE5\xB7\xB2\xE5\xBC\x80\xE5\x90\xAF\xE3\x80\x82\n",
        "Emoji \xF0\x9F\x98\x80 \xF0\x9F\x9A\x80 and math \xF0\x9D\x90\x80\xF0\x9D\x90\x81 in one line.\n",
    };
    std::mt19937 rng(42);
    std::string s;
    // Paragraphs are appended until the text reaches at least 1 MiB less 4 KiB. The last paragraph
    // may overshoot that mark.
    while (s.size() < (1u << 20) - 4096) {
      const char* p = paragraphs[rng() % (sizeof paragraphs / sizeof paragraphs[0])];
      for (int i = 0; i < 8; ++i) s += p;  // a paragraph: one line repeated
    }
    return s;
  }();
  return text;
}

const std::vector<QOR_UTF16>& mixed_units() {
  static const std::vector<QOR_UTF16> units = [] {
    const std::string& t = mixed_text();
    // One unit per UTF-8 byte plus a terminator gives enough room for the conversion.
    std::vector<QOR_UTF16> u(t.size() + 1);
    // Utf8sToU2s's result plus one sets the length, and the last unit is then set to 0. The vector
    // thus ends in a terminator that the benchmarks leave out with size() - 1.
    u.resize(Utf8sToU2s(u.data(), t.c_str(), u.size()) + 1);
    u.back() = 0;
    return u;
  }();
  return units;
}

void BM_Utf8ToU16_Ours(benchmark::State& state) {
  const std::string& t = mixed_text();
  // Room for one unit per input byte, plus one.
  std::vector<QOR_UTF16> out(t.size() + 1);
  for (auto _ : state) benchmark::DoNotOptimize(Utf8snToU2n(out.data(), out.size(), t.data(), t.size(), nullptr, 0));
  // Counted in input bytes, as in the iconv run below.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_Utf8ToU16_Ours);

void BM_Utf8ToU16_Iconv(benchmark::State& state) {
  const std::string& t = mixed_text();
  std::vector<char> out(t.size() * 2 + 16);
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  for (auto _ : state) {
    // iconv moves these pointers and counts forward, so they are reset at the start of each pass.
    char* in = const_cast<char*>(t.data());
    size_t inleft = t.size();
    char* o = out.data();
    size_t oleft = out.size();
    benchmark::DoNotOptimize(iconv(cd, &in, &inleft, &o, &oleft));
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_Utf8ToU16_Iconv);

void BM_U16ToUtf8_Ours(benchmark::State& state) {
  const std::vector<QOR_UTF16>& u = mixed_units();
  // Three bytes per unit plus one leaves room for the worst-case UTF-8 output.
  std::vector<char> out(u.size() * 3 + 1);
  for (auto _ : state) benchmark::DoNotOptimize(U2snToUtf8n(out.data(), out.size(), u.data(), u.size() - 1));
  // Both UTF-16 runs count their input as two bytes per unit, with the terminator excluded.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (u.size() - 1) * 2));
}
BENCHMARK(BM_U16ToUtf8_Ours);

void BM_U16ToUtf8_Iconv(benchmark::State& state) {
  const std::vector<QOR_UTF16>& u = mixed_units();
  std::vector<char> out(u.size() * 3 + 16);
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  for (auto _ : state) {
    // The units are passed to iconv as raw bytes, two per unit, without the terminator.
    char* in = reinterpret_cast<char*>(const_cast<QOR_UTF16*>(u.data()));
    size_t inleft = (u.size() - 1) * 2;
    char* o = out.data();
    size_t oleft = out.size();
    benchmark::DoNotOptimize(iconv(cd, &in, &inleft, &o, &oleft));
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (u.size() - 1) * 2));
}
BENCHMARK(BM_U16ToUtf8_Iconv);

// The same units as 16-bit and as widened wchar_t strings, of n units.
template <typename Unit> std::vector<Unit> prefix_units(size_t n) {
  const std::vector<QOR_UTF16>& u = mixed_units();
  // n must not exceed the number of units. Each unit is converted into Unit as it is copied.
  std::vector<Unit> v(u.begin(), u.begin() + static_cast<long>(n));
  // Zeros inside the prefix become spaces, so the length functions run over all n units. With n =
  // 16 the vector holds 16 units plus the 0 pushed below, and wcslen returns 16.
  for (Unit& c : v)
    if (c == 0) c = ' ';
  v.push_back(0);
  return v;
}

void BM_Strlen_U16(benchmark::State& state) {
  const auto s = prefix_units<QOR_UTF16>(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Passing the pointer through DoNotOptimize on each pass keeps the compiler from treating the
    // string as unchanged and hoisting the length call out of the loop.
    benchmark::DoNotOptimize(s.data());
    benchmark::DoNotOptimize(strlenU16(s.data()));
  }
  // Items are characters scanned, so the rates compare across the three lengths.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Strlen_U16)->Arg(16)->Arg(256)->Arg(65536);

void BM_Strlen_Wcslen(benchmark::State& state) {
  const auto s = prefix_units<wchar_t>(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.data());
    benchmark::DoNotOptimize(wcslen(s.data()));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Strlen_Wcslen)->Arg(16)->Arg(256)->Arg(65536);

void BM_Printf_U16(benchmark::State& state) {
  // The format and the word are spelled unit by unit, as 16-bit arrays ending in 0.
  const QOR_UTF16 format[] = {'%', 'd', ' ', '%', 's', ' ', '%', 'f', 0};
  const QOR_UTF16 word[] = {'h', 'e', 'l', 'l', 'o', 0};
  QOR_UTF16 out[128];
  int i = 0;
  // ++i changes the integer on every call, so the %d output varies between iterations.
  for (auto _ : state) benchmark::DoNotOptimize(snprintfU16(out, 128, format, ++i, word, 3.14159));
}
BENCHMARK(BM_Printf_U16);

void BM_Printf_Swprintf(benchmark::State& state) {
  wchar_t out[128];
  int i = 0;
  // In swprintf, %ls is the conversion for a wide string argument.
  for (auto _ : state) benchmark::DoNotOptimize(swprintf(out, 128, L"%d %ls %f", ++i, L"hello", 3.14159));
}
BENCHMARK(BM_Printf_Swprintf);

}  // namespace
