/*
 * PhysicalConnectionSet holds its connections in a map reached through a counted pointer. Readers
 * copy that pointer under a mutex and iterate without the lock, while add, remove and clear build
 * a fresh map and swap it in. Connection opens sessions through the runtime and numbers each
 * physical connection from 1. The first connection becomes primary, and flags on each connection
 * mark that client info or a primary change must be sent. disconnect releases every valid session
 * and empties the set; the destructor calls it.
 */
#include "Interfaces/VELDRA/Connection.hpp"

#include <cstring>
#include <new>

#include "BasisClient/Execution/GatedScope.hpp"

namespace VELDRA {

namespace {
typedef Execution::GatedScope<Synchronization::SystemMutex> MapScope;
}  // namespace

PhysicalConnection::PhysicalConnection(duz::allocator& allocator)
    : m_clientconnection_id(0),
      m_server_connection_id(0),
      m_sessionid(0),
      m_location(allocator),
      m_sendPrimaryChangedMessage(false),
      m_sendClientInfo(false),
      m_abandoned(false),
      packetSize(0),
      version() {}

PhysicalConnectionSet::PhysicalConnectionSet(duz::allocator& allocator) : m_allocator(allocator) {
  // The set starts out holding an empty map made on its allocator, so getMap never returns an
  // empty pointer.
  new (m_map.mem_ref(), allocator) Map(allocator);
}

duz::smart_ptr<PhysicalConnectionSet::Map> PhysicalConnectionSet::getMap() const {
  MapScope lock(m_mutex, "VELDRA/PhysicalConnectionSet");
  // Copying the pointer under the lock gives the caller a snapshot that stays valid while install
  // swaps in newer maps.
  return m_map;
}

duz::smart_ptr<PhysicalConnectionSet::Map> PhysicalConnectionSet::copyMap() const {
  duz::smart_ptr<Map> current = getMap();
  duz::smart_ptr<Map> copy;
  new (copy.mem_ref(), m_allocator) Map(m_allocator);
  // Entries are copied one by one into a fresh map, so the snapshots other readers hold never
  // change under them.
  for (Map::const_iterator i = current->begin(); i != current->end(); ++i) copy->insert(*i);
  return copy;
}

void PhysicalConnectionSet::install(const duz::smart_ptr<Map>& map) {
  duz::smart_ptr<Map> previous;
  {
    MapScope lock(m_mutex, "VELDRA/PhysicalConnectionSet");
    previous = m_map;
    m_map = map;
  }
  // The map it replaced, and the connections only it held, go after the
  // lock is given back.
}

void PhysicalConnectionSet::add(const duz::smart_ptr<PhysicalConnection>& connection) {
  duz::smart_ptr<Map> copy = copyMap();
  // The key is the client connection id, which addConnection assigns before calling add.
  copy->insert(Map::value_type(connection->m_clientconnection_id, connection));
  install(copy);
}

void PhysicalConnectionSet::remove(int32_t id) {
  duz::smart_ptr<Map> copy = copyMap();
  // Erasing an id that is not present leaves the copy equal to the current map, but it is still
  // installed.
  copy->erase(id);
  install(copy);
}

void PhysicalConnectionSet::clear() {
  duz::smart_ptr<Map> empty;
  // Clearing installs a new empty map rather than erasing in place, so snapshots already being
  // iterated, as in disconnect, stay whole.
  new (empty.mem_ref(), m_allocator) Map(m_allocator);
  install(empty);
}

Connection::Connection(Runtime& runtime, duz::allocator& allocator)
    : ConnectionItem(this, runtime, allocator),
      m_physicalconnections(allocator),
      m_clientinfo(allocator),
      m_statementsequenceinfo(allocator),
      m_tracecontroller(runtime),
      m_primaryconnection(0),
      m_anchorconnection(0),
      m_nextconnectionid(1),
      m_sessioncontexthandling(false),
      m_clientinfonullvalues(false),
      m_profiling(false),
      m_autocommit(false),
      m_batchrowlimit(0x7FFFFFFF),
      m_requestpacketsize(0) {}

Connection::~Connection() { disconnect(); }

int32_t Connection::addConnection(const duz::smart_ptr<PhysicalConnection>& connection) {
  // Ids run 1, 2, 3 and so on; 0 stays free to mean none, which connect returns on failure and
  // m_primaryconnection holds when no primary is set.
  connection->m_clientconnection_id = m_nextconnectionid++;
  // A new connection is marked to send client info only if some client info has already been set.
  connection->m_sendClientInfo = !m_clientinfo.empty();
  m_physicalconnections.add(connection);
  // Only the first connection added while no primary is set becomes primary; later ones leave it
  // alone.
  if (m_primaryconnection == 0) m_primaryconnection = connection->m_clientconnection_id;
  return connection->m_clientconnection_id;
}

int32_t Connection::connect(const char* uri, uint32_t timeout) {
  duz::smart_ptr<PhysicalConnection> physical;
  new (physical.mem_ref(), allocator()) PhysicalConnection(allocator());
  Runtime::Error error;
  if (!runtime().openSession(uri, physical->session, physical->packetSize, physical->version, nullptr, error,
                             timeout)) {
    // The error record is cleared first, so after a failed connect it holds only this error, with
    // SQLSTATE 08001 and the runtime's text as UTF-8.
    m_error.clear();
    m_error.addSQLError(error.errorcode, VELDRA_ERROR_SEVERITY_ERROR, 0, "08001", error.errortext,
                        unsigned(strlen(error.errortext)), VELDRA_StringEncodingType::UTF8);
    return 0;
  }
  return addConnection(physical);
}

void Connection::disconnect() {
  // Walks a snapshot, releasing only the valid sessions and discarding release errors, then clears
  // the set and resets both ids to 0.
  duz::smart_ptr<PhysicalConnectionSet::Map> map = m_physicalconnections.getMap();
  for (PhysicalConnectionSet::Map::iterator i = map->begin(); i != map->end(); ++i) {
    Runtime::Error ignored;
    if (i->second->session.is_valid()) runtime().releaseSession(i->second->session, ignored);
  }
  m_physicalconnections.clear();
  m_primaryconnection = 0;
  m_anchorconnection = 0;
}

PhysicalConnection* Connection::joinToCurrentTransaction(int32_t clientconnectionid, bool, Error& error) {
  duz::smart_ptr<PhysicalConnection> found = m_physicalconnections.getConnection(clientconnectionid);
  // The set keeps the connection alive while it is in it.
  if (found.is_valid()) return found.get();
  // An unknown id records an error naming that id and returns null.
  error.setRuntimeError(*this, VELDRA_ERR_INVALID_CONNECTIONID_I, int(clientconnectionid));
  return nullptr;
}

void Connection::setPrimaryConnection(int32_t id) {
  // The id is stored as given, and every connection in the current set is flagged to tell its
  // server of the change.
  m_primaryconnection = id;
  duz::smart_ptr<PhysicalConnectionSet::Map> map = m_physicalconnections.getMap();
  for (PhysicalConnectionSet::Map::iterator i = map->begin(); i != map->end(); ++i)
    i->second->m_sendPrimaryChangedMessage = true;
}

void Connection::setClientInfo(const char* key, const char* value, VELDRA_Length length,
                               VELDRA_StringEncoding encoding) {
  // A null key is stored under the empty string.
  duz::string k(key != nullptr ? key : "", allocator());
  // A null value is stored with length 0, whatever length says.
  const VELDRA_Length given = value != nullptr ? length : 0;
  ClientInfoMap::iterator found = m_clientinfo.find(k);
  // A new key is inserted; an existing one has its value replaced in place.
  if (found == m_clientinfo.end()) {
    EncodedString v(value, given, encoding, allocator());
    m_clientinfo.insert(ClientInfoMap::value_type(k, v, allocator()));
  } else {
    found->second.set(value, given, encoding);
  }
  duz::smart_ptr<PhysicalConnectionSet::Map> map = m_physicalconnections.getMap();
  // Any client info change flags every current connection to send client info again.
  for (PhysicalConnectionSet::Map::iterator i = map->begin(); i != map->end(); ++i) i->second->m_sendClientInfo = true;
}

void Connection::setClientInfo(const char* key, const char* value) {
  // The short form reads value as a terminated Ascii text.
  setClientInfo(key, value, VELDRA_NTS, VELDRA_StringEncodingType::Ascii);
}

}  // namespace VELDRA
