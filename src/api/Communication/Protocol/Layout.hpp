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
constexpr size_t kPacketSessionID = 0;        // 8, unsigned
constexpr size_t kPacketCount = 8;            // 4, signed
constexpr size_t kPacketVarpartLength = 12;   // 4, unsigned: bytes used
constexpr size_t kPacketVarpartSize = 16;     // 4, unsigned: capacity
constexpr size_t kPacketNumberOfSegments = 20;  // 2, unsigned
constexpr size_t kPacketOptions = 22;         // 1, bits over PacketOptionEnum
constexpr size_t kPacketFiller1 = 23;         // 1, 0
constexpr size_t kPacketFiller2 = 24;         // 8, 0
constexpr size_t kPacketHeaderSize = 32;
static_assert(kPacketSessionID + 8 == kPacketCount && kPacketCount + 4 == kPacketVarpartLength,
              "packet header: session id, count");
static_assert(kPacketVarpartLength + 4 == kPacketVarpartSize &&
                  kPacketVarpartSize + 4 == kPacketNumberOfSegments,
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
static_assert(kSegmentKind + 1 == kSegmentMessageType &&
                  kSegmentMessageType + 1 == kSegmentCommitImmediately &&
                  kSegmentCommitImmediately + 1 == kSegmentCommandOptions &&
                  kSegmentCommandOptions + 1 == kSegmentRequestFiller &&
                  kSegmentRequestFiller + 8 == kSegmentHeaderSize,
              "request segment header is 24 bytes");
static_assert(kSegmentKind + 1 == kSegmentReplyOptions &&
                  kSegmentReplyOptions + 1 == kSegmentFunctionCode &&
                  kSegmentFunctionCode + 2 == kSegmentReplyFiller &&
                  kSegmentReplyFiller + 8 == kSegmentHeaderSize,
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
                  kPartArgumentCount + 2 == kPartBigArgumentCount &&
                  kPartBigArgumentCount + 4 == kPartBufferLength &&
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
static_assert(kOptionIntSize == 6 && kOptionBigIntSize == 10 && kOptionBooleanSize == 3 &&
                  kOptionStringHead == 4,
              "option item sizes");
// A data type set: one bit per type code, code c at bit c % 8 of byte c / 8.
constexpr size_t kTypeSetSize = 32;

// Error record, one per argument of an error part; the next record starts
// (text length + 26) & ~7 bytes further.
constexpr size_t kErrorCode = 0;         // 4, signed
constexpr size_t kErrorPosition = 4;     // 4, unsigned
constexpr size_t kErrorTextLength = 8;   // 4, unsigned
constexpr size_t kErrorLevel = 12;       // 1, ErrorLevelEnum
constexpr size_t kErrorSQLState = 13;    // 5, not terminated
constexpr size_t kErrorSQLStateSize = 5;
constexpr size_t kErrorText = 18;        // text length bytes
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
constexpr size_t kLOBOptionsOffset = 8;       // 1, LOBOptionsTypeEnum bits
constexpr size_t kLOBLengthOffset = 9;        // 4, unsigned
constexpr size_t kReadLOBReplyFiller = 13;    // 3, 0
constexpr size_t kReadLOBReplySize = 16;
static_assert(kIdentifierSize == kLOBOptionsOffset && kLOBOptionsOffset + 1 == kLOBLengthOffset &&
                  kLOBLengthOffset + 4 == kReadLOBReplyFiller &&
                  kReadLOBReplyFiller + 3 == kReadLOBReplySize,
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
static_assert(kFindLOBOffset + 8 == kFindLOBPatternLength &&
                  kFindLOBPatternLength + 4 == kFindLOBPattern &&
                  kFindLOBPattern + kFindLOBPatternArea == kFindLOBRequestSize,
              "find-LOB request entry is 280 bytes");

// Metadata entries, for their byte-order conversion.
constexpr size_t kParameterMetaDataSize = 16;   // name offset at 4; 2-byte fields at 8..14
constexpr size_t kResultSetMetaDataSize = 24;   // 2-byte at 2 and 4; name offsets at 8..20

// Partition information: a 16-byte header (method, 3 reserved, numRanges,
// numParameters, numPartitions), 8-byte parameter records, then 8-byte
// assignment records or range records (volume id, multi-value byte, two
// variable-length values, padded to 8).
constexpr size_t kPartitionNumRanges = 4;
constexpr size_t kPartitionNumParameters = 8;
constexpr size_t kPartitionNumPartitions = 12;
constexpr size_t kPartitionHeaderSize = 16;
constexpr size_t kPartitionParameterSize = 8;
constexpr size_t kPartitionAssignmentSize = 8;
constexpr size_t kPartitionRangeFromPart = 5;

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
