// The LOB hosts: objects that own LOB handles (LOBHost), the read-LOB
// objects that fetch a LOB's data chunk by chunk (ReadLOBHost) and the
// write-LOB objects that carry data to the server (WriteLOBHost). The
// concrete hosts of the client library derive from these and implement
// the pure operations.
//
// A host owns what is registered with it until it clears it: handles go
// back to their own allocator without a destructor, read-LOB and write-LOB
// objects are destroyed and returned to the host's allocator, so they must
// have been made there.
//
// Applying a read-LOB reply walks its descriptors inside the part's data
// only: a descriptor or chunk that runs past it is an invalid reply.
// With the call trace on, readLOB and the two reply updates write their
// frames with the result code; chunk data never reaches that trace.
//
// The hosts take no locks.
#ifndef INTERFACES_VELDRA_IMPL_LOBHOST_HPP
#define INTERFACES_VELDRA_IMPL_LOBHOST_HPP

#include <cstddef>
#include <cstdint>

#include "Interfaces/VELDRA/ConnectionItem.hpp"
#include "Interfaces/VELDRA/LOB.hpp"
#include "Interfaces/VELDRA/impl/EncodedString.hpp"
#include "Interfaces/VELDRA/impl/Retcode.hpp"
#include "Interfaces/VELDRA/impl/Runtime.hpp"
#include "api/Communication/Protocol/Segment.hpp"
#include "duz/hashtable"
#include "duz/map"
#include "duz/vector"

namespace VELDRA {

class ReplyPacket;

class LOBHost {
 public:
  struct LOBHash {
    size_t operator()(LOB* lob) const { return size_t(reinterpret_cast<uintptr_t>(lob)); }
  };
  struct LOBKeyExtract {
    LOB* const& operator()(LOB* const& lob) const { return lob; }
  };
  struct LOBEquals {
    bool operator()(LOB* a, LOB* b) const { return a == b; }
  };
  typedef duz::hashtable<LOB*, LOB*, LOBHash, LOBKeyExtract, LOBEquals> LOBTable;

  explicit LOBHost(duz::allocator& allocator);
  virtual ~LOBHost();
  LOBHost(const LOBHost&) = delete;
  LOBHost& operator=(const LOBHost&) = delete;

  virtual VELDRA_Retcode closeLOB(LOB* lob) = 0;

  bool checkLOB(LOB* lob) const;
  // Null and a handle already registered are ignored.
  void addLOB(LOB* lob);
  // Unregisters without destroying; unknown handles are ignored.
  void removeLOB(LOB* lob);
  // Every handle invalid and returned to its allocator; the table empty.
  void clearLOBs();
  // Every handle invalid; they stay registered.
  void invalidateLOBs();
  // Registered handles that are still valid.
  size_t getOpenLOBsCount() const;

 protected:
  duz::allocator& m_hostallocator;
  LOBTable m_lobs;
};

class ReadLOBHost : public virtual LOBHost {
 public:
  struct ReadLOBKey {
    ReadLOBKey() : column(0), row(0) {}
    ReadLOBKey(int32_t c, int64_t r) : column(c), row(r) {}
    bool operator<(const ReadLOBKey& other) const {
      return row < other.row || (row == other.row && column < other.column);
    }
    bool operator==(const ReadLOBKey& other) const { return row == other.row && column == other.column; }
    int32_t column;
    int64_t row;
  };
  typedef duz::map<ReadLOBKey, Conversion::ReadLOB*> ReadLOBMap;

  ~ReadLOBHost() override;

  virtual VELDRA_Retcode getData(LOB* lob, void* data, VELDRA_Length* lengthindicator, VELDRA_Length size,
                                 VELDRA_Length* position, bool, bool) = 0;
  virtual VELDRA_Retcode getData(LOB* lob, void* data, VELDRA_Length* lengthindicator, VELDRA_Length size,
                                 VELDRA_Length* position, void*, VELDRA_Length, VELDRA_Length*, bool, bool) = 0;
  virtual VELDRA_Length getLength(LOB* lob) = 0;
  virtual VELDRA_Retcode setKeepAlive(bool, ConnectionItem**, LOB**, bool) = 0;

  // Registers under (m_column, m_row); an occupied key keeps its object.
  void addReadLOB(Conversion::ReadLOB* readlob);
  // By column and row; row 0 is any row. Column 0 gives null.
  Conversion::ReadLOB* getReadLOB(int column, int64_t row);
  // Unregisters without destroying (the cache forgets it).
  void removeReadLOB(Conversion::ReadLOB* readlob);
  // Destroys every read-LOB object; map and cache empty.
  void clearReadLOBs();
  void closeReadLOBs() { clearReadLOBs(); }

  // Sends the read request for the next chunk of readlob (READLOB, on the
  // physical connection of its locator) and leaves the reply in
  // replypacket for updateSingleReadLOB or updateReadLOBs. Failures are
  // recorded in citem's error: a packet that cannot be had or sent is its
  // result, a reply with an error that is not a warning VELDRA_NOT_OK.
  VELDRA_Retcode readLOB(Conversion::ReadLOB* readlob, ReplyPacket& replypacket, ConnectionItem& citem);

  // Hands every descriptor of the segment's read-LOB reply part to the
  // read-LOB object of its locator. updatecount: descriptors applied.
  // A locator no object has, or a descriptor that runs past the part's
  // data: VELDRA_ERR_INVALID_REPLYPACKET, VELDRA_NOT_OK; what was applied
  // stays applied. longdatareadsizecounter is not touched.
  VELDRA_Retcode updateReadLOBs(ClientConnectionID clientconnectionid, const Communication::Protocol::Segment& segment,
                                ConnectionItem& citem, int& updatecount, uint64_t& longdatareadsizecounter);
  // The descriptors whose locator bytes are those of readlob, to it alone;
  // others are passed over.
  VELDRA_Retcode updateSingleReadLOB(Conversion::ReadLOB* readlob, ClientConnectionID clientconnectionid,
                                     const Communication::Protocol::Segment& segment, ConnectionItem& citem,
                                     int& updatecount, uint64_t& longdatareadsizecounter);

 protected:
  explicit ReadLOBHost(duz::allocator& allocator);

 private:
  Conversion::ReadLOB* findReadLOB(const LocatorID& locatorid) const;
  void clearCache();

  ReadLOBMap m_readlobs;
  Conversion::ReadLOB* m_lastresult;
  ReadLOBKey m_lastkey;
};

class WriteLOBHost : public virtual LOBHost {
 public:
  explicit WriteLOBHost(duz::allocator& allocator);
  ~WriteLOBHost() override;

  virtual VELDRA_Retcode putData(LOB* lob, const void* data, VELDRA_Length* lengthindicator) = 0;
  virtual VELDRA_Retcode putData(LOB* lob, const void* data, VELDRA_Length* lengthindicator,
                                 VELDRA_StringEncoding encoding) = 0;

  void addWriteLOB(Conversion::WriteLOB* writelob);
  // The first in insertion order at column and row; null when none.
  Conversion::WriteLOB* getWriteLOB(unsigned int column, int64_t row) const;
  Conversion::WriteLOB* getWriteLOB(size_t index) const;
  size_t getWriteLOBCount() const { return m_writelobs.size(); }
  bool hasWriteLOBs() const { return !m_writelobs.empty(); }
  // Destroys the objects of one row; the others keep their order.
  void clearWriteLOBs(int64_t row);
  void clearWriteLOBs();

 private:
  void destroy(Conversion::WriteLOB* writelob);

  duz::vector<Conversion::WriteLOB*> m_writelobs;
};

}  // namespace VELDRA

#endif
