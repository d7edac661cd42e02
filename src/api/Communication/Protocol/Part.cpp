/*
 * Out-of-line Part code. The argument count is split between a 16-bit header field and a 32-bit
 * one. Writers check for room against the buffer size and then raise the stored length. Readers of
 * variable-length fields stay inside that length. VarDataPart moves one cursor through a row count
 * and then that row's fields, so nextRow must come before nextField, and nextRow first skips any
 * fields of the current row left unread. OutputParametersPart gives callers the free tail for
 * in-place writes, which ExtendLength commits afterwards.
 */
#include "api/Communication/Protocol/Part.hpp"

#include <cstring>

namespace Communication {
namespace Protocol {

using namespace Layout;

int32_t Part::argumentCount(const unsigned char* header, bool swapped) {
  int16_t count = load<int16_t>(header + kPartArgumentCount, swapped);
  // A 16-bit value of -1 sends the read to the 32-bit field; any other value is the count itself,
  // sign-extended.
  return count == BIG_ARGUMENT_COUNT_INDICATOR ? load<int32_t>(header + kPartBigArgumentCount, swapped) : count;
}

// With largest16 0x7FFE, a count of 5 stores 5 and clears the 32-bit field, while 0x7FFF stores -1
// and puts 0x7FFF in the 32-bit field.
void Part::SetArgumentCount(int32_t argumentcount, int32_t largest16) {
  // -1 in the 16-bit field announces the 32-bit count.
  if (argumentcount <= largest16 && argumentcount <= 0x7FFF && argumentcount >= -0x8000 &&
      argumentcount != BIG_ARGUMENT_COUNT_INDICATOR) {
    setField<int16_t>(kPartArgumentCount, int16_t(argumentcount));
    setField<int32_t>(kPartBigArgumentCount, 0);
  } else {
    setField<int16_t>(kPartArgumentCount, int16_t(BIG_ARGUMENT_COUNT_INDICATOR));
    setField<int32_t>(kPartBigArgumentCount, argumentcount);
  }
}

void Part::setAttributes(PartAttributesEnum attrib) {
  // The bit is ORed in, so attributes only accumulate; nothing here clears one.
  header()[kPartAttributes] = uint8_t(getAttributes() | (1u << attrib));
}

PI_Retcode Part::ExtendLength(uint32_t increment, uint32_t extra_buf_size) {
  if (rawPart == nullptr) return PI_BUFFER_FULL;
  // room turns negative when the length is already past the size, and signed 64-bit arithmetic
  // keeps the comparison right. Example: size 100, length 90, increment 20, extra 10 gives 10 <=
  // 10, so the length becomes 110.
  int64_t room = int64_t(getBufferSize()) - int64_t(getLength());
  uint64_t grown = uint64_t(getLength()) + increment;
  if (int64_t(increment) - int64_t(extra_buf_size) > room || grown > UINT32_MAX) return PI_BUFFER_FULL;
  setLength(uint32_t(grown));
  return PI_OK;
}

unsigned char* Part::addArgument(uint32_t size) {
  // The address is taken before the length grows, so it points at the start of the reserved bytes.
  unsigned char* reserved = getWriteData();
  setLength(getLength() + size);
  AddArgument();
  return reserved;
}

unsigned char* Part::AddVariableField(uint32_t length, bool isNull) {
  if (rawPart == nullptr) return nullptr;
  if (isNull) {
    if (!fits(1)) return nullptr;
    unsigned char* p = getWriteData();
    p[0] = kFieldNullValue;
    setLength(getLength() + 1);
    // A null field has no data bytes, so p + 1 is simply the next write position.
    return p + 1;
  }
  if (length > DATALENGTH_MAX) return nullptr;
  // Example: length 300 gives head 3, so 303 bytes must fit: the 2-byte indicator, a 2-byte
  // length, then the data.
  uint32_t head = length <= kFieldMax1ByteLength ? 1 : length <= 0xFFFF ? 3 : 5;
  if (!fits(uint64_t(head) + length)) return nullptr;
  unsigned char* p = getWriteData();
  if (head == 1) {
    p[0] = uint8_t(length);
  } else if (head == 3) {
    p[0] = kField2ByteLength;
    store<uint16_t>(p + 1, uint16_t(length));
  } else {
    p[0] = kField4ByteLength;
    store<uint32_t>(p + 1, length);
  }
  setLength(getLength() + head + length);
  return p + head;
}

PI_Retcode Part::AddVariableFieldData(const void* value, uint32_t length) {
  unsigned char* p = AddVariableField(length, false);
  // AddVariableField checks for room before it touches memory, so a failure leaves the part
  // unchanged.
  if (p == nullptr) return PI_NOT_OK;
  if (length != 0) std::memcpy(p, value, length);
  return PI_OK;
}

unsigned char* Part::getReadData(uint32_t offset) const {
  // An offset equal to the length is allowed and yields the end address, an empty range.
  if (rawPart == nullptr || offset > getLength()) return nullptr;
  return data() + offset;
}

PI_Retcode Part::getData(void* destbuf, uint32_t position, uint32_t length) const {
  if (rawPart == nullptr) return PI_NOT_OK;
  uint32_t have = getLength();
  // Writing the check as a subtraction avoids overflowing position + length; a position at the end
  // fails even for length 0.
  if (position >= have || length > have - position) return PI_NOT_OK;
  if (length != 0) std::memcpy(destbuf, data() + position, length);
  return PI_OK;
}

unsigned char* Part::GetParameterData(uint32_t position) const {
  unsigned char* p = data() + position;
  // This reads the indicator byte just before position, so position must be at least 1.
  return p[-1] == kFieldNullValue ? nullptr : p;
}

unsigned char* Part::getNextVariableLengthString(uint32_t& offset, uint32_t& dataLength) const {
  dataLength = 0;
  if (rawPart == nullptr) return nullptr;
  const uint64_t have = getLength();
  const uint64_t at = offset;
  if (at >= have) return nullptr;
  unsigned char* p = data() + at;
  uint8_t b = p[0];
  uint64_t head, length;
  if (b <= kFieldMax1ByteLength) {
    head = 1;
    length = b;
  } else if (b == kField2ByteLength) {
    head = 3;
    if (at + head > have) return nullptr;
    length = load<uint16_t>(p + 1);
  } else if (b == kField4ByteLength) {
    head = 5;
    if (at + head > have) return nullptr;
    length = load<uint32_t>(p + 1);
    if (length > 0x7FFFFFFA) return nullptr;
  } else if (b == kFieldNullValue) {
    dataLength = 0xFFFFFFFF;
    offset += 1;
    return nullptr;
  } else {
    return nullptr;
  }
  // The offset moved past the field must stay a valid field length.
  if (at + head + length > have || at + head + length > DATALENGTH_MAX) return nullptr;
  dataLength = uint32_t(length);
  offset = uint32_t(at + head + length);
  return p + head;
}

PI_Retcode VarDataPart::nextRow() {
  if (rawPart == nullptr) return PI_NOT_OK;
  // The first call starts the cursor at the data; later calls first consume the rest of the
  // current row so the cursor lands on the next row's count.
  if (m_current_position == nullptr) {
    m_current_position = data();
  } else {
    unsigned char* field;
    int32_t length;
    while (m_currentcolumn < m_rowcolumns)
      if (nextField(field, length) != PI_OK) return PI_NOT_OK;
  }
  uint64_t have = getLength();
  if (position() >= have) return PI_NO_DATA_FOUND;
  // The row count takes 2 bytes, so a single trailing byte is PI_NOT_OK rather than the end of the
  // data.
  if (position() + 2 > have) return PI_NOT_OK;
  m_rowcolumns = load<int16_t>(m_current_position);
  m_current_position += 2;
  m_currentcolumn = 0;
  return PI_OK;
}

PI_Retcode VarDataPart::nextField(unsigned char*& field, int32_t& datalength) {
  if (rawPart == nullptr || m_current_position == nullptr) return PI_NOT_OK;
  uint64_t have = getLength(), at = position();
  if (at + 1 > have) return PI_NOT_OK;
  uint8_t indicator = m_current_position[0];
  uint64_t head = 1, length;
  if (indicator == csp1_fi_null_value) {
    field = m_current_position + 1;
    datalength = -1;
    m_current_position += 1;
    ++m_currentcolumn;
    return PI_OK;
  }
  if (indicator == csp1_fi_2byte_length) {
    head = 3;
    if (at + head > have) return PI_NOT_OK;
    length = load<uint16_t>(m_current_position + 1);
  } else {
    // Any indicator other than 254 and 255 is read here as a one-byte length.
    length = indicator;
  }
  if (at + head + length > have) return PI_NOT_OK;
  field = m_current_position + head;
  datalength = int32_t(length);
  m_current_position += head + length;
  ++m_currentcolumn;
  return PI_OK;
}

unsigned char* OutputParametersPart::GetBufferPointer(uint32_t& maximumLength) const {
  // getRemainingBytes is 0 when the length has passed the size, so the caller sees no room.
  maximumLength = getRemainingBytes();
  return getWriteData();
}

}  // namespace Protocol
}  // namespace Communication
