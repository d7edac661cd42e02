// The packet layer of the client library, as far as the protocol code
// needs it: views over a caller's buffer that begins with the 32-byte
// packet header (Layout.hpp), followed by the segments.
//
// A packet view owns nothing. Its byte order is packetEndianness; a request
// that the client builds is in the native order (little-endian here), a
// received reply is in the order its server announced. The header
// accessors return native values whatever the packet's order.
//
// The segment walk is the packet layer's check of a packet that came from
// outside: a segment is yielded only when its header and its
// m_SegmentLength lie inside the packet's m_VarpartLength and inside the
// bytes the view holds, and when its stored m_SegmentOffset is its true
// place (the segment code finds the packet header through that offset).
// The segment code then bounds every part by the segment.
#ifndef PLATFORM_COMMUNICATION_PROTOCOL_PACKET_HPP
#define PLATFORM_COMMUNICATION_PROTOCOL_PACKET_HPP

#include <cstddef>
#include <cstdint>

#include "api/Communication/Protocol/Enumerations.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "api/Communication/Protocol/OptionEnumerations.hpp"
#include "api/Communication/Protocol/Segment.hpp"

namespace Communication {
namespace Protocol {

// The packet header followed by the variable part; only ever addressed
// through a pointer.
struct RawPacket;

class Packet {
 public:
  Packet() : rawPacket(nullptr), packetEndianness(nativeEndianness()), m_BufferLength(0), m_ReplySegments(false) {}
  // A view of length bytes at buffer as they are (no reset); invalid when
  // the buffer is null or shorter than the packet header.
  Packet(void* buffer, size_t length, EndiannessEnum endianness = nativeEndianness());

  bool isValid() const { return rawPacket != nullptr; }
  RawPacket* getRawPacket() const { return rawPacket; }
  unsigned char* getBuffer() const { return reinterpret_cast<unsigned char*>(rawPacket); }
  // The bytes the view may read: the capacity of a request, the received
  // length of a reply.
  size_t getBufferLength() const { return m_BufferLength; }
  EndiannessEnum getEndianness() const { return packetEndianness; }
  void setEndianness(EndiannessEnum endianness) { packetEndianness = endianness; }
  bool isByteSwapped() const { return packetEndianness != nativeEndianness(); }

  // Header fields as native values.
  uint64_t getSessionID() const { return field<uint64_t>(Layout::kPacketSessionID); }
  int32_t getPacketCount() const { return field<int32_t>(Layout::kPacketCount); }
  uint32_t getVarpartLength() const { return field<uint32_t>(Layout::kPacketVarpartLength); }
  uint32_t getVarpartSize() const { return field<uint32_t>(Layout::kPacketVarpartSize); }
  uint16_t getNumberOfSegments() const { return field<uint16_t>(Layout::kPacketNumberOfSegments); }
  uint8_t getPacketOptions() const { return getBuffer()[Layout::kPacketOptions]; }
  void setSessionID(uint64_t id) { setField<uint64_t>(Layout::kPacketSessionID, id); }
  void setPacketCount(int32_t count) { setField<int32_t>(Layout::kPacketCount, count); }
  void setPacketOption(PacketOptionEnum option) {
    getBuffer()[Layout::kPacketOptions] = uint8_t(getPacketOptions() | (1u << option));
  }

  // The segment walk (see above); null when there is no such segment.
  RawSegment* firstSegment() const;
  RawSegment* nextSegment(const RawSegment* segment) const;

  // Brings a packet of the other byte order into the native one: packet,
  // segment and part headers and the data of the part kinds whose layout is
  // known (Part::swapToNative). Only what the walk yields is converted.
  void convertToNative() { convert(true, nativeEndianness()); }
  // The reverse, into the given order.
  void convertFromNative(EndiannessEnum target) { convert(false, target); }

  RawPacket* rawPacket;
  EndiannessEnum packetEndianness;

 protected:
  template <class T>
  T field(size_t offset) const {
    return Layout::load<T>(getBuffer() + offset, isByteSwapped());
  }
  template <class T>
  void setField(size_t offset, T value) {
    Layout::store<T>(getBuffer() + offset, isByteSwapped() ? Layout::swapBytes(value) : value);
  }
  unsigned char* varpart() const { return getBuffer() + Layout::kPacketHeaderSize; }
  // The segment at offset in the variable part, when it passes the checks.
  RawSegment* segmentAt(uint64_t offset) const;
  // Starts an empty packet of capacity bytes in the buffer.
  void resetHeader(size_t capacity);
  // Places a segment header at the end of the variable part when 24 bytes
  // are free; its offset and number (1-based) through the out-parameters.
  unsigned char* placeSegment(uint32_t& offset, int16_t& number) const;
  void convert(bool toNative, EndiannessEnum target);

  size_t m_BufferLength;
  bool m_ReplySegments;  // reply segments carry a 2-byte function code
};

class RequestPacket : public Packet {
 public:
  RequestPacket() {}
  // Over buffer of capacity bytes, reset to an empty request.
  RequestPacket(void* buffer, size_t capacity) : Packet(buffer, capacity) { reset(capacity); }
  // A view of a request that is already in the buffer.
  static RequestPacket attach(void* buffer, size_t length, EndiannessEnum endianness = nativeEndianness());

  // An empty request: header cleared, m_VarpartSize = capacity - 32 (up
  // to PACKETLENGTH_MAX - 32); invalid for a capacity below 32.
  void reset(size_t capacity);
  // A request segment behind the existing ones, initialised by
  // RequestSegment::Init; empty when the packet is full.
  RequestSegment addSegment(MessageTypeEnum messageType) {
    return addSegment(messageType, sp1sm_session_sqlmode, false);
  }
  RequestSegment addSegment(MessageTypeEnum messageType, SQLModeEnum sqlMode, bool parsingAgain);
  // The previous exchange's send and receive times (-1 when unknown) into
  // the profile part of each segment that has one; PI_NO_DATA_FOUND when
  // none has.
  PI_Retcode storeProfile(int64_t sendtime, int64_t receivetime);

  RequestSegment GetFirstSegment() const { return RequestSegment(firstSegment()); }
  RequestSegment GetNextSegment(const Segment& segment) const {
    return RequestSegment(nextSegment(segment.getRawSegment()));
  }
};

class ReplyPacket : public Packet {
 public:
  ReplyPacket() { m_ReplySegments = true; }
  // A view of a received reply of length bytes in the given byte order.
  ReplyPacket(void* buffer, size_t length, EndiannessEnum endianness = nativeEndianness())
      : Packet(buffer, length, endianness) {
    m_ReplySegments = true;
  }

  // Checks a received reply of length bytes (at most what the view holds):
  // a whole header, the variable part inside length, at least one segment
  // and every counted segment found by the walk. The view then reads no
  // further than length.
  bool validate(size_t length);

  ReplySegment GetFirstSegment() const { return ReplySegment(firstSegment()); }
  ReplySegment GetNextSegment(const Segment& segment) const {
    return ReplySegment(nextSegment(segment.getRawSegment()));
  }

  // Building a reply, as a server does (and the tests).
  void reset(size_t capacity);
  ReplySegment addSegment(bool isReadTransaction);
};

}  // namespace Protocol
}  // namespace Communication

#endif
