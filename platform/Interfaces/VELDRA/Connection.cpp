#include "Interfaces/VELDRA/Connection.hpp"

#include <cstring>
#include <new>

namespace VELDRA {

Connection::Connection(Runtime& runtime, duz::allocator& allocator)
    : ConnectionItem(this, runtime, allocator),
      m_physicalconnections(allocator),
      m_clientinfo(allocator),
      m_primaryconnection(0),
      m_nextconnectionid(1),
      m_sessioncontexthandling(false) {}

Connection::~Connection() { disconnect(); }

int32_t Connection::connect(const char* uri, uint32_t timeout) {
  void* memory = allocator().allocate(sizeof(PhysicalConnection));
  PhysicalConnection* physical = new (memory) PhysicalConnection();
  physical->packetSize = 0;
  Runtime::Error error;
  if (!runtime().openSession(uri, physical->session, physical->packetSize, physical->version, nullptr, error,
                             timeout)) {
    physical->~PhysicalConnection();
    allocator().deallocate(memory);
    m_error.clear();
    m_error.addSQLError(error.errorcode, VELDRA_ERROR_SEVERITY_ERROR, 0, "08001", error.errortext,
                        unsigned(strlen(error.errortext)), VELDRA_StringEncodingType::UTF8);
    return 0;
  }
  physical->clientconnectionid = m_nextconnectionid++;
  m_physicalconnections.insert(PhysicalConnectionMap::value_type(physical->clientconnectionid, physical));
  if (m_primaryconnection == 0) m_primaryconnection = physical->clientconnectionid;
  return physical->clientconnectionid;
}

void Connection::disconnect() {
  for (PhysicalConnectionMap::iterator i = m_physicalconnections.begin(); i != m_physicalconnections.end(); ++i) {
    PhysicalConnection* physical = i->second;
    Runtime::Error ignored;
    runtime().releaseSession(physical->session, ignored);
    physical->~PhysicalConnection();
    allocator().deallocate(physical);
  }
  m_physicalconnections.clear();
  m_primaryconnection = 0;
}

Connection::PhysicalConnection* Connection::joinToCurrentTransaction(int32_t clientconnectionid, bool, Error& error) {
  PhysicalConnectionMap::iterator found = m_physicalconnections.find(clientconnectionid);
  if (found != m_physicalconnections.end()) return found->second;
  error.setRuntimeError(*this, VELDRA_ERR_INVALID_CONNECTIONID_I, int(clientconnectionid));
  return nullptr;
}

void Connection::setClientInfo(const char* key, const char* value) {
  duz::string k(key != nullptr ? key : "", allocator());
  ClientInfoMap::iterator found = m_clientinfo.find(k);
  if (found != m_clientinfo.end()) {
    found->second.assign(value != nullptr ? value : "");
    return;
  }
  const duz::string v(value != nullptr ? value : "", allocator());
  m_clientinfo.insert(ClientInfoMap::value_type(k, v, allocator()));
}

}  // namespace VELDRA
