// UTF-16 <-> UTF-8 throughput of duz::UC against glibc's iconv on 1 MiB of
// mixed text (English, accented Latin, Cyrillic, Greek, CJK and emoji words).
#include "duz/unicode"

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// The same text held in both encodings, so each direction converts identical content.
struct Texts {
  std::vector<std::uint8_t> utf8;
  std::vector<std::uint16_t> utf16;
};

// Copies the bytes of a NUL-terminated string, leaving out the terminator.
void appendUTF8(std::vector<std::uint8_t>& out, const char* s) {
  for (; *s; ++s) out.push_back(static_cast<std::uint8_t>(*s));
}

const Texts& mixedText() {
  static const Texts texts = [] {
    const char* const words[] = {
        // about half of the words are 7-bit
        "the", "database", "client", "connects", "to", "a", "server", "and", "reads", "rows",
        "of", "text", "with", "numbers", "12345", "into", "buffers", "quickly",
        // accented Latin
        "caf\xc3\xa9", "na\xc3\xafve", "Stra\xc3\x9f" "e", "M\xc3\xbcnchen", "fran\xc3\xa7" "ais",
        // Cyrillic and Greek
        "\xd0\xbc\xd0\xb8\xd1\x80", "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5",
        "\xce\xb1\xce\xbb\xcf\x86\xce\xb1",
        // CJK
        "\xe6\x95\xb0\xe6\x8d\xae\xe5\xba\x93", "\xe6\x96\x87\xe5\xad\x97", "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88",
        // emoji
        "\xf0\x9f\x98\x80", "\xf0\x9f\x9a\x80\xf0\x9f\x8c\x8d"};
    const unsigned n = sizeof words / sizeof words[0];
    std::mt19937 rng(42);
    Texts t;
    // Words are added until the text reaches 1 MiB less 64 bytes. Each word is followed by a
    // newline one time in eight and by a space otherwise.
    while (t.utf8.size() < (1u << 20) - 64) {
      appendUTF8(t.utf8, words[rng() % n]);
      t.utf8.push_back(rng() % 8 == 0 ? '\n' : ' ');
    }
    // Each UTF-8 byte gives at most one UTF-16 unit, since a four-byte sequence gives a surrogate
    // pair. As many units as bytes therefore always suffice.
    t.utf16.resize(t.utf8.size());
    const duz::UC::utf8* at = nullptr;
    duz::UC::utf16* to = nullptr;
    // Any result other than Success stops the program, because every benchmark here relies on the
    // UTF-16 copy.
    if (duz::UC::convertToUTF16(t.utf8.data(), t.utf8.data() + t.utf8.size(), at, t.utf16.data(),
                                t.utf16.data() + t.utf16.size(), to) != duz::UC::Success)
      std::abort();
    // to ends after the last unit written, so the vector shrinks to the units actually produced.
    t.utf16.resize(static_cast<std::size_t>(to - t.utf16.data()));
    return t;
  }();
  return texts;
}

void BM_Utf16ToUtf8_duz(benchmark::State& state) {
  const Texts& t = mixedText();
  // Three bytes per unit covers the worst case. A single unit needs up to three bytes, and a
  // surrogate pair needs four bytes for two units.
  std::vector<std::uint8_t> out(t.utf16.size() * 3);
  for (auto _ : state) {
    const duz::UC::utf16* at = nullptr;
    duz::UC::utf8* to = nullptr;
    duz::UC::ConversionResult r = duz::UC::convertFromUTF16(
        t.utf16.data(), t.utf16.data() + t.utf16.size(), at, out.data(), out.data() + out.size(), to);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(to);
  }
  // Throughput is counted in input bytes, two per UTF-16 unit.
  state.SetBytesProcessed(state.iterations() * t.utf16.size() * 2);
}

void BM_Utf8ToUtf16_duz(benchmark::State& state) {
  const Texts& t = mixedText();
  // One unit per input byte suffices, as when the text was built.
  std::vector<std::uint16_t> out(t.utf8.size());
  for (auto _ : state) {
    const duz::UC::utf8* at = nullptr;
    duz::UC::utf16* to = nullptr;
    duz::UC::ConversionResult r = duz::UC::convertToUTF16(
        t.utf8.data(), t.utf8.data() + t.utf8.size(), at, out.data(), out.data() + out.size(), to);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(to);
  }
  state.SetBytesProcessed(state.iterations() * t.utf8.size());
}

void iconvRun(benchmark::State& state, const char* to, const char* from, const void* src,
              std::size_t srcBytes, std::size_t outBytes) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  std::vector<char> out(outBytes);
  for (auto _ : state) {
    // A call with a null input resets the converter's shift state, so each pass starts from the
    // initial state.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv advances its pointer and byte counts, so they are set afresh on every pass. The
    // const_cast only serves iconv's char** parameter.
    char* in = const_cast<char*>(static_cast<const char*>(src));
    std::size_t inLeft = srcBytes;
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    std::size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
    // (size_t)-1 signals a conversion error, and a nonzero inLeft means not all input was
    // converted. Either case ends the run as an error.
    if (rc == static_cast<std::size_t>(-1) || inLeft != 0) {
      state.SkipWithError("iconv failed");
      break;
    }
    benchmark::DoNotOptimize(dst);
  }
  iconv_close(cd);
  state.SetBytesProcessed(state.iterations() * srcBytes);
}

void BM_Utf16ToUtf8_iconv(benchmark::State& state) {
  const Texts& t = mixedText();
  // UTF-16LE is the native order here, as for the duz run.
  iconvRun(state, "UTF-8", "UTF-16LE", t.utf16.data(), t.utf16.size() * 2, t.utf16.size() * 3);
}

void BM_Utf8ToUtf16_iconv(benchmark::State& state) {
  const Texts& t = mixedText();
  // Two output bytes per input byte hold the UTF-16LE result, since each byte yields at most one
  // unit.
  iconvRun(state, "UTF-16LE", "UTF-8", t.utf8.data(), t.utf8.size(), t.utf8.size() * 2);
}

BENCHMARK(BM_Utf16ToUtf8_duz);
BENCHMARK(BM_Utf16ToUtf8_iconv);
BENCHMARK(BM_Utf8ToUtf16_duz);
BENCHMARK(BM_Utf8ToUtf16_iconv);

}  // namespace
