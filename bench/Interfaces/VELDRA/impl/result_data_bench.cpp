// The fetch chunk's row walk: moving row by row through a 100 000-row
// chunk against a plain loop over precomputed row offsets, and setRow
// backwards through 10 000 rows with the sparse row-offset index (stride
// 64) and without it (stride 0: every move back walks from the first row).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/FetchChunk.hpp"

namespace {

using namespace Communication::Protocol;

// The runtime's profile directory lies in a folder of the benchmark's own.
class BenchHome {
 public:
  BenchHome() {
    char folder[] = "/tmp/result_data_bench-XXXXXX";
    if (mkdtemp(folder) != nullptr) m_home = folder;
    SecureStore::UserProfile::testing::overrideHomeDirectory(m_home.c_str());
  }
  ~BenchHome() {
    VELDRA_DetachDynamicLibrary();
    SecureStore::UserProfile::testing::overrideHomeDirectory(nullptr);
    if (!m_home.empty()) {
      const std::string command = "rm -rf '" + m_home + "'";
      if (system(command.c_str()) != 0) {
      }
    }
  }

 private:
  std::string m_home;
};
BenchHome s_home;

// Rows of INT, VARCHAR (1 to 20 bytes), DOUBLE, BIGINT (null every 7th).
struct Rows {
  explicit Rows(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      offsets.push_back(uint32_t(data.size()));
      data.push_back(1);
      for (int b = 0; b < 4; ++b) data.push_back(uint8_t(i >> (8 * b)));
      const uint8_t n = uint8_t(1 + i % 20);
      data.push_back(n);
      for (uint8_t k = 0; k < n; ++k) data.push_back(uint8_t('a' + k));
      for (int b = 0; b < 8; ++b) data.push_back(uint8_t(b));
      if (i % 7 == 0) {
        data.push_back(0);
      } else {
        data.push_back(1);
        for (int b = 0; b < 8; ++b) data.push_back(uint8_t(i + b));
      }
    }
    bytes.resize(Layout::kPartHeaderSize + data.size());
    part = ResultSetPart(Part(reinterpret_cast<RawPart*>(bytes.data())));
    part.Init(PartKind_ResultSet, 0, uint32_t(bytes.size()));
    part.AddData(data.data(), uint32_t(data.size()));
    part.SetArgumentCount(count);
  }
  std::vector<uint8_t> data, bytes;
  std::vector<uint32_t> offsets;
  ResultSetPart part;
};

const DataTypeCodeEnum kTypes[] = {TypeCode_INT, TypeCode_VARCHAR1, TypeCode_DOUBLE, TypeCode_BIGINT};

std::unique_ptr<VELDRA::FetchChunk> makeChunk(const Rows& rows, VELDRA::FetchInfo& info) {
  VELDRA::ClientRuntime& r = *VELDRA::GetClientRuntime(nullptr, 0);
  return std::unique_ptr<VELDRA::FetchChunk>(new VELDRA::FetchChunk(
      VELDRA::RuntimeItem(r, r.global_allocator()), VELDRA::FetchChunk::TYPE_FIRST, 1, rows.part, 1, 0, -1, nullptr,
      nullptr, nullptr, &info, VELDRA::VELDRA_Statement::FORWARD_ONLY));
}

VELDRA::FetchInfo& fetchInfo() {
  VELDRA::ClientRuntime& r = *VELDRA::GetClientRuntime(nullptr, 0);
  static VELDRA::FetchInfo info(r.global_allocator(), kTypes, kTypes + 4, DataFormatVersion_Level1, false);
  return info;
}

void BM_FetchMoveRowByRow(benchmark::State& state) {
  Rows rows(100000);
  auto chunk = makeChunk(rows, fetchInfo());
  for (auto _ : state) {
    chunk->setRow(1);
    uint64_t sum = 0;
    do {
      sum += *chunk->getResultSetPart().iterator().currentRow();
    } while (chunk->move(1));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 100000);
}
BENCHMARK(BM_FetchMoveRowByRow);

void BM_PrecomputedRowOffsets(benchmark::State& state) {
  Rows rows(100000);
  const uint8_t* data = rows.part.getReadData();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t offset : rows.offsets) {
      benchmark::DoNotOptimize(data);
      sum += data[offset];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 100000);
}
BENCHMARK(BM_PrecomputedRowOffsets);

// Arg: the index stride (0: no index).
void BM_FetchSetRowBackwards(benchmark::State& state) {
  const uint32_t saved = VELDRA::FetchChunk::rowIndexStride();
  VELDRA::FetchChunk::setRowIndexStride(uint32_t(state.range(0)));
  Rows rows(10000);
  auto chunk = makeChunk(rows, fetchInfo());
  VELDRA::FetchChunk::setRowIndexStride(saved);
  const uint8_t* start = chunk->getResultSetPart().getPart().getReadData();
  for (auto _ : state) {
    for (int64_t r = 10000; r >= 1; --r) {
      if (!chunk->setRow(r) || chunk->getResultSetPart().iterator().currentRow() != start + rows.offsets[size_t(r - 1)]) {
        state.SkipWithError("wrong row");
        return;
      }
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_FetchSetRowBackwards)->Arg(0)->Arg(64);

}  // namespace
