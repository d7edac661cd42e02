// Authentication::OwnedBuffer: bytes that hold a secret, or may have held
// one (a password, a cookie, a salt, a challenge, a proof, a verifier, a
// work area), taken from an allocator and overwritten with zeros before
// they go back to it: when the buffer is released, refilled or destroyed.
// The logon methods keep their secrets in it, and so does the client
// runtime's logon for the user name and password it converts and for the
// cookie verifier.
//
// The buffer holds a block of some size (what is wiped) and uses its first
// length() bytes. Allocation failures are a false answer, never an
// exception; a caller that wants the allocator's exception allocates the
// block itself and adopts it. One owner, one thread: nothing is locked.
#ifndef AUTHENTICATION_MANAGER_OWNEDBUFFER_HPP
#define AUTHENTICATION_MANAGER_OWNEDBUFFER_HPP

#include <string.h>

#include <cstring>

#include "Authentication/Common/Buffer.hpp"
#include "duz/allocator"

namespace Authentication {

class OwnedBuffer {
 public:
  explicit OwnedBuffer(duz::allocator& allocator) : m_Allocator(allocator), m_pData(nullptr), m_Size(0), m_Length(0) {}
  ~OwnedBuffer() { release(); }
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;

  // Releases what is held, then takes length bytes (not cleared), all of
  // them used; false, holding nothing, when none are supplied. Length 0
  // holds nothing.
  bool allocate(Length length) {
    release();
    if (length == 0) return true;
    m_pData = static_cast<unsigned char*>(m_Allocator.allocateNoThrow(length));
    if (m_pData == nullptr) return false;
    m_Size = m_Length = length;
    return true;
  }
  // Releases what is held, then copies the bytes; false, holding nothing,
  // when no memory is supplied.
  bool assign(const void* data, Length length) {
    if (!allocate(length)) return false;
    if (length != 0) std::memcpy(m_pData, data, length);
    return true;
  }
  // Zeroes the whole block and frees it.
  void release() {
    if (m_pData == nullptr) return;
    explicit_bzero(m_pData, m_Size);
    m_Allocator.deallocate(m_pData);
    m_pData = nullptr;
    m_Size = m_Length = 0;
  }
  // Releases what is held and takes over the block of length bytes at
  // data, which came from this buffer's allocator; all of them used.
  void adopt(void* data, Length length) {
    release();
    m_pData = static_cast<unsigned char*>(data);
    m_Size = m_Length = data != nullptr ? length : 0;
  }
  // Uses the first length bytes of the block (at most its size); the rest
  // is still wiped with it.
  void setLength(Length length) { m_Length = length < m_Size ? length : m_Size; }
  // Exchanges the contents (both come from the same allocator).
  void swap(OwnedBuffer& other) {
    unsigned char* data = m_pData;
    const Length size = m_Size;
    const Length length = m_Length;
    m_pData = other.m_pData;
    m_Size = other.m_Size;
    m_Length = other.m_Length;
    other.m_pData = data;
    other.m_Size = size;
    other.m_Length = length;
  }

  unsigned char* data() const { return m_pData; }
  Length length() const { return m_Length; }
  bool empty() const { return m_pData == nullptr; }
  Common::Buffer buffer() const { return Common::Buffer(m_pData, m_Length); }

 private:
  duz::allocator& m_Allocator;
  unsigned char* m_pData;
  Length m_Size;    // the block, wiped as a whole
  Length m_Length;  // the bytes used
};

}  // namespace Authentication

#endif
