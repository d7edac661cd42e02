// VELDRA::ResultDataIterator: the position inside the row-wise data of a
// result-set part (rows of column values one after another, no row
// header), column by column. The heap copy of a row-wise part holds one;
// the fetch chunk walks it (FetchChunk.cpp).
//
// The size of a value follows from its column's type code and its first
// bytes (columnSize): fixed sizes, null indicators, length prefixes and LOB
// descriptors. The walk never reads past m_length: a value that would end
// beyond the data marks the data as an invalid reply (m_overrun) and stops
// the walk where it is; a type code that has no size stops it too.
#ifndef INTERFACES_VELDRA_IMPL_RESULTDATAITERATOR_HPP
#define INTERFACES_VELDRA_IMPL_RESULTDATAITERATOR_HPP

#include <cstdint>

#include "api/Communication/Protocol/Enumerations.hpp"
#include "api/Communication/Protocol/OptionEnumerations.hpp"

namespace VELDRA {

class ResultDataIterator {
 public:
  ResultDataIterator()
      : m_start(nullptr),
        m_rowpos(0),
        m_colpos(0),
        m_row(0),
        m_col(0),
        m_rows(0),
        m_tbegin(nullptr),
        m_tend(nullptr),
        m_dataformat(Communication::Protocol::DataFormatVersion_Level1),
        m_length(0),
        m_overrun(false) {}

  // Over rows rows of length bytes at start, the first row current.
  void reset(const unsigned char* start, uint32_t length, int32_t rows,
             const Communication::Protocol::DataTypeCodeEnum* tbegin,
             const Communication::Protocol::DataTypeCodeEnum* tend,
             Communication::Protocol::DataFormatVersionEnum dataformat);
  // Back to the first row.
  void rewind() {
    m_rowpos = m_colpos = 0;
    m_row = 0;
    m_col = 0;
    m_overrun = false;
  }

  // How a column's type code sizes its values: the one table of the row
  // format (columnRuleLevel1), which the walk of the fetch chunk keeps per
  // column.
  struct ColumnRule {
    enum Kind : uint8_t {
      STOP,      // no size: the walk stops
      FIXED,     // size bytes
      NULLABLE,  // 1 when the first byte is 0 (null), else size bytes
      PREFIXED,  // a length prefix (lengthPrefixedSize)
      LOB        // a 32-byte LOB descriptor, its chunk behind it when included
    };
    Kind kind;
    uint8_t size;  // FIXED and NULLABLE only
  };
  // The rule of typecode in the level-1 row format.
  static ColumnRule columnRuleLevel1(Communication::Protocol::DataTypeCodeEnum typecode);
  // The same by this iterator's data format: formats 3 to 7 size DATE and
  // TIME as 4 bytes and BOOLEAN as one byte.
  ColumnRule columnRule(Communication::Protocol::DataTypeCodeEnum typecode) const;
  // The size of the value at data by rule. Reads nothing beyond available
  // bytes: a value whose length prefix or body does not fit gives a size
  // above available.
  static uint64_t sizeByRule(ColumnRule rule, const unsigned char* data, uint64_t available);
  // The size of the field at data by its length prefix b (the first byte):
  // b + 1 up to 245; 246: 3 + the 16-bit little-endian length behind it;
  // 247: 5 + the 32-bit one; 248 to 255 (255 null): 1. Above available when
  // the prefix or its length bytes are not all there (nothing beyond is
  // read); data must hold one byte unless available is 0.
  static uint64_t lengthPrefixedSize(const unsigned char* data, uint64_t available);

  // The size of the value at data by the level-1 row format; 0 for a code
  // that has no size there (bounds as sizeByRule).
  static uint64_t getColumnSizeLevel1(Communication::Protocol::DataTypeCodeEnum typecode, const unsigned char* data,
                                      uint64_t available) {
    return sizeByRule(columnRuleLevel1(typecode), data, available);
  }
  // The same by this iterator's data format.
  uint64_t columnSize(Communication::Protocol::DataTypeCodeEnum typecode, const unsigned char* data,
                      uint64_t available) const {
    return sizeByRule(columnRule(typecode), data, available);
  }

  // The current row's first byte; null past the last row or after an
  // overrun.
  const unsigned char* currentRow() const {
    return m_start != nullptr && !m_overrun && m_row >= 0 && m_row < m_rows ? m_start + m_rowpos : nullptr;
  }
  int32_t columns() const { return int32_t(m_tend - m_tbegin); }

  const unsigned char* m_start;
  uint32_t m_rowpos;  // byte offset of the current row
  uint32_t m_colpos;  // byte offset of the current column inside the row
  int64_t m_row;      // 0-based
  int32_t m_col;      // 0-based
  int32_t m_rows;
  const Communication::Protocol::DataTypeCodeEnum* m_tbegin;
  const Communication::Protocol::DataTypeCodeEnum* m_tend;
  Communication::Protocol::DataFormatVersionEnum m_dataformat;
  uint32_t m_length;  // bytes of the data
  bool m_overrun;     // a value would end beyond the data
};

}  // namespace VELDRA

#endif
