// Communication::Protocol::Segment and its request and reply forms: views
// of one segment (the 24-byte segment header of Layout.hpp, then its parts)
// inside packet memory that the packet layer owns.
//
// A segment view holds one pointer and owns nothing. It finds its packet's
// header through its own m_SegmentOffset (segment address - offset - 32)
// and reads or moves only the packet's m_VarpartLength and m_VarpartSize:
// the packet layer places segments and checks, for a received packet, that
// each segment's offset is its true place and that it lies inside what was
// received (Packet::GetFirstSegment and the next-segment walk). The segment
// views in turn yield a part only when its header and its data, rounded to
// 8, lie inside the segment, so a part's m_BufferLength bounds every reader.
//
// Building is one part at a time: AddPart, fill the part through its view,
// ClosePart, then the next AddPart. An open part's data lies beyond
// m_SegmentLength; ClosePart is the only place where part data enters the
// segment and packet lengths, always padded to 8 with zero bytes. Nothing
// here raises or allocates: lack of room is PI_BUFFER_FULL or an empty Part.
#ifndef API_COMMUNICATION_PROTOCOL_SEGMENT_HPP
#define API_COMMUNICATION_PROTOCOL_SEGMENT_HPP

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "api/Communication/Protocol/Enumerations.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "api/Communication/Protocol/Part.hpp"

namespace Communication {
namespace Protocol {

// The segment header followed by the parts, in packet memory; only ever
// addressed through a pointer.
struct RawSegment;

class Segment {
 public:
  class PartIterator;

  Segment() : rawSegment(nullptr) {}
  explicit Segment(RawSegment* raw) : rawSegment(raw) {}

  bool isValid() const { return rawSegment != nullptr; }
  void invalidate() { rawSegment = nullptr; }
  RawSegment* getRawSegment() const { return rawSegment; }

  // Header fields, in native order.
  uint32_t getSegmentLength() const { return field<uint32_t>(Layout::kSegmentLength); }
  uint32_t getSegmentOffset() const { return field<uint32_t>(Layout::kSegmentOffset); }
  uint16_t getNumberOfParts() const { return field<uint16_t>(Layout::kSegmentNumberOfParts); }
  int16_t getSegmentNumber() const { return field<int16_t>(Layout::kSegmentNumber); }
  SegmentKind getSegmentKind() const { return SegmentKind::fromStorage(header()[Layout::kSegmentKind]); }
  void setSegmentKind(SegmentKindEnum kind) { header()[Layout::kSegmentKind] = uint8_t(kind); }

  // Space.

  // The packet's m_VarpartSize - m_SegmentOffset; 0 without a segment.
  uint32_t getSize() const;
  // getSize() - m_SegmentLength; 0 without a segment.
  uint32_t getRemainingBytes() const;
  // Grows m_SegmentLength and the packet's m_VarpartLength; PI_BUFFER_FULL
  // (nothing changed) when the segment would exceed getSize(), PI_NOT_OK
  // without a segment.
  PI_Retcode ExtendLength(uint32_t increment);
  // m_SegmentLength := length rounded up to 8, the packet's m_VarpartLength
  // moved by the same difference (no bound check); returns the new length.
  uint32_t SetLength(uint32_t length);

  // Building parts.

  // A new part header at the end of the segment, initialised by Part::Init
  // with the room left; empty without a segment, when the packet has 15
  // free bytes or fewer, or when the segment holds NUMBEROFPARTS_MAX parts.
  Part AddPart(PartKindEnum partKind);
  // The part's close() hook, then the data, padded to 8 with zero bytes,
  // enters the segment: the result of ExtendLength.
  PI_Retcode ClosePart(Part& part);
  // One 8-byte id; PI_BUFFER_FULL when no part can be added.
  PI_Retcode AddStatementIDPart(const void* statementID) {
    return addIdentifierPart(PartKind_StatementID, statementID);
  }
  PI_Retcode AddResultSetIDPart(const void* resultSetID) {
    return addIdentifierPart(PartKind_ResultSetID, resultSetID);
  }

  // Reading parts. A part is yielded only when its header and its data
  // (rounded to 8) lie inside the segment.

  // The part after the segment header; none without a segment, without
  // parts or when m_SegmentLength < 40.
  Part getFirstPart() const { return getFirstPart(false); }
  // The part after part (the first one for an empty part); none when the
  // segment holds one part or the next one does not lie inside it.
  Part GetNextPart(const Part& part) const { return GetNextPart(part, false); }
  // The same for a segment in the other byte order: m_NumberOfParts,
  // m_SegmentLength and each m_BufferLength read byte-swapped.
  Part getFirstPart(bool isbyteswapNeeded) const;
  Part GetNextPart(const Part& part, bool isbyteswapNeeded) const;
  // The first part of the kind, within m_NumberOfParts steps.
  Part FindPart(PartKindEnum partKind) const;

  PartIterator begin() const;
  PartIterator end() const;

 protected:
  unsigned char* header() const { return reinterpret_cast<unsigned char*>(rawSegment); }
  template <class T>
  T field(size_t offset) const {
    return Layout::load<T>(header() + offset);
  }
  template <class T>
  void setField(size_t offset, T value) const {
    Layout::store<T>(header() + offset, value);
  }
  // The packet header 32 bytes before the variable part.
  unsigned char* packetHeader() const;
  // Adds a part and fills it by fill(part); PI_NOT_OK when no part can be
  // added, else the part is closed and fill's code returned.
  template <class Fill>
  PI_Retcode addFilledPart(PartKindEnum kind, Fill fill);
  // A part of one 8-byte id; PI_BUFFER_FULL when it cannot be added.
  PI_Retcode addIdentifierPart(PartKindEnum kind, const void* id);
  // The part at offset from the segment start when it lies inside the
  // segment of length segmentLength.
  Part partAt(uint64_t offset, uint64_t segmentLength, bool swapped) const;

  RawSegment* rawSegment;
};

// Forward iteration over the parts: begin() is getFirstPart(), ++ is
// GetNextPart, end() the empty part.
class Segment::PartIterator {
 public:
  typedef std::forward_iterator_tag iterator_category;
  typedef Part value_type;
  typedef ptrdiff_t difference_type;
  typedef const Part* pointer;
  typedef const Part& reference;

  PartIterator() {}
  PartIterator(const Segment& segment, const Part& part) : m_Segment(segment), m_Part(part) {}
  const Part& operator*() const { return m_Part; }
  const Part* operator->() const { return &m_Part; }
  PartIterator& operator++() {
    m_Part = m_Segment.GetNextPart(m_Part);
    return *this;
  }
  PartIterator operator++(int) {
    PartIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const PartIterator& o) const { return m_Part.getRawPart() == o.m_Part.getRawPart(); }
  bool operator!=(const PartIterator& o) const { return !(*this == o); }

 private:
  Segment m_Segment;
  Part m_Part;
};

inline Segment::PartIterator Segment::begin() const { return PartIterator(*this, getFirstPart()); }
inline Segment::PartIterator Segment::end() const { return PartIterator(*this, Part()); }

class RequestSegment : public Segment {
 public:
  RequestSegment() {}
  explicit RequestSegment(RawSegment* raw) : Segment(raw) {}

  // Clears the 24 header bytes at the segment's address, sets offset,
  // number, kind 1 and the message type, and takes the header into the
  // segment and packet (ExtendLength(24), whose result is returned). sqlMode
  // and parsingAgain are not stored; the commit flag and command options
  // stay 0. The packet layer has checked that 24 bytes are free.
  PI_Retcode Init(MessageTypeEnum messType, SQLModeEnum sqlMode, bool parsingAgain, uint32_t offset, int16_t index);
  PI_Retcode MassInit(MessageTypeEnum messType, SQLModeEnum sqlMode, bool parsingAgain, uint32_t offset,
                      int16_t index) {
    return Init(messType, sqlMode, parsingAgain, offset, index);
  }

  MessageType getMessageType() const { return MessageType::fromStorage(header()[Layout::kSegmentMessageType]); }
  bool isCommitImmediately() const { return header()[Layout::kSegmentCommitImmediately] != 0; }
  void setCommitImmediately(bool autocommit) { header()[Layout::kSegmentCommitImmediately] = autocommit ? 1 : 0; }
  uint8_t getCommandOptions() const { return header()[Layout::kSegmentCommandOptions]; }
  void setCommandOption(CommandOptionEnum option) {
    header()[Layout::kSegmentCommandOptions] = uint8_t(getCommandOptions() | (1u << option));
  }

  // Empty parts of the kinds the request writers fill.
  Part addClientContextInfoPart() { return AddPart(PartKind_ClientContext); }
  Part addSessionContextPart() { return AddPart(PartKind_SessionContext); }
  Part addParametersPart() { return AddPart(PartKind_Parameters); }
  Part addLOBFlagPart() { return AddPart(PartKind_LOBFlags); }
  Part addReadLOBPart() { return AddPart(PartKind_ReadLOBRequest); }
  // Filled parts: PI_NOT_OK when no part can be added, else the code of
  // the write (PI_BUFFER_FULL when the value does not fit).
  PI_Retcode addStreamResult(int32_t stream_result);
  PI_Retcode addFetchSize(int32_t fetchsize);
  // One BIGINT option FetchOption_ResultSetPosition; the code of a failing
  // write.
  PI_Retcode addFetchOffset(int64_t offset);
};

class ReplySegment : public Segment {
 public:
  ReplySegment() {}
  explicit ReplySegment(RawSegment* raw) : Segment(raw) {}

  // Clears the header, sets offset, number, kind 2, the read-transaction
  // option and takes the header in (ExtendLength(24)).
  PI_Retcode Init(uint32_t offset, int16_t number, bool isReadTransaction);

  uint8_t getReplySegmentOptions() const { return header()[Layout::kSegmentReplyOptions]; }
  int16_t getFunctionCode() const { return field<int16_t>(Layout::kSegmentFunctionCode); }
  void setFunctionCode(FunctionCodeEnum code) { setField<int16_t>(Layout::kSegmentFunctionCode, int16_t(code)); }

  // Finds up to count kinds in one walk: parts[j] becomes the last part of
  // kind partKinds[j] (the first j that matches); returns the matches.
  int FindParts(int count, const PartKindEnum* partKinds, Part* parts) const;

  Part addOutputParametersPart() { return AddPart(PartKind_OutputParameters); }
  Part addRowSlotImageResultSetPart() { return AddPart(PartKind_RowSlotImageResultSet); }
  Part addColumnResultSetPart() { return AddPart(PartKind_ColumnResultSet); }
  Part addResultSetPart() { return AddPart(PartKind_ResultSet); }
  Part addXATransactionInfoPart() { return AddPart(PartKind_XOpen_XATransactionInfo); }
  Part addResultSetOptionPart() { return AddPart(PartKind_ResultSetOption); }
  Part addRowSlotImageParamMetaDataPart() { return AddPart(PartKind_RowSlotImageParamMetaData); }
  Part addParameterMetaDataPart() { return AddPart(PartKind_ParameterMetaData); }
  // Only when getSize() >= m_SegmentLength + 24 n + 16; the argument count n.
  Part addResultSetMetaDataPart(int32_t numberOfOutputColumns);
  Part addTransactionIDPart() { return AddPart(PartKind_TransactionID); }
  Part addTransactionFlagPart() { return AddPart(PartKind_TransactionFlags); }
  Part addTableLocationPart() { return AddPart(PartKind_TableLocation); }
  Part addTopologyInformationPart() { return AddPart(PartKind_TopologyInformation); }
  Part addConnectOptionsPart() { return AddPart(PartKind_ConnectOptions); }
  Part addRowsAffectedPart() { return AddPart(PartKind_RowsAffected); }
  // Filled parts, as the request's: PI_NOT_OK without a part, else the
  // code of the write.
  PI_Retcode addRowsAffectedPart(int32_t rowsAffected);
  // Sets the segment kind to SegmentKind_Error first.
  Part addErrorPart();
  // One error record: PI_BUFFER_FULL when getRemainingBytes() <
  // ErrorTextLen + 36 or no part can be added.
  PI_Retcode addErrorPart(int32_t ErrorCode, uint32_t ErrorPosition, uint32_t ErrorTextLen, ErrorLevelEnum ErrorLevel,
                          const char* sqlState, const char* ErrorText);
  Part addFindLOBPart() { return AddPart(PartKind_FindLOBReply); }
  Part addWriteLOBPart() { return AddPart(PartKind_WriteLOBReply); }
  Part addReadLOBPart() { return AddPart(PartKind_ReadLOBReply); }
  Part addPartitionInfoPart() { return AddPart(PartKind_PartitionInformation); }
  Part addStreamDataPart() { return AddPart(PartKind_StreamData); }
  // Filled parts too: the table id, then the mask.
  PI_Retcode addMERUOStreamPart(int32_t tableId, const void* mask, uint32_t masklength);
  PI_Retcode addMERUIStreamPart(int32_t tableId, const void* mask, uint32_t masklength, int32_t rows);
};

}  // namespace Protocol
}  // namespace Communication

#endif
