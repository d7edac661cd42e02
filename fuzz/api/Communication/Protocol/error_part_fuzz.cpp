// Reads arbitrary error records and converts them between the byte orders.
// The records end the heap block: every record yielded has its head and its
// whole text inside the data, records follow each other at their size, and
// no more are yielded than the part counts.
// Input: two bytes for the argument count, then the records.
#include <cstddef>
#include <cstdint>

#include "api/Communication/Protocol/ErrorPart.hpp"
#include "api/Communication/Protocol/protocol_fuzz.h"

using namespace Communication::Protocol;
using fuzzcheck::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int32_t count = protocolfuzz::countFrom(data);
  protocolfuzz::PartBlock b(PartKind_Error, count, data + 2, size - 2);
  ErrorPart errors(b.part);

  std::int64_t records = 0;
  std::uint64_t expected = 0;
  for (ErrorPart::ConstIterator it = errors.begin(); it != errors.end(); ++it) {
    require(it.getOffset() == expected, "records follow at their size");
    require(b.inside(it.getSQLState(), 5), "state inside the data");
    require(b.inside(it.getErrorText(), it.getErrorTextLength()), "text inside the data");
    it.getErrorCode();
    it.getErrorLevel();
    expected += ErrorPart::getErrorSize(it.getErrorTextLength());
    ++records;
  }
  require(records <= (count > 0 ? count : 0), "no more records than counted");
  Part::swapFromNative(errors.getRawPart());
  Part::swapToNative(errors.getRawPart());
  return 0;
}
