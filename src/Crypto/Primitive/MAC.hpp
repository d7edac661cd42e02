// The digest interface of the cryptography layer (MAC) and its keyed form
// (HMAC, RFC 2104), with the factories of the rest of the client library.
#ifndef CRYPTO_PRIMITIVE_MAC_HPP
#define CRYPTO_PRIMITIVE_MAC_HPP

#include <cstddef>

#include "duz/allocator"

namespace Crypto {
namespace Primitive {

class MAC {
 public:
  enum Type { TypeMD5 = 1, TypeSHA1 = 2, TypeSHA256 = 3 };

  // Digest length in bytes.
  virtual size_t getLength() = 0;
  // Starts a new digest; needed before the first update and after every final.
  virtual void initialize() = 0;
  // Feeds bytes; null data or length 0 feeds nothing (traced at debug level).
  virtual void update(const void* data, size_t length) = 0;
  // Pads, finishes and writes the digest; how much is written for a short
  // outLength, and what is left behind, is the class's (see each class).
  virtual void final(void* out, size_t outLength) = 0;
  virtual ~MAC() {}

  Type getType() const { return m_Type; }
  duz::allocator& getAllocator() const { return m_Allocator; }

  // A new digest object of the type from the allocator (MD5, SHA1 or
  // SHA256), null for another type; destroy runs its destructor and gives
  // the memory back to that allocator (null is accepted).
  static MAC* create(Type type, duz::allocator& allocator);
  static void destroy(MAC* mac);

 protected:
  MAC(Type type, duz::allocator& allocator) : m_Type(type), m_Allocator(allocator) {}
  // The statement of update's ignored input.
  static void traceNullParameters(const void* data, size_t length);

 private:
  MAC(const MAC&) = delete;
  MAC& operator=(const MAC&) = delete;

  Type m_Type;
  duz::allocator& m_Allocator;
};

class HMAC {
 public:
  enum Type { TypeMD5 = 1, TypeSHA1 = 2, TypeSHA256 = 3 };

  virtual size_t getLength() = 0;
  // Starts a keyed digest; the key may be empty and of any length (longer
  // than the hash's block it is hashed first).
  virtual void initialize(void* key, size_t keyLength) = 0;
  // Null data or length 0 feeds nothing.
  virtual void update(const void* data, size_t length) = 0;
  // Writes the first min(outLength, getLength()) bytes of the MAC; the keyed
  // state is wiped and initialize must run again before reuse.
  virtual void final(void* out, size_t outLength) = 0;
  // Writes the keyed state of the current key (the block-size key, secret)
  // into out when outLength can hold it.
  virtual void precalc(void* out, size_t outLength) = 0;
  // Starts a keyed digest from a state written by precalc.
  virtual void import(const void* state, size_t length) = 0;
  virtual ~HMAC() {}

  Type getType() const { return m_Type; }
  duz::allocator& getAllocator() const { return m_Allocator; }

  static HMAC* create(Type type, duz::allocator& allocator);
  static void destroy(HMAC* hmac);

 protected:
  HMAC(Type type, duz::allocator& allocator) : m_Allocator(allocator), m_Type(type) {}

 private:
  HMAC(const HMAC&) = delete;
  HMAC& operator=(const HMAC&) = delete;

  duz::allocator& m_Allocator;
  Type m_Type;
};

}  // namespace Primitive
}  // namespace Crypto

#endif
