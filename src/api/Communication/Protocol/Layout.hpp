// Byte layouts of the wire protocol: the packet header, the request and
// reply segment headers, the part header, option items, error records and
// LOB descriptors. Every field is written and read through these offsets and
// the load/store helpers below, never through a struct laid over packet
// memory: packet memory has no alignment guarantee, a reply may come in the
// other byte order, and the layout must be the same on i386 and x86-64.
//
// Multi-byte fields are in the byte order of the packet; a packet that the
// client builds uses its own (native) order. The helpers take a `swapped`
// flag for walking a packet of the other order.
//
// Lengths and offsets derived from fields read off the wire are computed in
// 64 bits (round8, the error record size), so a length near 2^32 cannot wrap
// into a small number on i386.
#ifndef API_COMMUNICATION_PROTOCOL_LAYOUT_HPP
#define API_COMMUNICATION_PROTOCOL_LAYOUT_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Communication {
namespace Protocol {
namespace Layout {

// Packet header, 32 bytes; the variable part (the segments) follows.
constexpr size_t kPacketSessionID = 0;          // 8, unsigned
constexpr size_t kPacketCount = 8;              // 4, signed
constexpr size_t kPacketVarpartLength = 12;     // 4, unsigned: bytes used
constexpr size_t kPacketVarpartSize = 16;       // 4, unsigned: capacity
constexpr size_t kPacketNumberOfSegments = 20;  // 2, unsigned
constexpr size_t kPacketOptions = 22;           // 1, bits over PacketOptionEnum
constexpr size_t kPacketFiller1 = 23;           // 1, 0
constexpr size_t kPacketFiller2 = 24;           // 8, 0
constexpr size_t kPacketHeaderSize = 32;
static_assert(kPacketSessionID + 8 == kPacketCount && kPacketCount + 4 == kPacketVarpartLength,
              "packet header: session id, count");
static_assert(kPacketVarpartLength + 4 == kPacketVarpartSize && kPacketVarpartSize + 4 == kPacketNumberOfSegments,
              "packet header: varpart length and size");
static_assert(kPacketNumberOfSegments + 2 == kPacketOptions && kPacketOptions + 1 == kPacketFiller1 &&
                  kPacketFiller1 + 1 == kPacketFiller2 && kPacketFiller2 + 8 == kPacketHeaderSize,
              "packet header is 32 bytes");

// Segment header, 24 bytes; offsets 0 to 12 are shared by both kinds.
constexpr size_t kSegmentLength = 0;         // 4, unsigned: header included
constexpr size_t kSegmentOffset = 4;         // 4, unsigned: within the variable part
constexpr size_t kSegmentNumberOfParts = 8;  // 2, unsigned
constexpr size_t kSegmentNumber = 10;        // 2, signed, 1-based
constexpr size_t kSegmentKind = 12;          // 1, SegmentKindEnum
// Request segment.
constexpr size_t kSegmentMessageType = 13;        // 1, MessageTypeEnum
constexpr size_t kSegmentCommitImmediately = 14;  // 1, 0 or 1
constexpr size_t kSegmentCommandOptions = 15;     // 1, bits over CommandOptionEnum
constexpr size_t kSegmentRequestFiller = 16;      // 8, 0
// Reply segment.
constexpr size_t kSegmentReplyOptions = 13;  // 1, bits over ReplySegmentOptionsEnum
constexpr size_t kSegmentFunctionCode = 14;  // 2, signed, FunctionCodeEnum
constexpr size_t kSegmentReplyFiller = 16;   // 8, 0
constexpr size_t kSegmentHeaderSize = 24;
static_assert(kSegmentLength + 4 == kSegmentOffset && kSegmentOffset + 4 == kSegmentNumberOfParts &&
                  kSegmentNumberOfParts + 2 == kSegmentNumber && kSegmentNumber + 2 == kSegmentKind,
              "segment header: common fields");
static_assert(kSegmentKind + 1 == kSegmentMessageType && kSegmentMessageType + 1 == kSegmentCommitImmediately &&
                  kSegmentCommitImmediately + 1 == kSegmentCommandOptions &&
                  kSegmentCommandOptions + 1 == kSegmentRequestFiller &&
                  kSegmentRequestFiller + 8 == kSegmentHeaderSize,
              "request segment header is 24 bytes");
static_assert(kSegmentKind + 1 == kSegmentReplyOptions && kSegmentReplyOptions + 1 == kSegmentFunctionCode &&
                  kSegmentFunctionCode + 2 == kSegmentReplyFiller && kSegmentReplyFiller + 8 == kSegmentHeaderSize,
              "reply segment header is 24 bytes");

// Part header, 16 bytes; the data follows, padded to 8 when the part is closed.
constexpr size_t kPartKind = 0;              // 1, PartKindEnum
constexpr size_t kPartAttributes = 1;        // 1, bits over PartAttributesEnum
constexpr size_t kPartArgumentCount = 2;     // 2, signed; -1: the count is at 4
constexpr size_t kPartBigArgumentCount = 4;  // 4, signed
constexpr size_t kPartBufferLength = 8;      // 4, unsigned: data bytes written
constexpr size_t kPartBufferSize = 12;       // 4, unsigned: data bytes that fit
constexpr size_t kPartHeaderSize = 16;
static_assert(kPartKind + 1 == kPartAttributes && kPartAttributes + 1 == kPartArgumentCount &&
                  kPartArgumentCount + 2 == kPartBigArgumentCount && kPartBigArgumentCount + 4 == kPartBufferLength &&
                  kPartBufferLength + 4 == kPartBufferSize && kPartBufferSize + 4 == kPartHeaderSize,
              "part header is 16 bytes");
// The smallest segment that holds a part.
constexpr size_t kSegmentWithPart = kSegmentHeaderSize + kPartHeaderSize;
static_assert(kSegmentWithPart == 40, "a segment with one empty part is 40 bytes");

// Variable-length field header: the first byte is the length itself up to
// 245, or announces a 2- or 4-byte length, or stands for null.
constexpr uint8_t kFieldMax1ByteLength = 245;
constexpr uint8_t kField2ByteLength = 246;
constexpr uint8_t kField4ByteLength = 247;
constexpr uint8_t kFieldDefaultValue = 254;
constexpr uint8_t kFieldNullValue = 255;

// Option item: id, value type, value; items are not padded.
constexpr size_t kOptionId = 0;
constexpr size_t kOptionType = 1;
constexpr size_t kOptionValue = 2;
constexpr size_t kOptionIntSize = kOptionValue + 4;      // INT
constexpr size_t kOptionBigIntSize = kOptionValue + 8;   // BIGINT, DOUBLE
constexpr size_t kOptionBooleanSize = kOptionValue + 1;  // BOOLEAN
constexpr size_t kOptionStringHead = kOptionValue + 2;   // STRING kinds: i16 length, bytes
static_assert(kOptionIntSize == 6 && kOptionBigIntSize == 10 && kOptionBooleanSize == 3 && kOptionStringHead == 4,
              "option item sizes");
// A data type set: one bit per type code, code c at bit c % 8 of byte c / 8.
constexpr size_t kTypeSetSize = 32;

// Error record, one per argument of an error part; the next record starts
// (text length + 26) & ~7 bytes further.
constexpr size_t kErrorCode = 0;        // 4, signed
constexpr size_t kErrorPosition = 4;    // 4, unsigned
constexpr size_t kErrorTextLength = 8;  // 4, unsigned
constexpr size_t kErrorLevel = 12;      // 1, ErrorLevelEnum
constexpr size_t kErrorSQLState = 13;   // 5, not terminated
constexpr size_t kErrorSQLStateSize = 5;
constexpr size_t kErrorText = 18;  // text length bytes
static_assert(kErrorCode + 4 == kErrorPosition && kErrorPosition + 4 == kErrorTextLength &&
                  kErrorTextLength + 4 == kErrorLevel && kErrorLevel + 1 == kErrorSQLState &&
                  kErrorSQLState + kErrorSQLStateSize == kErrorText,
              "error record head is 18 bytes");

// Identifiers: statement, result set and LOB locator ids, 8 opaque bytes.
constexpr size_t kIdentifierSize = 8;

// Read-LOB request descriptor, 24 bytes.
constexpr size_t kReadLOBRequestLocator = 0;  // 8
constexpr size_t kReadLOBRequestOffset = 8;   // 8, signed
constexpr size_t kReadLOBRequestLength = 16;  // 4, unsigned
constexpr size_t kReadLOBRequestFiller = 20;  // 4, 0
constexpr size_t kReadLOBRequestSize = 24;
static_assert(kReadLOBRequestLocator + 8 == kReadLOBRequestOffset &&
                  kReadLOBRequestOffset + 8 == kReadLOBRequestLength &&
                  kReadLOBRequestLength + 4 == kReadLOBRequestFiller &&
                  kReadLOBRequestFiller + 4 == kReadLOBRequestSize,
              "read-LOB request descriptor is 24 bytes");

// Read-LOB reply descriptor, 16 bytes, then the chunk.
constexpr size_t kLOBOptionsOffset = 8;     // 1, LOBOptionsTypeEnum bits
constexpr size_t kLOBLengthOffset = 9;      // 4, unsigned
constexpr size_t kReadLOBReplyFiller = 13;  // 3, 0
constexpr size_t kReadLOBReplySize = 16;
static_assert(kIdentifierSize == kLOBOptionsOffset && kLOBOptionsOffset + 1 == kLOBLengthOffset &&
                  kLOBLengthOffset + 4 == kReadLOBReplyFiller && kReadLOBReplyFiller + 3 == kReadLOBReplySize,
              "read-LOB reply descriptor is 16 bytes");

// Write-LOB request descriptor, 21 bytes, then the chunk.
constexpr size_t kWriteLOBOffset = 9;   // 8, signed
constexpr size_t kWriteLOBLength = 17;  // 4, unsigned
constexpr size_t kWriteLOBRequestSize = 21;
static_assert(kLOBOptionsOffset + 1 == kWriteLOBOffset && kWriteLOBOffset + 8 == kWriteLOBLength &&
                  kWriteLOBLength + 4 == kWriteLOBRequestSize,
              "write-LOB request descriptor is 21 bytes");

// Find-LOB request entry, 280 bytes: the pattern area holds up to 256 bytes.
constexpr size_t kFindLOBOffset = 8;          // 8, signed
constexpr size_t kFindLOBPatternLength = 16;  // 4, unsigned
constexpr size_t kFindLOBPattern = 20;        // 260, zero-padded
constexpr size_t kFindLOBPatternArea = 260;
constexpr size_t kFindLOBPatternMax = 256;
constexpr size_t kFindLOBRequestSize = 280;
static_assert(kFindLOBOffset + 8 == kFindLOBPatternLength && kFindLOBPatternLength + 4 == kFindLOBPattern &&
                  kFindLOBPattern + kFindLOBPatternArea == kFindLOBRequestSize,
              "find-LOB request entry is 280 bytes");

// Parameter metadata entry, 16 bytes; n entries, then the name area.
constexpr size_t kParamMetaOptions = 0;        // 1, bits over ParameterOptionEnum
constexpr size_t kParamMetaDataType = 1;       // 1, DataTypeCodeEnum
constexpr size_t kParamMetaMode = 2;           // 1, ParameterModeEnum
constexpr size_t kParamMetaFiller = 3;         // 1, 0
constexpr size_t kParamMetaNameOffset = 4;     // 4, unsigned; kNoName: none
constexpr size_t kParamMetaLength = 8;         // 2, signed
constexpr size_t kParamMetaFraction = 10;      // 2, unsigned
constexpr size_t kParamMetaFieldOffset = 12;   // 2, unsigned
constexpr size_t kParamMetaIndexInGroup = 14;  // 2, unsigned
constexpr size_t kParameterMetaDataSize = 16;
static_assert(kParamMetaOptions + 1 == kParamMetaDataType && kParamMetaDataType + 1 == kParamMetaMode &&
                  kParamMetaMode + 1 == kParamMetaFiller && kParamMetaFiller + 1 == kParamMetaNameOffset &&
                  kParamMetaNameOffset + 4 == kParamMetaLength && kParamMetaLength + 2 == kParamMetaFraction &&
                  kParamMetaFraction + 2 == kParamMetaFieldOffset &&
                  kParamMetaFieldOffset + 2 == kParamMetaIndexInGroup &&
                  kParamMetaIndexInGroup + 2 == kParameterMetaDataSize,
              "parameter metadata entry is 16 bytes");

// Result set metadata entry, 24 bytes; n entries, then the name area.
constexpr size_t kColumnMetaOptions = 0;      // 1, bits over ParameterOptionEnum
constexpr size_t kColumnMetaDataType = 1;     // 1, DataTypeCodeEnum
constexpr size_t kColumnMetaFraction = 2;     // 2, unsigned
constexpr size_t kColumnMetaLength = 4;       // 2, signed
constexpr size_t kColumnMetaFieldOffset = 6;  // 2, unsigned
constexpr size_t kColumnMetaTableName = 8;    // 4, unsigned name offsets
constexpr size_t kColumnMetaSchemaName = 12;
constexpr size_t kColumnMetaColumnName = 16;
constexpr size_t kColumnMetaDisplayName = 20;
constexpr size_t kResultSetMetaDataSize = 24;
static_assert(kColumnMetaOptions + 1 == kColumnMetaDataType && kColumnMetaDataType + 1 == kColumnMetaFraction &&
                  kColumnMetaFraction + 2 == kColumnMetaLength && kColumnMetaLength + 2 == kColumnMetaFieldOffset &&
                  kColumnMetaFieldOffset + 2 == kColumnMetaTableName &&
                  kColumnMetaTableName + 4 == kColumnMetaSchemaName &&
                  kColumnMetaSchemaName + 4 == kColumnMetaColumnName &&
                  kColumnMetaColumnName + 4 == kColumnMetaDisplayName &&
                  kColumnMetaDisplayName + 4 == kResultSetMetaDataSize,
              "result set metadata entry is 24 bytes");

// Names in a metadata name area: a 1-byte length, then the bytes; an entry
// addresses a name by its offset from the start of the area.
constexpr uint32_t kNoName = 0xFFFFFFFFu;
constexpr uint32_t kNameMaxLength = 255;

// Partition information: a 16-byte header, 8-byte parameter records, then
// 8-byte assignment records or range records, both starting right after
// the parameter records.
constexpr size_t kPartitionMethod = 0;          // 1, PartitionMethodEnum; 3 reserved bytes follow
constexpr size_t kPartitionNumRanges = 4;       // 4, unsigned
constexpr size_t kPartitionNumParameters = 8;   // 4, unsigned
constexpr size_t kPartitionNumPartitions = 12;  // 4, unsigned
constexpr size_t kPartitionHeaderSize = 16;
static_assert(kPartitionMethod + 4 == kPartitionNumRanges && kPartitionNumRanges + 4 == kPartitionNumParameters &&
                  kPartitionNumParameters + 4 == kPartitionNumPartitions &&
                  kPartitionNumPartitions + 4 == kPartitionHeaderSize,
              "partition information header is 16 bytes");
// Parameter record.
constexpr size_t kPartitionParameterIndex = 0;      // 4, signed
constexpr size_t kPartitionParameterFunction = 4;   // 1, PartitionParameterFunctionEnum
constexpr size_t kPartitionAttributeType = 5;       // 1
constexpr size_t kPartitionComparisonFunction = 6;  // 1, RangeComparisonFunctionEnum; 1 reserved
constexpr size_t kPartitionParameterSize = 8;
// Assignment record.
constexpr size_t kPartitionAssignmentNumber = 0;  // 4, signed
constexpr size_t kPartitionAssignmentVolume = 4;  // 4, signed
constexpr size_t kPartitionAssignmentSize = 8;
// Range record: volume id, multi-value byte, then two variable-length
// values; the record is padded to a multiple of 8.
constexpr size_t kPartitionRangeVolume = 0;      // 4, signed
constexpr size_t kPartitionRangeMultiValue = 4;  // 1
constexpr size_t kPartitionRangeFromPart = 5;
static_assert(kPartitionParameterIndex + 4 == kPartitionParameterFunction &&
                  kPartitionComparisonFunction + 2 == kPartitionParameterSize &&
                  kPartitionAssignmentVolume + 4 == kPartitionAssignmentSize &&
                  kPartitionRangeMultiValue + 1 == kPartitionRangeFromPart,
              "partition records");

// Internal-table shared memory record, 16 bytes.
constexpr size_t kItabShmTransportType = 0;  // 4, TransportTypeEnum
constexpr size_t kItabShmId = 4;             // 4, signed
constexpr size_t kItabShmLength = 8;         // 4, unsigned
constexpr size_t kItabShmOffset = 12;        // 4, unsigned
constexpr size_t kItabShmSize = 16;
static_assert(kItabShmTransportType + 4 == kItabShmId && kItabShmId + 4 == kItabShmLength &&
                  kItabShmLength + 4 == kItabShmOffset && kItabShmOffset + 4 == kItabShmSize,
              "itab shared memory record is 16 bytes");

// Internal-table chunk metadata, 68 bytes.
constexpr size_t kChunkRowCount = 0;         // 4, unsigned
constexpr size_t kChunkBoxesComplete = 4;    // 1
constexpr size_t kChunkStringsComplete = 5;  // 1; 2 bytes padding
constexpr size_t kChunkRowDataOffset = 8;    // 8, unsigned each
constexpr size_t kChunkRowDataLength = 16;
constexpr size_t kChunkStringDataOffset = 24;
constexpr size_t kChunkStringDataLength = 32;
constexpr size_t kChunkCompleteStringDataLength = 40;
constexpr size_t kChunkBoxDataOffset = 48;
constexpr size_t kChunkBoxDataLength = 56;
constexpr size_t kChunkLastRow = 64;  // 1; 3 bytes padding
constexpr size_t kChunkMetadataSize = 68;
static_assert(kChunkRowCount + 4 == kChunkBoxesComplete && kChunkStringsComplete + 3 == kChunkRowDataOffset &&
                  kChunkRowDataOffset + 8 == kChunkRowDataLength && kChunkRowDataLength + 8 == kChunkStringDataOffset &&
                  kChunkStringDataOffset + 8 == kChunkStringDataLength &&
                  kChunkStringDataLength + 8 == kChunkCompleteStringDataLength &&
                  kChunkCompleteStringDataLength + 8 == kChunkBoxDataOffset &&
                  kChunkBoxDataOffset + 8 == kChunkBoxDataLength && kChunkBoxDataLength + 8 == kChunkLastRow &&
                  kChunkLastRow + 4 == kChunkMetadataSize,
              "chunk metadata is 68 bytes");
// Result chunk: a 4-byte chunk length, then the chunk.
constexpr size_t kChunkLengthSize = 4;

// Fast-data-access request metadata: a 12-byte preamble, then the
// serialized metadata. writeItabDescription serializes a memory descriptor,
// a table descriptor and the field descriptors in their 32-bit layout (the
// same bytes from both builds; pointers take 4 bytes).
constexpr size_t kFdaTransportType = 0;     // 4, TransportTypeEnum
constexpr size_t kFdaVersionMajor = 4;      // 2, signed
constexpr size_t kFdaVersionMinor = 6;      // 2, signed
constexpr size_t kFdaSerializedLength = 8;  // 4, unsigned
constexpr size_t kFdaRequestPreambleSize = 12;
// Fast-data-access reply metadata: version, length, serialized metadata.
constexpr size_t kFdaReplyVersionMajor = 0;  // 2, signed
constexpr size_t kFdaReplyVersionMinor = 2;  // 2, signed
constexpr size_t kFdaReplyLength = 4;        // 4, unsigned
constexpr size_t kFdaReplyPreambleSize = 8;
static_assert(kFdaTransportType + 4 == kFdaVersionMajor && kFdaVersionMajor + 2 == kFdaVersionMinor &&
                  kFdaVersionMinor + 2 == kFdaSerializedLength && kFdaSerializedLength + 4 == kFdaRequestPreambleSize &&
                  kFdaReplyVersionMinor + 2 == kFdaReplyLength && kFdaReplyLength + 4 == kFdaReplyPreambleSize,
              "fast-data-access preambles");
// Memory descriptor, 20 bytes.
constexpr size_t kShmDescId = 0;           // 4, signed
constexpr size_t kShmDescPointer = 4;      // 4, the client's address; not converted
constexpr size_t kShmDescOffset = 8;       // 4, unsigned
constexpr size_t kShmDescSize = 12;        // 4, unsigned
constexpr size_t kShmDescInstanceId = 16;  // 4, signed
constexpr size_t kShmDescriptorSize = 20;
// Table descriptor, 40 bytes.
constexpr size_t kItabDescLSize = 0;        // 4, signed
constexpr size_t kItabDescBSize = 4;        // 4, signed
constexpr size_t kItabDescInitialBRef = 8;  // 8, signed each
constexpr size_t kItabDescInitialSRef = 16;
constexpr size_t kItabDescInitialXSRef = 24;
constexpr size_t kItabDescFieldList = 32;   // 4, the client's address; not converted
constexpr size_t kItabDescFieldCount = 36;  // 2, unsigned; 2 bytes padding
constexpr size_t kItabDescriptorSize = 40;
// Field descriptor, 16 bytes.
constexpr size_t kFieldDescIsBox = 0;     // 1
constexpr size_t kFieldDescMeruType = 1;  // 1
constexpr size_t kFieldDescDec = 2;       // 2, signed
constexpr size_t kFieldDescFSize = 4;     // 4, unsigned
constexpr size_t kFieldDescOffset = 8;    // 4, unsigned
constexpr size_t kFieldDescColPos = 12;   // 4, unsigned
constexpr size_t kFieldDescriptorSize = 16;
static_assert(kShmDescId + 4 == kShmDescPointer && kShmDescPointer + 4 == kShmDescOffset &&
                  kShmDescOffset + 4 == kShmDescSize && kShmDescSize + 4 == kShmDescInstanceId &&
                  kShmDescInstanceId + 4 == kShmDescriptorSize,
              "memory descriptor is 20 bytes");
static_assert(kItabDescLSize + 4 == kItabDescBSize && kItabDescBSize + 4 == kItabDescInitialBRef &&
                  kItabDescInitialBRef + 8 == kItabDescInitialSRef &&
                  kItabDescInitialSRef + 8 == kItabDescInitialXSRef &&
                  kItabDescInitialXSRef + 8 == kItabDescFieldList && kItabDescFieldList + 4 == kItabDescFieldCount &&
                  kItabDescFieldCount + 4 == kItabDescriptorSize,
              "table descriptor is 40 bytes");
static_assert(kFieldDescIsBox + 1 == kFieldDescMeruType && kFieldDescMeruType + 1 == kFieldDescDec &&
                  kFieldDescDec + 2 == kFieldDescFSize && kFieldDescFSize + 4 == kFieldDescOffset &&
                  kFieldDescOffset + 4 == kFieldDescColPos && kFieldDescColPos + 4 == kFieldDescriptorSize,
              "field descriptor is 16 bytes");
// The serialized descriptors: memory, table, then the fields.
constexpr size_t kFdaShmDescriptor = kFdaRequestPreambleSize;
constexpr size_t kFdaItabDescriptor = kFdaShmDescriptor + kShmDescriptorSize;
constexpr size_t kFdaFieldDescriptors = kFdaItabDescriptor + kItabDescriptorSize;
static_assert(kFdaFieldDescriptors == 72, "field descriptors start at 72");

// MERU table description, as the stream parameter holds it in a build with
// 4-byte pointers and as it goes into the parameters part.
constexpr size_t kMeruNilPointer = 0;  // 4
constexpr size_t kMeruRowSize = 4;     // 2, unsigned
constexpr size_t kMeruColCount = 6;    // 2, unsigned
constexpr size_t kMeruRowCount = 8;    // 4, signed
constexpr size_t kMeruTabId = 12;      // 4, signed
constexpr size_t kMeruColumns = 16;    // 8 per column
constexpr size_t kMeruColumnSize = 8;  // inout 1, meru_type 1, dec 2, length 2, offset 2
constexpr size_t kMeruMaxColumns = 256;
static_assert(kMeruNilPointer + 4 == kMeruRowSize && kMeruRowSize + 2 == kMeruColCount &&
                  kMeruColCount + 2 == kMeruRowCount && kMeruRowCount + 4 == kMeruTabId &&
                  kMeruTabId + 4 == kMeruColumns,
              "MERU table description head is 16 bytes");

// (n + 7) with the low three bits cleared, without wrapping.
constexpr uint64_t round8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

// Native-order access at any address.
template <class T>
inline T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

inline uint8_t swapBytes(uint8_t v) { return v; }
inline uint16_t swapBytes(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t swapBytes(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t swapBytes(uint64_t v) { return __builtin_bswap64(v); }
inline int16_t swapBytes(int16_t v) { return int16_t(__builtin_bswap16(uint16_t(v))); }
inline int32_t swapBytes(int32_t v) { return int32_t(__builtin_bswap32(uint32_t(v))); }
inline int64_t swapBytes(int64_t v) { return int64_t(__builtin_bswap64(uint64_t(v))); }

// A field of the packet's byte order: swapped when the packet's order is
// not the native one.
template <class T>
inline T load(const void* p, bool swapped) {
  T v = load<T>(p);
  return swapped ? swapBytes(v) : v;
}

// Reverses the width bytes at p in place (width 2, 4 or 8).
inline void reverse(void* p, size_t width) {
  unsigned char* b = static_cast<unsigned char*>(p);
  for (size_t i = 0, j = width - 1; i < j; ++i, --j) {
    unsigned char t = b[i];
    b[i] = b[j];
    b[j] = t;
  }
}

}  // namespace Layout
}  // namespace Protocol
}  // namespace Communication

#endif
