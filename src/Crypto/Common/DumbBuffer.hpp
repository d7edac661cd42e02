// Crypto::Common::DumbBuffer: a pointer and a length, nothing more. It owns
// nothing: whoever fills it allocates and frees the bytes.
#ifndef CRYPTO_COMMON_DUMBBUFFER_HPP
#define CRYPTO_COMMON_DUMBBUFFER_HPP

#include <cstddef>

namespace Crypto {
namespace Common {

struct DumbBuffer {
  DumbBuffer() : m_pData(nullptr), m_Length(0) {}
  void* getData() const { return m_pData; }
  size_t getLength() const { return m_Length; }

  void* m_pData;
  size_t m_Length;
};

}  // namespace Common
}  // namespace Crypto

#endif
