// VELDRA::ReplyPacket: a received reply of the client library, the packet
// layer's reply view over a buffer that it owns. The connection's receive
// fills it; release() (and the destructor) gives the buffer back to the
// allocator it came from, after which the packet is empty.
#ifndef PLATFORM_INTERFACES_VELDRA_REPLYPACKET_HPP
#define PLATFORM_INTERFACES_VELDRA_REPLYPACKET_HPP

#include <cstddef>

#include "Communication/Protocol/Packet.hpp"
#include "duz/allocator"

namespace VELDRA {

class ReplyPacket : public Communication::Protocol::ReplyPacket {
 public:
  ReplyPacket() : m_owner(nullptr) {}
  ~ReplyPacket() { release(); }
  ReplyPacket(const ReplyPacket&) = delete;
  ReplyPacket& operator=(const ReplyPacket&) = delete;

  // Takes over buffer: length bytes received, allocated from owner.
  void assign(void* buffer, size_t length, duz::allocator& owner) {
    release();
    static_cast<Communication::Protocol::ReplyPacket&>(*this) =
        Communication::Protocol::ReplyPacket(buffer, length, Communication::Protocol::Endianness_LittleEndian);
    m_owner = &owner;
  }
  void release() {
    if (rawPacket != nullptr && m_owner != nullptr) m_owner->deallocate(rawPacket);
    static_cast<Communication::Protocol::ReplyPacket&>(*this) = Communication::Protocol::ReplyPacket();
    m_owner = nullptr;
  }
  bool isEmpty() const { return rawPacket == nullptr; }

 private:
  duz::allocator* m_owner;
};

}  // namespace VELDRA

#endif
