// Crypto::Primitive::EntropyPool: the process's source of seed bytes, from
// the rest of the client library; here the kernel's random source.
#ifndef PLATFORM_CRYPTO_PRIMITIVE_ENTROPYPOOL_HPP
#define PLATFORM_CRYPTO_PRIMITIVE_ENTROPYPOOL_HPP

namespace Crypto {
namespace Primitive {

class EntropyPool {
 public:
  static EntropyPool& getInstance();
  // False when the source cannot be used.
  bool initialize();
  // Fills length bytes; false when the source fails.
  bool read(void* buffer, unsigned length);
};

}  // namespace Primitive
}  // namespace Crypto

#endif
