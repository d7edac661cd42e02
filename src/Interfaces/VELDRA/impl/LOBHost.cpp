/*
 * Tracks LOB objects and moves read-LOB data from server replies into them. LOBHost holds a set of
 * LOB pointers that it frees in clearLOBs or marks invalid. ReadLOBHost adds a map of read LOBs
 * keyed by column and row, with a one-entry lookup cache; it sends read requests in readLOB, and
 * feeds each reply descriptor to the matching read LOB through applyReply. WriteLOBHost keeps an
 * ordered vector of write LOBs, which it destroys by row or all at once. The cache must be cleared
 * whenever the map entry it names goes away.
 */
#include "Interfaces/VELDRA/impl/LOBHost.hpp"

#include <cstring>

#include "Interfaces/VELDRA/CallStackInfo.hpp"
#include "Interfaces/VELDRA/Connection.hpp"
#include "Interfaces/VELDRA/ReplyPacket.hpp"
#include "Interfaces/VELDRA/impl/RequestPacket.hpp"
#include "api/Communication/Protocol/LOBParts.hpp"

namespace VELDRA {

using Communication::Protocol::MessageType_ReadLOB;
using Communication::Protocol::PartKind_ReadLOBReply;
using Communication::Protocol::PartKind_ReadLOBRequest;
using Communication::Protocol::PI_OK;
using Communication::Protocol::ReadLOBReplyPart;
using Communication::Protocol::ReadLOBRequestPart;
using Communication::Protocol::RequestSegment;
using Communication::Protocol::Segment;
using Conversion::ReadLOB;
using Conversion::WriteLOB;

// ---- LOBHost ----------------------------------------------------------------

LOBHost::LOBHost(duz::allocator& allocator) : m_hostallocator(allocator), m_lobs(allocator, allocator) {}

// Every tracked LOB is freed before the set gives up its buckets.
LOBHost::~LOBHost() {
  clearLOBs();
  m_lobs.release_buckets_();
}

bool LOBHost::checkLOB(LOB* lob) const { return lob != nullptr && m_lobs.find(lob) != m_lobs.end(); }

void LOBHost::addLOB(LOB* lob) {
  if (lob != nullptr) m_lobs.insert_unique(lob);
}

void LOBHost::removeLOB(LOB* lob) {
  if (lob != nullptr) m_lobs.erase(lob);
}

void LOBHost::clearLOBs() {
  for (LOB* lob : m_lobs) {
    // Each LOB is marked invalid and then freed through its own allocator, not the host's.
    lob->m_status = LOB::STATUS_INVALID;
    lob->m_allocator->deallocate(lob);
  }
  m_lobs.clear();
}

// Unlike clearLOBs, the LOBs stay tracked and allocated; only their status changes, which removes
// them from getOpenLOBsCount.
void LOBHost::invalidateLOBs() {
  for (LOB* lob : m_lobs) lob->m_status = LOB::STATUS_INVALID;
}

size_t LOBHost::getOpenLOBsCount() const {
  size_t open = 0;
  for (LOB* lob : m_lobs) open += lob->m_status == LOB::STATUS_VALID ? 1 : 0;
  return open;
}

// ---- ReadLOBHost ------------------------------------------------------------

ReadLOBHost::ReadLOBHost(duz::allocator& allocator)
    : LOBHost(allocator), m_readlobs(allocator), m_lastresult(nullptr) {}

ReadLOBHost::~ReadLOBHost() {}

// Used whenever the cached entry may be gone, so that getReadLOB cannot return a freed read LOB
// from the cache.
void ReadLOBHost::clearCache() {
  m_lastresult = nullptr;
  m_lastkey = ReadLOBKey();
}

void ReadLOBHost::addReadLOB(ReadLOB* readlob) {
  if (readlob != nullptr) m_readlobs.insert(ReadLOBKey(readlob->m_column, readlob->m_row), readlob);
}

ReadLOB* ReadLOBHost::getReadLOB(int column, int64_t row) {
  // Column 0 never matches. For the cached column, the same row or row 0 returns the cached result
  // without a map lookup.
  if (column == 0) return nullptr;
  if (column == m_lastkey.column && (row == m_lastkey.row || row == 0)) return m_lastresult;
  ReadLOBMap::iterator found = m_readlobs.find(ReadLOBKey(column, row));
  if (found != m_readlobs.end()) {
    m_lastresult = found->second;
    m_lastkey = ReadLOBKey(column, row);
    return m_lastresult;
  }
  // Row 0 means any row of the column. The map is walked in key order, the first entry of the
  // column wins, and the walk stops at the first larger column.
  if (row != 0) return nullptr;
  for (ReadLOBMap::iterator it = m_readlobs.begin(); it != m_readlobs.end(); ++it) {
    ReadLOB* candidate = it->second;
    if (candidate->m_column > column) break;
    if (candidate->m_column == column) {
      m_lastresult = candidate;
      m_lastkey = ReadLOBKey(candidate->m_column, candidate->m_row);
      return candidate;
    }
  }
  return nullptr;
}

void ReadLOBHost::removeReadLOB(ReadLOB* readlob) {
  if (readlob == nullptr) return;
  const ReadLOBKey key(readlob->m_column, readlob->m_row);
  // An unknown key changes nothing, and the cache is dropped only when it names the removed key.
  if (m_readlobs.erase(key) == 0) return;
  if (key == m_lastkey) clearCache();
}

void ReadLOBHost::clearReadLOBs() {
  for (ReadLOBMap::iterator it = m_readlobs.begin(); it != m_readlobs.end(); ++it) {
    ReadLOB* readlob = it->second;
    // Each read LOB is destroyed in place and freed through the host allocator before the map and
    // the cache are emptied.
    readlob->~ReadLOB();
    m_hostallocator.deallocate(readlob);
  }
  m_readlobs.clear();
  clearCache();
}

// A linear scan that returns the first read LOB whose locator ID matches.
ReadLOB* ReadLOBHost::findReadLOB(const LocatorID& locatorid) const {
  for (ReadLOBMap::const_iterator it = m_readlobs.begin(); it != m_readlobs.end(); ++it) {
    if (it->second->m_locatorid == locatorid) return it->second;
  }
  return nullptr;
}

namespace {

// One descriptor of a read-LOB reply, read inside the part's data.
struct Descriptor {
  unsigned char locator[8];
  uint8_t options;
  const unsigned char* chunk;
  uint32_t length;
};

// All three reads must succeed, and the first one that fails ends the test.
bool readDescriptor(const ReadLOBReplyPart& part, Descriptor& d) {
  return part.getLOBChunk(d.chunk, d.length) == PI_OK && part.getLocatorID(d.locator) == PI_OK &&
         part.getOptions(d.options) == PI_OK;
}

VELDRA_Retcode invalidReply(ConnectionItem& citem) {
  citem.error().setRuntimeError(citem, VELDRA_ERR_INVALID_REPLYPACKET);
  return VELDRA_NOT_OK;
}

// Hands each descriptor of the segment's read-LOB reply part to the object
// that target names for it (null: passed over when skip, else an invalid
// reply); the walk stays inside the part's data.
template <class Target>
VELDRA_Retcode applyReply(const Segment& segment, ConnectionItem& citem, int& updatecount, bool skip, Target target) {
  // updatecount is reset even when the segment has no read-LOB reply part, a case that counts as
  // success.
  updatecount = 0;
  ReadLOBReplyPart part(segment.FindPart(PartKind_ReadLOBReply));
  if (!part.isValid()) return VELDRA_OK;
  const int32_t count = part.getArgumentCount();
  for (int32_t i = 0; i < count; ++i) {
    Descriptor d;
    if (!readDescriptor(part, d)) return invalidReply(citem);
    // A null target is passed over when skip is set and is otherwise an invalid reply. An update
    // error returns at once, and earlier updates stay applied.
    ReadLOB* readlob = target(d);
    if (readlob != nullptr) {
      const VELDRA_Retcode rc = readlob->update(d.options, d.length, d.chunk, citem);
      if (rc != VELDRA_OK) return rc;
      ++updatecount;
    } else if (!skip) {
      return invalidReply(citem);
    }
    // A failed advance to the next descriptor is treated as an invalid reply.
    if (part.nextLOB() != PI_OK) return invalidReply(citem);
  }
  return VELDRA_OK;
}

}  // namespace

// Builds a one-segment read-LOB request for the LOB's descriptor, on the physical connection of
// its locator after joining the current transaction, and executes it. The reply is left in
// replypacket for the update methods to apply.
VELDRA_Retcode ReadLOBHost::readLOB(ReadLOB* readlob, ReplyPacket& replypacket, ConnectionItem& citem) {
  CallTraceScope trace(traceControllerOf(citem), "ReadLOBHost::readLOB");
  return trace.result([&]() -> VELDRA_Retcode {
    // The item's error afterwards is this read's alone.
    citem.error().clear();
    Connection* connection = citem.getConnection();
    if (readlob == nullptr || connection == nullptr) {
      citem.error().setRuntimeError(citem, VELDRA_ERR_INVALID_REQUESTPACKET);
      return VELDRA_NOT_OK;
    }
    // Released on every path by its destructor.
    RequestPacket request(connection->runtimeItem());
    VELDRA_Retcode rc = connection->getRequestPacket(request, citem.error(), 0);
    if (rc != VELDRA_OK) return rc;
    const ClientConnectionID ccid = readlob->m_locatorid.m_clientconnectionid;
    PhysicalConnection* physical = connection->joinToCurrentTransaction(ccid, false, citem.error());
    if (physical == nullptr) return VELDRA_NOT_OK;
    RequestSegment segment = request.addSegment(MessageType_ReadLOB, connection->getAutoCommit(), false, *connection,
                                                physical->m_clientconnection_id, true);
    if (!segment.isValid()) {
      citem.error().setRuntimeError(citem, VELDRA_ERR_INVALID_REQUESTPACKET);
      return VELDRA_NOT_OK;
    }
    ReadLOBRequestPart part(segment.AddPart(PartKind_ReadLOBRequest));
    if (!part.isValid() || readlob->addReadLOBDescriptor(part) != PI_OK || segment.ClosePart(part) != PI_OK) {
      citem.error().setRuntimeError(citem, VELDRA_ERR_INVALID_REQUESTPACKET);
      return VELDRA_NOT_OK;
    }
    bool receiveFailed = false;
    const Connection::ExecutionFlags flags =
        Connection::ExecutionFlags(Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_COMMAND);
    rc = connection->sqlaexecute(physical, request, replypacket, flags, citem.error(), receiveFailed, nullptr, false);
    if (rc != VELDRA_OK) return rc;
    // sqlaexecute can return OK while leaving an error on the item, and such an error still fails
    // the read.
    return citem.error() ? VELDRA_NOT_OK : VELDRA_OK;
  }());
}

VELDRA_Retcode ReadLOBHost::updateReadLOBs(ClientConnectionID clientconnectionid, const Segment& segment,
                                           ConnectionItem& citem, int& updatecount, uint64_t&) {
  CallTraceScope trace(traceControllerOf(citem), "ReadLOBHost::updateReadLOBs");
  return trace.result(applyReply(segment, citem, updatecount, false, [&](const Descriptor& d) {
    // Descriptors are matched by locator on the given client connection, and one that names no
    // known read LOB is an invalid reply.
    return findReadLOB(LocatorID(d.locator, clientconnectionid));
  }));
}

VELDRA_Retcode ReadLOBHost::updateSingleReadLOB(ReadLOB* readlob, ClientConnectionID, const Segment& segment,
                                                ConnectionItem& citem, int& updatecount, uint64_t&) {
  CallTraceScope trace(traceControllerOf(citem), "ReadLOBHost::updateSingleReadLOB");
  return trace.result(applyReply(segment, citem, updatecount, true, [&](const Descriptor& d) {
    // Only the locator bytes of this one LOB are compared, so descriptors for other LOBs are
    // passed over.
    const bool mine = std::memcmp(d.locator, readlob->m_locatorid.m_locatorid, sizeof d.locator) == 0;
    return mine ? readlob : nullptr;
  }));
}

// ---- WriteLOBHost -----------------------------------------------------------

WriteLOBHost::WriteLOBHost(duz::allocator& allocator) : LOBHost(allocator), m_writelobs(allocator) {}

WriteLOBHost::~WriteLOBHost() { clearWriteLOBs(); }

void WriteLOBHost::addWriteLOB(WriteLOB* writelob) { m_writelobs.push_back(writelob); }

// A linear search that returns the first entry matching both column and row, or null.
WriteLOB* WriteLOBHost::getWriteLOB(unsigned int column, int64_t row) const {
  for (WriteLOB* writelob : m_writelobs) {
    if (writelob != nullptr && writelob->getColumn() == column && writelob->getRow() == row) return writelob;
  }
  return nullptr;
}

WriteLOB* WriteLOBHost::getWriteLOB(size_t index) const {
  // An index past the end returns null instead of failing.
  return index < m_writelobs.size() ? m_writelobs[index] : nullptr;
}

void WriteLOBHost::destroy(WriteLOB* writelob) {
  if (writelob == nullptr) return;
  writelob->~WriteLOB();
  m_hostallocator.deallocate(writelob);
}

// Compacts the vector in place and keeps the order; null entries are kept. Worked example: [A row
// 1, B row 2, C row 1] cleared for row 1 leaves [B].
void WriteLOBHost::clearWriteLOBs(int64_t row) {
  size_t kept = 0;
  for (size_t i = 0; i < m_writelobs.size(); ++i) {
    WriteLOB* writelob = m_writelobs[i];
    if (writelob != nullptr && writelob->getRow() == row) {
      destroy(writelob);
    } else {
      m_writelobs[kept++] = writelob;
    }
  }
  m_writelobs.erase(m_writelobs.begin() + kept, m_writelobs.end());
}

void WriteLOBHost::clearWriteLOBs() {
  for (WriteLOB* writelob : m_writelobs) destroy(writelob);
  m_writelobs.clear();
}

}  // namespace VELDRA
