/*
 * Implements the maker-library TLS context as far as the configuration needs it. Construction goes
 * to the base context. initialize raises the library binding's error unless the library reports
 * itself initialised, and an engine is never produced.
 */
#include "Crypto/SSL/LockwellCore/Context.hpp"

#include "Crypto/Common/Exception.hpp"
#include "Crypto/Provider/LockwellCore/LockwellCoreLib.hpp"
#include "duz/exception"

namespace Crypto {
namespace SSL {
namespace LockwellCore {

Context::Context(Crypto::Configuration* configuration, ContextType ctype, duz::allocator& allocator)
    : Crypto::SSL::Context(configuration, ctype, allocator) {}

Context::~Context() {}

void Context::initialize() {
  // Checked on every call; initialize prepares nothing beyond this check.
  if (!Crypto::Provider::LockwellCoreLib::isInitialized())
    Crypto::Provider::LockwellCoreLib::throwInitError();
}

EngineHndl Context::createEngine(Engine::Type, duz::allocator&) {
  // The call never returns normally, so no engine handle ever reaches a caller.
  duz::tThrow(duz::runtime_error(__FILE__, __LINE__, Crypto__ErrorSSLCreateEngine()));
}

Crypto::X509::CertificateStoreHndl Context::getKeyStore() {
  return Crypto::X509::CertificateStoreHndl();
}

void Context::getErrorDescription(duz::string& errorTxt) { errorTxt.clear(); }

}  // namespace LockwellCore
}  // namespace SSL
}  // namespace Crypto
