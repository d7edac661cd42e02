/*
 * Implements the packet views. Construction and resetHeader set the view's bounds, segmentAt
 * checks one segment against them, and both segment walks build on it. placeSegment with
 * addSegment appends segments to a native request or reply. convert reverses header fields in
 * place while walking. validate narrows m_BufferLength to the received length before walking a
 * reply, so no check reads past the bytes that arrived.
 */
#include "Communication/Protocol/Packet.hpp"

#include <cstring>

#include "api/Communication/Protocol/OptionsPart.hpp"

namespace Communication {
namespace Protocol {

using namespace Layout;

Packet::Packet(void* buffer, size_t length, EndiannessEnum endianness)
    : rawPacket(nullptr), packetEndianness(endianness), m_BufferLength(0), m_ReplySegments(false) {
  // A null or too-short buffer leaves an invalid view with m_BufferLength 0, and every later call
  // returns early.
  if (buffer != nullptr && length >= kPacketHeaderSize) {
    rawPacket = static_cast<RawPacket*>(buffer);
    m_BufferLength = length;
  }
}

RawSegment* Packet::segmentAt(uint64_t offset) const {
  if (rawPacket == nullptr) return nullptr;
  const bool swapped = isByteSwapped();
  uint64_t bound = getVarpartLength();
  // The bound is the smaller of the announced variable part and the bytes held beyond the header;
  // a valid view always holds at least the header, so the subtraction cannot wrap. E.g.
  // m_VarpartLength 100 in a 120-byte buffer gives bound 88, and a 32-byte segment at offset 64 is
  // refused.
  if (bound > m_BufferLength - kPacketHeaderSize) bound = m_BufferLength - kPacketHeaderSize;
  if (offset + kSegmentHeaderSize > bound) return nullptr;
  unsigned char* p = varpart() + offset;
  uint64_t length = load<uint32_t>(p + kSegmentLength, swapped);
  // A length below the segment header size is refused, so each walk step moves forward and cannot
  // loop on one segment.
  if (length < kSegmentHeaderSize || offset + length > bound) return nullptr;
  if (load<uint32_t>(p + kSegmentOffset, swapped) != offset) return nullptr;
  return reinterpret_cast<RawSegment*>(p);
}

RawSegment* Packet::firstSegment() const {
  if (rawPacket == nullptr || getNumberOfSegments() == 0) return nullptr;
  return segmentAt(0);
}

RawSegment* Packet::nextSegment(const RawSegment* segment) const {
  if (rawPacket == nullptr || segment == nullptr) return nullptr;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(segment);
  // The segment must lie in the held bytes and pass the checks itself before its length is trusted
  // for the step.
  if (p < varpart() || p > varpart() + (m_BufferLength - kPacketHeaderSize)) return nullptr;
  uint64_t offset = uint64_t(p - varpart());
  if (segmentAt(offset) == nullptr) return nullptr;
  return segmentAt(offset + load<uint32_t>(p + kSegmentLength, isByteSwapped()));
}

void Packet::resetHeader(size_t capacity) {
  if (rawPacket == nullptr || capacity < kPacketHeaderSize) {
    rawPacket = nullptr;
    m_BufferLength = 0;
    return;
  }
  m_BufferLength = capacity;
  // Native order is set before the header writes so setField stores them unswapped; the memset
  // leaves m_VarpartLength and the segment count at zero.
  packetEndianness = nativeEndianness();
  std::memset(getBuffer(), 0, kPacketHeaderSize);
  uint64_t size = capacity - kPacketHeaderSize;
  if (size > PACKETLENGTH_MAX - kPacketHeaderSize) size = PACKETLENGTH_MAX - kPacketHeaderSize;
  setField<uint32_t>(kPacketVarpartSize, uint32_t(size));
}

unsigned char* Packet::placeSegment(uint32_t& offset, int16_t& number) const {
  if (rawPacket == nullptr || isByteSwapped()) return nullptr;
  // Segments are appended at the current end of the variable part; numbers are 1-based, so a
  // packet with two segments gives the next one number 3.
  offset = getVarpartLength();
  if (uint64_t(offset) + kSegmentHeaderSize > getVarpartSize() || getNumberOfSegments() >= NUMBEROFSEGMENTS_MAX)
    return nullptr;
  number = int16_t(getNumberOfSegments() + 1);
  return varpart() + offset;
}

void Packet::convert(bool toNative, EndiannessEnum target) {
  if (rawPacket == nullptr || packetEndianness == target) return;
  // Leaving native order requires a native packet; otherwise nothing changes.
  if (!toNative && isByteSwapped()) return;
  // Walks in the order the packet is in now; each next element is found
  // before the current one is converted.
  const bool swappedNow = toNative;
  const bool reply = m_ReplySegments;
  uint16_t segments = getNumberOfSegments();
  RawSegment* raw = firstSegment();
  for (uint16_t i = 0; i < segments && raw != nullptr; ++i) {
    // Found before the current segment is reversed, while its length still reads in the current
    // order; the packet header is reversed last because the walk reads m_VarpartLength through it.
    RawSegment* nextRaw = nextSegment(raw);
    Segment segment(raw);
    uint16_t parts = load<uint16_t>(reinterpret_cast<unsigned char*>(raw) + kSegmentNumberOfParts, swappedNow);
    Part part = segment.getFirstPart(swappedNow);
    for (uint16_t k = 0; k < parts && part.isValid(); ++k) {
      Part nextPart = segment.GetNextPart(part, swappedNow);
      unsigned char* h = part.GetRawHeader();
      // Part data are converted while the part header is native: before its fields are reversed
      // when leaving native order, after when entering it.
      if (!toNative) Part::swapFromNative(part.getRawPart());
      // With a -1 count, the 32-bit count is the one that counts.
      reverse(h + kPartArgumentCount, 2);
      reverse(h + kPartBigArgumentCount, 4);
      reverse(h + kPartBufferLength, 4);
      reverse(h + kPartBufferSize, 4);
      if (toNative) Part::swapToNative(part.getRawPart());
      part = nextPart;
    }
    unsigned char* s = reinterpret_cast<unsigned char*>(raw);
    reverse(s + kSegmentLength, 4);
    reverse(s + kSegmentOffset, 4);
    reverse(s + kSegmentNumberOfParts, 2);
    reverse(s + kSegmentNumber, 2);
    if (reply) reverse(s + kSegmentFunctionCode, 2);
    raw = nextRaw;
  }
  unsigned char* h = getBuffer();
  reverse(h + kPacketSessionID, 8);
  reverse(h + kPacketCount, 4);
  reverse(h + kPacketVarpartLength, 4);
  reverse(h + kPacketVarpartSize, 4);
  reverse(h + kPacketNumberOfSegments, 2);
  packetEndianness = target;
}

RequestPacket RequestPacket::attach(void* buffer, size_t length, EndiannessEnum endianness) {
  RequestPacket packet;
  // Assigned through the base so the buffer keeps its contents; the RequestPacket constructor
  // would reset it.
  static_cast<Packet&>(packet) = Packet(buffer, length, endianness);
  return packet;
}

void RequestPacket::reset(size_t capacity) { resetHeader(capacity); }

RequestSegment RequestPacket::addSegment(MessageTypeEnum messageType, SQLModeEnum sqlMode, bool parsingAgain) {
  uint32_t offset;
  int16_t number;
  unsigned char* at = placeSegment(offset, number);
  if (at == nullptr) return RequestSegment();
  RequestSegment segment(reinterpret_cast<RawSegment*>(at));
  if (segment.Init(messageType, sqlMode, parsingAgain, offset, number) != PI_OK) return RequestSegment();
  // The count is raised only after Init succeeds, so a segment that failed to initialise is not
  // counted.
  setField<uint16_t>(kPacketNumberOfSegments, uint16_t(number));
  return segment;
}

PI_Retcode RequestPacket::storeProfile(int64_t sendtime, int64_t receivetime) {
  if (rawPacket == nullptr || isByteSwapped()) return PI_NOT_OK;
  PI_Retcode rc = PI_NO_DATA_FOUND;
  uint16_t segments = getNumberOfSegments();
  RequestSegment segment = GetFirstSegment();
  for (uint16_t i = 0; i < segments && segment.isValid(); ++i) {
    Part found = segment.FindPart(PartKind_Profile);
    if (found.isValid()) {
      ProfilePart profile(found);
      profile.setBigIntOption(ProfileElement_SendTime, sendtime);
      profile.setBigIntOption(ProfileElement_ReceiveTime, receivetime);
      rc = PI_OK;
    }
    segment = GetNextSegment(segment);
  }
  return rc;
}

bool ReplyPacket::validate(size_t length) {
  if (rawPacket == nullptr || length < kPacketHeaderSize || length > m_BufferLength) return false;
  // Narrowed before the walk, and kept even when the later checks fail.
  m_BufferLength = length;
  if (kPacketHeaderSize + uint64_t(getVarpartLength()) > length) return false;
  uint16_t segments = getNumberOfSegments();
  if (segments == 0) return false;
  RawSegment* segment = firstSegment();
  // Starts at 1 because firstSegment already gave the first; for 3 counted segments, two further
  // steps must each succeed.
  for (uint16_t i = 1; i < segments && segment != nullptr; ++i) segment = nextSegment(segment);
  return segment != nullptr;
}

void ReplyPacket::reset(size_t capacity) { resetHeader(capacity); }

ReplySegment ReplyPacket::addSegment(bool isReadTransaction) {
  uint32_t offset;
  int16_t number;
  unsigned char* at = placeSegment(offset, number);
  if (at == nullptr) return ReplySegment();
  ReplySegment segment(reinterpret_cast<RawSegment*>(at));
  if (segment.Init(offset, number, isReadTransaction) != PI_OK) return ReplySegment();
  setField<uint16_t>(kPacketNumberOfSegments, uint16_t(number));
  return segment;
}

}  // namespace Protocol
}  // namespace Communication
