// Authentication::Catalog::AbstractCatalogInfo: the server catalog as the
// authentication sees it, from the server built on this library: whether a
// logon name is a user, the store of session cookies (by hashed cookie:
// user, client host, client process id and three times), and the mapping of
// X.509 certificate names to users with the checks of an X.509 logon.
//
// getInstance gives the process-wide catalog; the server (here: a test)
// installs it with setInstance. Until then it is an in-memory catalog of
// this layer (MemoryCatalogInfo.hpp). Operations may be called from any
// thread at any time; each implementation does its own locking.
#ifndef PLATFORM_AUTHENTICATION_CATALOG_ABSTRACTCATALOGINFO_HPP
#define PLATFORM_AUTHENTICATION_CATALOG_ABSTRACTCATALOGINFO_HPP

#include <cstdint>

#include "Authentication/SessionCookie/Cookie.hpp"
#include "duz/string"
#include "duz/vector"

namespace Authentication {
namespace Catalog {

class AbstractCatalogInfo {
 public:
  // The process-wide catalog; null when the server installed none.
  static AbstractCatalogInfo* getInstance();
  // Installs catalog (null: none) and returns the previous one. The caller
  // keeps ownership; the catalog must outlive its use.
  static AbstractCatalogInfo* setInstance(AbstractCatalogInfo* catalog);

  virtual ~AbstractCatalogInfo() {}

  // Whether the logon name (compared after upperCaseUserName) is a user of
  // the database.
  virtual bool checkLogonName(const duz::string& logonName) = 0;
  // Whether the catalog can be used now.
  virtual bool isCatalogAvailable() = 0;
  // False reports that the last search for stored cookies failed.
  virtual bool cookieSearchSucceeded() = 0;
  // Appends every stored cookie record to cookies.
  virtual bool getSessionCookies(duz::vector<SessionCookie::cookieStruct>& cookies) = 0;
  // The stored values of a hashed cookie; false when it is not stored.
  virtual bool findSessionCookie(const char* hashedCookie, duz::string& user, duz::string& host, int64_t& pid,
                                 uint64_t& lastConnect, uint64_t& sessionEnd) = 0;
  // Stores a new cookie record (registered now, never used, no session
  // ended); false when the hashed cookie is stored already.
  virtual bool insertSessionCookie(const duz::string& user, const duz::string& host, int64_t pid,
                                   const char* hashedCookie) = 0;
  virtual bool deleteSessionCookie(const char* hashedCookie) = 0;
  // Set the last connect or the session end time to now; false when the
  // hashed cookie is not stored.
  virtual bool updateSessionCookieLastConnect(const char* hashedCookie) = 0;
  virtual bool updateSessionCookieSessionEnd(const char* hashedCookie) = 0;
  // Rewrites a user name in the form in which user names are compared.
  virtual void upperCaseUserName(duz::string& name) = 0;

  // The user that a certificate's subject and issuer names (texts compared
  // byte for byte) map to; false, user untouched, when none does.
  virtual bool getX509UserMapping(const duz::string& subject, const duz::string& issuer, duz::string& user) = 0;
  // Whether user may log on at all (a user, not deactivated).
  virtual bool checkUserForLogon(const duz::string& user) = 0;
  // Whether user is activated for logons with an X.509 certificate.
  virtual bool isX509LogonActivated(const duz::string& user) = 0;

 protected:
  AbstractCatalogInfo() {}

 private:
  AbstractCatalogInfo(const AbstractCatalogInfo&) = delete;
  AbstractCatalogInfo& operator=(const AbstractCatalogInfo&) = delete;
};

}  // namespace Catalog
}  // namespace Authentication

#endif
