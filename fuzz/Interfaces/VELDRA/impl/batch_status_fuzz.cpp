// A batch's row status taking any rows-affected part. Input: the rows
// sent (1 byte), the server errors of the reply (1 byte), a 2-byte
// argument count, then the part's data. Oracle: the rows stay those sent,
// every failed row has an error, and no value is read from beyond the
// part's data (ASan sees it: the data ends the buffer).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Interfaces/VELDRA/RowStatusCollection.hpp"
#include "Interfaces/VELDRA/impl/fuzz_runtime.h"

using namespace Communication::Protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 60000) return 0;
  const int sent = data[0];
  const int errors = data[1] % 8;
  uint16_t count;
  std::memcpy(&count, data + 2, 2);
  const size_t length = size - 4;
  std::vector<uint8_t> bytes(16 + length);
  Part part(reinterpret_cast<RawPart*>(bytes.data()));
  part.Init(PartKind_RowsAffected, 0, uint32_t(bytes.size()));
  if (part.AddData(data + 4, uint32_t(length)) != PI_OK) abort();
  part.SetArgumentCount(int16_t(count));

  VELDRA::ClientRuntime& runtime = fuzz_support::runtime();
  duz::allocator& allocator = runtime.global_allocator();
  VELDRA::ConnectionItem citem(nullptr, runtime, allocator);
  VELDRA::Error error(allocator);
  for (int i = 0; i < errors; ++i)
    error.addSQLError(300 + i, 1, 0, "23000", "row failed", 10, VELDRA_StringEncodingType::UTF8);

  for (bool withErrors : {false, true}) {
    VELDRA::RowStatusCollection status(runtime, allocator);
    for (int r = 1; r <= sent; ++r) status.addRow(r);
    if (withErrors)
      status.updateRowsAffected(RowsAffectedPart(part), error, citem);
    else
      status.updateRowsAffected(RowsAffectedPart(part));
    if (status.getRowCount() != size_t(sent) || status.m_sent_rows != unsigned(sent)) abort();
    for (size_t i = 0; i < status.getRowCount(); ++i) {
      const VELDRA::RowStatusCollection::RowInfo& row = status.getRow(i);
      if (withErrors && errors > 0 && row.m_rowsaffected == UPDATE_COUNT_EXECUTION_FAILED &&
          status.getError(row.m_row) == nullptr)
        abort();
    }
    VELDRA::RowStatusCollection::ResultMap results(allocator);
    VELDRA::RowStatusCollection::ErrorMap handed(allocator);
    bool oom = false;
    status.collect(results, handed, oom);
    if (results.size() != size_t(sent)) abort();
    for (VELDRA::RowStatusCollection::ErrorMap::iterator i = handed.begin(); i != handed.end(); ++i) {
      i->second->~Error();
      allocator.deallocate(i->second);
    }
  }
  return 0;
}
