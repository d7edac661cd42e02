// The fetch chunk's row walk: moving row by row through a 100 000-row
// chunk against a plain loop over precomputed row offsets, and setRow
// backwards through 10 000 rows with the sparse row-offset index (stride
// 64) and without it (stride 0: every move back walks from the first row);
// and the batch stream writing 10 000 rows of 8 parameters into request
// packets against a memcpy of the same converted bytes and against the
// translator calls alone (the floor of any stream over this interface).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Interfaces/VELDRA/ParameterTranslators.hpp"
#include "Interfaces/VELDRA/impl/BatchStream.hpp"
#include "Interfaces/VELDRA/impl/FetchChunk.hpp"
#include "Interfaces/VELDRA/impl/runtime_home.h"

namespace {

using namespace Communication::Protocol;

runtime_home::RuntimeHome s_home("result_data_bench");
using runtime_home::clientRuntime;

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
  VELDRA::ClientRuntime& r = clientRuntime();
  return std::unique_ptr<VELDRA::FetchChunk>(
      new VELDRA::FetchChunk(VELDRA::RuntimeItem(r, r.global_allocator()), VELDRA::FetchChunk::TYPE_FIRST, 1, rows.part,
                             1, 0, -1, nullptr, nullptr, nullptr, &info, VELDRA::VELDRA_Statement::FORWARD_ONLY));
}

VELDRA::FetchInfo& fetchInfo() {
  VELDRA::ClientRuntime& r = clientRuntime();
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
      if (!chunk->setRow(r) ||
          chunk->getResultSetPart().iterator().currentRow() != start + rows.offsets[size_t(r - 1)]) {
        state.SkipWithError("wrong row");
        return;
      }
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_FetchSetRowBackwards)->Arg(0)->Arg(64);

// 10 000 rows of 4 INT and 4 VARCHAR (1 to 16 bytes) parameters, bound
// column-wise.
class BatchRows {
 public:
  enum { ROWS = 10000, STRING = 16 };
  BatchRows()
      : m_runtime(clientRuntime()),
        m_connection(m_runtime, m_runtime.global_allocator()),
        m_statement(m_connection, m_runtime.global_allocator()) {
    for (int p = 0; p < 4; ++p) {
      m_ints[p].resize(ROWS);
      m_strings[p].resize(size_t(ROWS) * STRING);
      m_lengths[p].resize(ROWS);
      for (int r = 0; r < ROWS; ++r) {
        m_ints[p][size_t(r)] = r * (p + 1);
        m_lengths[p][size_t(r)] = 1 + (r + p) % STRING;
        for (int k = 0; k < STRING; ++k) m_strings[p][size_t(r) * STRING + size_t(k)] = char('a' + (r + k) % 26);
      }
      m_inttranslators.emplace_back(new VELDRA::Conversion::IntegerTranslator(2 * p + 1));
      m_stringtranslators.emplace_back(new VELDRA::Conversion::StringTranslator(2 * p + 2));
      VELDRA::Parameter integer;
      integer.m_data = m_ints[p].data();
      m_statement.bindParameter(unsigned(2 * p + 1), integer);
      VELDRA::Parameter text;
      text.m_data = &m_strings[p][0];
      text.m_lengthindicator = m_lengths[p].data();
      text.m_bufferlength = STRING;
      m_statement.bindParameter(unsigned(2 * p + 2), text);
      m_statement.getParseInfo().addTranslator(m_inttranslators.back().get());
      m_statement.getParseInfo().addTranslator(m_stringtranslators.back().get());
    }
    const unsigned char id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    m_statement.getParseInfo().setStatementID(1, VELDRA::StatementID(id));
    m_connection.setRequestPacketSize(1u << 20);
  }

  // The same rows through the translators alone into a fresh part of the
  // stream's size: the conversion calls and the row commit, no stream.
  bool convert() {
    std::unique_ptr<uint8_t[]> packet(new uint8_t[1u << 20]);
    ParametersPart part(Part(reinterpret_cast<RawPart*>(packet.get())));
    part.Init(PartKind_Parameters, 0, 1u << 20);
    VELDRA::ParseInfo& parseinfo = m_statement.getParseInfo();
    const unsigned int count = parseinfo.getParameterCount();
    for (int r = 0; r < ROWS; ++r) {
      for (unsigned int p = 1; p <= count; ++p)
        if (parseinfo.getTranslator(p)->translateInput(part, m_statement.getParameter(p), m_statement, r, 0, 64) !=
            VELDRA_OK)
          return false;
      if (part.ExtendLength(part.m_rowOffset) != PI_OK) return false;
      part.m_rowOffset = 0;
      part.SetArgumentCount(r + 1);
    }
    benchmark::DoNotOptimize(part.getReadData());
    return true;
  }

  // The rows through one stream; the converted bytes when asked.
  bool write(std::vector<uint8_t>* converted) {
    VELDRA::StatementExecutionContext context(m_statement, VELDRA::StatementExecutionContext::NONE,
                                              m_runtime.global_allocator());
    VELDRA::BatchStream stream(context, 1, false);
    for (int r = 1; r <= ROWS; ++r)
      if (stream.putRow(r, 1) != VELDRA_OK) return false;
    const Communication::Protocol::ParametersPart& part = stream.getParametersPart();
    if (converted != nullptr) converted->assign(part.getReadData(), part.getReadData() + part.getLength());
    benchmark::DoNotOptimize(part.getReadData());
    return true;
  }

 private:
  VELDRA::ClientRuntime& m_runtime;
  VELDRA::Connection m_connection;
  VELDRA::PreparedStatement m_statement;
  std::vector<int32_t> m_ints[4];
  std::string m_strings[4];
  std::vector<VELDRA_Length> m_lengths[4];
  std::vector<std::unique_ptr<VELDRA::Conversion::Translator>> m_inttranslators, m_stringtranslators;
};

void BM_BatchPutRows(benchmark::State& state) {
  BatchRows rows;
  for (auto _ : state) {
    if (!rows.write(nullptr)) {
      state.SkipWithError("row failed");
      return;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * BatchRows::ROWS);
}
BENCHMARK(BM_BatchPutRows);

// The floor under the stream: one translator call per parameter.
void BM_BatchTranslatorsOnly(benchmark::State& state) {
  BatchRows rows;
  for (auto _ : state) {
    if (!rows.convert()) {
      state.SkipWithError("conversion failed");
      return;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * BatchRows::ROWS);
}
BENCHMARK(BM_BatchTranslatorsOnly);

// The same bytes copied into a request-sized buffer that is fresh each
// time, as the stream's packet is.
void BM_BatchMemcpyConverted(benchmark::State& state) {
  BatchRows rows;
  std::vector<uint8_t> converted;
  if (!rows.write(&converted)) {
    state.SkipWithError("row failed");
    return;
  }
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> packet(new uint8_t[1u << 20]);
    std::memcpy(packet.get(), converted.data(), converted.size());
    benchmark::DoNotOptimize(packet.get());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * BatchRows::ROWS);
}
BENCHMARK(BM_BatchMemcpyConverted);

}  // namespace
