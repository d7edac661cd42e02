// The heap copies of the client library in which a fetch chunk keeps the
// rows of a reply after the reply packet is gone: a row-wise result-set
// part with its ResultDataIterator, a column-wise result, and a row-slot
// image. Each `set` copies the part (header and data) into memory of its
// own; an allocation that fails raises duz::bad_alloc.
//
// The row-wise copy's buffer can pass to the next chunk (release), so a
// sequence of fetches of similar size allocates once.
#ifndef PLATFORM_INTERFACES_VELDRA_HEAPPARTS_HPP
#define PLATFORM_INTERFACES_VELDRA_HEAPPARTS_HPP

#include <cstddef>
#include <cstdint>

#include "Interfaces/VELDRA/impl/ResultDataIterator.hpp"
#include "api/Communication/Protocol/Part.hpp"
#include "duz/allocator"

namespace VELDRA {

class HeapResultSetPart {
 public:
  HeapResultSetPart() : m_allocator(nullptr), m_buffer(nullptr), m_capacity(0), m_clientconnectionid(0) {}
  ~HeapResultSetPart() { clear(); }
  HeapResultSetPart(const HeapResultSetPart&) = delete;
  HeapResultSetPart& operator=(const HeapResultSetPart&) = delete;

  // A new buffer of exactly header and data from allocator (the old one
  // freed); true.
  bool set(int clientconnectionid, const Communication::Protocol::Part& part,
           Communication::Protocol::DataFormatVersionEnum dataformat, duz::allocator& allocator,
           const Communication::Protocol::DataTypeCodeEnum* tbegin,
           const Communication::Protocol::DataTypeCodeEnum* tend);
  // Into buffer of capacity bytes from allocator, which the copy then owns;
  // false (the buffer not taken) when header and data do not fit.
  bool set(int clientconnectionid, const Communication::Protocol::Part& part, unsigned char* buffer, size_t capacity,
           Communication::Protocol::DataFormatVersionEnum dataformat, duz::allocator& allocator,
           const Communication::Protocol::DataTypeCodeEnum* tbegin,
           const Communication::Protocol::DataTypeCodeEnum* tend);
  // Hands the buffer and its capacity to the caller; the copy holds no rows
  // afterwards.
  unsigned char* release(size_t& capacity);
  void clear();

  bool hasData() const { return m_buffer != nullptr; }
  size_t getCapacity() const { return m_capacity; }
  duz::allocator* getAllocator() const { return m_allocator; }
  int getClientConnectionID() const { return m_clientconnectionid; }
  // The copied part; none without data.
  Communication::Protocol::Part getPart() const {
    return Communication::Protocol::Part(reinterpret_cast<Communication::Protocol::RawPart*>(m_buffer));
  }
  ResultDataIterator& iterator() { return m_iterator; }
  const ResultDataIterator& iterator() const { return m_iterator; }

 private:
  duz::allocator* m_allocator;
  unsigned char* m_buffer;
  size_t m_capacity;
  int m_clientconnectionid;
  ResultDataIterator m_iterator;
};

class HeapColumnarData {
 public:
  explicit HeapColumnarData(duz::allocator& a)
      : allocator(a), data(nullptr), clientConnectionId(0), rowOffset(0), m_flag(false) {}
  ~HeapColumnarData() { clear(); }
  HeapColumnarData(const HeapColumnarData&) = delete;
  HeapColumnarData& operator=(const HeapColumnarData&) = delete;

  void set(int clientconnectionid, const Communication::Protocol::Part& part,
           Communication::Protocol::DataFormatVersionEnum dataformat, bool connectionflag);
  void clear();
  bool getConnectionFlag() const { return m_flag; }

  duz::allocator& allocator;
  unsigned char* data;  // header and data of the copied part
  int clientConnectionId;
  uint32_t rowOffset;

 private:
  bool m_flag;
};

class HeapRowSlotData {
 public:
  explicit HeapRowSlotData(duz::allocator& a) : start(nullptr), m_allocator(a), m_buffer(nullptr), m_rowoffset(0) {}
  ~HeapRowSlotData() { clear(); }
  HeapRowSlotData(const HeapRowSlotData&) = delete;
  HeapRowSlotData& operator=(const HeapRowSlotData&) = delete;

  void set(int clientconnectionid, const Communication::Protocol::Part& part,
           Communication::Protocol::DataFormatVersionEnum dataformat,
           const Communication::Protocol::DataTypeCodeEnum* tbegin,
           const Communication::Protocol::DataTypeCodeEnum* tend);
  // The current row, 0-based.
  void setRowOffset(unsigned int row) { m_rowoffset = row; }
  unsigned int getRowOffset() const { return m_rowoffset; }
  void clear();

  const unsigned char* start;  // the first record; null while no rows are held

 private:
  duz::allocator& m_allocator;
  unsigned char* m_buffer;
  unsigned int m_rowoffset;
};

}  // namespace VELDRA

#endif
