// Authentication::SessionCookie::SessionCookieManager: makes, hashes,
// registers, validates, deregisters and ages session cookies. A client that
// logged on once with an external method (GSS, SAML, logon ticket) gets a
// cookie and logs on again with it (MethodSessionCookie.hpp); the server
// catalog (Catalog::AbstractCatalogInfo) keeps only the hashed cookie, under
// the user, the client host and the client process id.
//
// Server calling order: after an external logon createCookie, hashCookie,
// registerCookie, and the plain cookie goes to the client; at a cookie
// logon the received 32 characters are written into the cookie,
// then hashCookie, validateCookie and, on success, updateLastConnectTime.
// Every operation that needs the hash expects hashCookie to have run.
//
// Times are whole seconds on the local clock (System::getSystemTimeLocal).
// A cookie expires only when it has not been used since its last session
// ended: then it is valid for the configured validity
// (DefaultConfiguration::getCookieValidityTime, minutes) after that end,
// the last second included.
//
// Traces (TRACE_AUTHENTICATION) show the hashed cookie, never the cookie.
// The manager keeps no state and takes no lock: make one on the stack for
// each use, on any thread.
#ifndef AUTHENTICATION_SESSIONCOOKIE_SESSIONCOOKIEMANAGER_HPP
#define AUTHENTICATION_SESSIONCOOKIE_SESSIONCOOKIEMANAGER_HPP

#include <cstdint>

#include "Authentication/SessionCookie/Cookie.hpp"
#include "duz/allocator"
#include "duz/string"

namespace Crypto {
namespace Provider {
class Provider;
}
}  // namespace Crypto

namespace Authentication {
namespace Catalog {
class AbstractCatalogInfo;
}

namespace SessionCookie {

class SessionCookieManager {
 public:
  // Binds the process-wide catalog and crypto provider (either may be
  // missing).
  explicit SessionCookieManager(duz::allocator& allocator);
  ~SessionCookieManager() {}
  SessionCookieManager(const SessionCookieManager&) = delete;
  SessionCookieManager& operator=(const SessionCookieManager&) = delete;

  // A new cookie text from 16 random bytes: the operating system's (with
  // the fallback generator) combined with the provider's. Not hashed. When
  // no random bytes can be had the cookie stays empty.
  void createCookie(Cookie& cookie);
  // The hashed text from the 32 cookie characters.
  void hashCookie(Cookie& cookie);
  // Stores the hashed cookie for the user, host and process; the catalog's
  // answer (false without a catalog).
  bool registerCookie(const duz::string& user, const duz::string& clientHost, int64_t clientPid, const Cookie& cookie);
  // Whether the hashed cookie may log this user on from this host and
  // process: stored for the same user (compared upper-cased), the same host
  // (letter case counts) and the same process id, and not expired.
  bool validateCookie(const duz::string& user, const duz::string& clientHost, int64_t clientPid, const Cookie& cookie);
  bool deregisterCookie(const Cookie& cookie);
  bool updateLastConnectTime(const Cookie& cookie);
  bool updateSessionEndTime(const char* hashedCookie);
  // Deletes every cookie whose session ended more than olderThanSeconds
  // ago and that was not used since. A limit before 1970 raises the time
  // stamp's overflow error.
  void ageCookies(unsigned int olderThanSeconds);

 private:
  duz::allocator& _alloc;
  Catalog::AbstractCatalogInfo* _catalogInfo;
  Crypto::Provider::Provider* _provider;
};

}  // namespace SessionCookie
}  // namespace Authentication

#endif
