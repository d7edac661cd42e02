/*
 * Writes input parameters into a parameters part, one field each, behind the committed data at
 * m_rowOffset. The helpers find a row's value and length indicator, either column-wise
 * (bindingtype 0, plain arrays) or row-wise (bindingtype is the byte stride of one row). Each
 * translator checks the indicator for NULL first, then validates the value, then checks the room
 * left. It writes the whole field and advances m_rowOffset, or it returns VELDRA_BUFFER_FULL with
 * nothing written.
 */
#include "Interfaces/VELDRA/ParameterTranslators.hpp"

#include <cstring>

#include "Interfaces/VELDRA/Statement.hpp"

namespace VELDRA {
namespace Conversion {

using Communication::Protocol::ParametersPart;
using Communication::Protocol::TypeCode_INT;
using Communication::Protocol::TypeCode_VARCHAR1;

namespace {

// Room behind the committed data and the row so far.
uint32_t freeBytes(const ParametersPart& part) {
  // getRemainingBytes counts the room behind the committed data. The row so far already takes
  // m_rowOffset bytes of it, and the result is 0 rather than an unsigned wrap once the row fills
  // that room.
  const uint32_t remaining = part.getRemainingBytes();
  return remaining > part.m_rowOffset ? remaining - part.m_rowOffset : 0;
}

unsigned char* rowEnd(ParametersPart& part) { return part.getWriteData() + part.m_rowOffset; }

VELDRA_Retcode writeNull(ParametersPart& part, uint8_t typecode) {
  if (freeBytes(part) < 1) return VELDRA_BUFFER_FULL;
  *rowEnd(part) = uint8_t(typecode | 0x80);
  part.m_rowOffset += 1;
  return VELDRA_OK;
}

}  // namespace

const VELDRA_Length* lengthIndicatorOf(const Parameter& parameter, int row, int bindingtype) {
  if (parameter.m_lengthindicator == nullptr) return nullptr;
  // Row-wise, the offset is counted in bytes: bindingtype 16 and row 2 give 32 bytes past the
  // first indicator. Otherwise the row indexes a VELDRA_Length array.
  if (bindingtype != 0)
    return reinterpret_cast<const VELDRA_Length*>(reinterpret_cast<const unsigned char*>(parameter.m_lengthindicator) +
                                                  size_t(bindingtype) * size_t(row));
  return parameter.m_lengthindicator + row;
}

const unsigned char* valueOf(const Parameter& parameter, int row, int bindingtype, size_t elementsize) {
  // An address-bound parameter's m_data holds a pointer to the data, read on every call. A null at
  // either level gives a null value.
  const unsigned char* base = static_cast<const unsigned char*>(
      parameter.m_addrbound ? (parameter.m_data != nullptr ? *static_cast<void* const*>(parameter.m_data) : nullptr)
                            : parameter.m_data);
  if (base == nullptr) return nullptr;
  // The stride is bindingtype when row-wise, else the element size; e.g. the integer at row 3 lies
  // 12 bytes in.
  return base + (bindingtype != 0 ? size_t(bindingtype) : elementsize) * size_t(row);
}

VELDRA_Retcode IntegerTranslator::translateInput(ParametersPart& part, Parameter& parameter, ConnectionItem& citem,
                                                 int row, int bindingtype, unsigned int) {
  const VELDRA_Length* indicator = lengthIndicatorOf(parameter, row, bindingtype);
  // The NULL check comes before the value lookup, so a NULL row needs no data pointer.
  if (indicator != nullptr && *indicator == VELDRA_NULL_DATA) return writeNull(part, TypeCode_INT);
  const unsigned char* value = valueOf(parameter, row, bindingtype, 4);
  if (value == nullptr) {
    citem.error().setRuntimeError(citem, VELDRA_ERR_CONVERSION_FAILED_ISS, getIndex(), "NULL POINTER",
                                  getSQLTypeName());
    return VELDRA_NOT_OK;
  }
  // 5 bytes are the type code plus the 4-byte value. Room is checked after validation, so a null
  // pointer is reported as an error rather than as a full buffer.
  if (freeBytes(part) < 5) return VELDRA_BUFFER_FULL;
  unsigned char* at = rowEnd(part);
  at[0] = TypeCode_INT;
  std::memcpy(at + 1, value, 4);
  part.m_rowOffset += 5;
  return VELDRA_OK;
}

VELDRA_Retcode StringTranslator::translateInput(ParametersPart& part, Parameter& parameter, ConnectionItem& citem,
                                                int row, int bindingtype, unsigned int) {
  const VELDRA_Length* indicator = lengthIndicatorOf(parameter, row, bindingtype);
  if (indicator != nullptr && *indicator == VELDRA_NULL_DATA) return writeNull(part, TypeCode_VARCHAR1);
  // A negative buffer length counts as a capacity of 0.
  const size_t capacity = parameter.m_bufferlength > 0 ? size_t(parameter.m_bufferlength) : 0;
  const unsigned char* value = valueOf(parameter, row, bindingtype, capacity);
  size_t length = 0;
  // Without an indicator, or with VELDRA_NTS, the length runs to the first zero byte within the
  // buffer. With no terminator it is the whole capacity.
  if (indicator == nullptr || *indicator == VELDRA_NTS) {
    const void* end = value != nullptr ? std::memchr(value, 0, capacity) : nullptr;
    length = end != nullptr ? size_t(static_cast<const unsigned char*>(end) - value) : capacity;
  } else if (*indicator >= 0) {
    length = size_t(*indicator);
  } else {
    // Any other negative indicator is forced past the capacity so that the check below refuses it.
    length = capacity + 1;  // refused below
  }
  // This also refuses a missing value: with a null value, memchr is skipped and the null pointer
  // is caught here.
  if (value == nullptr || length > capacity) {
    citem.error().setRuntimeError(citem, VELDRA_ERR_CONVERSION_FAILED_ISS, getIndex(), "CHAR", getSQLTypeName());
    return VELDRA_NOT_OK;
  }
  // Lengths up to 245 take one length byte. Up to 65535 they take marker 246 plus 2 bytes, and
  // beyond that marker 247 plus 4 bytes. E.g. length 300 gives header 3 and a field of 1 + 3 + 300
  // = 304 bytes.
  const uint32_t header = length <= 245 ? 1 : length <= 65535 ? 3 : 5;
  // The sum is formed in 64 bits so that a large length cannot wrap around the comparison.
  if (uint64_t(freeBytes(part)) < uint64_t(1) + header + length) return VELDRA_BUFFER_FULL;
  unsigned char* at = rowEnd(part);
  at[0] = TypeCode_VARCHAR1;
  if (header == 1) {
    at[1] = uint8_t(length);
  } else if (header == 3) {
    at[1] = 246;
    const uint16_t l = uint16_t(length);
    std::memcpy(at + 2, &l, 2);
  } else {
    at[1] = 247;
    const uint32_t l = uint32_t(length);
    std::memcpy(at + 2, &l, 4);
  }
  // An empty string writes only the type code and the one-byte length 0.
  if (length != 0) std::memcpy(at + 1 + header, value, length);
  part.m_rowOffset += uint32_t(1 + header + length);
  return VELDRA_OK;
}

}  // namespace Conversion
}  // namespace VELDRA
