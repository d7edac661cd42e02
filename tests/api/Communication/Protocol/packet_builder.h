// A request packet in a buffer of its own, for tests that build parts.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Communication/Protocol/Packet.hpp"
#include "api/Communication/Protocol/Segment.hpp"

namespace protocol_test {

// A packet of capacity bytes (filled with stale bytes first) with one
// request segment.
class PacketBuffer {
 public:
  explicit PacketBuffer(size_t capacity,
                        Communication::Protocol::MessageTypeEnum type = Communication::Protocol::MessageType_Execute)
      : bytes(capacity, 0xAA), packet(bytes.data(), bytes.size()) {
    segment = packet.addSegment(type);
  }
  PacketBuffer(const PacketBuffer&) = delete;
  PacketBuffer& operator=(const PacketBuffer&) = delete;

  // The free bytes of the packet.
  uint32_t freeBytes() const { return packet.getVarpartSize() - packet.getVarpartLength(); }

  std::vector<uint8_t> bytes;
  Communication::Protocol::RequestPacket packet;
  Communication::Protocol::RequestSegment segment;
};

// A part whose data room is exactly room bytes.
class PartBuffer : public PacketBuffer {
 public:
  explicit PartBuffer(uint32_t room,
                      Communication::Protocol::PartKindEnum kind = Communication::Protocol::PartKind_Parameters)
      : PacketBuffer(32 + 24 + 16 + room) {
    part = segment.AddPart(kind);
  }
  Communication::Protocol::Part part;
};

// A part as received: length bytes copied from data, counted as count
// arguments, with no room behind them; the data ends with its heap block,
// so the address sanitizer sees a read past it.
class ReceivedPart : public PartBuffer {
 public:
  ReceivedPart(const void* data, uint32_t length, int32_t count, Communication::Protocol::PartKindEnum kind)
      : PartBuffer(length, kind) {
    part.AddData(data, length);
    part.SetArgumentCount(count);
  }
};

// The part's data, m_BufferLength bytes.
inline std::vector<uint8_t> dataOf(const Communication::Protocol::Part& part) {
  return std::vector<uint8_t>(part.getReadData(), part.getReadData() + part.getLength());
}

// Native-order header fields read straight from memory, as the layout
// table places them.
inline int16_t headerI16(const Communication::Protocol::Part& part, size_t offset) {
  int16_t v;
  std::memcpy(&v, part.GetRawHeader() + offset, 2);
  return v;
}
inline int32_t headerI32(const Communication::Protocol::Part& part, size_t offset) {
  int32_t v;
  std::memcpy(&v, part.GetRawHeader() + offset, 4);
  return v;
}

}  // namespace protocol_test
