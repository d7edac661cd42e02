// Reads arbitrary part data as variable-length fields, as rows of the older
// field encoding, and as client info pairs and a transaction id converted
// between the byte orders. The data end the heap block: every field
// returned lies inside the data, offsets only move forward and stay inside.
// Input: two bytes for the argument count, then the data.
#include <cstddef>
#include <cstdint>

#include "api/Communication/Protocol/IdentifierParts.hpp"
#include "api/Communication/Protocol/protocol_fuzz.h"

using namespace Communication::Protocol;
using fuzzcheck::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int32_t count = protocolfuzz::countFrom(data);
  protocolfuzz::PartBlock b(PartKind_ClientInfo, count, data + 2, size - 2);
  Part& part = b.part;

  std::uint32_t offset = 0, length = 0;
  while (offset < part.getLength()) {
    std::uint32_t before = offset;
    const unsigned char* field = part.getNextVariableLengthString(offset, length);
    if (field != nullptr) {
      require(b.inside(field, length), "field inside the data");
      require(offset == std::uint32_t(field - b.data()) + length, "offset after the field");
    } else if (length == 0xFFFFFFFFu) {
      require(offset == before + 1, "a null field is one byte");
    } else {
      require(length == 0 && offset == before, "a refused field leaves the offset");
      break;
    }
    require(offset > before && offset <= part.getLength(), "offset moves forward inside the data");
  }

  VarDataPart rows(part);
  unsigned char* field = nullptr;
  std::int32_t fieldLength = 0;
  for (unsigned r = 0; r < 4096 && rows.nextRow() == PI_OK; ++r) {
    for (int f = 0; f < rows.getRowColumns() && f < 4096; ++f) {
      if (rows.nextField(field, fieldLength) != PI_OK) break;
      if (fieldLength > 0) require(b.inside(field, std::uint64_t(fieldLength)), "row field inside the data");
    }
  }

  PartSwapper<PartKind_ClientInfo>::swap(part.getRawPart(), false);
  PartSwapper<PartKind_ClientInfo>::swap(part.getRawPart(), true);
  part.GetRawHeader()[0] = PartKind_TransactionID;
  Part::swapFromNative(part.getRawPart());
  Part::swapToNative(part.getRawPart());
  return 0;
}
