// The rules of the TLS context types.
#include "Crypto/SSL/Context.hpp"

#include "Crypto/Configuration/Configuration.hpp"

namespace Crypto {
namespace SSL {

bool ContextHelper::isCertificateVerificationRequired(const Crypto::Configuration& configuration,
                                                      ContextType ctype) {
  // INTERNAL, SMART_DATA_ACCESS and any value outside the enum fall through to the internal
  // setting.
  if (ctype == EXTERNAL || ctype == DATABASE_REPLICATION)
    return configuration.externalCertificateVerificationRequired();
  return configuration.internalCertificateVerificationrequired();
}

bool ContextHelper::isSelfSignedCertificateAllowed(const Crypto::Configuration& configuration,
                                                   ContextType ctype) {
  // Both conditions must hold; every other context type is refused whatever the configuration
  // says.
  return ctype == EXTERNAL && configuration.getExternalCreateSelfSignedCertificate();
}

const char* ContextHelper::getKeyStoreName(const Crypto::Configuration& configuration,
                                           ContextType ctype) {
  switch (ctype) {
    case INTERNAL:
      return configuration.getInternalKeyStoreName();
    case SMART_DATA_ACCESS:
      return configuration.getSystemPKIKeyStoreName();
    // EXTERNAL, DATABASE_REPLICATION and any other value use the external key store.
    default:
      return configuration.getExternalKeyStoreName();
  }
}

const char* ContextHelper::getTrustStoreName(const Crypto::Configuration& configuration,
                                             ContextType ctype) {
  switch (ctype) {
    case INTERNAL:
      return configuration.getInternalTrustStoreName();
    case SMART_DATA_ACCESS:
      // A non-null empty string, so callers can test the name without a null check.
      return "";
    // EXTERNAL and DATABASE_REPLICATION share the external trust store.
    default:
      return configuration.getExternalTrustStoreName();
  }
}

}  // namespace SSL
}  // namespace Crypto
