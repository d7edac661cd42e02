// Authentication::QORLogon::AbstractQORLogonManager: the server's checker
// of logon and assertion tickets of the single sign-on system, from the
// server built on this library. getQORLogonManager gives the process-wide
// one, null while the server installed none.
//
// TableQORLogonManager is this layer's stand-in: a table of known tickets
// (exact bytes), each giving a user, a ticket type, a result, a last
// message, or an exception raised by the check; any other ticket fails
// with the message "ticket not known". Operations may be called from any
// thread; the last message is the process's last. The table's lock is brief
// and held off by the fork gate (Execution/ForkLocks.hpp).
#ifndef PLATFORM_AUTHENTICATION_QORLOGON_ABSTRACTQORLOGONMANAGER_HPP
#define PLATFORM_AUTHENTICATION_QORLOGON_ABSTRACTQORLOGONMANAGER_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Synchronization/Mutex.hpp"
#include "duz/allocator"
#include "duz/string"

namespace Authentication {
namespace QORLogon {

enum LogonType : int32_t { QORLOGON = 0, QORASSERTION = 1 };
enum ErrorCode : int32_t { OK = 0, FAILURE = 1 };

// What the ticket check finds beside the user.
struct AuthenticationInfo {
  explicit AuthenticationInfo(duz::allocator& allocator)
      : username(allocator), systemId(allocator), client(allocator), dbUserExists(false) {}
  duz::string username;
  duz::string systemId;
  duz::string client;
  bool dbUserExists;
};

class AbstractQORLogonManager {
 public:
  // The process-wide manager; null when none is installed.
  static AbstractQORLogonManager* getQORLogonManager();
  // Installs manager (null: none); returns the previous. The caller keeps
  // ownership.
  static AbstractQORLogonManager* setQORLogonManager(AbstractQORLogonManager* manager);

  virtual ~AbstractQORLogonManager() {}
  // Checks a ticket; fills user, type and info. May raise a duz::exception.
  virtual ErrorCode checkTicket(bool forcedActivation, const void* ticket, size_t length, duz::string& user,
                                LogonType& type, AuthenticationInfo& info) = 0;
  // The text of the last check; never null, valid until the next check.
  virtual const char* getLastErrorMessage() = 0;

 protected:
  AbstractQORLogonManager() {}

 private:
  AbstractQORLogonManager(const AbstractQORLogonManager&) = delete;
  AbstractQORLogonManager& operator=(const AbstractQORLogonManager&) = delete;
};

class TableQORLogonManager : public AbstractQORLogonManager {
 public:
  struct Entry {
    std::string ticket;
    std::string user;
    LogonType type;
    ErrorCode code;
    std::string message;
    bool raises;
  };

  void add(const Entry& entry);
  ErrorCode checkTicket(bool forcedActivation, const void* ticket, size_t length, duz::string& user, LogonType& type,
                        AuthenticationInfo& info) override;
  const char* getLastErrorMessage() override;
  int calls();
  // The forced-activation flag of the last check.
  bool lastForcedActivation();

 private:
  Synchronization::Mutex m_Lock{"Authentication/QORLogon/TableQORLogonManager"};
  std::vector<Entry> m_Entries;
  std::string m_LastMessage;
  int m_Calls = 0;
  bool m_LastForced = false;
};

}  // namespace QORLogon
}  // namespace Authentication

#endif
