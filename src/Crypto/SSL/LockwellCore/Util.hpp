// Crypto::SSL::LockwellCore::Util: one line of text for a failed TLS
// operation of the maker's crypto library: its TLS error code, its printed
// description of the TLS error and its general last error.
#ifndef CRYPTO_SSL_LOCKWELLCORE_UTIL_HPP
#define CRYPTO_SSL_LOCKWELLCORE_UTIL_HPP

#include "Crypto/Provider/LockwellCore/LockwellCoreLib.hpp"
#include "duz/allocator"
#include "duz/string"

namespace Crypto {
namespace SSL {
namespace LockwellCore {

class Util {
 public:
  // Owns neither; both outlive the object.
  Util(duz::allocator& allocator, Crypto::Provider::LockwellCoreLib& api) : m_Allocator(allocator), m_API(api) {}

  // Appends "SSL error [<code>]: ", the library's printed TLS error (at most
  // 1023 bytes, each line feed turned into a comma), ", General error: " and
  // the general error text (LockwellCoreLib::getLastErrorText, which clears
  // the library's error) to text; errorCode receives the TLS error code.
  // Raises only the allocator's errors.
  void getErrorDescription(duz::string& text, int& errorCode);

 private:
  duz::allocator& m_Allocator;
  Crypto::Provider::LockwellCoreLib& m_API;
};

}  // namespace LockwellCore
}  // namespace SSL
}  // namespace Crypto

#endif
