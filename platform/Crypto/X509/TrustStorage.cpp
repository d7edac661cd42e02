#include "Crypto/X509/TrustStorage.hpp"

namespace Crypto {
namespace X509 {

TrustStorage* TrustStorage::getInstance() {
  // Constant initialised: no guard, nothing to make on first use.
  static TrustStorage instance;
  return &instance;
}

}  // namespace X509
}  // namespace Crypto
