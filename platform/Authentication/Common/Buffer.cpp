/*
 * Compares a buffer's bytes with a text, a raw range or another buffer. The case-blind form folds
 * only ASCII A to Z through foldAscii, so the locale plays no part.
 */
#include "Authentication/Common/Buffer.hpp"

#include <cstring>

namespace Authentication {
namespace Common {

namespace {

// Only 'A' to 'Z' move, by 32; every other byte, including those above 127, is returned unchanged.
inline unsigned char foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

}  // namespace

bool Buffer::equals(const char* text) const {
  if (text == nullptr) return false;
  size_t n = std::strlen(text);
  // The n == 0 test keeps memcmp away from m_pData when both sides are empty and the pointer may
  // be null.
  return n == m_Length && (n == 0 || std::memcmp(m_pData, text, n) == 0);
}

bool Buffer::equals(const void* data, Length length) const {
  if (length != m_Length) return false;
  if (length == 0) return true;
  // Equal nonzero lengths with a null pointer on either side compare unequal instead of reading
  // through null.
  if (data == nullptr || m_pData == nullptr) return false;
  return std::memcmp(m_pData, data, length) == 0;
}

bool Buffer::equals(const Buffer& other, bool caseSensitive) const {
  if (caseSensitive) return equals(other.m_pData, other.m_Length);
  if (other.m_Length != m_Length) return false;
  if (m_Length == 0) return true;
  if (other.m_pData == nullptr || m_pData == nullptr) return false;
  const unsigned char* a = static_cast<const unsigned char*>(m_pData);
  const unsigned char* b = static_cast<const unsigned char*>(other.m_pData);
  // For example, "Abc" and "aBC" both fold to "abc" and match.
  for (Length i = 0; i < m_Length; ++i)
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  return true;
}

}  // namespace Common
}  // namespace Authentication
