// The connection's packet operations: request packets in the connection's
// allocator, sent and received on the session of a physical connection.
#include <cstring>

#include "Interfaces/VELDRA/Connection.hpp"
#include "Interfaces/VELDRA/ReplyPacket.hpp"
#include "Interfaces/VELDRA/impl/ReplySegment.hpp"
#include "Interfaces/VELDRA/impl/RequestPacket.hpp"

namespace VELDRA {

// The wire protocol's classes by their full names: RequestPacket,
// ReplyPacket and ReplySegment are also classes of this namespace.
namespace Protocol = Communication::Protocol;

namespace {

// Carries a runtime error into the caller's error object as a client error
// would carry it.
void takeRuntimeError(Error& error, const Runtime::Error& failure) {
  // Clears first, so the runtime failure becomes the only entry and, at position 0, the current
  // one the caller reads.
  error.clear();
  // The text is measured only up to the size of its array, so a text that fills the whole array
  // without a terminator is still bounded; severity is error and position 0.
  error.addSQLError(failure.errorcode, VELDRA_ERROR_SEVERITY_ERROR, 0, "08S01", failure.errortext,
                    unsigned(strnlen(failure.errortext, sizeof failure.errortext)), VELDRA_StringEncodingType::UTF8);
}

}  // namespace

uint32_t Connection::getRequestPacketSize() const {
  if (m_requestpacketsize != 0) return m_requestpacketsize;
  duz::smart_ptr<PhysicalConnection> primary = m_physicalconnections.getConnection(m_primaryconnection);
  // A primary packet size smaller than the packet header could not hold even an empty request, so
  // such a size, like a missing primary, gives DEFAULT_PACKET_SIZE (1048576 bytes).
  if (primary.is_valid() && primary->packetSize >= Protocol::Layout::kPacketHeaderSize) return primary->packetSize;
  return DEFAULT_PACKET_SIZE;
}

VELDRA_Retcode Connection::getRequestPacket(RequestPacket& packet, Error& error, unsigned int size) {
  // size 0 picks the connection's request packet size; for example, size 0 with no primary session
  // and nothing set gives 1048576 bytes.
  const size_t capacity = size != 0 ? size : getRequestPacketSize();
  // A packet that already holds a buffer of exactly this capacity is only reset, with no new
  // allocation.
  if (packet.rawPacket != nullptr && packet.getBufferLength() == capacity) {
    packet.reset(capacity);
    return VELDRA_OK;
  }
  // The old buffer is kept until the new one exists, so on failure the packet still holds its
  // previous buffer.
  void* buffer = packet.allocator->allocateNoThrow(capacity);
  if (buffer == nullptr) {
    error.addMemoryAllocationFailed(1);
    return VELDRA_NOT_OK;
  }
  if (packet.rawPacket != nullptr) packet.allocator->deallocate(packet.rawPacket);
  // Assigns only the Protocol::RequestPacket part of packet, rebuilt over the new buffer.
  static_cast<Protocol::RequestPacket&>(packet) = Protocol::RequestPacket(buffer, capacity);
  // Set after the assignment so that it applies to the rebuilt packet.
  packet.packetEndianness = Protocol::Endianness_LittleEndian;
  return VELDRA_OK;
}

VELDRA_Retcode Connection::sqlasend(int32_t clientconnectionid, RequestPacket& packet, const ExecutionFlags&,
                                    Error& error, RequestDataDescriptor*) {
  // On an unknown id, joinToCurrentTransaction has already recorded the error, so only the code is
  // returned here.
  PhysicalConnection* connection = joinToCurrentTransaction(clientconnectionid, false, error);
  if (connection == nullptr) return VELDRA_NOT_OK;
  // A packet that getRequestPacket never gave a buffer cannot be sent.
  if (packet.rawPacket == nullptr) {
    error.setRuntimeError(*this, VELDRA_ERR_INVALID_REQUESTPACKET);
    return VELDRA_NOT_OK;
  }
  const void* data = packet.getBuffer();
  // Sends the header plus the variable part written so far, not the whole capacity: a 100-byte
  // variable part sends 100 + kPacketHeaderSize bytes.
  const size_t length = size_t(packet.getVarpartLength()) + Protocol::Layout::kPacketHeaderSize;
  int64_t sendtime = 0;
  Runtime::Error failure;
  if (!runtime().request(connection->session, &data, &length, 1, sendtime, failure)) {
    takeRuntimeError(error, failure);
    return VELDRA_NOT_OK;
  }
  return VELDRA_OK;
}

VELDRA_Retcode Connection::sqlareceive(int32_t clientconnectionid, RequestPacket&, ReplyPacket& reply,
                                       const ExecutionFlags&, Protocol::MessageTypeEnum, bool, Error& error) {
  // Releases any earlier reply first, so a failure leaves reply empty rather than holding the
  // previous one.
  reply.release();
  PhysicalConnection* connection = joinToCurrentTransaction(clientconnectionid, false, error);
  if (connection == nullptr) return VELDRA_NOT_OK;
  void* buffer = nullptr;
  size_t length = 0;
  int64_t receivetime = 0;
  Runtime::Error failure;
  if (!runtime().receive(connection->session, &buffer, length, allocator(), receivetime, failure)) {
    takeRuntimeError(error, failure);
    return VELDRA_NOT_OK;
  }
  // The received buffer and this item's allocator are handed to reply.
  reply.assign(buffer, length, allocator());
  // A reply that fails validation is released again, so the caller never reads it.
  if (!reply.validate(length)) {
    reply.release();
    error.setRuntimeError(*this, VELDRA_ERR_INVALID_REPLYPACKET);
    return VELDRA_NOT_OK;
  }
  // Only the first segment is read for server errors.
  VELDRA::ReplySegment segment(reply.GetFirstSegment());
  segment.getSQLError(error, *this);
  return VELDRA_OK;
}

VELDRA_Retcode Connection::sqlaexecute(PhysicalConnection* connection, RequestPacket& packet, ReplyPacket& reply,
                                       const ExecutionFlags& flags, Error& error, bool& receiveFailed,
                                       RequestDataDescriptor* data, bool) {
  // Reset first so that every early return reports false.
  receiveFailed = false;
  if (connection == nullptr) {
    error.setRuntimeError(*this, VELDRA_ERR_INVALID_CONNECTIONID_I, 0);
    return VELDRA_NOT_OK;
  }
  const int32_t id = connection->m_clientconnection_id;
  VELDRA_Retcode rc = sqlasend(id, packet, flags, error, data);
  if (rc != VELDRA_OK) return rc;
  rc = sqlareceive(id, packet, reply, flags, Protocol::MessageType_Nil, m_autocommit, error);
  // Set only after the send succeeded, so true means that the receive or its validation failed.
  receiveFailed = rc != VELDRA_OK;
  return rc;
}

}  // namespace VELDRA
