// Number text conversions against the standard library and glibc.
// Each iteration converts one value from a fixed mix, so the reported time is
// the time per conversion.
#include "duz/conversion"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Being a power of two lets i++ & (kMix - 1) wrap the index with a mask: here the mask is 1023, so
// index 1024 maps back to 0.
constexpr std::size_t kMix = 1024;  // a power of two

// 64-bit values of every length from 1 to 20 digits, equally often.
const std::vector<unsigned long long>& u64_values() {
    static const std::vector<unsigned long long> v = [] {
        std::mt19937_64 rng(1);
        std::vector<unsigned long long> out;
        for (std::size_t i = 0; i < kMix; ++i) {
            unsigned long long x = rng();
            // The digit count cycles through 1..20 with i.
            unsigned digits = 1 + static_cast<unsigned>(i % 20);
            if (digits < 20) {
                unsigned long long p = 1;
                for (unsigned d = 1; d < digits; ++d) p *= 10;
                // p is 10^(digits-1), and x lands in [p, 10p-1], which has exactly that many
                // digits; for digits=3, p=100 and x is in 100..999.
                x = p + x % (9 * p);
            } else {
                // 20-digit case: OR-ing in 10^19 makes x at least 10^19, and a 64-bit value stays
                // below 2*10^19, so it always has 20 digits.
                x |= 10000000000000000000ull;
            }
            out.push_back(x);
        }
        return out;
    }();
    return v;
}

// 32-bit signed values of every length, both signs.
const std::vector<int>& i32_values() {
    static const std::vector<int> v = [] {
        std::mt19937 rng(2);
        std::vector<int> out;
        for (std::size_t i = 0; i < kMix; ++i) {
            // Shifting right by 0..30 bits shrinks the random value to varied lengths; odd indices
            // are negated below.
            int x = static_cast<int>(rng() >> (i % 31));
            out.push_back((i & 1) ? -x : x);
        }
        return out;
    }();
    return v;
}

const std::vector<std::string>& u64_texts() {
    static const std::vector<std::string> v = [] {
        std::vector<std::string> out;
        // Texts follow the order of u64_values, so entry i is the decimal text of value i.
        for (unsigned long long x : u64_values()) out.push_back(std::to_string(x));
        return out;
    }();
    return v;
}

// Doubles of varied magnitude.
const std::vector<double>& doubles() {
    static const std::vector<double> v = [] {
        std::mt19937_64 rng(3);
        std::uniform_real_distribution<double> mant(1.0, 10.0);
        std::vector<double> out;
        for (std::size_t i = 0; i < kMix; ++i) {
            // Exponent e lies in -20..20, so magnitudes run from 1e-20 to just under 1e21.
            int e = static_cast<int>(rng() % 41) - 20;
            double x = mant(rng) * std::pow(10.0, e);
            out.push_back((i & 1) ? -x : x);
        }
        return out;
    }();
    return v;
}

// Decimal texts of at most 15 significant digits, as a numeric reader
// collects them.
const std::vector<std::string>& double_texts() {
    static const std::vector<std::string> v = [] {
        std::vector<std::string> out;
        std::mt19937_64 rng(4);
        for (double d : doubles()) {
            char buf[40];
            // Each text gets a precision of 1 to 15 significant digits, drawn with its own seed so
            // the mix is repeatable.
            std::snprintf(buf, sizeof buf, "%.*g", 1 + static_cast<int>(rng() % 15), d);
            out.push_back(buf);
        }
        return out;
    }();
    return v;
}

// Integer to text ------------------------------------------------------------

void BM_U64_WriteInteger(benchmark::State& state) {
    const auto& v = u64_values();
    char buf[32];
    std::size_t i = 0;
    for (auto _ : state) {
        // The masked index walks the fixed mix and wraps; ClobberMemory makes the writes into buf
        // count as observed.
        benchmark::DoNotOptimize(duz::impl::write_integer(v[i++ & (kMix - 1)], buf, duz::impl::FmtFlags_dec, 0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_U64_WriteInteger);

void BM_U64_IToA(benchmark::State& state) {
    const auto& v = u64_values();
    char buf[32];
    std::size_t i = 0;
    for (auto _ : state) {
        // Base 10 with the buffer size given; the same u64 mix as write_integer, so the timings
        // compare directly.
        benchmark::DoNotOptimize(duz::impl::iToA(v[i++ & (kMix - 1)], buf, sizeof buf, 10, 0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_U64_IToA);

void BM_U64_ToChars(benchmark::State& state) {
    const auto& v = u64_values();
    char buf[32];
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = std::to_chars(buf, buf + sizeof buf, v[i++ & (kMix - 1)]);
        *r.ptr = '\0';
        benchmark::DoNotOptimize(r.ptr);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_U64_ToChars);

void BM_U64_Snprintf(benchmark::State& state) {
    const auto& v = u64_values();
    char buf[32];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%llu", v[i++ & (kMix - 1)]));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_U64_Snprintf);

void BM_I32_WriteInteger(benchmark::State& state) {
    const auto& v = i32_values();
    char buf[32];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(duz::impl::write_integer(v[i++ & (kMix - 1)], buf, duz::impl::FmtFlags_dec, 0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_I32_WriteInteger);

void BM_I32_ToChars(benchmark::State& state) {
    const auto& v = i32_values();
    char buf[32];
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = std::to_chars(buf, buf + sizeof buf, v[i++ & (kMix - 1)]);
        *r.ptr = '\0';
        benchmark::DoNotOptimize(r.ptr);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_I32_ToChars);

void BM_I32_Snprintf(benchmark::State& state) {
    const auto& v = i32_values();
    char buf[32];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%d", v[i++ & (kMix - 1)]));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_I32_Snprintf);

void BM_U32_Hex_IToA(benchmark::State& state) {
    const auto& v = i32_values();
    char buf[32];
    std::size_t i = 0;
    for (auto _ : state) {
        // The cast to unsigned prints negative values in two's complement hex, e.g. -1 becomes
        // ffffffff.
        benchmark::DoNotOptimize(duz::impl::iToA(static_cast<unsigned>(v[i++ & (kMix - 1)]), buf, sizeof buf, 16, 0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_U32_Hex_IToA);

void BM_U32_Hex_ToChars(benchmark::State& state) {
    const auto& v = i32_values();
    char buf[32];
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(v[i++ & (kMix - 1)]), 16);
        *r.ptr = '\0';
        benchmark::DoNotOptimize(r.ptr);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_U32_Hex_ToChars);

// Text to integer ------------------------------------------------------------

void BM_U64_Strtoint(benchmark::State& state) {
    const auto& t = u64_texts();
    std::size_t i = 0;
    for (auto _ : state) {
        const char* end;
        // end receives where parsing stopped and is kept alive too, so the end-pointer work is not
        // optimized away.
        benchmark::DoNotOptimize(duz::strtoint<unsigned long long, char>(t[i++ & (kMix - 1)].c_str(), &end, 10));
        benchmark::DoNotOptimize(end);
    }
}
BENCHMARK(BM_U64_Strtoint);

void BM_U64_Strtoull(benchmark::State& state) {
    const auto& t = u64_texts();
    std::size_t i = 0;
    for (auto _ : state) {
        char* end;
        benchmark::DoNotOptimize(std::strtoull(t[i++ & (kMix - 1)].c_str(), &end, 10));
        benchmark::DoNotOptimize(end);
    }
}
BENCHMARK(BM_U64_Strtoull);

// Double to text -------------------------------------------------------------

void BM_Double_Dtoa12(benchmark::State& state) {
    const auto& v = doubles();
    // Buffer size is shared with the snprintf benchmark so both write under the same limit.
    char buf[66];
    std::size_t i = 0;
    for (auto _ : state) {
        // Twelve significant digits, matching the "%.12g" format of the snprintf benchmark below.
        benchmark::DoNotOptimize(duz::dtoa(v[i++ & (kMix - 1)], 12, buf, sizeof buf));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Double_Dtoa12);

void BM_Double_Snprintf12g(benchmark::State& state) {
    const auto& v = doubles();
    char buf[66];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.12g", v[i++ & (kMix - 1)]));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Double_Snprintf12g);

// Text to double -------------------------------------------------------------

void BM_Double_DuzStrtod(benchmark::State& state) {
    const auto& t = double_texts();
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(duz::strtod(t[i++ & (kMix - 1)].c_str()));
}
BENCHMARK(BM_Double_DuzStrtod);

void BM_Double_GlibcStrtod(benchmark::State& state) {
    const auto& t = double_texts();
    std::size_t i = 0;
    // nullptr end pointer: only the converted value is kept.
    for (auto _ : state) benchmark::DoNotOptimize(std::strtod(t[i++ & (kMix - 1)].c_str(), nullptr));
}
BENCHMARK(BM_Double_GlibcStrtod);

void BM_Double_FromChars(benchmark::State& state) {
    const auto& t = double_texts();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& s = t[i++ & (kMix - 1)];
        double d;
        // from_chars writes d only when it parses a number; d is passed to DoNotOptimize as well
        // as the result.
        benchmark::DoNotOptimize(std::from_chars(s.data(), s.data() + s.size(), d));
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_Double_FromChars);

} // namespace
