#include "Crypto/X509/TrustStorage.hpp"

namespace Crypto {
namespace X509 {

TrustStorage* TrustStorage::getInstance() {
  static TrustStorage instance;
  return &instance;
}

}  // namespace X509
}  // namespace Crypto
