/*
 * Builds and walks segments inside packet memory. Writers call Init, which zeroes the header and
 * takes it into the lengths, then repeat AddPart, fill and ClosePart. Each of these steps moves
 * the segment's m_SegmentLength and the packet's m_VarpartLength together, so that the next part
 * lands after the bytes already taken. Readers go from getFirstPart through GetNextPart, which
 * bound every part by m_SegmentLength read in either byte order; FindPart and FindParts also stop
 * after m_NumberOfParts steps. The filled-part helpers wrap AddPart and ClosePart around a single
 * write and pass back the write's code.
 */
#include "api/Communication/Protocol/Segment.hpp"

#include <cstring>

#include "api/Communication/Protocol/ErrorPart.hpp"
#include "api/Communication/Protocol/OptionsPart.hpp"

namespace Communication {
namespace Protocol {

using namespace Layout;

// The segment lies m_SegmentOffset bytes into the variable part, which directly follows the packet
// header.
unsigned char* Segment::packetHeader() const { return header() - getSegmentOffset() - kPacketHeaderSize; }

uint32_t Segment::getSize() const {
  if (rawSegment == nullptr) return 0;
  uint32_t size = load<uint32_t>(packetHeader() + kPacketVarpartSize);
  uint32_t offset = getSegmentOffset();
  // An offset at or past the room gives 0 instead of a wrapped value; e.g. size 1000 and offset
  // 200 give 800.
  return size > offset ? size - offset : 0;
}

uint32_t Segment::getRemainingBytes() const {
  if (rawSegment == nullptr) return 0;
  uint32_t size = getSize(), length = getSegmentLength();
  // Clamped the same way, so a length beyond the room reads as no space left.
  return size > length ? size - length : 0;
}

PI_Retcode Segment::ExtendLength(uint32_t increment) {
  if (rawSegment == nullptr) return PI_NOT_OK;
  // Summed in 64 bits so a large increment cannot wrap below getSize().
  uint64_t grown = uint64_t(getSegmentLength()) + increment;
  // Checked before either length changes, so a failure leaves both untouched.
  if (grown > getSize()) return PI_BUFFER_FULL;
  unsigned char* packet = packetHeader();
  setField<uint32_t>(kSegmentLength, uint32_t(grown));
  // The packet's length grows by the same increment, so it keeps counting this segment's new
  // bytes.
  store<uint32_t>(packet + kPacketVarpartLength, load<uint32_t>(packet + kPacketVarpartLength) + increment);
  return PI_OK;
}

uint32_t Segment::SetLength(uint32_t length) {
  // e.g. a length of 45 becomes 48.
  uint32_t rounded = uint32_t(round8(length));
  unsigned char* packet = packetHeader();
  uint32_t varpart = load<uint32_t>(packet + kPacketVarpartLength);
  // The old segment length is taken out of the packet's length and the rounded one put in; varpart
  // 200 with segment 64 and a new length of 48 gives 184.
  store<uint32_t>(packet + kPacketVarpartLength, varpart - getSegmentLength() + rounded);
  setField<uint32_t>(kSegmentLength, rounded);
  return rounded;
}

Part Segment::AddPart(PartKindEnum partKind) {
  if (rawSegment == nullptr) return Part();
  unsigned char* packet = packetHeader();
  const uint32_t varpartLength = load<uint32_t>(packet + kPacketVarpartLength);
  const uint32_t varpartSize = load<uint32_t>(packet + kPacketVarpartSize);
  const uint32_t offset = getSegmentOffset(), length = getSegmentLength();
  const uint16_t parts = getNumberOfParts();
  // This segment's room, clamped at 0 like getSize().
  const uint64_t size = varpartSize > offset ? varpartSize - offset : 0;
  // The packet must have room for a part header, that header must fit this segment's room, and the
  // part count must stay under NUMBEROFPARTS_MAX; signed 64-bit math keeps a length above the size
  // from wrapping.
  if (int64_t(varpartSize) - int64_t(varpartLength) < int64_t(kPartHeaderSize) ||
      uint64_t(length) + kPartHeaderSize > size || parts >= NUMBEROFPARTS_MAX)
    return Part();
  // The new header sits right after the bytes already taken; its data stays beyond m_SegmentLength
  // until ClosePart.
  Part part(reinterpret_cast<RawPart*>(header() + length));
  // Init gets the room from the new header to the end of this segment's space.
  part.Init(partKind, 0, uint32_t(size - length));
  setField<uint16_t>(kSegmentNumberOfParts, uint16_t(parts + 1));
  // Only the header enters both lengths at this point.
  setField<uint32_t>(kSegmentLength, length + uint32_t(kPartHeaderSize));
  store<uint32_t>(packet + kPacketVarpartLength, varpartLength + uint32_t(kPartHeaderSize));
  return part;
}

PI_Retcode Segment::ClosePart(Part& part) {
  if (rawSegment == nullptr) return PI_NOT_OK;
  // An empty part adds no bytes; ExtendLength(0) still returns PI_BUFFER_FULL when the length
  // already exceeds getSize().
  if (!part.isValid()) return ExtendLength(0);
  part.close();
  const uint32_t length = part.getLength();
  // e.g. a length of 13 is padded to 16, and 3 zero bytes follow the data.
  const uint64_t padded = round8(length);
  if (padded > UINT32_MAX) return PI_BUFFER_FULL;
  PI_Retcode rc = ExtendLength(uint32_t(padded));
  // The padding goes on the wire: no stale bytes of an earlier packet.
  if (rc == PI_OK)
    for (unsigned char *p = part.getReadData() + length, *end = p + (padded - length); p != end; ++p) *p = 0;
  return rc;
}

template <class Fill>
PI_Retcode Segment::addFilledPart(PartKindEnum kind, Fill fill) {
  if (rawSegment == nullptr) return PI_NOT_OK;
  Part part = AddPart(kind);
  if (!part.isValid()) return PI_NOT_OK;
  const PI_Retcode rc = fill(part);
  // The part is closed even when fill fails, so whatever was written enters the lengths and the
  // next AddPart starts after it.
  ClosePart(part);
  return rc;
}

PI_Retcode Segment::addIdentifierPart(PartKindEnum kind, const void* id) {
  Part part = AddPart(kind);
  // Unlike addFilledPart, a part that cannot be added gives PI_BUFFER_FULL here.
  if (!part.isValid()) return PI_BUFFER_FULL;
  PI_Retcode rc = part.AddArgument(id, kIdentifierSize);
  ClosePart(part);
  return rc;
}

Part Segment::partAt(uint64_t offset, uint64_t segmentLength, bool swapped) const {
  // A part may not start inside the segment header, and its header must end within segmentLength.
  if (offset < kSegmentHeaderSize || offset + kPartHeaderSize > segmentLength) return Part();
  unsigned char* p = header() + offset;
  // Widened to 64 bits so that offset, header and padded length cannot wrap when summed.
  uint64_t length = load<uint32_t>(p + kPartBufferLength, swapped);
  // The data rounded to 8 must fit as well, so every reader can rely on the part's length.
  if (offset + kPartHeaderSize + round8(length) > segmentLength) return Part();
  return Part(reinterpret_cast<RawPart*>(p));
}

Part Segment::getFirstPart(bool isbyteswapNeeded) const {
  if (rawSegment == nullptr) return Part();
  uint16_t parts = load<uint16_t>(header() + kSegmentNumberOfParts, isbyteswapNeeded);
  uint32_t length = load<uint32_t>(header() + kSegmentLength, isbyteswapNeeded);
  // A length below kSegmentWithPart cannot hold a part header after the segment header.
  if (parts == 0 || length < kSegmentWithPart) return Part();
  return partAt(kSegmentHeaderSize, length, isbyteswapNeeded);
}

Part Segment::GetNextPart(const Part& part, bool isbyteswapNeeded) const {
  if (!part.isValid()) return getFirstPart(isbyteswapNeeded);
  if (rawSegment == nullptr) return Part();
  // A single part has no next one, whatever the lengths say.
  if (load<uint16_t>(header() + kSegmentNumberOfParts, isbyteswapNeeded) == 1) return Part();
  uint64_t length = load<uint32_t>(header() + kSegmentLength, isbyteswapNeeded);
  const unsigned char* current = part.GetRawHeader();
  // A part from another segment, or one beyond the length, yields nothing instead of an offset
  // outside this segment.
  if (current < header() + kSegmentHeaderSize || current > header() + length) return Part();
  uint64_t at = uint64_t(current - header());
  // The next part starts after this header and its padded data; e.g. a part at 24 with 13 bytes
  // leads to 24 + 16 + 16 = 56.
  uint64_t next = at + kPartHeaderSize + round8(load<uint32_t>(current + kPartBufferLength, isbyteswapNeeded));
  return partAt(next, length, isbyteswapNeeded);
}

Part Segment::FindPart(PartKindEnum partKind) const {
  // m_NumberOfParts bounds the walk, so bytes after the last counted part are never read as a
  // part.
  uint32_t steps = getNumberOfParts();
  Part part = getFirstPart();
  for (uint32_t i = 0; part.isValid() && i < steps; ++i) {
    if (part.getPartKind() == partKind) return part;
    part = GetNextPart(part);
  }
  return Part();
}

PI_Retcode RequestSegment::Init(MessageTypeEnum messType, SQLModeEnum /*sqlMode*/, bool /*parsingAgain*/,
                                uint32_t offset, int16_t index) {
  // Only the header is cleared; the space for parts is written as they are added.
  std::memset(header(), 0, kSegmentHeaderSize);
  setField<uint32_t>(kSegmentOffset, offset);
  setField<int16_t>(kSegmentNumber, index);
  header()[kSegmentKind] = sp1sk_cmd;
  header()[kSegmentMessageType] = uint8_t(messType);
  // The header enters the lengths like part data, so the first AddPart lands right after it.
  return ExtendLength(kSegmentHeaderSize);
}

PI_Retcode RequestSegment::addStreamResult(int32_t stream_result) {
  return addFilledPart(PartKind_OStream_Result,
                       [&](Part& p) { return p.AddArgument(&stream_result, sizeof stream_result); });
}

PI_Retcode RequestSegment::addFetchSize(int32_t fetchsize) {
  return addFilledPart(PartKind_FetchSize, [&](Part& p) { return p.AddArgument(&fetchsize, sizeof fetchsize); });
}

PI_Retcode RequestSegment::addFetchOffset(int64_t offset) {
  return addFilledPart(PartKind_FetchOptions, [&](Part& p) { return FetchOptionsPart(p).setFetchPosition(offset); });
}

PI_Retcode ReplySegment::Init(uint32_t offset, int16_t number, bool isReadTransaction) {
  std::memset(header(), 0, kSegmentHeaderSize);
  setField<uint32_t>(kSegmentOffset, offset);
  setField<int16_t>(kSegmentNumber, number);
  header()[kSegmentKind] = sp1sk_return;
  header()[kSegmentReplyOptions] = isReadTransaction ? 1 : 0;
  return ExtendLength(kSegmentHeaderSize);
}

int ReplySegment::FindParts(int count, const PartKindEnum* partKinds, Part* parts) const {
  // Every slot starts empty, so a kind that is not found reads as an invalid part.
  for (int j = 0; j < count; ++j) parts[j] = Part();
  int found = 0;
  uint32_t steps = getNumberOfParts();
  Part part = getFirstPart();
  for (uint32_t i = 0; part.isValid() && i < steps; ++i) {
    PartKindEnum kind = part.getPartKind();
    for (int j = 0; j < count; ++j) {
      // found counts matching parts, not slots, so two parts of one kind count as 2.
      if (partKinds[j] == kind) {
        parts[j] = part;
        ++found;
        break;
      }
    }
    part = GetNextPart(part);
  }
  return found;
}

Part ReplySegment::addResultSetMetaDataPart(int32_t numberOfOutputColumns) {
  if (rawSegment == nullptr || numberOfOutputColumns < 0) return Part();
  // 24 bytes per column plus a part header must fit; e.g. 10 columns need 256 bytes past the
  // current length.
  if (uint64_t(getSize()) < uint64_t(getSegmentLength()) + 24 * uint64_t(numberOfOutputColumns) + kPartHeaderSize)
    return Part();
  Part part = AddPart(PartKind_ResultSetMetadata);
  // Only the count is set; the caller writes the column records and closes the part.
  if (part.isValid()) part.SetArgumentCount(numberOfOutputColumns, 32766);
  return part;
}

PI_Retcode ReplySegment::addRowsAffectedPart(int32_t rowsAffected) {
  return addFilledPart(PartKind_RowsAffected,
                       [&](Part& p) { return p.AddArgument(&rowsAffected, sizeof rowsAffected); });
}

Part ReplySegment::addErrorPart() {
  if (rawSegment == nullptr) return Part();
  // The kind is set even when AddPart then fails.
  setSegmentKind(SegmentKind_Error);
  return AddPart(PartKind_Error);
}

PI_Retcode ReplySegment::addErrorPart(int32_t ErrorCode, uint32_t ErrorPosition, uint32_t ErrorTextLen,
                                      ErrorLevelEnum ErrorLevel, const char* sqlState, const char* ErrorText) {
  // The record with one byte after the text; closing pads it to 8, and the
  // padded record must fit too or the part would not enter the segment.
  uint64_t record = uint64_t(ErrorTextLen) + kErrorText + 1;
  uint64_t remaining = getRemainingBytes();
  if (remaining < uint64_t(ErrorTextLen) + 36 || remaining < kPartHeaderSize + round8(record)) return PI_BUFFER_FULL;
  Part part = addErrorPart();
  if (!part.isValid()) return PI_BUFFER_FULL;
  // The record is written into the open data first; ExtendLength then takes exactly its bytes into
  // the part.
  ErrorPart::writeRecord(part.getWriteData(), uint32_t(record), ErrorCode, ErrorPosition, ErrorTextLen, ErrorLevel,
                         sqlState, ErrorText);
  part.AddArgument();
  part.ExtendLength(uint32_t(record));
  // The check above left room for the part header and the padded record, so the code of ClosePart
  // is not used.
  ClosePart(part);
  return PI_OK;
}

PI_Retcode ReplySegment::addMERUOStreamPart(int32_t tableId, const void* mask, uint32_t masklength) {
  return addFilledPart(PartKind_MERU_OStream, [&](Part& p) {
    p.SetArgumentCount(1);
    const PI_Retcode rc = p.AddInt4(tableId);
    // The mask is written only when the table id went in.
    return rc == PI_OK ? p.AddData(mask, masklength) : rc;
  });
}

PI_Retcode ReplySegment::addMERUIStreamPart(int32_t tableId, const void* mask, uint32_t masklength, int32_t rows) {
  return addFilledPart(PartKind_MERU_IStream, [&](Part& p) {
    // Here the argument count is rows instead of 1 as in the output stream part.
    p.SetArgumentCount(rows, 32767);
    const PI_Retcode rc = p.AddInt4(tableId);
    return rc == PI_OK ? p.AddData(mask, masklength) : rc;
  });
}

}  // namespace Protocol
}  // namespace Communication
