#include "Interfaces/VELDRA/impl/ResultDataIterator.hpp"


namespace VELDRA {

using namespace Communication::Protocol;

namespace {

// Lengths inside row data are little-endian.
uint32_t le16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }

// Size of a length-prefixed value; above available when the prefix or the
// length bytes are not all there.
uint64_t prefixedSize(const unsigned char* data, uint64_t available) {
  const unsigned b = data[0];
  if (b <= 245) return b + 1u;
  if (b == 246) {
    if (available < 3) return 3;
    return 3u + le16(data + 1);
  }
  if (b == 247) {
    if (available < 5) return 5;
    return 5u + uint64_t(le32(data + 1));
  }
  return 1;  // 255 null, 248..254
}

// A 32-byte LOB descriptor, its chunk behind it when the data is included.
uint64_t lobSize(const unsigned char* data, uint64_t available) {
  if (available < 2) return 2;
  const unsigned options = data[1];
  if (options & 0x01) return 2;
  if (options & 0x02) {
    if (available < 32) return 32;
    return 32u + uint64_t(le32(data + 28));
  }
  return 32;
}

uint64_t withIndicator(const unsigned char* data, uint64_t available, uint64_t size) {
  if (available < 1) return 1;
  return data[0] == 0 ? 1 : size;
}

}  // namespace

void ResultDataIterator::reset(const unsigned char* start, uint32_t length, int32_t rows, const DataTypeCodeEnum* tbegin,
                               const DataTypeCodeEnum* tend, DataFormatVersionEnum dataformat) {
  m_start = start;
  m_length = start != nullptr ? length : 0;
  m_rows = rows > 0 ? rows : 0;
  m_tbegin = tbegin;
  m_tend = tbegin != nullptr ? tend : nullptr;
  m_dataformat = dataformat;
  rewind();
}

uint64_t ResultDataIterator::getColumnSizeLevel1(DataTypeCodeEnum typecode, const unsigned char* data,
                                                 uint64_t available) {
  switch (int(typecode)) {
    case 1: return withIndicator(data, available, 2);
    case 2: return withIndicator(data, available, 3);
    case 3: return withIndicator(data, available, 5);
    case 4: return withIndicator(data, available, 9);
    case 5: return 16;
    case 6: case 14: case 15: case 63: case 64: return 4;
    case 7: case 16: case 45: case 61: case 62: return 8;
    case 8: case 9: case 10: case 11: case 12: case 13: case 29: case 30: case 33: case 35: case 49: case 52:
    case 55: case 74: case 75:
      return available < 1 ? 1 : prefixedSize(data, available);
    case 25: case 26: case 27: case 31: case 32: case 51: case 53:
      return lobSize(data, available);
    default:
      return 0;
  }
}

uint64_t ResultDataIterator::columnSize(DataTypeCodeEnum typecode, const unsigned char* data,
                                        uint64_t available) const {
  if (m_dataformat >= DataFormatVersion_Level3 && m_dataformat <= DataFormatVersion_Level7) {
    if (typecode == TypeCode_DATE || typecode == TypeCode_TIME) return 4;
    if (typecode == TypeCode_BOOLEAN) return 1;
  }
  return getColumnSizeLevel1(typecode, data, available);
}

}  // namespace VELDRA
