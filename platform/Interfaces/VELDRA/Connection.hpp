// VELDRA::Connection: the client connection of the client library, as far
// as the runtime's Parts rely on it. One client connection holds physical
// connections (sessions of the runtime) under client connection ids, one of
// them the primary; its client info (key and value texts) and whether the
// session context must travel with each request are what the request
// packet reads.
//
// The packet operations (getRequestPacket, sqlasend, sqlareceive,
// sqlaexecute) come with the request and reply packet classes.
#ifndef PLATFORM_INTERFACES_VELDRA_CONNECTION_HPP
#define PLATFORM_INTERFACES_VELDRA_CONNECTION_HPP

#include <cstdint>

#include "Interfaces/VELDRA/ConnectionItem.hpp"
#include "Interfaces/VELDRA/impl/Runtime.hpp"
#include "duz/map"
#include "duz/string"

namespace VELDRA {

class Connection : public ConnectionItem {
 public:
  typedef duz::map<duz::string, duz::string> ClientInfoMap;

  // One session of the runtime under its client connection id.
  struct PhysicalConnection {
    int32_t clientconnectionid;
    Runtime::Session session;
    uint32_t packetSize;
    Runtime::ServerVersionInfo version;
  };
  typedef duz::map<int32_t, PhysicalConnection*> PhysicalConnectionMap;

  Connection(Runtime& runtime, duz::allocator& allocator);
  ~Connection() override;

  // Opens a session for uri through the runtime and adds it under a new
  // client connection id (1, 2, ...), the first one also as the primary.
  // Returns the id, or 0 with the runtime's error in the error object
  // (code and text as a client error would carry them).
  int32_t connect(const char* uri, uint32_t timeout);
  // Releases every session.
  void disconnect();

  // The physical connection of a client connection id; 0 after recording
  // an error when there is none.
  PhysicalConnection* joinToCurrentTransaction(int32_t clientconnectionid, bool flag, Error& error);
  int32_t getPrimaryConnection() const { return m_primaryconnection; }
  bool isSessionContextHandlingNecessary() const { return m_sessioncontexthandling; }
  void setSessionContextHandling(bool necessary) { m_sessioncontexthandling = necessary; }
  const ClientInfoMap& getClientInfo() const { return m_clientinfo; }
  void setClientInfo(const char* key, const char* value);

 private:
  PhysicalConnectionMap m_physicalconnections;
  ClientInfoMap m_clientinfo;
  int32_t m_primaryconnection;
  int32_t m_nextconnectionid;
  bool m_sessioncontexthandling;
};

}  // namespace VELDRA

#endif
