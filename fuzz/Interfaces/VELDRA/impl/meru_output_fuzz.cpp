// The table stream translator handing any stream data part to the write
// callback. Input: a 2-byte row size, a 4-byte row count, then the part's
// data (at the end of its buffer). Oracle: the callback is called with
// rows only when rows of that size fit into the data (it reads every byte
// it is given, so ASan sees any read beyond it), and with -2 or rows
// above 0 only.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Interfaces/VELDRA/impl/MERUStreamTranslator.hpp"
#include "Interfaces/VELDRA/impl/fuzz_runtime.h"

using namespace Communication::Protocol;

namespace {

uint16_t g_rowsize;

int takeRows(SQLStreamParam*, void* buffer, VELDRA_Length rows, VELDRA_Length length, void*) {
  if (rows != VELDRA::MERUStreamHandle::RESET && rows <= 0) abort();
  if (rows > 0 && uint64_t(rows) * (g_rowsize != 0 ? g_rowsize : 1) > uint64_t(uint32_t(length))) abort();
  volatile uint8_t sum = 0;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  for (VELDRA_Length i = 0; i < length; ++i) sum = uint8_t(sum + p[i]);
  return rows == 1 ? 100 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  std::memcpy(&g_rowsize, data, 2);
  int32_t rows;
  std::memcpy(&rows, data + 2, 4);
  const size_t length = size - 6;
  std::vector<uint8_t> bytes(Layout::kPartHeaderSize + length);
  StreamDataPart part{Part(reinterpret_cast<RawPart*>(bytes.data()))};
  part.Init(PartKind_StreamData, 0, uint32_t(bytes.size()));
  if (part.AddData(data + 6, uint32_t(length)) != PI_OK) abort();
  part.SetArgumentCount(rows);

  VELDRA::ClientRuntime& runtime = fuzz_support::runtime();
  VELDRA::ConnectionItem citem(nullptr, runtime, runtime.global_allocator());
  VELDRA::Conversion::MERUStreamTranslator translator(1, "TABLE");
  SQLStreamParam param;
  std::memset(&param, 0, sizeof param);
  param.MERUTab.hMERUTab.rowSize = g_rowsize;
  SQLStreamDesc desc = {nullptr, takeRows, &param};
  std::vector<uint8_t> fields(Layout::kPartHeaderSize + 64);
  ParametersPart parameters{Part(reinterpret_cast<RawPart*>(fields.data()))};
  parameters.Init(PartKind_Parameters, 0, uint32_t(fields.size()));
  if (translator.translateMERUStreamInput(parameters, citem, &desc, nullptr, 0) != VELDRA_OK) abort();

  VELDRA::Parameter parameter;
  parameter.m_data = &desc;
  VELDRA::MERUStreamHandle handle;
  int meru_rc = -1;
  translator.getMERUStream(part, parameter, citem, handle, meru_rc);
  return 0;
}
