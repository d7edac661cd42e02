/*
 * Appends and reads the fixed-size records of an indexed part, one counted argument per record,
 * found at m_index times the record size.
 */
#include "api/Communication/Protocol/IdentifierParts.hpp"

namespace Communication {
namespace Protocol {

using namespace Layout;

PI_Retcode IndexedPart::appendRecord(const void* record, uint32_t size, bool advance) {
  if (!fits(size)) return PI_BUFFER_FULL;
  AddArgument(record, size);
  if (advance) ++m_index;
  return PI_OK;
}

PI_Retcode IndexedPart::readRecord(void* record, uint32_t size) const {
  if (!isValid()) return PI_NOT_OK;
  if (m_index < 0 || m_index >= getArgumentCount()) return PI_NO_DATA_FOUND;
  // Computed in 64 bits, so index times size cannot wrap; index 3 with 8-byte ids reads bytes 24
  // to 31.
  uint64_t at = uint64_t(m_index) * size;
  if (at + size > getLength()) return PI_NO_DATA_FOUND;
  return getData(record, uint32_t(at), size);
}

}  // namespace Protocol
}  // namespace Communication
