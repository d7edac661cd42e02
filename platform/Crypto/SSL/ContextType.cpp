// The printable names of the TLS context types.
#include "Crypto/SSL/Context.hpp"

namespace Crypto {
namespace SSL {

const char* convertContextTypeToString(ContextType type) {
  switch (type) {
    case EXTERNAL:
      return "EXTERNAL";
    case INTERNAL:
      return "INTERNAL";
    case SMART_DATA_ACCESS:
      return "SMART_DATA_ACCESS";
    case DATABASE_REPLICATION:
      return "DATABASE_REPLICATION";
  }
  return "UNKNOWN";
}

}  // namespace SSL
}  // namespace Crypto
