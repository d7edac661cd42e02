// The LOB objects of the client library as the LOB hosts see them: the
// application's LOB handle, the locator id the server gave a LOB, and the
// read-LOB and write-LOB objects that move a LOB's data chunk by chunk.
//
// The read-LOB object here asks for the next chunk from where the last one
// ended and keeps the bytes it was handed; the write-LOB object only
// knows its column and row. The hosts make and destroy these objects in
// their own allocator (the handle in the allocator it names).
#ifndef PLATFORM_INTERFACES_VELDRA_LOB_HPP
#define PLATFORM_INTERFACES_VELDRA_LOB_HPP

#include <cstdint>
#include <cstring>

#include "Interfaces/VELDRA/impl/Retcode.hpp"
#include "api/Communication/Protocol/LOBParts.hpp"
#include "duz/allocator"
#include "duz/vector"

namespace VELDRA {

class ConnectionItem;

typedef int32_t ClientConnectionID;

struct LocatorID {
  LocatorID() : m_clientconnectionid(0) { std::memset(m_locatorid, 0, sizeof m_locatorid); }
  LocatorID(const void* locator, ClientConnectionID clientconnectionid) : m_clientconnectionid(clientconnectionid) {
    std::memcpy(m_locatorid, locator, sizeof m_locatorid);
  }
  bool operator==(const LocatorID& other) const {
    return m_clientconnectionid == other.m_clientconnectionid &&
           std::memcmp(m_locatorid, other.m_locatorid, sizeof m_locatorid) == 0;
  }
  bool operator!=(const LocatorID& other) const { return !(*this == other); }

  unsigned char m_locatorid[8];
  ClientConnectionID m_clientconnectionid;
};

class LOB {
 public:
  enum Status { STATUS_VALID = 0, STATUS_CLOSED = 1, STATUS_INVALID = 2, STATUS_NULLORDEFAULT = 3 };
  explicit LOB(duz::allocator& allocator) : m_status(STATUS_VALID), m_allocator(&allocator) {}

  Status m_status;
  duz::allocator* m_allocator;
};

namespace Conversion {

class ReadLOB {
 public:
  // A LOB at column and row whose chunks of chunklength bytes are read
  // from position 1 on; the bytes go into allocator.
  ReadLOB(int32_t column, int64_t row, const LocatorID& locatorid, uint32_t chunklength, duz::allocator& allocator)
      : m_column(column),
        m_row(row),
        m_locatorid(locatorid),
        m_readoffset(1),
        m_chunklength(chunklength),
        m_last(false),
        m_updates(0),
        m_data(allocator) {}
  virtual ~ReadLOB() {}

  // The request descriptor for the next chunk.
  virtual Communication::Protocol::PI_Retcode addReadLOBDescriptor(Communication::Protocol::ReadLOBRequestPart& part) {
    return part.addLOBRequest(m_locatorid.m_locatorid, m_readoffset, m_chunklength);
  }
  // Takes one reply descriptor's chunk; a chunk after the last one is
  // refused.
  virtual VELDRA_Retcode update(uint8_t options, uint32_t length, const unsigned char* chunk, ConnectionItem& citem);

  const duz::vector<unsigned char>& data() const { return m_data; }
  bool isLast() const { return m_last; }
  int updates() const { return m_updates; }

  int32_t m_column;
  int64_t m_row;
  LocatorID m_locatorid;

 private:
  int64_t m_readoffset;
  uint32_t m_chunklength;
  bool m_last;
  int m_updates;
  duz::vector<unsigned char> m_data;
};

class WriteLOB {
 public:
  WriteLOB(unsigned int column, int64_t row) : m_column(column), m_row(row) {}
  virtual ~WriteLOB() {}
  unsigned int getColumn() const { return m_column; }
  int64_t getRow() const { return m_row; }

 private:
  unsigned int m_column;
  int64_t m_row;
};

}  // namespace Conversion
}  // namespace VELDRA

#endif
