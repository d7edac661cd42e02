/*
 * Builds the client's request packets. The constructors fix the byte order to little-endian and
 * take over the raw buffer, which the destructor gives back to the runtime item's allocator.
 * addSegment opens a protocol segment and adds parts as the connection and the carrying physical
 * connection ask: session context, statement context, client info and profile. It clears the
 * physical connection's send flags only after the matching part was handled. moveTo copies a
 * finished packet into another packet's buffer, and getConnection finds a physical connection by
 * its client connection id.
 */
#include "Interfaces/VELDRA/impl/RequestPacket.hpp"

#include <cstring>

#include "Interfaces/VELDRA/Connection.hpp"
#include "Interfaces/VELDRA/TraceController.hpp"
#include "Interfaces/VELDRA/impl/support/stringconversion.hpp"
#include "Interfaces/VELDRA/impl/support/stringinfo.hpp"
#include "api/Communication/Protocol/OptionsPart.hpp"
#include "duz/exception"
#include "duz/ostream"

namespace VELDRA {

// The wire protocol's classes by their full names: RequestPacket is also a
// class of this namespace.
namespace Protocol = Communication::Protocol;

// ---- the physical connections of a connection --------------------------------------

duz::smart_ptr<PhysicalConnection> PhysicalConnectionSet::getConnection(int32_t id) const {
  // The map is held through a counted reference for the whole lookup; an unknown id gives an empty
  // pointer, which callers must test with is_valid.
  const duz::smart_ptr<Map> map = getMap();
  Map::const_iterator found = map->find(id);
  return found != map->end() ? found->second : duz::smart_ptr<PhysicalConnection>();
}

// ---- the packet ------------------------------------------------------------------------

RequestPacket::RequestPacket(const RuntimeItem& item) : RuntimeItem(item) {
  // Both constructors set the same byte order; moveTo reads the varpart length in this order.
  packetEndianness = Protocol::Endianness_LittleEndian;
}

RequestPacket::RequestPacket(void* buffer, size_t size, const RuntimeItem& item)
    : Communication::Protocol::RequestPacket(buffer, size), RuntimeItem(item) {
  packetEndianness = Protocol::Endianness_LittleEndian;
  // The buffer is the packet's even when it is too small to hold one.
  if (rawPacket == nullptr && buffer != nullptr) allocator->deallocate(buffer);
}

RequestPacket::~RequestPacket() {
  if (rawPacket != nullptr) allocator->deallocate(rawPacket);
}

bool RequestPacket::moveTo(RequestPacket& other) const {
  // A packet moved onto itself has nothing to copy.
  if (other.rawPacket == rawPacket) return true;
  if (rawPacket == nullptr || other.rawPacket == nullptr) return false;
  // Summed in 64 bits so that a large varpart length cannot wrap; for a varpart length of 100, the
  // header size plus 100 bytes must fit in both buffers.
  const uint64_t bytes = uint64_t(Protocol::Layout::kPacketHeaderSize) + getVarpartLength();
  if (bytes > getBufferLength() || bytes > other.getBufferLength()) return false;
  std::memmove(other.getBuffer(), getBuffer(), size_t(bytes));
  return true;
}

bool RequestPacket::isAutoCommit() const {
  // Only the first segment's commit flag counts.
  Protocol::RequestSegment first = GetFirstSegment();
  return first.isValid() && first.isCommitImmediately();
}

Protocol::PI_Retcode RequestPacket::addStatementContextPart(Protocol::RequestSegment& segment, Connection& conn) {
  const StatementContextInfo& info = conn.getStatementSequenceInfo();
  // With no sequence information, no part is opened at all.
  if (info.empty()) return Protocol::PI_OK;
  Protocol::StatementContextPart part(segment.AddPart(Protocol::PartKind_StatementContext));
  if (!part.isValid()) return Protocol::PI_BUFFER_FULL;
  Protocol::PI_Retcode rc = Protocol::PI_NOT_OK;
  // A value longer than 0x7FFF bytes is not written; rc stays PI_NOT_OK and the part is emptied
  // below.
  if (info.m_size <= 0x7FFF)
    rc = part.addBinaryOption(Protocol::StatementContext_StatementSequenceInfo, info.m_data, int32_t(info.m_size));
  if (rc == Protocol::PI_OK) {
    // The argument count counts the one option just written.
    part.AddArgument();
  } else {
    // Back to an empty part.
    part.SetArgumentCount(0);
    part.setLength(0);
  }
  return segment.ClosePart(part);
}

namespace {
// Hands the lines written so far to the trace writer at the end of a scope.
struct Flush {
  duz::ostream* stream;
  ~Flush() {
    // Runs on every return of addSessionContext, the early ones included, so the lines written so
    // far always reach the trace.
    if (stream != nullptr) stream->flush();
  }
};
}  // namespace

void RequestPacket::addSessionContext(Protocol::RequestSegment& segment, Connection& conn, PhysicalConnection& pconn) {
  duz::ostream* trace = conn.getTraceController().getTraceStream(TRACELEVEL_SQL);
  const Flush flush = {trace};
  if (trace != nullptr) *trace << "SENDING CURRENT SESSION CONTEXT TO SESSION WITH ID " << pconn.m_sessionid << "\n";
  PhysicalConnectionSet& set = conn.getPhysicalConnectionSet();
  int32_t anchorId = conn.getAnchorConnectionId();
  // Anchor id 0 means none is chosen yet. The first connection in map order that is not abandoned
  // becomes the anchor and is stored on the connection. When all are abandoned, 0 is stored.
  if (anchorId == 0) {
    const duz::smart_ptr<PhysicalConnectionSet::Map> map = set.getMap();
    for (PhysicalConnectionSet::Map::const_iterator i = map->begin(); i != map->end(); ++i) {
      if (i->second->m_abandoned) continue;
      anchorId = i->second->m_clientconnection_id;
      break;
    }
    conn.setAnchorConnectionId(anchorId);
  }
  const int32_t primaryId = conn.getPrimaryConnection();
  // Returning here skips clearing m_sendPrimaryChangedMessage, so the next segment on this
  // physical connection tries again.
  if (anchorId == 0 || primaryId == 0) {
    if (trace != nullptr)
      *trace << "ANCHOR  CONN ID: " << anchorId << "\n"
             << "PRIMARY CONN ID: " << primaryId << "\n";
    return;
  }
  const duz::smart_ptr<PhysicalConnection> anchor = set.getConnection(anchorId);
  const duz::smart_ptr<PhysicalConnection> primary = set.getConnection(primaryId);
  // Ids that the set no longer holds end the same way, with the flag left set.
  if (!anchor.is_valid() || !primary.is_valid()) {
    if (trace != nullptr)
      *trace << "ANCHOR  CONN ID: " << anchorId << ", anchorConn: " << static_cast<const void*>(anchor.get()) << "\n"
             << "PRIMARY CONN ID: " << primaryId << ", primaryConn: " << static_cast<const void*>(primary.get())
             << "\n";
    return;
  }
  if (trace != nullptr)
    *trace << "ANCHOR  CONN IS: " << anchor->m_server_connection_id << " SESSION ID: " << anchor->m_sessionid << "\n"
           << "PRIMARY CONN IS: " << primary->m_server_connection_id << " SESSION ID: " << primary->m_sessionid << "\n";
  Protocol::SessionContextPart part(segment.AddPart(Protocol::PartKind_SessionContext));
  if (part.isValid()) {
    const HostPort& p = primary->m_location.m_primaryHostPort;
    const HostPort& a = anchor->m_location.m_primaryHostPort;
    // The part names the primary connection's server id, host and port, then the anchor's, with
    // each host passed by pointer and byte length.
    part.addPrimarySessionInfo(primary->m_server_connection_id, p.m_host.c_str(), int32_t(p.m_host.size()), p.m_port,
                               anchor->m_server_connection_id, a.m_host.c_str(), int32_t(a.m_host.size()), a.m_port);
    segment.ClosePart(part);
  }
  // Cleared once both connections were found, whether or not the part fitted in the segment.
  pconn.m_sendPrimaryChangedMessage = false;
}

namespace {

// The value as CESU-8 in a field of its own length (a null field for an
// empty value where the server takes nulls); false when it does not fit or
// does not convert.
bool addClientInfoValue(Protocol::Part& part, EncodedString& value, bool nullField) {
  size_t length = 0;
  try {
    // The CESU-8 length is measured before any field is reserved; a conversion error is marked
    // processed and makes addClientInfo, and so addSegment, fail.
    length = support::UC::cesu8ByteLength(value.charEncoding(), value.buffer(), size_t(value.length()));
  } catch (const duz::exception& e) {
    e.mark_processed();
    return false;
  }
  // The field is reserved at the measured length; with nullField it is written as a null field
  // instead.
  unsigned char* field = part.AddVariableField(uint32_t(length), nullField);
  if (field == nullptr) return false;
  part.AddArgument();
  // An empty or null value needs no bytes in its field.
  if (length == 0 || nullField) return true;
  // A value already in CESU-8 is copied as it is, without conversion.
  if (value.encoding() == VELDRA_StringEncodingType::CESU8) {
    std::memcpy(field, value.buffer(), length);
    return true;
  }
  size_t written = 0;
  const support::UC::ConversionResult rc =
      support::UC::convertString(support::UC::char_encoding(VELDRA_StringEncodingType::CESU8), field, length, &written,
                                 false, value.charEncoding(), value.buffer(), size_t(value.length()), nullptr);
  // The conversion must fill exactly the measured length; anything else leaves the field
  // inconsistent with its declared size, so the value counts as failed.
  return rc == duz::UC::Success && written == length;
}

}  // namespace

bool RequestPacket::addClientInfo(Protocol::RequestSegment& segment, Connection& conn) {
  Protocol::Part part = segment.AddPart(Protocol::PartKind_ClientInfo);
  if (!part.isValid()) return false;
  // Null fields are used only when the server supports them and the value is empty.
  const bool nulls = conn.isClientInfoNullValueSupported();
  // The map is the connection's; the values are measured and converted in
  // place, which caches their character counts.
  Connection::ClientInfoMap& info = conn.getClientInfo();
  // Each entry adds two fields: the key's bytes as they are, then the converted value.
  for (Connection::ClientInfoMap::iterator i = info.begin(); i != info.end(); ++i) {
    if (part.AddVariableFieldData(i->first.data(), uint32_t(i->first.size())) != Protocol::PI_OK) return false;
    if (!addClientInfoValue(part, i->second, nulls && i->second.isEmpty())) return false;
  }
  segment.ClosePart(part);
  return true;
}

void RequestPacket::addProfile(Protocol::RequestSegment& segment) {
  Protocol::ProfilePart part(segment.AddPart(Protocol::PartKind_Profile));
  if (!part.isValid()) return;
  // Both times are sent as unknown placeholders; the receive time is added only when the send time
  // fitted.
  if (part.addBigIntOption(Protocol::ProfileElement_SendTime, Protocol::PROFILE_SEND_TIME_UNKNOWN) == Protocol::PI_OK)
    part.addBigIntOption(Protocol::ProfileElement_ReceiveTime, Protocol::PROFILE_RECEIVE_TIME_UNKNOWN);
  part.SetArgumentCount(2);
  segment.ClosePart(part);
}

Protocol::RequestSegment RequestPacket::addSegment(Protocol::MessageTypeEnum messageType, bool autocommit,
                                                   bool isScrollInsensitive, Connection& conn, int32_t phys_connid,
                                                   bool addStatementContext) {
  const TraceController& controller = conn.getTraceController();
  // The trace frame gets the controller only while any trace is enabled, so a disabled trace costs
  // only one relaxed load.
  const CallStackInfo frame(AnyTraceEnabled.load(std::memory_order_relaxed) ? &controller : nullptr,
                            "RequestPacket::addSegment");

  Protocol::RequestSegment segment = Protocol::RequestPacket::addSegment(messageType);
  const duz::smart_ptr<PhysicalConnection> pconn = conn.getPhysicalConnectionSet().getConnection(phys_connid);
  // No room for a segment: the invalid segment goes back and the caller starts a new packet.
  if (!segment.isValid()) return segment;
  segment.setCommitImmediately(autocommit);

  // The session context is sent only when the connection needs it, a physical connection is named
  // and found, and its primary-changed flag is set.
  if (conn.isSessionContextHandlingNecessary() && phys_connid != 0 && pconn.is_valid() &&
      pconn->m_sendPrimaryChangedMessage)
    addSessionContext(segment, conn, *pconn);
  // MERUStream segments never carry a statement context.
  if (addStatementContext && messageType != Protocol::MessageType_MERUStream) addStatementContextPart(segment, conn);
  if (isScrollInsensitive) segment.setCommandOption(Protocol::CommandOption_SCROLL_INSENSITIVE);
  if (pconn.is_valid() && pconn->m_sendClientInfo) {
    // A failed client info write discards the segment; m_sendClientInfo stays set, so the next
    // segment resends the client info.
    if (!addClientInfo(segment, conn)) return Protocol::RequestSegment();
    pconn->m_sendClientInfo = false;
  }
  // The profile part comes last, after all other parts.
  if (conn.isProfilingOn()) addProfile(segment);
  return segment;
}

}  // namespace VELDRA
