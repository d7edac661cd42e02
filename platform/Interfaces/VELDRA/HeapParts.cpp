/*
 * Copies a reply's part, header and data, into heap memory so that a fetch chunk can still read
 * its rows after the reply packet is gone. Every `set` allocates the new memory first and only
 * then clears the old copy, so an allocation that throws leaves the previous rows in place. The
 * first HeapResultSetPart::set sizes a buffer exactly and forwards to the second, which copies
 * into any buffer that is big enough and then points the ResultDataIterator at the copy. release
 * hands the buffer out so that a later set can reuse it.
 */
#include "Interfaces/VELDRA/HeapParts.hpp"

#include <cstring>

namespace VELDRA {

namespace Layout = Communication::Protocol::Layout;
using Communication::Protocol::DataFormatVersionEnum;
using Communication::Protocol::DataTypeCodeEnum;
using Communication::Protocol::Part;
using Communication::Protocol::RawPart;

namespace {

// Bytes a copy takes: the part header plus getLength() data bytes, e.g. the header size + 100 for
// a part holding 100 data bytes.
size_t copiedSize(const Part& part) { return Layout::kPartHeaderSize + size_t(part.getLength()); }

// Header and data of part at buffer; the copy's buffer size is its length.
void copyPart(unsigned char* buffer, const Part& part) {
  std::memcpy(buffer, part.GetRawHeader(), copiedSize(part));
  // The copied header still carries the packet's buffer size; setting it to the length makes the
  // copy claim only the bytes it actually holds.
  Part copy(reinterpret_cast<RawPart*>(buffer));
  copy.setBufferSize(copy.getLength());
}

}  // namespace

bool HeapResultSetPart::set(int clientconnectionid, const Part& part, DataFormatVersionEnum dataformat,
                            duz::allocator& allocator, const DataTypeCodeEnum* tbegin, const DataTypeCodeEnum* tend) {
  const size_t size = copiedSize(part);
  // Allocating before clear() means a throwing allocation leaves the current copy and its iterator
  // untouched.
  unsigned char* buffer = static_cast<unsigned char*>(allocator.allocate(size));
  clear();
  m_allocator = &allocator;
  m_buffer = buffer;
  m_capacity = size;
  // m_buffer is passed in, so the second set sees its own buffer and does not clear it again.
  return set(clientconnectionid, part, m_buffer, m_capacity, dataformat, allocator, tbegin, tend);
}

bool HeapResultSetPart::set(int clientconnectionid, const Part& part, unsigned char* buffer, size_t capacity,
                            DataFormatVersionEnum dataformat, duz::allocator& allocator, const DataTypeCodeEnum* tbegin,
                            const DataTypeCodeEnum* tend) {
  // The state is left unchanged and the buffer is not taken, so the caller still owns it.
  if (buffer == nullptr || copiedSize(part) > capacity) return false;
  // A different buffer replaces the held one, which is freed first. The held buffer itself,
  // whether fresh from the first set or reused, is just refilled.
  if (buffer != m_buffer) {
    clear();
    m_allocator = &allocator;
    m_buffer = buffer;
    m_capacity = capacity;
  }
  copyPart(m_buffer, part);
  m_clientconnectionid = clientconnectionid;
  Part copy = getPart();
  // The iterator reads the copy, not the given part, so it stays valid once the reply packet is
  // released.
  m_iterator.reset(copy.getReadData(), copy.getLength(), copy.getArgumentCount(), tbegin, tend, dataformat);
  return true;
}

// Nothing is freed. m_allocator stays set, and the iterator is reset so it does not point into
// memory the caller now owns.
unsigned char* HeapResultSetPart::release(size_t& capacity) {
  unsigned char* buffer = m_buffer;
  capacity = m_capacity;
  m_buffer = nullptr;
  m_capacity = 0;
  m_iterator = ResultDataIterator();
  return buffer;
}

void HeapResultSetPart::clear() {
  // m_allocator is set whenever m_buffer is, so the buffer goes back to the allocator it came
  // from.
  if (m_buffer != nullptr) m_allocator->deallocate(m_buffer);
  m_buffer = nullptr;
  m_capacity = 0;
  m_iterator = ResultDataIterator();
}

void HeapColumnarData::set(int clientconnectionid, const Part& part, DataFormatVersionEnum, bool connectionflag) {
  // Allocates before clear() for the same reason as above. The data format is not used here.
  unsigned char* buffer = static_cast<unsigned char*>(allocator.allocate(copiedSize(part)));
  clear();
  data = buffer;
  copyPart(data, part);
  clientConnectionId = clientconnectionid;
  // Row reading restarts at the first row of the new data.
  rowOffset = 0;
  m_flag = connectionflag;
}

void HeapColumnarData::clear() {
  if (data != nullptr) allocator.deallocate(data);
  data = nullptr;
}

void HeapRowSlotData::set(int, const Part& part, DataFormatVersionEnum, const DataTypeCodeEnum*,
                          const DataTypeCodeEnum*) {
  unsigned char* buffer = static_cast<unsigned char*>(m_allocator.allocate(copiedSize(part)));
  clear();
  m_buffer = buffer;
  copyPart(m_buffer, part);
  // A part without arguments leaves start null, so start stays null while no rows are held, even
  // though a buffer exists.
  start = part.getArgumentCount() > 0 ? m_buffer + Layout::kPartHeaderSize : nullptr;
  m_rowoffset = 0;
}

void HeapRowSlotData::clear() {
  if (m_buffer != nullptr) m_allocator.deallocate(m_buffer);
  m_buffer = nullptr;
  // start points into m_buffer, so it is reset together with it.
  start = nullptr;
}

}  // namespace VELDRA
