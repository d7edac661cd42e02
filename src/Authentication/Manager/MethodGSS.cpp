/*
 * Holds the groundwork shared by the GSS methods: trace-text lookups, the client host and process
 * fields, copying in the mechanism, reading out the last GSS error, and deciding whether incoming
 * method data belongs to this method. isApplicableToken needs setMechanism to have run first. It
 * parses the data with a fresh codec, keeps that codec in m_pCodec, and compares only the
 * message's leading OID with m_pMechanism. The destructor empties the members before their own
 * destructors run.
 */
#include "Authentication/Manager/MethodGSS.hpp"

#include "Authentication/Manager/MethodSupport.hpp"
#include "Authentication/Manager/Token.hpp"
#include "Authentication/Trace.hpp"
#include "duz/bad_alloc"
#include "duz/mem_ref"

namespace Authentication {

const char* const MethodGSS::internalStatusText[8] = {"INITIAL",       "REJECTED", "SERVICE_PRINCIPAL_NAME_REQUESTED",
                                                      "CONTINUE",      "COMPLETE", "ESTABLISHED",
                                                      "AUTHENTICATED", "ERROR"};
const char* const MethodGSS::managerStatusText[6] = {"StatusInitial", "StatusVerifierRequest", "StatusContinue",
                                                     "StatusFinal",   "StatusComplete",        "StatusError"};
const char* const MethodGSS::METHOD_NAME_GSS = "GSS";
const char* const MethodGSS::METHOD_VIEW_NAME_GSS = "KERBEROS";

// The range check stops a value outside the enumeration from indexing past the eight entries.
// GSSERROR (7) gives "ERROR"; 8 or a negative value gives "?".
const char* MethodGSS::textOf(InternalStatus status) {
  return status >= 0 && status < 8 ? internalStatusText[status] : "?";
}

const char* MethodGSS::textOf(Manager::Status status) {
  return status >= 0 && status < 6 ? managerStatusText[status] : "?";
}

MethodGSS::MethodGSS(duz::allocator& allocator)
    : Method(allocator),
      m_InternalStatus(INITIAL),
      m_pCodec(),
      m_UserPrincipalName(allocator),
      m_Error(allocator),
      m_pContext(),
      m_pMechanism(),
      m_clientHostName(allocator),
      m_clientPid(allocator) {}

MethodGSS::~MethodGSS() {
  m_clientPid.clear();
  m_clientHostName.clear();
  m_pMechanism.reset();
  m_pContext.reset();
  m_UserPrincipalName.clear();
  m_pCodec.reset();
}

bool MethodGSS::isApplicableToken(const Common::Buffer& token) {
  return isApplicableToken(token.m_pData, token.m_Length);
}

bool MethodGSS::isApplicableToken(const void* data, Length length) {
  DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug, "GSS isApplicableToken with input length " << length);
  // The check comes before any parsing, so every token is refused until setMechanism has
  // succeeded.
  if (data == nullptr || length == 0 || !m_pMechanism.is_valid()) return false;
  // m_pCodec is replaced as soon as the data is non-empty, even when a later check refuses the
  // data, so a refused call still leaves its codec there.
  m_pCodec = Codec::create(m_Allocator);
  if (!m_pCodec.is_valid() || !m_pCodec->assign(data, length)) return false;
  if (m_pCodec->getParameterCount() != 2) return false;
  Common::Buffer name, message;
  if (!m_pCodec->getParameter(name) || !name.equals(METHOD_NAME_GSS)) return false;
  if (!m_pCodec->getParameter(message)) return false;
  // Only the message's leading mechanism OID is read; the rest of the GSS message is not examined
  // here.
  duz::smart_ptr<Token> token = Token::create(m_Allocator);
  if (!token.is_valid() || !token->assign(message)) return false;
  duz::smart_ptr<GSS::Oid> mechanism;
  if (!token->readOid(mechanism, m_Allocator)) return false;
  return mechanism->equals(*m_pMechanism);
}

void MethodGSS::setClientHostName(const char* hostName) {
  m_clientHostName.assign(hostName != nullptr ? hostName : "");
}

void MethodGSS::setClientPid(const char* pid) { m_clientPid.assign(pid != nullptr ? pid : ""); }

bool MethodGSS::setMechanism(const GSS::Oid& mechanism) {
  // The OID's text form is built only when the topic's active level is above 6, so the conversion
  // costs nothing otherwise.
  if (TRACE_AUTHENTICATION.m_Topic.getActiveLevel() > 6) {
    duz::string text(m_Allocator);
    mechanism.toString(text);
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug, "Kerberos: setting mechanism " << text);
  }
  try {
    duz::smart_ptr<GSS::Oid> copy;
    // The copy is made in the method's allocator, and a bad_alloc from it is caught below.
    // m_pMechanism is assigned only after the copy has been checked, so every failure keeps the
    // previous mechanism.
    new (copy.mem_ref(), m_Allocator) GSS::Oid(mechanism, m_Allocator);
    if (copy->isEmpty() && !mechanism.isEmpty()) return false;  // its bytes could not be had
    m_pMechanism = copy;
  } catch (const duz::bad_alloc&) {
    return false;
  }
  return true;
}

void MethodGSS::getError(duz::string& text) {
  if (m_Error.getMajor() != 0 || m_Error.getMinor() != 0) m_Error.toString(text);
}

GSS::OidList MethodGSS::mechanismList() {
  GSS::OidList list;
  if (!m_pMechanism.is_valid()) return list;
  // createSet can fail. The returned list is then not valid, which is the same result a caller
  // gets without a mechanism.
  list = GSS::Oid::createSet(m_Allocator);
  if (list.is_valid()) list->push_back(*m_pMechanism);
  return list;
}

void MethodGSS::wipe(duz::string& text) {
  wipeString(text);
  text.clear();
}

}  // namespace Authentication
