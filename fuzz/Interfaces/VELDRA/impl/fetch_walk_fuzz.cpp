// The fetch chunk's row walk over any row data. Input: data format level,
// column count n, n type codes, a 4-byte row count, then the row data
// (copied to a buffer of exactly its size). Oracle: every row that setRow
// reaches lies inside the data, walking backwards through the sparse row
// index finds each row where the forward walk found it, and a row is
// reached only when the rows before it fit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Interfaces/VELDRA/impl/FetchChunk.hpp"
#include "Interfaces/VELDRA/impl/fuzz_runtime.h"

using namespace Communication::Protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const DataFormatVersionEnum format = DataFormatVersionEnum(data[0] % 8);
  const size_t columns = size_t(data[1] % 16);
  if (size < 2 + columns + 4) return 0;
  std::vector<DataTypeCodeEnum> types;
  for (size_t i = 0; i < columns; ++i) types.push_back(DataTypeCodeEnum(data[2 + i]));
  int32_t rows;
  std::memcpy(&rows, data + 2 + columns, 4);
  rows = int32_t(uint32_t(rows) % 2048);
  const uint8_t* body = data + 6 + columns;
  const size_t length = size - 6 - columns;

  std::vector<uint8_t> bytes(Layout::kPartHeaderSize + length);
  ResultSetPart part{Part(reinterpret_cast<RawPart*>(bytes.data()))};
  part.Init(PartKind_ResultSet, 0, uint32_t(bytes.size()));
  if (part.AddData(body, uint32_t(length)) != PI_OK) abort();
  part.SetArgumentCount(rows);

  VELDRA::ClientRuntime& runtime = fuzz_support::runtime();
  duz::allocator& allocator = runtime.global_allocator();
  VELDRA::FetchInfo info(allocator, types.data(), types.data() + types.size(), format, false);
  VELDRA::FetchChunk::setRowIndexStride(4);
  VELDRA::FetchChunk chunk(VELDRA::RuntimeItem(runtime, allocator), VELDRA::FetchChunk::TYPE_FIRST, 1, part, 1, 0, -1,
                           nullptr, nullptr, nullptr, &info, VELDRA::VELDRA_Statement::FORWARD_ONLY);
  const unsigned char* start = chunk.getResultSetPart().getPart().getReadData();
  std::vector<const unsigned char*> found(size_t(rows) + 1, nullptr);
  bool blocked = false;
  for (int32_t r = 1; r <= rows; ++r) {
    const bool ok = chunk.setRow(r);
    const unsigned char* at = chunk.getResultSetPart().iterator().currentRow();
    if (blocked && ok && at != nullptr) abort();  // past a row that did not fit
    if (!ok) blocked = true;
    if (at != nullptr && (at < start || at > start + length)) abort();
    found[size_t(r)] = ok ? at : nullptr;
  }
  for (int32_t r = rows; r >= 1; --r) {
    const bool ok = chunk.setRow(r);
    const unsigned char* at = ok ? chunk.getResultSetPart().iterator().currentRow() : nullptr;
    if (at != found[size_t(r)]) abort();
  }
  return 0;
}
