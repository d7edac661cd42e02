/*
 * Serves seed bytes from getrandom with no flags, through a single function-local instance that is
 * made on first use; initialize checks the source by reading one byte.
 */
#include "Crypto/Primitive/EntropyPool.hpp"

#include <sys/random.h>

#include <cerrno>

namespace Crypto {
namespace Primitive {

EntropyPool& EntropyPool::getInstance() {
  static EntropyPool pool;
  return pool;
}

bool EntropyPool::initialize() {
  unsigned char probe;
  return read(&probe, 1);
}

bool EntropyPool::read(void* buffer, unsigned length) {
  unsigned char* p = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    ssize_t n = getrandom(p, length, 0);
    if (n < 0 && errno == EINTR) continue;
    // A zero count, or any error other than an interrupted call, ends the fill with false; bytes
    // already written stay.
    if (n <= 0) return false;
    p += n;
    length -= static_cast<unsigned>(n);
  }
  return true;
}

}  // namespace Primitive
}  // namespace Crypto
