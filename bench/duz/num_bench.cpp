// Numeric facets and the formatted streams against the standard streams and
// std::to_chars. The *_DuzFacet figures are facet-level: the value goes
// through num_put::put / num_get::get on a stream buffer over an array, as a
// stream inserter or extractor calls them (no sentry). The *_Duz*Stream
// figures are stream-level: operator<< / operator>> on a string stream or on
// a stream over an array, each against the same standard stream. Each
// iteration converts one value from a fixed mix.
#include "duz/num_get"
#include "duz/num_put"
#include "duz/sstream"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <istream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "duz/allocator"
#include "duz/locale"

namespace {

// Number of values in each mix. Every loop picks its value with i & (kMix - 1), and that only
// cycles through all of them because 1024 is a power of two; for example, i = 1025 gives index 1.
constexpr size_t kMix = 1024;

// Built once, on the first call. Shifting each 32-bit draw right by i % 31 spreads the digit
// counts. At i = 30 at most two bits are left, so the value is 0 to 3, while at i = 0 the whole
// draw is kept. Odd positions have their sign flipped.
const std::vector<int>& ints() {
  static const std::vector<int> v = [] {
    std::mt19937 rng(2);
    std::vector<int> out;
    for (size_t i = 0; i < kMix; ++i) {
      int x = static_cast<int>(rng() >> (i % 31));
      out.push_back((i & 1) ? -x : x);
    }
    return out;
  }();
  return v;
}

// Built once, on the first call, from a mantissa in [1, 10) that is scaled by powers of ten.
const std::vector<double>& doubles() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> mant(1.0, 10.0);
    std::uniform_int_distribution<int> expo(-6, 9);
    std::vector<double> out;
    for (size_t i = 0; i < kMix; ++i) {
      double x = mant(rng);
      // Two exponents are drawn independently. The first only multiplies when it is positive, and
      // the second only divides when it is negative. Drawing 3 and then -2 turns 4.5 into 4500 and
      // then into 45.
      for (int e = expo(rng); e > 0; --e) x *= 10;
      for (int e = expo(rng); e < 0; ++e) x /= 10;
      out.push_back((i & 1) ? -x : x);
    }
    return out;
  }();
  return v;
}

// Renders each value with snprintf into a 64-byte buffer. fmt must suit T, as "%d" does for int
// and "%.9g" does for double. The resulting texts feed the input benchmarks.
template <class T>
std::vector<std::string> texts(const std::vector<T>& values, const char* fmt) {
  std::vector<std::string> out;
  char buf[64];
  for (T v : values) {
    std::snprintf(buf, sizeof buf, fmt, v);
    out.push_back(buf);
  }
  return out;
}

// A put area over an array, rewound for each value; reads from a text.
class ArrayBuf : public duz::streambuf {
 public:
  // Points the put area at the whole 512-byte array, so each value is written from its start and
  // outputs never pile up across iterations.
  void rewind() { setp(out_, out_ + sizeof out_); }
  // Sets the get area over the string's own characters without copying them. The string must
  // therefore stay alive and unchanged while it is read.
  void input(const std::string& s) {
    char* p = const_cast<char*>(s.data());
    setg(p, p, p + s.size());
  }

 private:
  char out_[512];
};

// The same array buffer on std::streambuf, for the array runs of the standard streams.
class StdArrayBuf : public std::streambuf {
 public:
  void rewind() { setp(out_, out_ + sizeof out_); }
  void input(const std::string& s) {
    char* p = const_cast<char*>(s.data());
    setg(p, p, p + s.size());
  }

 private:
  char out_[512];
};

// Lets the facet benchmarks build a duz::ios_base directly. The constructor runs init_ and then
// imbues the given locale, which use_facet later reads back through getloc().
class Ios : public duz::ios_base {
 public:
  explicit Ios(const duz::locale& loc) {
    init_();
    imbue(loc);
  }
};

// Built once: the classic locale with a num_put added, then a num_get added on top, both made on
// the global allocator. The one locale serves both the output and the input facet runs.
const duz::locale& facetLocale() {
  static const duz::locale loc = [] {
    duz::allocator& ma = duz::allocator::global_allocator();
    duz::locale a(duz::locale::classic(), new duz::num_put<char>(0, ma));
    return duz::locale(a, new duz::num_get<char>(0, ma));
  }();
  return loc;
}

// ---- output --------------------------------------------------------------

template <class T>
void duzPut(benchmark::State& state, const std::vector<T>& values, duz::impl::IosFmtflags flags) {
  Ios io(facetLocale());
  io.flags(flags);
  ArrayBuf sb;
  // Looked up once, before the loop, so the facet lookup is not part of the measured time.
  const duz::num_put<char>& f = duz::use_facet<duz::num_put<char> >(io.getloc());
  size_t i = 0;
  for (auto _ : state) {
    // Rewinding before each put keeps every write at the start of the 512-byte array.
    sb.rewind();
    f.put(duz::ostreambuf_iterator<char>(&sb), io, ' ', values[i++ & (kMix - 1)]);
    // Makes the written bytes count as observed, so the put cannot be dropped as dead stores.
    benchmark::ClobberMemory();
  }
}

template <class T>
void stdPut(benchmark::State& state, const std::vector<T>& values, std::ios_base::fmtflags flags) {
  std::ostringstream os;
  os.flags(flags);
  size_t i = 0;
  for (auto _ : state) {
    // Moves the put position back to the start, so each value overwrites the previous one in the
    // same string instead of growing it.
    os.seekp(0);
    os << values[i++ & (kMix - 1)];
    benchmark::ClobberMemory();
  }
}

void BM_PutInt_DuzFacet(benchmark::State& s) {
  // The facet is called with long values, so the int mix is copied into longs once, before timing
  // starts.
  std::vector<long> v(ints().begin(), ints().end());
  duzPut(s, v, duz::impl::_S_dec);
}
void BM_PutInt_StdOstringstream(benchmark::State& s) { stdPut(s, ints(), std::ios_base::dec); }
void BM_PutInt_ToChars(benchmark::State& s) {
  char buf[32];
  size_t i = 0;
  for (auto _ : s) {
    // Only the end pointer of the result is kept from being optimised away; ClobberMemory covers
    // the characters themselves.
    benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, ints()[i++ & (kMix - 1)]).ptr);
    benchmark::ClobberMemory();
  }
}

void BM_PutDoubleFixed_DuzFacet(benchmark::State& s) {
  duzPut(s, doubles(), duz::impl::_S_fixed);
}
void BM_PutDoubleFixed_StdOstringstream(benchmark::State& s) {
  stdPut(s, doubles(), std::ios_base::fixed);
}
void BM_PutDoubleFixed_ToChars(benchmark::State& s) {
  char buf[64];
  size_t i = 0;
  for (auto _ : s) {
    // Fixed notation with six fractional digits.
    benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, doubles()[i++ & (kMix - 1)],
                                           std::chars_format::fixed, 6)
                                 .ptr);
    benchmark::ClobberMemory();
  }
}

void BM_PutDoubleGeneral_DuzFacet(benchmark::State& s) {
  duzPut(s, doubles(), duz::impl::IosFmtflags(0));
}
void BM_PutDoubleGeneral_StdOstringstream(benchmark::State& s) {
  // With neither fixed nor scientific set, the stream uses general notation at its default
  // precision of 6.
  stdPut(s, doubles(), std::ios_base::fmtflags(0));
}
void BM_PutDoubleGeneral_ToChars(benchmark::State& s) {
  char buf[64];
  size_t i = 0;
  for (auto _ : s) {
    // General format with six significant digits.
    benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, doubles()[i++ & (kMix - 1)],
                                           std::chars_format::general, 6)
                                 .ptr);
    benchmark::ClobberMemory();
  }
}

// ---- output through the streams -------------------------------------------

// operator<< on a duz::ostringstream rewound to its start before each value,
// as stdPut does with std::ostringstream.
template <class T>
void duzStreamPut(benchmark::State& state, const std::vector<T>& values,
                  duz::impl::IosFmtflags flags) {
  duz::ostringstream os(duz::allocator::global_allocator());
  os.flags(flags);
  size_t i = 0;
  for (auto _ : state) {
    os.seekp(0);
    os << values[i++ & (kMix - 1)];
    benchmark::ClobberMemory();
  }
  // Failure bits stay set once raised and nothing here clears them. A failure in any iteration
  // therefore reports the run as an error rather than as a time.
  if (!os.good()) state.SkipWithError("stream failed");
}

// The same on a duz::ostream and a std::ostream over an array buffer: the
// stream's own cost without the string buffer's.
template <class T>
void duzArrayStreamPut(benchmark::State& state, const std::vector<T>& values,
                       duz::impl::IosFmtflags flags) {
  ArrayBuf sb;
  // The stream writes straight into sb's array. Rewinding sb, rather than calling seekp, resets it
  // for each value.
  duz::ostream os(&sb);
  os.flags(flags);
  size_t i = 0;
  for (auto _ : state) {
    sb.rewind();
    os << values[i++ & (kMix - 1)];
    benchmark::ClobberMemory();
  }
  if (!os.good()) state.SkipWithError("stream failed");
}

template <class T>
void stdArrayStreamPut(benchmark::State& state, const std::vector<T>& values,
                       std::ios_base::fmtflags flags) {
  StdArrayBuf sb;
  std::ostream os(&sb);
  os.flags(flags);
  size_t i = 0;
  for (auto _ : state) {
    sb.rewind();
    os << values[i++ & (kMix - 1)];
    benchmark::ClobberMemory();
  }
}

void BM_PutInt_DuzOstringstream(benchmark::State& s) {
  duzStreamPut(s, ints(), duz::impl::_S_dec);
}
void BM_PutInt_DuzArrayOstream(benchmark::State& s) {
  duzArrayStreamPut(s, ints(), duz::impl::_S_dec);
}
void BM_PutInt_StdArrayOstream(benchmark::State& s) {
  stdArrayStreamPut(s, ints(), std::ios_base::dec);
}
void BM_PutDoubleFixed_DuzOstringstream(benchmark::State& s) {
  duzStreamPut(s, doubles(), duz::impl::_S_fixed);
}
void BM_PutDoubleFixed_DuzArrayOstream(benchmark::State& s) {
  duzArrayStreamPut(s, doubles(), duz::impl::_S_fixed);
}
void BM_PutDoubleFixed_StdArrayOstream(benchmark::State& s) {
  stdArrayStreamPut(s, doubles(), std::ios_base::fixed);
}
void BM_PutDoubleGeneral_DuzOstringstream(benchmark::State& s) {
  duzStreamPut(s, doubles(), duz::impl::IosFmtflags(0));
}
void BM_PutDoubleGeneral_DuzArrayOstream(benchmark::State& s) {
  duzArrayStreamPut(s, doubles(), duz::impl::IosFmtflags(0));
}
void BM_PutDoubleGeneral_StdArrayOstream(benchmark::State& s) {
  stdArrayStreamPut(s, doubles(), std::ios_base::fmtflags(0));
}

// ---- input ---------------------------------------------------------------

template <class T>
void duzGet(benchmark::State& state, const std::vector<std::string>& in) {
  Ios io(facetLocale());
  ArrayBuf sb;
  const duz::num_get<char>& f = duz::use_facet<duz::num_get<char> >(io.getloc());
  size_t i = 0;
  T v = 0;
  // Receives the facet's state on each call. It is not read afterwards, as these runs compare only
  // time.
  duz::impl::IosIostate err;
  for (auto _ : state) {
    // Points the get area at the next text. The default-constructed iterator below marks end of
    // stream, so reading stops at the end of the text at the latest.
    sb.input(in[i++ & (kMix - 1)]);
    f.get(duz::istreambuf_iterator<char>(&sb), duz::istreambuf_iterator<char>(), io, err, v);
    benchmark::DoNotOptimize(v);
  }
}

template <class T>
void stdIstringstream(benchmark::State& state, const std::vector<std::string>& in) {
  std::istringstream is;
  size_t i = 0;
  T v = 0;
  for (auto _ : state) {
    // Reading a number to the end of its text sets eofbit, and the next extraction would fail at
    // once unless the state is cleared first.
    is.clear();
    is.str(in[i++ & (kMix - 1)]);
    is >> v;
    benchmark::DoNotOptimize(v);
  }
}

// std::istream over an array, without istringstream's copy of the text.
template <class T>
void stdIstream(benchmark::State& state, const std::vector<std::string>& in) {
  StdArrayBuf sb;
  std::istream is(&sb);
  size_t i = 0;
  T v = 0;
  for (auto _ : state) {
    // Cleared for the same reason as in stdIstringstream, before the next text is put in place.
    is.clear();
    sb.input(in[i++ & (kMix - 1)]);
    is >> v;
    benchmark::DoNotOptimize(v);
  }
}

// operator>> on a reading duz::stringstream given each text with str(), as
// stdIstringstream does with std::istringstream. There is no separate
// duz::istringstream: a stringstream opened for input is the reading one.
template <class T>
void duzStringstreamGet(benchmark::State& state, const std::vector<std::string>& in) {
  duz::allocator& a = duz::allocator::global_allocator();
  std::vector<std::unique_ptr<duz::string> > texts;
  // The texts are turned into duz::string once, outside the timed loop. They are kept behind
  // unique_ptr, so growing the vector never moves a duz::string.
  for (const std::string& t : in) texts.emplace_back(new duz::string(t.c_str(), a));
  duz::stringstream is(duz::ios_base::in, a);
  size_t i = 0;
  T v = 0;
  bool ok = true;
  for (auto _ : state) {
    is.clear();
    is.str(*texts[i++ & (kMix - 1)]);
    is >> v;
    // Collects the result of every iteration: one failed extraction marks the whole run as an
    // error after the loop.
    ok &= !is.fail();
    benchmark::DoNotOptimize(v);
  }
  if (!ok) state.SkipWithError("extraction failed");
}

// operator>> on a duz::istream over the text itself (see stdIstream).
template <class T>
void duzIstream(benchmark::State& state, const std::vector<std::string>& in) {
  ArrayBuf sb;
  duz::istream is(&sb);
  size_t i = 0;
  T v = 0;
  bool ok = true;
  for (auto _ : state) {
    is.clear();
    sb.input(in[i++ & (kMix - 1)]);
    is >> v;
    // As in duzStringstreamGet, one failed extraction anywhere makes the run an error.
    ok &= !is.fail();
    benchmark::DoNotOptimize(v);
  }
  if (!ok) state.SkipWithError("extraction failed");
}

const std::vector<std::string>& intTexts() {
  static const std::vector<std::string> t = texts(ints(), "%d");
  return t;
}
const std::vector<std::string>& doubleTexts() {
  // "%.9g" keeps nine significant digits, so 1234.56789012 becomes "1234.56789". Integer texts use
  // plain "%d".
  static const std::vector<std::string> t = texts(doubles(), "%.9g");
  return t;
}

// The facet run reads into long while the stream runs read into int. The texts come from ints, so
// they fit either type.
void BM_GetInt_DuzFacet(benchmark::State& s) { duzGet<long>(s, intTexts()); }
void BM_GetInt_StdIstringstream(benchmark::State& s) { stdIstringstream<int>(s, intTexts()); }
void BM_GetInt_StdIstream(benchmark::State& s) { stdIstream<int>(s, intTexts()); }
void BM_GetDouble_DuzFacet(benchmark::State& s) { duzGet<double>(s, doubleTexts()); }
void BM_GetDouble_StdIstringstream(benchmark::State& s) {
  stdIstringstream<double>(s, doubleTexts());
}
void BM_GetDouble_StdIstream(benchmark::State& s) { stdIstream<double>(s, doubleTexts()); }
void BM_GetInt_DuzStringstream(benchmark::State& s) { duzStringstreamGet<int>(s, intTexts()); }
void BM_GetInt_DuzIstream(benchmark::State& s) { duzIstream<int>(s, intTexts()); }
void BM_GetDouble_DuzStringstream(benchmark::State& s) {
  duzStringstreamGet<double>(s, doubleTexts());
}
void BM_GetDouble_DuzIstream(benchmark::State& s) { duzIstream<double>(s, doubleTexts()); }

}  // namespace

// Registered in groups per value kind, so each duz run prints beside its standard counterpart and
// the to_chars figure.
BENCHMARK(BM_PutInt_DuzFacet);
BENCHMARK(BM_PutInt_DuzOstringstream);
BENCHMARK(BM_PutInt_StdOstringstream);
BENCHMARK(BM_PutInt_DuzArrayOstream);
BENCHMARK(BM_PutInt_StdArrayOstream);
BENCHMARK(BM_PutInt_ToChars);
BENCHMARK(BM_PutDoubleFixed_DuzFacet);
BENCHMARK(BM_PutDoubleFixed_DuzOstringstream);
BENCHMARK(BM_PutDoubleFixed_StdOstringstream);
BENCHMARK(BM_PutDoubleFixed_DuzArrayOstream);
BENCHMARK(BM_PutDoubleFixed_StdArrayOstream);
BENCHMARK(BM_PutDoubleFixed_ToChars);
BENCHMARK(BM_PutDoubleGeneral_DuzFacet);
BENCHMARK(BM_PutDoubleGeneral_DuzOstringstream);
BENCHMARK(BM_PutDoubleGeneral_StdOstringstream);
BENCHMARK(BM_PutDoubleGeneral_DuzArrayOstream);
BENCHMARK(BM_PutDoubleGeneral_StdArrayOstream);
BENCHMARK(BM_PutDoubleGeneral_ToChars);
BENCHMARK(BM_GetInt_DuzFacet);
BENCHMARK(BM_GetInt_DuzStringstream);
BENCHMARK(BM_GetInt_StdIstringstream);
BENCHMARK(BM_GetInt_DuzIstream);
BENCHMARK(BM_GetInt_StdIstream);
BENCHMARK(BM_GetDouble_DuzFacet);
BENCHMARK(BM_GetDouble_DuzStringstream);
BENCHMARK(BM_GetDouble_StdIstringstream);
BENCHMARK(BM_GetDouble_DuzIstream);
BENCHMARK(BM_GetDouble_StdIstream);
