// VELDRA::RequestPacket: the request packet of the client library, the
// packet layer's request packet together with the runtime item it belongs
// to. addSegment starts every request segment the client sends and adds,
// as the connection's state asks, the session context, the statement
// context, the client info and the profile parts, the commit flag and the
// scroll-insensitive command option; the caller then adds its own parts.
//
// The packet owns its raw buffer and gives it back to the item's allocator
// when it is destroyed. Nothing here raises: lack of room or a client info
// value that cannot be written makes addSegment return an empty segment
// (the caller sends what the packet holds and starts a new one); a part
// that runs out of room otherwise stays smaller or empty.
//
// Threads: a packet is built by the thread that owns the request. The
// physical connections are read through counted references taken under
// their set's mutex; the flags m_sendPrimaryChangedMessage and
// m_sendClientInfo are cleared without a lock.
#ifndef INTERFACES_VELDRA_IMPL_REQUESTPACKET_HPP
#define INTERFACES_VELDRA_IMPL_REQUESTPACKET_HPP

#include <cstddef>
#include <cstdint>

#include "Communication/Protocol/Packet.hpp"
#include "Interfaces/VELDRA/RuntimeItem.hpp"

namespace VELDRA {

// Known by reference only: the connection's packet operations, which sit
// above the packets, include this header.
class Connection;
class PhysicalConnection;

class RequestPacket : public Communication::Protocol::RequestPacket, public RuntimeItem {
 public:
  // No buffer yet.
  explicit RequestPacket(const RuntimeItem& item);
  // Over buffer of size bytes (taken over: freed with the item's
  // allocator), reset to an empty request.
  RequestPacket(void* buffer, size_t size, const RuntimeItem& item);
  ~RequestPacket();
  RequestPacket(const RequestPacket&) = delete;
  RequestPacket& operator=(const RequestPacket&) = delete;

  // Copies the packet header and the m_VarpartLength bytes of segments
  // (read in the packet's own byte order) into other's buffer; nothing
  // when both share one buffer. False, with nothing copied, when the bytes
  // do not lie inside either buffer.
  bool moveTo(RequestPacket& other) const;
  // The first segment exists and asks for commit.
  bool isAutoCommit() const;

  // A new segment of messageType with the parts the connection's state
  // asks for (see above); phys_connid is the client connection id of the
  // physical connection that carries the request. An empty segment when no
  // segment fits or the client info cannot be written.
  Communication::Protocol::RequestSegment addSegment(Communication::Protocol::MessageTypeEnum messageType,
                                                     bool autocommit, bool isScrollInsensitive, Connection& conn,
                                                     int32_t phys_connid, bool addStatementContext);
  // The statement context part with the connection's statement sequence
  // information, when it has some: the result of closing the part (an
  // empty part when the item does not fit); PI_OK with nothing to add.
  static Communication::Protocol::PI_Retcode addStatementContextPart(Communication::Protocol::RequestSegment& segment,
                                                                     Connection& conn);

 private:
  static void addSessionContext(Communication::Protocol::RequestSegment& segment, Connection& conn,
                                PhysicalConnection& pconn);
  // False when a field does not fit or a value does not convert.
  static bool addClientInfo(Communication::Protocol::RequestSegment& segment, Connection& conn);
  static void addProfile(Communication::Protocol::RequestSegment& segment);
};

}  // namespace VELDRA

#endif
