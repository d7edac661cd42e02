// File streams and the character-array stream against the standard ones:
// reading a 64 MiB file line by line with getline, writing 10 million short
// lines through an output file stream, and formatting numbers and text
// into an ostrstream against std::ostringstream. Files live in a temporary
// folder that is removed at the end.
#include "duz/fstream"
#include "duz/strstream"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "duz/allocator"
#include "duz/string"

namespace {

struct TempDir {
  std::string dir;
  std::string file;
  TempDir() {
    char tmpl[] = "/tmp/duz_fstream_bench_XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir = tmpl;
    file = dir + "/lines";
  }
  ~TempDir() {
    unlink(file.c_str());
    unlink((dir + "/out").c_str());
    rmdir(dir.c_str());
  }
};

TempDir& temp() {
  static TempDir t;
  return t;
}

// 64 MiB of lines between 20 and 100 characters, written once.
const std::string& linesFile() {
  static const std::string path = [] {
    const std::string p = temp().file;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    size_t total = 0, i = 0;
    while (total < 64u * 1024 * 1024) {
      std::string line(20 + (i * 37) % 81, char('a' + i % 26));
      line += '\n';
      out << line;
      total += line.size();
      ++i;
    }
    return p;
  }();
  return path;
}

void BM_GetlineFile_Duz(benchmark::State& state) {
  const std::string& p = linesFile();
  duz::allocator& a = duz::allocator::global_allocator();
  for (auto _ : state) {
    duz::ifstream in(p.c_str(), a);
    duz::string line(a);
    size_t n = 0;
    while (duz::getline(in, line, '\n')) n += line.size();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 64 * 1024 * 1024);
}
BENCHMARK(BM_GetlineFile_Duz)->Unit(benchmark::kMillisecond);

void BM_GetlineFile_Std(benchmark::State& state) {
  const std::string& p = linesFile();
  for (auto _ : state) {
    std::ifstream in(p);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) n += line.size();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 64 * 1024 * 1024);
}
BENCHMARK(BM_GetlineFile_Std)->Unit(benchmark::kMillisecond);

constexpr int kLines = 10 * 1000 * 1000;

void BM_WriteLines_Duz(benchmark::State& state) {
  const std::string p = temp().dir + "/out";
  duz::allocator& a = duz::allocator::global_allocator();
  for (auto _ : state) {
    duz::ofstream out(p.c_str(), a);
    for (int i = 0; i < kLines; ++i) out << "key=value\n";
    out.close();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLines);
}
BENCHMARK(BM_WriteLines_Duz)->Unit(benchmark::kMillisecond);

void BM_WriteLines_Std(benchmark::State& state) {
  const std::string p = temp().dir + "/out";
  for (auto _ : state) {
    std::ofstream out(p);
    for (int i = 0; i < kLines; ++i) out << "key=value\n";
    out.close();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLines);
}
BENCHMARK(BM_WriteLines_Std)->Unit(benchmark::kMillisecond);

// One client-identifier-like text per iteration: a prefix, two numbers and
// a name.
void BM_Format_Ostrstream(benchmark::State& state) {
  duz::allocator& a = duz::allocator::global_allocator();
  int i = 0;
  for (auto _ : state) {
    duz::ostrstream os(a);
    os << "pid=" << 4711 + i << " thread=" << 123456789L << " host=" << "dbhost.example";
    benchmark::DoNotOptimize(os.pcount());
    ++i;
  }
}
BENCHMARK(BM_Format_Ostrstream);

void BM_Format_StdOstringstream(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    std::ostringstream os;
    os << "pid=" << 4711 + i << " thread=" << 123456789L << " host=" << "dbhost.example";
    benchmark::DoNotOptimize(os.tellp());
    ++i;
  }
}
BENCHMARK(BM_Format_StdOstringstream);

}  // namespace
