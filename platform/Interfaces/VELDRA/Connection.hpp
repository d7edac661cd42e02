// VELDRA::Connection: the client connection of the client library, as far
// as the runtime's Parts rely on it. One client connection holds physical
// connections (sessions of the runtime) under client connection ids, one of
// them the primary and one the anchor of the session context; its client
// info (key and value texts), its statement sequence information, whether
// the session context must travel with each request, whether the server
// takes null client info values and whether requests carry profile times
// are what the request packet reads.
//
// The physical connections are shared between the threads of a connection:
// the set keeps them in a map that is replaced, never changed in place, so
// a reader holds a counted reference to the map it found (taken under the
// set's mutex) and counted references to the connections it uses. The mutex
// is held only for a pointer copy and is held off by the fork gate
// (Execution::GatedScope): a fork waits until it is given back.
//
// The packet operations (getRequestPacket, sqlasend, sqlareceive,
// sqlaexecute, ConnectionPackets.cpp) send a request packet on a physical
// connection's session and take its reply into a reply packet; a reply's
// server errors go into the caller's error object.
#ifndef PLATFORM_INTERFACES_VELDRA_CONNECTION_HPP
#define PLATFORM_INTERFACES_VELDRA_CONNECTION_HPP

#include <cstdint>

#include "BasisClient/Synchronization/SystemMutex.hpp"
#include "Interfaces/VELDRA/ConnectionItem.hpp"
#include "Interfaces/VELDRA/StatementContextInfo.hpp"
#include "Interfaces/VELDRA/TraceController.hpp"
#include "Interfaces/VELDRA/impl/EncodedString.hpp"
#include "Interfaces/VELDRA/impl/Retcode.hpp"
#include "Interfaces/VELDRA/impl/Runtime.hpp"
#include "api/Communication/Protocol/Enumerations.hpp"
#include "duz/map"
#include "duz/smart_ptr"
#include "duz/string"

namespace VELDRA {

class RequestPacket;
class ReplyPacket;

// Where a server listens.
struct HostPort {
  explicit HostPort(duz::allocator& allocator) : m_host(allocator), m_port(0) {}
  duz::string m_host;
  int32_t m_port;
};

struct Location {
  explicit Location(duz::allocator& allocator) : m_primaryHostPort(allocator), m_volumeid(0) {}
  HostPort m_primaryHostPort;
  uint32_t m_volumeid;
};

// One session of the runtime under its client connection id.
class PhysicalConnection {
 public:
  explicit PhysicalConnection(duz::allocator& allocator);
  PhysicalConnection(const PhysicalConnection&) = delete;
  PhysicalConnection& operator=(const PhysicalConnection&) = delete;

  int32_t m_clientconnection_id;
  int32_t m_server_connection_id;
  int64_t m_sessionid;
  Location m_location;
  // The primary connection changed: the next request on this connection
  // carries the session context.
  bool m_sendPrimaryChangedMessage;
  // The client info changed: the next request carries it.
  bool m_sendClientInfo;
  bool m_abandoned;

  Runtime::Session session;
  uint32_t packetSize;
  Runtime::ServerVersionInfo version;
};

class PhysicalConnectionSet {
 public:
  typedef duz::map<int32_t, duz::smart_ptr<PhysicalConnection>> Map;

  explicit PhysicalConnectionSet(duz::allocator& allocator);
  PhysicalConnectionSet(const PhysicalConnectionSet&) = delete;
  PhysicalConnectionSet& operator=(const PhysicalConnectionSet&) = delete;

  // The map as it is now: a counted reference taken under the mutex.
  duz::smart_ptr<Map> getMap() const;
  // The connection with the client connection id; empty when absent.
  duz::smart_ptr<PhysicalConnection> getConnection(int32_t id) const;
  // Replace the map by one with the connection added, or without the id.
  void add(const duz::smart_ptr<PhysicalConnection>& connection);
  void remove(int32_t id);
  void clear();

 private:
  duz::smart_ptr<Map> copyMap() const;
  void install(const duz::smart_ptr<Map>& map);

  mutable Synchronization::SystemMutex m_mutex;
  duz::smart_ptr<Map> m_map;
  duz::allocator& m_allocator;
};

class Connection : public ConnectionItem {
 public:
  // Keys and values in the order of the keys' bytes.
  typedef duz::map<duz::string, EncodedString> ClientInfoMap;
  typedef VELDRA::PhysicalConnection PhysicalConnection;

  // Flags of a statement execution.
  enum ExecutionFlags : uint32_t {
    EXECUTE_NONE = 0,
    EXECUTE_CONNECTIONBOUND = 2,
    EXECUTE_PREPARE = 16,
    EXECUTE_PREPARED = 32,
    EXECUTE_COMMAND = 64
  };
  // Data that a request sends after its packet; none here.
  struct RequestDataDescriptor {};
  // Capacity of a request packet when the connection has no session.
  enum { DEFAULT_PACKET_SIZE = 1 << 20 };

  Connection(Runtime& runtime, duz::allocator& allocator);
  ~Connection() override;

  // Opens a session for uri through the runtime and adds it under a new
  // client connection id (1, 2, ...), the first one also as the primary.
  // Returns the id, or 0 with the runtime's error in the error object
  // (code and text as a client error would carry them).
  int32_t connect(const char* uri, uint32_t timeout);
  // Adds a physical connection made by the caller under a new client
  // connection id, which it returns.
  int32_t addConnection(const duz::smart_ptr<PhysicalConnection>& connection);
  // Releases every session.
  void disconnect();

  // The physical connection of a client connection id; 0 after recording
  // an error when there is none.
  PhysicalConnection* joinToCurrentTransaction(int32_t clientconnectionid, bool flag, Error& error);
  PhysicalConnectionSet& getPhysicalConnectionSet() { return m_physicalconnections; }

  int32_t getPrimaryConnection() const { return m_primaryconnection; }
  // Marks every physical connection to send the session context.
  void setPrimaryConnection(int32_t id);
  // 0 until an anchor is chosen.
  int32_t getAnchorConnectionId() const { return m_anchorconnection; }
  void setAnchorConnectionId(int32_t id) { m_anchorconnection = id; }
  bool isSessionContextHandlingNecessary() const { return m_sessioncontexthandling; }
  void setSessionContextHandling(bool necessary) { m_sessioncontexthandling = necessary; }

  const ClientInfoMap& getClientInfo() const { return m_clientinfo; }
  ClientInfoMap& getClientInfo() { return m_clientinfo; }
  // Sets one entry (value of length bytes in encoding; a null value: an
  // empty value marked as null) and marks every physical connection to
  // send the client info.
  void setClientInfo(const char* key, const char* value, VELDRA_Length length, VELDRA_StringEncoding encoding);
  // ASCII key and value, up to their terminators.
  void setClientInfo(const char* key, const char* value);
  bool isClientInfoNullValueSupported() const { return m_clientinfonullvalues; }
  void setClientInfoNullValueSupported(bool supported) { m_clientinfonullvalues = supported; }

  // The statement sequence information sent with each request; empty when
  // there is none.
  StatementContextInfo& getStatementSequenceInfo() { return m_statementsequenceinfo; }
  bool isProfilingOn() const { return m_profiling; }
  void setProfiling(bool on) { m_profiling = on; }
  const TraceController& getTraceController() const { return m_tracecontroller; }

  bool getAutoCommit() const { return m_autocommit; }
  void setAutoCommit(bool on) { m_autocommit = on; }
  // Rows per batch request; 0x7FFFFFFF by default.
  uint32_t getBatchRowLimit() const { return m_batchrowlimit; }
  void setBatchRowLimit(uint32_t rows) { m_batchrowlimit = rows; }
  // Capacity of the request packets getRequestPacket hands out: the
  // primary session's packet size unless set (0: back to that).
  uint32_t getRequestPacketSize() const;
  void setRequestPacketSize(uint32_t bytes) { m_requestpacketsize = bytes; }

  // An empty request packet of getRequestPacketSize() bytes (size 0) or of
  // size bytes in packet; VELDRA_NOT_OK with an out-of-memory error.
  VELDRA_Retcode getRequestPacket(RequestPacket& packet, Error& error, unsigned int size);
  // Sends the packet on the physical connection clientconnectionid.
  VELDRA_Retcode sqlasend(int32_t clientconnectionid, RequestPacket& packet, const ExecutionFlags& flags, Error& error,
                          RequestDataDescriptor* data);
  // Receives the reply to the request sent last on clientconnectionid
  // into reply: a reply that does not validate is VELDRA_NOT_OK with
  // VELDRA_ERR_INVALID_REPLYPACKET; the server errors of an error segment
  // are added to error (the result stays VELDRA_OK: the caller reads them).
  VELDRA_Retcode sqlareceive(int32_t clientconnectionid, RequestPacket& packet, ReplyPacket& reply,
                             const ExecutionFlags& flags, Communication::Protocol::MessageTypeEnum requesttype,
                             bool autocommit, Error& error);
  // sqlasend and sqlareceive on connection; receiveFailed tells a failed
  // receive from a failed send.
  VELDRA_Retcode sqlaexecute(PhysicalConnection* connection, RequestPacket& packet, ReplyPacket& reply,
                             const ExecutionFlags& flags, Error& error, bool& receiveFailed,
                             RequestDataDescriptor* data, bool);

 private:
  PhysicalConnectionSet m_physicalconnections;
  ClientInfoMap m_clientinfo;
  StatementContextInfo m_statementsequenceinfo;
  TraceController m_tracecontroller;
  int32_t m_primaryconnection;
  int32_t m_anchorconnection;
  int32_t m_nextconnectionid;
  bool m_sessioncontexthandling;
  bool m_clientinfonullvalues;
  bool m_profiling;
  bool m_autocommit;
  uint32_t m_batchrowlimit;
  uint32_t m_requestpacketsize;
};

}  // namespace VELDRA

#endif
