// The client runtime's logon. The exchange of AUTHENTICATE and CONNECT
// requests needs the request packet, the protocol parts and the
// authentication managers; until they are part of the library a logon
// fails with code -1 and says so.
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/ErrorDefinitions.hpp"
#include "duz/exception"

namespace VELDRA {

bool ClientRuntime::authenticate(const Session& session, const char*, VELDRA_Length, VELDRA_StringEncoding, const char*,
                                 VELDRA_Length, VELDRA_StringEncoding, char*, VELDRA_Length, void*, void**, uint32_t,
                                 duz::allocator&, TraceContext*, Error& error) {
  completeForkIfPending();
  if (!session.is_valid()) {
    setRuntimeError(error, duz::exception(__FILE__, __LINE__, ERR_VELDRA_SESSION_NOT_CONNECTED), false);
    return false;
  }
  error.setError(-1, "Logon is not available: no authentication method is built in");
  return false;
}

}  // namespace VELDRA
