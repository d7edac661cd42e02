// money_put of a 12-digit amount against glibc strfmon in the "C" locale.
// The facet runs with the default money punctuation (the classic values:
// no symbol, no signs, no fraction digits) and writes into a fixed put area
// that is reset for every amount; strfmon formats the same amount, in
// units of a hundredth, with "%n" into a buffer.
#include <benchmark/benchmark.h>

#include <clocale>
#include <monetary.h>

#include <new>

#include "duz/allocator"
#include "duz/ios"
#include "duz/iterator"
#include "duz/locale"
#include "duz/money_put"
#include "duz/moneypunct"
#include "duz/streambuf"

namespace {

class Stream : public duz::ios_base {
 public:
  Stream() {}
};

class ArrayBuf : public duz::streambuf {
 public:
  void reset() { setp(buf_, buf_ + sizeof(buf_)); }
  size_t size() const { return size_t(pptr() - pbase()); }

 private:
  char buf_[128];
};

template <class F, class... A>
F* make(A&... a) {
  duz::allocator& ma = duz::allocator::adaptor_allocator();
  return new (ma.allocate(sizeof(F))) F(1, a...);
}

struct Fixture {
  Fixture() : ma(duz::allocator::adaptor_allocator()) {
    duz::locale a(duz::locale::classic(), make<duz::moneypunct<char, false> >());
    duz::locale b(a, make<duz::moneypunct<char, true> >());
    put = make<duz::money_put<char> >(ma);
    stream.imbue(b);
  }
  duz::allocator& ma;
  duz::money_put<char>* put;
  Stream stream;
  ArrayBuf buf;
};

const long double kUnits = 123456789012.0L;  // 12 digits

void BM_MoneyPutUnits(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    f.buf.reset();
    f.put->put(duz::ostreambuf_iterator<char>(&f.buf), false, f.stream, ' ', kUnits);
    benchmark::DoNotOptimize(f.buf.size());
  }
}
BENCHMARK(BM_MoneyPutUnits);

void BM_MoneyPutDigits(benchmark::State& state) {
  Fixture f;
  duz::basic_string<char> digits("123456789012", f.ma);
  for (auto _ : state) {
    f.buf.reset();
    f.put->put(duz::ostreambuf_iterator<char>(&f.buf), false, f.stream, ' ', digits);
    benchmark::DoNotOptimize(f.buf.size());
  }
}
BENCHMARK(BM_MoneyPutDigits);

void BM_StrfmonC(benchmark::State& state) {
  std::setlocale(LC_ALL, "C");
  char out[128];
  const double amount = 1234567890.12;  // "1234567890.12"
  for (auto _ : state) {
    ssize_t n = strfmon(out, sizeof(out), "%n", amount);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_StrfmonC);

}  // namespace
