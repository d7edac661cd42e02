/*
 * Keeps the process-wide ticket checker in an atomic pointer and implements the table checker. add
 * fills a list under m_Lock; checkTicket matches the ticket's exact bytes against that list and
 * records the call count, forced flag and message under the same lock; the accessors read those
 * records under it too.
 */
#include "Authentication/QORLogon/AbstractQORLogonManager.hpp"

#include <cstring>

#include "duz/stdexcept"

namespace Authentication {
namespace QORLogon {

namespace {
AbstractQORLogonManager* s_Manager = nullptr;
}

AbstractQORLogonManager* AbstractQORLogonManager::getQORLogonManager() {
  return __atomic_load_n(&s_Manager, __ATOMIC_ACQUIRE);
}

AbstractQORLogonManager* AbstractQORLogonManager::setQORLogonManager(AbstractQORLogonManager* manager) {
  return __atomic_exchange_n(&s_Manager, manager, __ATOMIC_ACQ_REL);
}

void TableQORLogonManager::add(const Entry& entry) {
  Synchronization::UncheckedMutexScope hold(m_Lock);
  m_Entries.push_back(entry);
}

ErrorCode TableQORLogonManager::checkTicket(bool forcedActivation, const void* ticket, size_t length, duz::string& user,
                                            LogonType& type, AuthenticationInfo& info) {
  // Used when no entry matches: result FAILURE, no user, the text "ticket not known".
  Entry found{std::string(), std::string(), QORLOGON, FAILURE, "ticket not known", false};
  {
    Synchronization::UncheckedMutexScope hold(m_Lock);
    ++m_Calls;
    m_LastForced = forcedActivation;
    // There is no break, so with duplicate tickets the entry added last wins; a zero length skips
    // memcmp, so an entry with an empty ticket matches even a null ticket pointer.
    for (const Entry& e : m_Entries)
      if (e.ticket.size() == length && (length == 0 || std::memcmp(e.ticket.data(), ticket, length) == 0)) found = e;
    m_LastMessage = found.message;
  }
  // Raised only after the lock is released; the call count, forced flag and message are already
  // recorded, and user, type and info stay untouched.
  if (found.raises) duz::tThrow(duz::runtime_error(__FILE__, __LINE__, "ticket check raised"));
  user.assign(found.user.data(), found.user.size());
  type = found.type;
  info.username.assign(found.user.data(), found.user.size());
  info.dbUserExists = !found.user.empty();
  return found.code;
}

const char* TableQORLogonManager::getLastErrorMessage() {
  Synchronization::UncheckedMutexScope hold(m_Lock);
  return m_LastMessage.c_str();
}

int TableQORLogonManager::calls() {
  Synchronization::UncheckedMutexScope hold(m_Lock);
  return m_Calls;
}

bool TableQORLogonManager::lastForcedActivation() {
  Synchronization::UncheckedMutexScope hold(m_Lock);
  return m_LastForced;
}

}  // namespace QORLogon
}  // namespace Authentication
