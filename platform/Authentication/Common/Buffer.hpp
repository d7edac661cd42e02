// Authentication::Common::Buffer: the pair of a data pointer and a length in
// which tokens, parameters, names and verifiers are passed around the
// authentication library. It owns nothing; whether the bytes belong to the
// caller or to a codec is said by whoever hands the buffer out.
//
// Authentication::Length is the one length type of tokens, parameters and
// the method contract: 32 bits on both builds, so that an overload taking it
// is the same function on i386 and x86-64.
#ifndef PLATFORM_AUTHENTICATION_COMMON_BUFFER_HPP
#define PLATFORM_AUTHENTICATION_COMMON_BUFFER_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Authentication {

typedef uint32_t Length;

// Largest value of the length type, for callers holding a size_t.
constexpr Length LENGTH_MAX = UINT32_MAX;

// True when n fits the length type (always on i386); out then holds it.
inline bool toLength(size_t n, Length& out) {
  if (n > size_t(LENGTH_MAX)) return false;
  out = Length(n);
  return true;
}

// The length of a zero-terminated text without its terminator; false for a
// null text or one too long for the length type.
inline bool textLength(const char* text, Length& out) { return text != nullptr && toLength(std::strlen(text), out); }

namespace Common {

class Buffer {
 public:
  Buffer() : m_pData(nullptr), m_Length(0) {}
  // The buffer never writes through a pointer it was given as const; only a
  // reader that fills a buffer writes to m_pData, and such a buffer comes
  // from its caller's own storage.
  Buffer(const void* data, Length length) : m_pData(const_cast<void*>(data)), m_Length(length) {}

  // True when the bytes are exactly the text's bytes without its
  // terminator; a null text equals nothing.
  bool equals(const char* text) const;
  // True when both hold the same number of bytes and the same bytes (a null
  // pointer holds none).
  bool equals(const void* data, Length length) const;
  // As above; with caseSensitive false, ASCII letters compare without
  // regard to case (whatever the process locale says of other bytes).
  bool equals(const Buffer& other, bool caseSensitive) const;

  void* m_pData;
  Length m_Length;
};

}  // namespace Common
}  // namespace Authentication

#endif
