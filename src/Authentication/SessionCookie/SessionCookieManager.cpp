/*
 * Makes, hashes, stores, checks and ages session cookies. createCookie fills the plain text from
 * random bytes and hashCookie then derives the hashed text from it, in that order; only the hashed
 * text reaches the catalog, through registerCookie, validateCookie, deregisterCookie and the two
 * time updates. validateCookie accepts a stored cookie for the same user (compared upper-cased),
 * host and process unless it has expired, and ageCookies deletes cookies whose session ended long
 * enough ago.
 */
#include "Authentication/SessionCookie/SessionCookieManager.hpp"

#include <cstring>

#include "Authentication/Catalog/AbstractCatalogInfo.hpp"
#include "Authentication/DefaultConfiguration.hpp"
#include "Authentication/Manager/Random.hpp"
#include "Authentication/Trace.hpp"
#include "BasisClient/System/DateTime.hpp"
#include "Crypto/Primitive/SHA256.hpp"
#include "Crypto/Provider/Provider.hpp"
#include "duz/exception"
#include "duz/time"
#include "duz/vector"

namespace Authentication {
namespace SessionCookie {

namespace {

#define COOKIE_TRACE(level, text) DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::level, text)

enum : unsigned { RANDOM_BYTES = 16 };

// Each byte as two lower-case hexadecimal digits, then a zero.
void toHex(const unsigned char* bytes, unsigned count, char* out) {
  // out needs 2 × count + 1 characters: 16 bytes give 32 digits and the zero, exactly a Cookie's
  // plain text, and the 32-byte digest gives 64 digits and the zero, exactly its hashed text.
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  out[2 * count] = 0;
}

bool sameBytes(const duz::string& a, const duz::string& b) {
  // The empty case skips memcmp, so two empty strings match without their data being touched.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// These are seconds on the local clock, the same clock the catalog's cookie times use.
uint64_t nowSeconds() { return System::getSystemTimeLocal().seconds(); }

}  // namespace

SessionCookieManager::SessionCookieManager(duz::allocator& allocator)
    : _alloc(allocator),
      _catalogInfo(Catalog::AbstractCatalogInfo::getInstance()),
      _provider(Crypto::Provider::Provider::getInstance()) {}

void SessionCookieManager::createCookie(Cookie& cookie) {
  unsigned char bytes[RANDOM_BYTES];
  if (!fillRandom(bytes, sizeof bytes, _alloc)) {
    // A cookie from unfilled bytes could be guessed: none is made.
    COOKIE_TRACE(Trace_Error, "Cookie: no random bytes for a new cookie");
    // Clearing leaves the cookie empty (length 0), which callers can test with isCookieEmpty.
    cookie.clear();
    return;
  }
  if (_provider != nullptr) {
    unsigned char mixed[RANDOM_BYTES];
    try {
      _provider->getRandomBytes(mixed, sizeof mixed);
      // XOR with the provider's bytes keeps the result at least as unpredictable as the system's
      // bytes; mixing runs only after the provider call returns, so a throw leaves the bytes as
      // the system gave them.
      for (unsigned i = 0; i < RANDOM_BYTES; ++i) bytes[i] ^= mixed[i];
    } catch (duz::exception&) {
      // The operating system's bytes alone.
    }
    // Both scratch arrays are wiped whether or not mixing happened, since they held cookie
    // material.
    explicit_bzero(mixed, sizeof mixed);
  }
  toHex(bytes, RANDOM_BYTES, cookie.getCookie());
  explicit_bzero(bytes, sizeof bytes);
}

void SessionCookieManager::hashCookie(Cookie& cookie) {
  Crypto::Primitive::SHA256 sha(_alloc);
  unsigned char digest[32];
  sha.initialize();
  // The 32 hex characters are hashed, not the random bytes, so a received cookie text can be
  // hashed and looked up the same way.
  sha.update(cookie.getCookie(), Cookie::COOKIE_LENGTH);
  sha.final(digest, sizeof digest);
  toHex(digest, sizeof digest, cookie.getHashedCookie());
}

bool SessionCookieManager::registerCookie(const duz::string& user, const duz::string& clientHost, int64_t clientPid,
                                          const Cookie& cookie) {
  COOKIE_TRACE(Trace_Info, "Cookie: create cookie (" << cookie.getHashedCookie() << ") for user=" << user
                                                     << ", host=" << clientHost << ", PID=" << clientPid);
  return _catalogInfo != nullptr &&
         _catalogInfo->insertSessionCookie(user, clientHost, clientPid, cookie.getHashedCookie());
}

bool SessionCookieManager::validateCookie(const duz::string& user, const duz::string& clientHost, int64_t clientPid,
                                          const Cookie& cookie) {
  const char* hashed = cookie.getHashedCookie();
  COOKIE_TRACE(Trace_Debug, "Cookie: validate cookie (" << hashed << ") for user=" << user << ", host=" << clientHost
                                                        << ", PID=" << clientPid);
  duz::string storedUser(_alloc), storedHost(_alloc);
  int64_t storedPid = 0;
  uint64_t lastConnect = 0, sessionEnd = 0;
  if (_catalogInfo == nullptr ||
      !_catalogInfo->findSessionCookie(hashed, storedUser, storedHost, storedPid, lastConnect, sessionEnd)) {
    COOKIE_TRACE(Trace_Info, "Unable to find SessionCookie in catalog!");
    return false;
  }

  // User names are compared after the catalog's upper-casing, so "abc" and "ABC" match; the host
  // and the process id must match exactly.
  duz::string givenUpper(user, _alloc), storedUpper(storedUser, _alloc);
  _catalogInfo->upperCaseUserName(givenUpper);
  _catalogInfo->upperCaseUserName(storedUpper);
  if (!sameBytes(givenUpper, storedUpper) || !sameBytes(clientHost, storedHost) || clientPid != storedPid) {
    COOKIE_TRACE(Trace_Info, "Cookie " << hashed << " is not valid for this connection! Expected: "
                                       << " [" << storedPid << "," << storedHost << "," << storedUpper << "], found : "
                                       << " [" << clientPid << "," << clientHost << "," << givenUpper << "]");
    return false;
  }

  // Only a cookie not used since its last session ended runs out.
  if (sessionEnd > lastConnect) {
    // For example, a validity of 60 minutes gives 3600 seconds; a session that ended 4000 seconds
    // ago expires the cookie, and one that ended 1000 seconds ago does not.
    const duz::time_diff age(int64_t(nowSeconds()) - int64_t(sessionEnd));
    const duz::time_diff validity(int64_t(DefaultConfiguration::getCookieValidityTime()) * 60);
    if (age > validity) {
      COOKIE_TRACE(Trace_Info, "Cookie is expired!");
      return false;
    }
  }
  COOKIE_TRACE(Trace_Debug, "Cookie: validated cookie " << hashed << " [" << storedPid << "," << storedHost << ","
                                                        << lastConnect << "," << sessionEnd
                                                        << "] for user=" << storedUser);
  return true;
}

bool SessionCookieManager::deregisterCookie(const Cookie& cookie) {
  COOKIE_TRACE(Trace_Debug, "Cookie: delete cookie (" << cookie.getHashedCookie() << ")");
  return _catalogInfo != nullptr && _catalogInfo->deleteSessionCookie(cookie.getHashedCookie());
}

bool SessionCookieManager::updateLastConnectTime(const Cookie& cookie) {
  return _catalogInfo != nullptr && _catalogInfo->updateSessionCookieLastConnect(cookie.getHashedCookie());
}

bool SessionCookieManager::updateSessionEndTime(const char* hashedCookie) {
  return _catalogInfo != nullptr && _catalogInfo->updateSessionCookieSessionEnd(hashedCookie);
}

void SessionCookieManager::ageCookies(unsigned int olderThanSeconds) {
  COOKIE_TRACE(Trace_Debug, "ageCookies is called with: " << olderThanSeconds);
  // An unavailable catalog stops the aging with an Info trace; a null catalog falls through to the
  // error trace below.
  if (_catalogInfo != nullptr && !_catalogInfo->isCatalogAvailable()) {
    COOKIE_TRACE(Trace_Info, "Catalog no longer available!");
    return;
  }
  duz::time_stamp limit = System::getSystemTimeLocal();
  // For example, olderThanSeconds 86400 puts the limit one day before now, and only sessions that
  // ended before it are deleted.
  limit -= duz::time_diff(int64_t(olderThanSeconds));
  const uint64_t limitSeconds = limit.seconds();

  duz::vector<cookieStruct> cookies(_alloc);
  if (_catalogInfo == nullptr || !_catalogInfo->getSessionCookies(cookies)) {
    COOKIE_TRACE(Trace_Error, "Error in ageCookies!");
  } else {
    for (size_t i = 0; i < cookies.size(); ++i) {
      const cookieStruct& c = cookies[i];
      // A cookie still in its first session (sessionEnd 0) is kept.
      if (c.sessionEnd == 0) continue;
      if (c.lastConnect != 0 && c.sessionEnd <= c.lastConnect) continue;  // used since
      if (c.sessionEnd >= limitSeconds) continue;
      char hashed[sizeof c.cookie];
      // Writing a zero after 64 characters gives deleteSessionCookie a terminated string whatever
      // the record's last byte holds.
      std::memcpy(hashed, c.cookie, sizeof hashed - 1);
      hashed[sizeof hashed - 1] = 0;
      _catalogInfo->deleteSessionCookie(hashed);
    }
  }
  // This runs after the loop, also when getSessionCookies failed, and reports the catalog's search
  // status separately.
  if (_catalogInfo != nullptr && !_catalogInfo->cookieSearchSucceeded())
    COOKIE_TRACE(Trace_Error, "Error in ageCookies when searching for garbage-cookies!");
}

}  // namespace SessionCookie
}  // namespace Authentication
