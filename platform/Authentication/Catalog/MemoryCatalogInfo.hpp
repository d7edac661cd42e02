// Authentication::Catalog::MemoryCatalogInfo: a server catalog in memory,
// the stand-in for the database's own.
//
// Users: the names given to addUser, compared after upperCaseUserName
// (ASCII letters upper-cased, whatever the process locale). Cookies: one
// record per hashed cookie. "Now" is the clock: the seconds part of the
// local time, or the value a test set with setClock. A test can take the
// catalog out of service (setAvailable) or make the cookie search fail
// (setSearchFailing). X.509 names map to users through addX509Mapping; a
// user may log on unless deactivated, and with a certificate only once
// activated for it. Every operation holds the catalog's lock, a brief one
// held off by the fork gate (Execution/ForkLocks.hpp).
#ifndef PLATFORM_AUTHENTICATION_CATALOG_MEMORYCATALOGINFO_HPP
#define PLATFORM_AUTHENTICATION_CATALOG_MEMORYCATALOGINFO_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "Authentication/Catalog/AbstractCatalogInfo.hpp"
#include "Synchronization/Mutex.hpp"

namespace Authentication {
namespace Catalog {

class MemoryCatalogInfo : public AbstractCatalogInfo {
 public:
  // One stored cookie.
  struct Record {
    std::string hashedCookie;
    std::string user;  // as registered
    std::string host;
    int64_t pid;
    int64_t userOid;
    uint64_t createTime, lastConnect, sessionEnd;
  };

  MemoryCatalogInfo() : m_Clock(0), m_Available(true), m_SearchFailing(false), m_SearchSucceeded(true) {}

  bool checkLogonName(const duz::string& logonName) override;
  bool isCatalogAvailable() override;
  bool cookieSearchSucceeded() override;
  bool getSessionCookies(duz::vector<SessionCookie::cookieStruct>& cookies) override;
  bool findSessionCookie(const char* hashedCookie, duz::string& user, duz::string& host, int64_t& pid,
                         uint64_t& lastConnect, uint64_t& sessionEnd) override;
  bool insertSessionCookie(const duz::string& user, const duz::string& host, int64_t pid,
                           const char* hashedCookie) override;
  bool deleteSessionCookie(const char* hashedCookie) override;
  bool updateSessionCookieLastConnect(const char* hashedCookie) override;
  bool updateSessionCookieSessionEnd(const char* hashedCookie) override;
  void upperCaseUserName(duz::string& name) override;
  bool getX509UserMapping(const duz::string& subject, const duz::string& issuer, duz::string& user) override;
  bool checkUserForLogon(const duz::string& user) override;
  bool isX509LogonActivated(const duz::string& user) override;

  // Maps the subject and issuer texts (exact bytes) to user.
  void addX509Mapping(const std::string& subject, const std::string& issuer, const std::string& user);
  // Switches a user's logon off or on (users are on when added).
  void setUserDeactivated(const char* name, bool deactivated);
  // Switches a user's X.509 logon on or off (off when added).
  void setX509Activated(const char* name, bool activated);

  // Makes name a user (its object id is its place in the list, from 1).
  void addUser(const char* name);
  // Fixes "now" at seconds since 1970 (0: the local clock again).
  void setClock(uint64_t seconds);
  // The seconds part of the local time now, or the fixed clock.
  uint64_t now();
  void setAvailable(bool available);
  // While set, getSessionCookies fails and cookieSearchSucceeded says so.
  void setSearchFailing(bool failing);
  // Sets both times of a stored record; false when it is not stored.
  bool setTimes(const char* hashedCookie, uint64_t lastConnect, uint64_t sessionEnd);
  // A copy of every stored record, in the order of insertion.
  std::vector<Record> records();

 private:
  static std::string upperCase(const char* data, size_t length);
  Record* find(const char* hashedCookie);

  Synchronization::Mutex m_Lock{"Authentication/Catalog/MemoryCatalogInfo"};
  std::vector<std::string> m_Users;  // upper-cased
  std::vector<Record> m_Records;
  struct X509Mapping {
    std::string subject, issuer, user;
  };
  std::vector<X509Mapping> m_X509Mappings;
  std::vector<std::string> m_Deactivated, m_X509Activated;  // upper-cased
  uint64_t m_Clock;
  bool m_Available;
  bool m_SearchFailing;
  bool m_SearchSucceeded;
};

}  // namespace Catalog
}  // namespace Authentication

#endif
