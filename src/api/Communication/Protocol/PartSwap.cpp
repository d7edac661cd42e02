// Byte-order conversion of part data by kind. Both directions read the
// header in native order; where a length read off the data decides the step
// to the next record, the native length is used: read before reversing when
// converting from native, after reversing when converting to native. Every
// record is converted only when it lies inside m_BufferLength, and a walk
// stops at the first one that does not.
#include "api/Communication/Protocol/ErrorPart.hpp"
#include "api/Communication/Protocol/IdentifierParts.hpp"
#include "api/Communication/Protocol/OptionsPart.hpp"
#include "api/Communication/Protocol/Part.hpp"
#include "api/Communication/Protocol/PartitionParts.hpp"

namespace Communication {
namespace Protocol {

using namespace Layout;

namespace {

// The value of width bytes at p after reversing them, native either way.
template <class T>
T reverseAndRead(unsigned char* p, bool toNative) {
  T before = load<T>(p);
  reverse(p, sizeof(T));
  return toNative ? load<T>(p) : before;
}

// Reverses the fields (offset, width) of each of n records of size bytes.
struct FieldSpec {
  size_t offset, width;
};
template <size_t N>
void swapRecords(unsigned char* d, uint64_t len, int64_t n, uint64_t start, size_t size, const FieldSpec (&fields)[N]) {
  for (int64_t i = 0; i < n; ++i) {
    uint64_t at = start + uint64_t(i) * size;
    if (at + size > len) return;
    for (const FieldSpec& f : fields) reverse(d + at + f.offset, f.width);
  }
}

// Reverses the length of the variable-length field at offset and steps
// over it by its native length; false when the field does not lie inside
// the data or is not a field.
bool swapField(unsigned char* d, uint64_t len, uint64_t& offset, bool toNative) {
  if (offset >= len) return false;
  uint8_t b = d[offset];
  uint64_t head = 1, length = 0;
  if (b <= kFieldMax1ByteLength) {
    length = b;
  } else if (b == kField2ByteLength) {
    head = 3;
    if (offset + head > len) return false;
    length = reverseAndRead<uint16_t>(d + offset + 1, toNative);
  } else if (b == kField4ByteLength) {
    head = 5;
    if (offset + head > len) return false;
    length = reverseAndRead<uint32_t>(d + offset + 1, toNative);
  } else if (b != kFieldNullValue) {
    return false;
  }
  offset += head + length;
  return offset <= len;
}

void swapErrors(unsigned char* d, uint64_t len, int64_t n, bool toNative) {
  uint64_t at = 0;
  for (int64_t i = 0; i < n && at + kErrorText <= len; ++i) {
    reverse(d + at + kErrorCode, 4);
    reverse(d + at + kErrorPosition, 4);
    uint64_t text = reverseAndRead<uint32_t>(d + at + kErrorTextLength, toNative);
    at += ErrorPart::getErrorSize(text);
  }
}

// Descriptors followed by their chunk: the chunk length at lengthAt steps.
void swapChunked(unsigned char* d, uint64_t len, int64_t n, bool toNative, size_t head, size_t lengthAt,
                 size_t offsetAt) {
  uint64_t at = 0;
  for (int64_t i = 0; i < n && at + head <= len; ++i) {
    if (offsetAt != 0) reverse(d + at + offsetAt, 8);
    at += head + reverseAndRead<uint32_t>(d + at + lengthAt, toNative);
  }
}

void swapPartition(const Part& part, bool toNative) {
  unsigned char* d = part.getReadData();
  const uint64_t len = part.getLength();
  if (len < kPartitionHeaderSize) return;
  uint64_t ranges = reverseAndRead<uint32_t>(d + kPartitionNumRanges, toNative);
  uint64_t parameters = reverseAndRead<uint32_t>(d + kPartitionNumParameters, toNative);
  uint64_t partitions = reverseAndRead<uint32_t>(d + kPartitionNumPartitions, toNative);
  static const FieldSpec parameterFields[] = {{0, 4}};
  swapRecords(d, len, int64_t(parameters), kPartitionHeaderSize, kPartitionParameterSize, parameterFields);
  uint64_t after = kPartitionHeaderSize + parameters * kPartitionParameterSize;
  if (after > len) return;
  // Assignments and ranges both start after the parameters; a part carries
  // one list or the other, and converting both would undo the first.
  if (partitions != 0) {
    static const FieldSpec assignmentFields[] = {{0, 4}, {4, 4}};
    swapRecords(d, len, int64_t(partitions), after, kPartitionAssignmentSize, assignmentFields);
    return;
  }
  uint64_t at = after;
  for (uint64_t i = 0; i < ranges && at <= len; ++i) {
    PartitionRangeInfo range(part, uint32_t(at));
    uint32_t step = toNative ? range.swapToNative() : range.swapFromNative();
    if (step == 0) return;
    at += step;
  }
}

void swapData(RawPart* rawPart, bool toNative) {
  Part part(rawPart);
  if (!part.isValid()) return;
  unsigned char* d = part.getReadData();
  const uint64_t len = part.getLength();
  const int64_t n = part.getArgumentCount();
  switch (part.getPartKind()) {
    case PartKind_Error: swapErrors(d, len, n, toNative); break;
    case PartKind_TransactionID: {
      uint64_t offset = 0;
      swapField(d, len, offset, toNative);
      break;
    }
    case PartKind_RowsAffected:
    case PartKind_TableLocation:
    case PartKind_Itab_Parameter: {
      static const FieldSpec fields[] = {{0, 4}};
      swapRecords(d, len, n, 0, 4, fields);
      break;
    }
    case PartKind_TopologyInformation:
      if (toNative)
        OptionsPartSwapper::swapLinesToNative(rawPart);
      else
        OptionsPartSwapper::swapLinesFromNative(rawPart);
      break;
    case PartKind_ReadLOBRequest: {
      static const FieldSpec fields[] = {{kReadLOBRequestOffset, 8}, {kReadLOBRequestLength, 4}};
      swapRecords(d, len, n, 0, kReadLOBRequestSize, fields);
      break;
    }
    case PartKind_ReadLOBReply: swapChunked(d, len, n, toNative, kReadLOBReplySize, kLOBLengthOffset, 0); break;
    case PartKind_CommandInfo:
    case PartKind_ClientContext:
    case PartKind_SessionContext:
    case PartKind_Profile:
    case PartKind_StatementContext:
    case PartKind_ConnectOptions:
    case PartKind_CommitOptions:
    case PartKind_FetchOptions:
    case PartKind_TransactionFlags:
    case PartKind_DBConnectInfo:
    case PartKind_LOBFlags:
    case PartKind_ResultSetOption:
    case PartKind_XOpen_XATransactionInfo:
      if (toNative)
        OptionsPartSwapper::swapToNative(rawPart);
      else
        OptionsPartSwapper::swapFromNative(rawPart);
      break;
    case PartKind_WriteLOBRequest:
      swapChunked(d, len, n, toNative, kWriteLOBRequestSize, kWriteLOBLength, kWriteLOBOffset);
      break;
    case PartKind_PartitionInformation: swapPartition(part, toNative); break;
    case PartKind_FetchSize:
      if (n > 0 && len >= 4) reverse(d, 4);
      break;
    case PartKind_ParameterMetaData:
    case PartKind_RowSlotImageParamMetaData: {
      static const FieldSpec fields[] = {{4, 4}, {8, 2}, {10, 2}, {12, 2}, {14, 2}};
      swapRecords(d, len, n, 0, kParameterMetaDataSize, fields);
      break;
    }
    case PartKind_ResultSetMetadata: {
      // The field offset at 6 stays as it is.
      static const FieldSpec fields[] = {{2, 2}, {4, 2}, {8, 4}, {12, 4}, {16, 4}, {20, 4}};
      swapRecords(d, len, n, 0, kResultSetMetaDataSize, fields);
      break;
    }
    case PartKind_FindLOBRequest: {
      static const FieldSpec fields[] = {{kFindLOBOffset, 8}, {kFindLOBPatternLength, 4}};
      swapRecords(d, len, n, 0, kFindLOBRequestSize, fields);
      break;
    }
    case PartKind_FindLOBReply: {
      static const FieldSpec fields[] = {{0, 8}};
      swapRecords(d, len, n, 0, 8, fields);
      break;
    }
    case PartKind_ClientInfo: PartSwapper<PartKind_ClientInfo>::swap(rawPart, toNative); break;
    default: break;
  }
}

}  // namespace

void Part::swapToNative(RawPart* rawPart) { swapData(rawPart, true); }
void Part::swapFromNative(RawPart* rawPart) { swapData(rawPart, false); }

uint32_t PartitionRangeInfo::swap(bool toNative) {
  m_size = 0;
  if (!m_part.isValid()) return 0;
  unsigned char* d = m_part.getReadData();
  const uint64_t len = m_part.getLength();
  const uint64_t at = m_offset;
  if (at + kPartitionRangeFromPart > len) return 0;
  reverse(d + at + kPartitionRangeVolume, 4);
  uint64_t field = at + kPartitionRangeFromPart;
  if (!swapField(d, len, field, toNative) || !swapField(d, len, field, toNative)) return 0;
  const uint64_t size = round8(field - at);
  if (size > 0xFFFFFFFFu) return 0;
  if (toNative) m_size = uint32_t(size);
  return uint32_t(size);
}

void PartSwapper<PartKind_ClientInfo>::swap(RawPart* rawPart, bool toNative) {
  Part part(rawPart);
  if (!part.isValid()) return;
  unsigned char* d = part.getReadData();
  const uint64_t len = part.getLength();
  uint64_t offset = 0;
  for (int32_t pair = 0, n = part.getArgumentCount(); pair < n; ++pair)
    if (!swapField(d, len, offset, toNative) || !swapField(d, len, offset, toNative)) return;
}

}  // namespace Protocol
}  // namespace Communication
