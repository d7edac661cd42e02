/*
 * Implements the two halves of the logon-ticket method over the shared external-method steps. The
 * client copies the ticket and hands it, together with its cookie string, to clientStep. The
 * server passes each token to serverStep and supplies the ticket check through handleAuthRequest.
 * That check asks the process-wide logon-ticket manager and records the outcome in a new
 * MethodQORLogonInfo held in m_pInfo.
 */
#include "Authentication/Manager/MethodQORLogon.hpp"

#include "Authentication/Allocator.hpp"
#include "Authentication/Trace.hpp"
#include "duz/exception"

namespace Authentication {

#define QORLOGON_TRACE(level, text) DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::level, text)

MethodQORLogonInfo::MethodQORLogonInfo()
    : MethodInfo(),
      m_errorCode(QORLogon::FAILURE),
      m_assertionType(QORLogon::QORLOGON),
      m_info(getAllocator()),
      m_errorMessage(nullptr) {}

// Any ticket type other than the two named ones yields "QOR*". Before any check, the type is
// QORLOGON.
const char* MethodQORLogon::getMethodNameForView() {
  switch (m_assertionType) {
    case QORLogon::QORLOGON: return "QORLOGON";
    case QORLogon::QORASSERTION: return "QORASSERTION";
  }
  return "QOR*";
}

// ---- client --------------------------------------------------------------------------

MethodQORLogon::Initiator::Initiator(const void*, Length, duz::allocator& allocator)
    : MethodQORLogon(allocator), m_ticket(allocator), m_sessionCookieStr(allocator) {}

// The cookie is secret, so its text is overwritten before the string's memory goes back.
MethodQORLogon::Initiator::~Initiator() { wipeString(m_sessionCookieStr); }

bool MethodQORLogon::Initiator::setPlainVerifier(const void* data, Length length) {
  if (data == nullptr || length == 0) return false;
  return m_ticket.assign(data, length);
}

bool MethodQORLogon::Initiator::setPlainVerifier(const char* text) {
  Length length = 0;
  if (!textLength(text, length)) return false;
  return setPlainVerifier(static_cast<const void*>(text), length);
}

bool MethodQORLogon::Initiator::evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                                         Manager::Status& status) {
  return clientStep(m_ticket, m_sessionCookieStr, input, inputLength, output, outputLength, status);
}

const char* MethodQORLogon::Initiator::getSessionCookieStr() const {
  return m_sessionCookieStr.empty() ? nullptr : m_sessionCookieStr.c_str();
}

// ---- server --------------------------------------------------------------------------

bool MethodQORLogon::Acceptor::evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                                        Manager::Status& status) {
  return serverStep(input, inputLength, output, outputLength, status);
}

bool MethodQORLogon::Acceptor::handleAuthRequest(const Common::Buffer& ticket) {
  QORLogon::AbstractQORLogonManager* manager = QORLogon::AbstractQORLogonManager::getQORLogonManager();
  if (manager == nullptr) {
    QORLOGON_TRACE(Trace_Info, "could not validate QORLogon/QORAssertion ticket! No QORLogonManager!");
    return false;
  }
  // The record is attached before the check, so getMethodInfo finds it even when the check fails
  // or raises.
  MethodQORLogonInfo* info = Method::construct<MethodQORLogonInfo>(m_Allocator);
  m_pInfo = info;
  duz::string user(m_Allocator);
  QORLogon::LogonType type = QORLogon::QORLOGON;
  QORLogon::ErrorCode code = QORLogon::FAILURE;
  // An exception from the manager is kept on the record and treated as FAILURE, so the step fails
  // instead of letting it propagate.
  try {
    code = manager->checkTicket(m_QorLogonForcedActivation, ticket.m_pData, ticket.m_Length, user, type,
                                info->getAuthenticationInfo());
  } catch (const duz::exception& e) {
    info->setPendingException(e);
    code = QORLogon::FAILURE;
  }
  info->setErrorCode(code);
  // The type the manager reported, or QORLOGON when it set none, drives getMethodNameForView from
  // now on.
  m_assertionType = type;
  info->setTicketType(type);
  // The message is fetched even after an exception; the record only points at the manager's text.
  info->setErrorMessage(manager->getLastErrorMessage());
  if (code != QORLogon::OK) {
    QORLOGON_TRACE(Trace_Info, "unsuccessful login attempt with QORLogon/QORAssertion ticket!");
    info->setResult(MethodInfo::Failure);
    return false;
  }
  info->setResult(MethodInfo::Success);
  // Only a successful check renames the user, and only when the manager named one.
  if (!user.empty()) setLogonName(user);
  return true;
}

}  // namespace Authentication
