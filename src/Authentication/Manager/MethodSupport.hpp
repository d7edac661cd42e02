// What the logon methods share beyond the method contract: owned buffers
// that are zeroed before their memory goes back, a comparison of secrets in
// constant time, recognising, reading and wiping tokens.
#ifndef AUTHENTICATION_MANAGER_METHODSUPPORT_HPP
#define AUTHENTICATION_MANAGER_METHODSUPPORT_HPP

#include "Authentication/Common/Buffer.hpp"
#include "Authentication/Manager/Codec.hpp"
#include "duz/allocator"
#include "duz/smart_ptr"
#include "duz/string"

namespace Authentication {

// Bytes a method owns (a password, a salt, a challenge, a verifier, a work
// area), taken from an allocator and overwritten with zeros before they go
// back to it. Allocation failures are a false answer, never an exception.
class OwnedBuffer {
 public:
  explicit OwnedBuffer(duz::allocator& allocator) : m_Allocator(allocator), m_pData(nullptr), m_Length(0) {}
  ~OwnedBuffer() { release(); }
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;

  // Releases what is held, then takes length bytes (not cleared); false,
  // holding nothing, when none are supplied. Length 0 holds nothing.
  bool allocate(Length length);
  // Releases what is held, then copies the bytes; false, holding nothing,
  // when no memory is supplied.
  bool assign(const void* data, Length length);
  // Zeroes and frees what is held.
  void release();
  // Releases what is held and takes over length bytes at data, which came
  // from this buffer's allocator.
  void adopt(void* data, Length length);
  // Exchanges the contents (both come from the same allocator).
  void swap(OwnedBuffer& other);

  unsigned char* data() const { return m_pData; }
  Length length() const { return m_Length; }
  bool empty() const { return m_pData == nullptr; }
  Common::Buffer buffer() const { return Common::Buffer(m_pData, m_Length); }

 private:
  duz::allocator& m_Allocator;
  unsigned char* m_pData;
  Length m_Length;
};

// True when both hold the same number of bytes and the same bytes. The
// time taken depends on the lengths only, never on where the bytes differ.
bool equalsInConstantTime(const void* a, Length aLength, const void* b, Length bLength);

// Overwrites the token a codec holds with zeros and drops the codec (a
// token that carried a password, a proof or a cookie).
void wipeCodec(duz::smart_ptr<Codec>& codec);
// Wipes codec's token and makes it replacement.
void replaceCodec(duz::smart_ptr<Codec>& codec, const duz::smart_ptr<Codec>& replacement);

// True when the token is a method's own: exactly 2 parameters, the first
// the wire name byte for byte. The copy read is wiped before it goes back.
bool isTokenOf(const char* name, const void* data, Length length, duz::allocator& allocator);

// Overwrites the characters of a string that held a secret; the length
// stays.
void wipeString(duz::string& text);

}  // namespace Authentication

#endif
