/*
 * Sizes the values of row-wise result data. A rule chosen by type code and data format (fixed,
 * null-indicated, length-prefixed, LOB or stop) is applied to each value's first bytes, and no
 * byte beyond those said to be available is read.
 */
#include "Interfaces/VELDRA/impl/ResultDataIterator.hpp"

namespace VELDRA {

namespace Protocol = Communication::Protocol;
using Protocol::DataFormatVersionEnum;
using Protocol::DataTypeCodeEnum;

namespace {

// Lengths inside row data are little-endian.
uint32_t le16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
// Bytes 01 00 01 00 give 0x00010001, that is 65537.
uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }

// A 32-byte LOB descriptor: byte 1 the options (bit 0 null, bit 1 data
// included), the chunk length at 28, the chunk behind the descriptor.
uint64_t lobSize(const unsigned char* data, uint64_t available) {
  // Returning more than available tells the caller the value overruns the data; with available 1
  // the result is 2.
  if (available < 2) return 2;
  const unsigned options = data[1];
  if (options & 0x01) return 2;
  if (options & 0x02) {
    // For a chunk length of 100 at offset 28, the value takes 32 + 100 = 132 bytes.
    if (available < 32) return 32;
    return 32u + uint64_t(le32(data + 28));
  }
  // A LOB that is neither null nor includes data is the descriptor alone.
  return 32;
}

}  // namespace

void ResultDataIterator::reset(const unsigned char* start, uint32_t length, int32_t rows,
                               const DataTypeCodeEnum* tbegin, const DataTypeCodeEnum* tend,
                               DataFormatVersionEnum dataformat) {
  m_start = start;
  // A null start forces zero length, negative row counts become 0, and a null type table gives a
  // null end, so columns() returns 0.
  m_length = start != nullptr ? length : 0;
  m_rows = rows > 0 ? rows : 0;
  m_tbegin = tbegin;
  m_tend = tbegin != nullptr ? tend : nullptr;
  m_dataformat = dataformat;
  // reset also clears the positions and any earlier overrun.
  rewind();
}

ResultDataIterator::ColumnRule ResultDataIterator::columnRuleLevel1(DataTypeCodeEnum typecode) {
  switch (typecode) {
    // NULLABLE sizes include the indicator byte: a TINYINT takes 1 + 1 = 2 bytes, an INT 1 + 4 =
    // 5, a null value 1.
    case Protocol::TypeCode_TINYINT: return {ColumnRule::NULLABLE, 2};
    case Protocol::TypeCode_SMALLINT: return {ColumnRule::NULLABLE, 3};
    case Protocol::TypeCode_INT: return {ColumnRule::NULLABLE, 5};
    case Protocol::TypeCode_BIGINT: return {ColumnRule::NULLABLE, 9};
    case Protocol::TypeCode_DECIMAL: return {ColumnRule::FIXED, 16};
    case Protocol::TypeCode_REAL:
    case Protocol::TypeCode_DATE:
    case Protocol::TypeCode_TIME:
    case Protocol::TypeCode_DAYDATE:
    case Protocol::TypeCode_SECONDTIME: return {ColumnRule::FIXED, 4};
    case Protocol::TypeCode_DOUBLE:
    case Protocol::TypeCode_TIMESTAMP:
    case Protocol::TypeCode_TABLE:
    case Protocol::TypeCode_LONGDATE:
    case Protocol::TypeCode_SECONDDATE: return {ColumnRule::FIXED, 8};
    case Protocol::TypeCode_CHAR:
    case Protocol::TypeCode_VARCHAR1:
    case Protocol::TypeCode_NCHAR:
    case Protocol::TypeCode_NVARCHAR:
    case Protocol::TypeCode_BINARY:
    case Protocol::TypeCode_VARBINARY:
    case Protocol::TypeCode_STRING:
    case Protocol::TypeCode_NSTRING:
    case Protocol::TypeCode_BSTRING:
    case Protocol::TypeCode_VARCHAR2:
    case Protocol::TypeCode_MERUSTRUCT:
    case Protocol::TypeCode_SHORTTEXT:
    case Protocol::TypeCode_ALPHANUM:
    case Protocol::TypeCode_ST_GEOMETRY:
    case Protocol::TypeCode_ST_POINT: return {ColumnRule::PREFIXED, 0};
    case Protocol::TypeCode_CLOB:
    case Protocol::TypeCode_NCLOB:
    case Protocol::TypeCode_BLOB:
    case Protocol::TypeCode_LOCATOR:
    case Protocol::TypeCode_NLOCATOR:
    case Protocol::TypeCode_TEXT:
    case Protocol::TypeCode_BINTEXT: return {ColumnRule::LOB, 0};
    // STOP makes sizeByRule return 0, which ends the walk.
    default: return {ColumnRule::STOP, 0};
  }
}

ResultDataIterator::ColumnRule ResultDataIterator::columnRule(DataTypeCodeEnum typecode) const {
  // Outside formats 3 to 7, BOOLEAN falls through to the level-1 table and gets STOP.
  if (m_dataformat >= Protocol::DataFormatVersion_Level3 && m_dataformat <= Protocol::DataFormatVersion_Level7) {
    if (typecode == Protocol::TypeCode_DATE || typecode == Protocol::TypeCode_TIME) return {ColumnRule::FIXED, 4};
    if (typecode == Protocol::TypeCode_BOOLEAN) return {ColumnRule::FIXED, 1};
  }
  return columnRuleLevel1(typecode);
}

uint64_t ResultDataIterator::lengthPrefixedSize(const unsigned char* data, uint64_t available) {
  if (available < 1) return 1;
  const unsigned b = data[0];
  // A prefix of 10 gives 11 bytes; a prefix of 246 followed by a length of 300 gives 303.
  if (b <= 245) return b + 1u;
  if (b == 246) {
    if (available < 3) return 3;
    return 3u + le16(data + 1);
  }
  if (b == 247) {
    if (available < 5) return 5;
    return 5u + uint64_t(le32(data + 1));
  }
  // 255 marks a null, and 248 to 254 also take just the prefix byte.
  return 1;  // 255 null, 248..254
}

uint64_t ResultDataIterator::sizeByRule(ColumnRule rule, const unsigned char* data, uint64_t available) {
  switch (rule.kind) {
    case ColumnRule::FIXED: return rule.size;
    // With no byte available the result is 1, which is above 0 and so reads as an overrun.
    case ColumnRule::NULLABLE: return available < 1 || data[0] == 0 ? 1 : rule.size;
    case ColumnRule::PREFIXED: return lengthPrefixedSize(data, available);
    case ColumnRule::LOB: return lobSize(data, available);
    case ColumnRule::STOP: break;
  }
  return 0;
}

}  // namespace VELDRA
