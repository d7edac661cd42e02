/*
 * Writes and reads the error records of a reply part. addError sizes a record with getErrorSize,
 * checks for room, has writeRecord lay down the head, the text and the zero padding, then counts
 * the record and grows the part length. begin builds an iterator at record 0, offset 0. Each
 * increment rebuilds it at the next offset, and the constructor makes it end as soon as the record
 * number reaches the count or the head or text would pass the part length.
 */
#include "api/Communication/Protocol/ErrorPart.hpp"

#include <cstring>

namespace Communication {
namespace Protocol {

using namespace Layout;

void ErrorPart::writeRecord(unsigned char* at, uint32_t size, int32_t ErrorCode, uint32_t ErrorPosition,
                            uint32_t ErrorTextLen, ErrorLevelEnum ErrorLevel, const char* sqlState,
                            const char* ErrorText) {
  store<int32_t>(at + kErrorCode, ErrorCode);
  store<uint32_t>(at + kErrorPosition, ErrorPosition);
  store<uint32_t>(at + kErrorTextLength, ErrorTextLen);
  at[kErrorLevel] = uint8_t(ErrorLevel);
  // A null sqlState leaves the five state bytes zero instead of copying.
  if (sqlState != nullptr)
    std::memcpy(at + kErrorSQLState, sqlState, kErrorSQLStateSize);
  else
    std::memset(at + kErrorSQLState, 0, kErrorSQLStateSize);
  // With a zero text length ErrorText is not read at all.
  if (ErrorTextLen != 0) std::memcpy(at + kErrorText, ErrorText, ErrorTextLen);
  // The gap up to the next record goes on the wire and into traces.
  std::memset(at + kErrorText + ErrorTextLen, 0, size - kErrorText - ErrorTextLen);
}

PI_Retcode ErrorPart::addError(int32_t ErrorCode, uint32_t ErrorPosition, uint32_t ErrorTextLen,
                               ErrorLevelEnum ErrorLevel, const char* sqlState, const char* ErrorText) {
  // Computed in 64 bits, so a text length near 2^32 cannot wrap to a small size; 5 text bytes give
  // 24, 6 give 32.
  uint64_t size = getErrorSize(ErrorTextLen);
  if (!fits(size)) return PI_BUFFER_FULL;
  writeRecord(getWriteData(), uint32_t(size), ErrorCode, ErrorPosition, ErrorTextLen, ErrorLevel, sqlState, ErrorText);
  // The count and length change only after the write, so a full part is left untouched.
  AddArgument();
  setLength(uint32_t(getLength() + size));
  return PI_OK;
}

ErrorPart::ConstIterator ErrorPart::begin() const { return ConstIterator(this, 0, 0); }
ErrorPart::ConstIterator ErrorPart::end() const { return ConstIterator(); }

ErrorPart::ConstIterator::ConstIterator(const ErrorPart* part, int32_t pos, uint64_t offset)
    : m_errorpart(nullptr), m_pos(0), m_data(0) {
  // Any failed check leaves the end state set above.
  if (part == nullptr || !part->isValid() || pos >= part->getArgumentCount()) return;
  uint64_t have = part->getLength();
  // With a part length of 30, a record at offset 24 stops here, because its 18-byte head alone
  // would reach byte 42.
  if (offset + kErrorText > have) return;
  // The text length is read only once the head is known to lie inside the part.
  uint64_t text = load<uint32_t>(part->getReadData() + offset + kErrorTextLength);
  if (offset + kErrorText + text > have) return;
  m_errorpart = part;
  m_pos = pos;
  m_data = uint32_t(offset);
}

const unsigned char* ErrorPart::ConstIterator::record() const { return m_errorpart->getReadData() + m_data; }

int32_t ErrorPart::ConstIterator::getErrorCode() const { return load<int32_t>(record() + kErrorCode); }
uint32_t ErrorPart::ConstIterator::getErrorPosition() const { return load<uint32_t>(record() + kErrorPosition); }
uint32_t ErrorPart::ConstIterator::getErrorTextLength() const { return load<uint32_t>(record() + kErrorTextLength); }
ErrorLevelEnum ErrorPart::ConstIterator::getErrorLevel() const { return ErrorLevelEnum(record()[kErrorLevel]); }
const char* ErrorPart::ConstIterator::getSQLState() const {
  return reinterpret_cast<const char*>(record() + kErrorSQLState);
}
const char* ErrorPart::ConstIterator::getErrorText() const {
  return reinterpret_cast<const char*>(record() + kErrorText);
}

ErrorPart::ConstIterator& ErrorPart::ConstIterator::operator++() {
  if (m_errorpart != nullptr)
    *this = ConstIterator(m_errorpart, m_pos + 1, m_data + getErrorSize(getErrorTextLength()));
  return *this;
}

}  // namespace Protocol
}  // namespace Communication
