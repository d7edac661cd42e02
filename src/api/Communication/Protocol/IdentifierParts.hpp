// Parts of fixed records: statement and result set ids (8 opaque bytes per
// argument), table locations and rows-affected counts (4 bytes per
// argument), the fetch size, and the parts whose layout their writers own
// (parameters, stream data, client info pairs).
//
// Readers take the record at m_index and report PI_NO_DATA_FOUND when the
// index is past the count or the record past m_BufferLength, PI_NOT_OK
// without a part.
#ifndef API_COMMUNICATION_PROTOCOL_IDENTIFIERPARTS_HPP
#define API_COMMUNICATION_PROTOCOL_IDENTIFIERPARTS_HPP

#include <cstddef>
#include <cstdint>

#include "api/Communication/Protocol/Part.hpp"

namespace Communication {
namespace Protocol {

// A part of records of one size, with the index of the current record.
class IndexedPart : public Part {
 public:
  IndexedPart() : m_index(0) {}
  explicit IndexedPart(const Part& part) : Part(part), m_index(0) {}
  int32_t getIndex() const { return m_index; }
  void setIndex(int32_t index) { m_index = index; }
  void next() { ++m_index; }

 protected:
  // Appends size bytes as one counted record and, unless told otherwise,
  // raises m_index; PI_BUFFER_FULL without a part or room.
  PI_Retcode appendRecord(const void* record, uint32_t size, bool advance = true);
  // Copies size bytes of record m_index; the codes of the readers above.
  PI_Retcode readRecord(void* record, uint32_t size) const;

  int32_t m_index;  // 0-based
};

// Part kind 10.
class StatementIDPart : public IndexedPart {
 public:
  StatementIDPart() {}
  explicit StatementIDPart(const Part& part) : IndexedPart(part) {}
  PI_Retcode addStatementID(const void* statementID) { return appendRecord(statementID, Layout::kIdentifierSize); }
  PI_Retcode getStatementID(void* statementID) const { return readRecord(statementID, Layout::kIdentifierSize); }
};

// Part kind 13.
class ResultSetIDPart : public IndexedPart {
 public:
  ResultSetIDPart() {}
  explicit ResultSetIDPart(const Part& part) : IndexedPart(part) {}
  PI_Retcode addResultSetID(const void* resultSetID) { return appendRecord(resultSetID, Layout::kIdentifierSize); }
  PI_Retcode getResultSetID(void* resultSetID) const { return readRecord(resultSetID, Layout::kIdentifierSize); }
};

// Part kind 16: one volume id per argument.
class TableLocationPart : public IndexedPart {
 public:
  TableLocationPart() {}
  explicit TableLocationPart(const Part& part) : IndexedPart(part) {}
  PI_Retcode addVolumeID(int32_t volumeID) { return appendRecord(&volumeID, 4); }
  PI_Retcode getVolumeID(int32_t& volumeID) const { return readRecord(&volumeID, 4); }
};

// Part kind 12: one count per argument (UPDATE_COUNT_SUCCESS_NO_INFO,
// UPDATE_COUNT_EXECUTION_FAILED are the special ones).
class RowsAffectedPart : public IndexedPart {
 public:
  RowsAffectedPart() {}
  explicit RowsAffectedPart(const Part& part) : IndexedPart(part) {}
  PI_Retcode addRowsAffected(int32_t rows) { return appendRecord(&rows, 4); }
  PI_Retcode getRowsAffected(int32_t& rows) const { return readRecord(&rows, 4); }
};

// Part kind 45: one 4-byte fetch size.
class FetchSizePart : public Part {
 public:
  FetchSizePart() {}
  explicit FetchSizePart(const Part& part) : Part(part) {}
  // The value at 0; PI_NOT_OK without a part or when it is not whole.
  PI_Retcode getFetchSize(int32_t& fetchSize) const { return getData(&fetchSize, 0, 4); }
};

// Part kind 32: the request's parameter rows, written by the client
// library's translators; the members hold the write position of the
// current row.
class ParametersPart : public Part {
 public:
  typedef uint32_t PacketLengthType;
  ParametersPart()
      : m_fielddataoffset(0), m_fieldsize(0), m_rowOffset(0), m_previousrowoffset(0), m_previouslength(0) {}
  explicit ParametersPart(const Part& part)
      : Part(part), m_fielddataoffset(0), m_fieldsize(0), m_rowOffset(0), m_previousrowoffset(0), m_previouslength(0) {}

  PacketLengthType m_fielddataoffset;  // bytes of the field header being written
  PacketLengthType m_fieldsize;        // bytes of that field's data
  PacketLengthType m_rowOffset;        // bytes of the current row so far
  PacketLengthType m_previousrowoffset;
  PacketLengthType m_previouslength;
};

// Part kind 58: rows of a table stream; bytes.
class StreamDataPart : public Part {
 public:
  StreamDataPart() {}
  explicit StreamDataPart(const Part& part) : Part(part) {}
};

// Part kind 57: per argument a key and a value, each a variable-length
// field; a value may be the null field.
class ClientInfoPart : public Part {
 public:
  ClientInfoPart() {}
  explicit ClientInfoPart(const Part& part) : Part(part) {}
};

// Byte order of the parts whose records carry variable-length fields.
template <int Kind>
struct PartSwapper;

template <>
struct PartSwapper<PartKind_ClientInfo> {
  // Both field lengths of each pair reversed; the length that steps is the
  // native one (after reversing when toNative, before otherwise).
  static void swap(RawPart* rawPart, bool toNative);
};

}  // namespace Protocol
}  // namespace Communication

#endif
