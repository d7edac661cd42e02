/*
 * Holds the logon managers' shared base: it starts Uninitialized and selects methods through
 * Method::Iter. It also keeps the logon name, hands plain verifiers to the methods, routes a token
 * to the first method that takes it, and destroys the owned, singly linked method list. The
 * methods are linked through getNext and setNext, and list order is offer order. selectMethods
 * must have filled the list before verifiers reach any method.
 */
#include "Authentication/Manager/Manager.hpp"

#include <cstring>
#include <new>

#include "Authentication/Manager/ManagerChecker.hpp"
#include "Authentication/Manager/ManagerGenerator.hpp"
#include "Authentication/Manager/ManagerInitiator.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/Trace.hpp"

namespace Authentication {

// Nothrow placement new into the smart pointer's slot: when allocation fails the pointer stays
// empty and the caller gets null.
duz::smart_ptr<Manager::Initiator> Manager::createInitiatorSmartPtr(duz::allocator& allocator) {
  duz::smart_ptr<Initiator> initiator;
  new (std::nothrow, initiator.mem_ref(), allocator) Initiator(allocator);
  return initiator;
}

Manager::Manager(duz::allocator& allocator)
    : m_Status(StatusInitial),
      m_InternalStatus(Uninitialized),
      m_pFirstMethod(nullptr),
      m_pOutputToken(nullptr),
      m_OutputTokenLength(0),
      m_Policy(PolicyDefault),
      m_Allocator(allocator),
      m_LogonName(allocator),
      m_pActualAuthMethod(nullptr),
      m_ServerHost(allocator),
      m_ServicePrincipalName(allocator),
      m_CredentialDelegation(false) {}

// The constructors of the server's password tools; the classes live in
// src/Authentication/Manager/.
Manager::Checker::Checker(duz::allocator& allocator) : Manager(allocator) {}

Manager::Generator::Generator(duz::allocator& allocator) : Manager(allocator) {}

Manager::~Manager() {
  // Cleared before the methods are destroyed, so it never points at a destroyed method.
  m_pActualAuthMethod = nullptr;
  Method* method = m_pFirstMethod;
  m_pFirstMethod = nullptr;
  while (method != nullptr) {
    // Next is read before destroy, because the link is gone afterwards.
    Method* next = method->getNext();
    Method::destroy(method);
    method = next;
  }
}

bool Manager::initialize(bool flag) { return selectMethods(flag); }

bool Manager::isAuthenticated() { return false; }

bool Manager::selectMethods(bool flag) {
  // Only a call from Uninitialized selects; any other returns false with nothing done.
  if (m_InternalStatus != Uninitialized) return false;
  // While the walk runs, both handPlainVerifier forms return true without touching the methods.
  m_InternalStatus = SelectMethods;
  {
    Method::Iter iter(this);
    while (iter.getNext()) iter.select(flag);
  }
  // An empty list falls back to Uninitialized, so initialize may be called again.
  m_InternalStatus = m_pFirstMethod != nullptr ? InitialRequest : Uninitialized;
  return m_pFirstMethod != nullptr;
}

bool Manager::setLogonName(const void* data, size_t length) {
  Length n = 0;
  // On x86-64 a size_t above 4294967295 is refused, not truncated.
  if (!toLength(length, n)) {
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Error, "setLogonName: length=" << length << " too big");
    return false;
  }
  // Null with length 0 is accepted and empties the name.
  if (data == nullptr && n != 0) return false;
  if (n == 0)
    m_LogonName.clear();
  else
    m_LogonName.assign(static_cast<const char*>(data), n);
  return true;
}

bool Manager::setLogonName(const char* text) { return setLogonName(text, text != nullptr ? std::strlen(text) : 0); }

bool Manager::getLogonName(void*& data, size_t& length) const {
  // An empty name reports false, so callers can tell "no name" from a name.
  if (m_LogonName.empty()) {
    data = nullptr;
    length = 0;
    return false;
  }
  data = const_cast<char*>(m_LogonName.data());
  length = m_LogonName.size();
  return true;
}

bool Manager::handPlainVerifier(const void* data, size_t length) {
  // Before selection or without methods there is nothing to hand over; true lets callers go on.
  if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods || m_pFirstMethod == nullptr) return true;
  Length n = 0;
  if (!toLength(length, n)) {
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Error, "setPlainVerifier: length=" << length << " too big");
    return false;
  }
  bool result = true;
  // The loop stops at the first false. With three methods where the second refuses, the third gets
  // neither name nor verifier.
  for (Method* method = m_pFirstMethod; method != nullptr && result; method = method->getNext()) {
    if (!m_LogonName.empty())
      result = method->setLogonName(m_LogonName.c_str()) && method->setPlainVerifier(data, n);
    else
      result = method->setPlainVerifier(data, n);
  }
  return result;
}

bool Manager::handPlainVerifier(const char* text) {
  if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods || m_pFirstMethod == nullptr) return true;
  bool result = true;
  for (Method* method = m_pFirstMethod; method != nullptr && result; method = method->getNext())
    result = method->setPlainVerifier(text);
  return result;
}
Method* Manager::findMethod(const void* data, Length length) {
  // List order decides: when two methods take the token, the earlier one is returned.
  for (Method* method = m_pFirstMethod; method != nullptr; method = method->getNext())
    if (method->isApplicableToken(data, length)) return method;
  return nullptr;
}

void Manager::setServerHost(const char* host) { m_ServerHost.assign(host != nullptr ? host : ""); }

void Manager::setServicePrincipalName(const char* name) { m_ServicePrincipalName.assign(name != nullptr ? name : ""); }

void Manager::addMethod(Method* method) {
  if (method == nullptr) return;
  // The link is cleared so the appended method always ends the list.
  method->setNext(nullptr);
  if (m_pFirstMethod == nullptr) {
    m_pFirstMethod = method;
    return;
  }
  Method* last = m_pFirstMethod;
  while (last->getNext() != nullptr) last = last->getNext();
  last->setNext(method);
}

}  // namespace Authentication
