/*
 * Implements the process-wide catalog switch and an in-memory catalog that stands in until a
 * server installs its own. The catalog keeps users, deactivated users and X.509-activated users as
 * upper-cased name lists, X.509 mappings and cookie records, all guarded by one mutex. Any name
 * conversion and any clock read happen before the lock is taken. The setters below the interface
 * methods let a test shape what the interface reports, including a fixed clock and a failing
 * cookie search.
 */
#include "Authentication/Catalog/MemoryCatalogInfo.hpp"

#include "BasisClient/System/DateTime.hpp"
#include "duz/ext/once_value"

namespace Authentication {
namespace Catalog {

namespace {

// Every method that touches the lists or records holds one of these for the rest of its body.
typedef Synchronization::UncheckedMutexScope Hold;

// The catalog that getInstance gives until the server installs its own,
// made once in static storage (pthread_once, which a child forked during it
// runs again) and kept to the end of the process.
MemoryCatalogInfo& builtIn() { return duz::once_object<MemoryCatalogInfo>(); }

// s_Installed turns true on the first setInstance and never turns back, so a later install of null
// makes getInstance give null, not the built-in catalog.
AbstractCatalogInfo* s_Instance = nullptr;
bool s_Installed = false;

}  // namespace

AbstractCatalogInfo* AbstractCatalogInfo::getInstance() {
  // Before any install, the flag is false and the built-in catalog is returned; s_Instance is read
  // only after the acquire load sees the flag set.
  if (!__atomic_load_n(&s_Installed, __ATOMIC_ACQUIRE)) return &builtIn();
  return __atomic_load_n(&s_Instance, __ATOMIC_ACQUIRE);
}

AbstractCatalogInfo* AbstractCatalogInfo::setInstance(AbstractCatalogInfo* catalog) {
  AbstractCatalogInfo* previous = getInstance();
  // The catalog is stored before the flag, with release order, so a reader whose acquire load sees
  // the flag also sees this catalog.
  __atomic_store_n(&s_Instance, catalog, __ATOMIC_RELEASE);
  __atomic_store_n(&s_Installed, true, __ATOMIC_RELEASE);
  return previous;
}

// Only ASCII a to z change; every other byte, including those above 0x7F, is kept as it is.
std::string MemoryCatalogInfo::upperCase(const char* data, size_t length) {
  std::string s(data, length);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// The caller must hold m_Lock. The search is linear and returns the first record equal to the
// NUL-terminated text; null never matches.
MemoryCatalogInfo::Record* MemoryCatalogInfo::find(const char* hashedCookie) {
  if (hashedCookie == nullptr) return nullptr;
  for (Record& r : m_Records)
    if (r.hashedCookie == hashedCookie) return &r;
  return nullptr;
}

uint64_t MemoryCatalogInfo::now() {
  const uint64_t fixed = __atomic_load_n(&m_Clock, __ATOMIC_ACQUIRE);
  // Any nonzero value from setClock pins the time, and setClock(0) switches back to the system's
  // local time in seconds.
  return fixed != 0 ? fixed : System::getSystemTimeLocal().seconds();
}

bool MemoryCatalogInfo::checkLogonName(const duz::string& logonName) {
  const std::string name = upperCase(logonName.data(), logonName.size());
  Hold hold(m_Lock);
  for (const std::string& user : m_Users)
    if (user == name) return true;
  return false;
}

bool MemoryCatalogInfo::isCatalogAvailable() {
  Hold hold(m_Lock);
  return m_Available;
}

bool MemoryCatalogInfo::cookieSearchSucceeded() {
  Hold hold(m_Lock);
  return m_SearchSucceeded;
}

bool MemoryCatalogInfo::getSessionCookies(duz::vector<SessionCookie::cookieStruct>& cookies) {
  Hold hold(m_Lock);
  // Each call records whether it succeeded, which cookieSearchSucceeded then reports.
  m_SearchSucceeded = !m_SearchFailing;
  if (m_SearchFailing) return false;
  for (const Record& r : m_Records) {
    // The struct is zeroed and at most sizeof cookie - 1 bytes are copied, so the cookie text
    // always ends in a NUL, even when it is cut short.
    SessionCookie::cookieStruct c = {};
    r.hashedCookie.copy(c.cookie, sizeof c.cookie - 1);
    c.user_oid = r.userOid;
    c.createTime = r.createTime;
    c.lastConnect = r.lastConnect;
    c.sessionEnd = r.sessionEnd;
    // Records are appended; whatever the vector held before is kept.
    cookies.push_back(c);
  }
  return true;
}

bool MemoryCatalogInfo::findSessionCookie(const char* hashedCookie, duz::string& user, duz::string& host, int64_t& pid,
                                          uint64_t& lastConnect, uint64_t& sessionEnd) {
  Hold hold(m_Lock);
  const Record* r = find(hashedCookie);
  if (r == nullptr) return false;
  user.assign(r->user.data(), r->user.size());
  host.assign(r->host.data(), r->host.size());
  pid = r->pid;
  lastConnect = r->lastConnect;
  sessionEnd = r->sessionEnd;
  return true;
}

bool MemoryCatalogInfo::insertSessionCookie(const duz::string& user, const duz::string& host, int64_t pid,
                                            const char* hashedCookie) {
  if (hashedCookie == nullptr) return false;
  // The time is read before the lock is taken, so the creation time can be slightly earlier than
  // the moment of the insert.
  const uint64_t created = now();
  const std::string upper = upperCase(user.data(), user.size());
  Hold hold(m_Lock);
  if (find(hashedCookie) != nullptr) return false;
  // The user oid is the 1-based position of the last equal entry in m_Users, or 0 for an unknown
  // user. With users A and B, a cookie for b gets 2.
  int64_t oid = 0;
  for (size_t i = 0; i < m_Users.size(); ++i)
    if (m_Users[i] == upper) oid = int64_t(i + 1);
  // The stored user keeps the case it was given; only the oid lookup compares in upper case.
  m_Records.push_back(Record{hashedCookie, std::string(user.data(), user.size()), std::string(host.data(), host.size()),
                             pid, oid, created, 0, 0});
  return true;
}

bool MemoryCatalogInfo::deleteSessionCookie(const char* hashedCookie) {
  Hold hold(m_Lock);
  Record* r = find(hashedCookie);
  if (r == nullptr) return false;
  // The record pointer is turned into an iterator, and erasing shifts the later records down.
  m_Records.erase(m_Records.begin() + (r - m_Records.data()));
  return true;
}

bool MemoryCatalogInfo::updateSessionCookieLastConnect(const char* hashedCookie) {
  const uint64_t at = now();
  Hold hold(m_Lock);
  Record* r = find(hashedCookie);
  if (r == nullptr) return false;
  r->lastConnect = at;
  return true;
}

bool MemoryCatalogInfo::updateSessionCookieSessionEnd(const char* hashedCookie) {
  const uint64_t at = now();
  Hold hold(m_Lock);
  Record* r = find(hashedCookie);
  if (r == nullptr) return false;
  r->sessionEnd = at;
  return true;
}

void MemoryCatalogInfo::upperCaseUserName(duz::string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= 'a' && c <= 'z') name[i] = char(c - 'a' + 'A');
  }
}

namespace {
bool contains(const std::vector<std::string>& list, const std::string& item) {
  for (const std::string& s : list)
    if (s == item) return true;
  return false;
}
void setMember(std::vector<std::string>& list, const std::string& item, bool member) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == item) {
      if (!member) list.erase(list.begin() + i);
      return;
    }
  if (member) list.push_back(item);
}
}  // namespace

bool MemoryCatalogInfo::getX509UserMapping(const duz::string& subject, const duz::string& issuer, duz::string& user) {
  const std::string s(subject.data(), subject.size()), i(issuer.data(), issuer.size());
  Hold hold(m_Lock);
  // The first mapping added wins, since addX509Mapping does not drop duplicates.
  for (const X509Mapping& m : m_X509Mappings)
    if (m.subject == s && m.issuer == i) {
      user.assign(m.user.data(), m.user.size());
      return true;
    }
  return false;
}

bool MemoryCatalogInfo::checkUserForLogon(const duz::string& user) {
  const std::string name = upperCase(user.data(), user.size());
  Hold hold(m_Lock);
  return contains(m_Users, name) && !contains(m_Deactivated, name);
}

bool MemoryCatalogInfo::isX509LogonActivated(const duz::string& user) {
  const std::string name = upperCase(user.data(), user.size());
  Hold hold(m_Lock);
  return contains(m_X509Activated, name);
}

void MemoryCatalogInfo::addX509Mapping(const std::string& subject, const std::string& issuer, const std::string& user) {
  Hold hold(m_Lock);
  m_X509Mappings.push_back(X509Mapping{subject, issuer, user});
}

// name must be a NUL-terminated string, as it is also for setX509Activated and addUser.
void MemoryCatalogInfo::setUserDeactivated(const char* name, bool deactivated) {
  const std::string upper = upperCase(name, std::char_traits<char>::length(name));
  Hold hold(m_Lock);
  setMember(m_Deactivated, upper, deactivated);
}

void MemoryCatalogInfo::setX509Activated(const char* name, bool activated) {
  const std::string upper = upperCase(name, std::char_traits<char>::length(name));
  Hold hold(m_Lock);
  setMember(m_X509Activated, upper, activated);
}

void MemoryCatalogInfo::addUser(const char* name) {
  const std::string upper = upperCase(name, std::char_traits<char>::length(name));
  Hold hold(m_Lock);
  // A name added twice gives two entries, and the oid lookup takes the later one.
  m_Users.push_back(upper);
}

void MemoryCatalogInfo::setClock(uint64_t seconds) { __atomic_store_n(&m_Clock, seconds, __ATOMIC_RELEASE); }

void MemoryCatalogInfo::setAvailable(bool available) {
  Hold hold(m_Lock);
  m_Available = available;
}

void MemoryCatalogInfo::setSearchFailing(bool failing) {
  Hold hold(m_Lock);
  m_SearchFailing = failing;
}

// Overwrites both times directly, bypassing the clock, so tests can age a cookie.
bool MemoryCatalogInfo::setTimes(const char* hashedCookie, uint64_t lastConnect, uint64_t sessionEnd) {
  Hold hold(m_Lock);
  Record* r = find(hashedCookie);
  if (r == nullptr) return false;
  r->lastConnect = lastConnect;
  r->sessionEnd = sessionEnd;
  return true;
}

std::vector<MemoryCatalogInfo::Record> MemoryCatalogInfo::records() {
  Hold hold(m_Lock);
  // Returns a copy made while the lock is held, so later changes do not show in it.
  return m_Records;
}

}  // namespace Catalog
}  // namespace Authentication
