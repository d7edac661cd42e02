/*
 * Implements the client side of the logon. The first evaluate builds one token of the logon name
 * followed by the parameters of every method's output. Later rounds answer the server's reply with
 * a token of the name and the one method's output. A fresh codec is created each round, and the
 * token handed out points into it, so the next evaluate replaces it. m_pActualAuthMethod, set by
 * the first successful follow-up, pins later replies to that method, and errors gathered in
 * m_ErrorStringList are joined by getError.
 */
#include "Authentication/Manager/ManagerInitiator.hpp"

#include <cstring>

#include "Authentication/Manager/Method.hpp"
#include "Authentication/Trace.hpp"

namespace Authentication {

namespace {

// The methods of an outside identity provider (Kerberos, SAML, logon
// ticket): they tell the logon name, and the server hands out a session
// cookie for a later logon after them.
bool isExternal(MethodType type) { return type == TypeSAML || type == TypeGSSAPI || type == TypeQORLogon; }

}  // namespace

Manager::Initiator::Initiator(duz::allocator& allocator) : Manager(allocator), m_ErrorStringList(allocator) {}

Manager::Initiator::~Initiator() {}

bool Manager::Initiator::setPlainVerifier(const void* data, size_t length) { return handPlainVerifier(data, length); }

bool Manager::Initiator::setPlainVerifier(const char* text) { return handPlainVerifier(text); }

bool Manager::Initiator::evaluate(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                                  Status& status) {
  // Before initialize, false with status untouched.
  if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods) return false;
  // The first round ignores the input entirely.
  if (m_InternalStatus == InitialRequest) return evaluateFirst(output, outputLength, status);
  Length n = 0;
  if (!toLength(inputLength, n)) {
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Error, "evaluate: input length=" << inputLength << " too big");
    status = StatusError;
    return false;
  }
  return evaluateFollowUp(input, n, output, outputLength, status);
}

bool Manager::Initiator::evaluateFirst(void*& output, size_t& outputLength, Status& status) {
  m_pCodec = Codec::create(m_Allocator);
  if (!m_pCodec.is_valid() || !writeLogonName()) return false;
  for (Method* method = m_pFirstMethod; method != nullptr; method = method->getNext()) {
    void* methodOutput = nullptr;
    Length methodLength = 0;
    // A failing method only adds its error text; the round goes on with the others.
    if (method->evaluate(nullptr, 0, methodOutput, methodLength, status)) {
      if (!m_pCodec->append(methodOutput, methodLength)) return false;
    } else {
      collectError(*method);
    }
  }
  // A count of 1 is the name alone: no method gave output, so there is nothing to send.
  if (m_pCodec->getParameterCount() <= 1) return false;
  if (!handOut(output, outputLength)) return false;
  m_InternalStatus = FollowUpRequest;
  return true;
}

bool Manager::Initiator::evaluateFollowUp(const void* input, Length inputLength, void*& output, size_t& outputLength,
                                          Status& status) {
  m_pCodec = Codec::create(m_Allocator);
  if (!m_pCodec.is_valid()) return false;
  Method* method = nullptr;
  // Until a method is chosen, the server's reply selects one through findMethod.
  if (m_pActualAuthMethod == nullptr) {
    method = findMethod(input, inputLength);
  } else if (m_pActualAuthMethod->isApplicableToken(input, inputLength)) {
    method = m_pActualAuthMethod;
  } else if (Method* named = findMethod(input, inputLength)) {
    // The server keeps to the method its first reply chose: a reply for
    // another one (a second challenge, a connect reply) ends the logon
    // before any method answers it.
    refuseOtherMethod(*named);
  }
  // Also reached when the reply names another method or none, after refuseOtherMethod has recorded
  // the first case.
  if (method == nullptr) {
    status = StatusError;
    return false;
  }
  void* methodOutput = nullptr;
  Length methodLength = 0;
  if (!method->evaluate(input, inputLength, methodOutput, methodLength, status)) {
    collectError(*method);
    return false;
  }
  // Outside providers tell the logon name at their final step.
  if (status == StatusFinal && isExternal(method->getType())) method->getLogonName(m_LogonName);
  // StatusComplete sends nothing back: output is left untouched and the answer is true.
  if (status == StatusContinue || status == StatusFinal) {
    if (!writeLogonName() || !m_pCodec->append(methodOutput, methodLength) || !handOut(output, outputLength))
      return false;
  }
  m_pActualAuthMethod = method;
  return true;
}

bool Manager::Initiator::writeLogonName() {
  // The name parameter is written even when empty, because the server reads the first parameter as
  // the name and takes an empty one as a request for an external identity.
  return m_LogonName.empty() ? m_pCodec->writeParameter("") : m_pCodec->writeParameter(m_LogonName);
}

bool Manager::Initiator::handOut(void*& output, size_t& outputLength) {
  void* data = nullptr;
  Length length = 0;
  if (!m_pCodec->get(data, length)) return false;
  output = data;
  outputLength = length;
  return true;
}

void Manager::Initiator::refuseOtherMethod(Method& named) {
  duz::string text(m_Allocator);
  text.append("The server answered for method ");
  text.append(named.getMethodName());
  text.append(" after it chose ");
  text.append(m_pActualAuthMethod->getMethodName());
  DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Warning, text);
  m_ErrorStringList.push_back(text);
}

void Manager::Initiator::collectError(Method& method) {
  duz::string text(m_Allocator);
  method.getError(text);
  // A method without error text adds no entry.
  if (text.empty()) return;
  DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Warning, "evaluate() returned with error: " << text);
  m_ErrorStringList.push_back(text);
}

void Manager::Initiator::getError(duz::string& text) {
  text.clear();
  for (size_t i = 0; i < m_ErrorStringList.size(); ++i) {
    // Entries are separated by newlines, with none after the last.
    if (i != 0) text.append("\n");
    text.append(m_ErrorStringList[i]);
  }
}

bool Manager::Initiator::actualMethodIsExternal() const {
  return m_pActualAuthMethod != nullptr && isExternal(m_pActualAuthMethod->getType());
}

const char* Manager::Initiator::getSessionCookieStr() const {
  // Null until a method has been chosen.
  return m_pActualAuthMethod != nullptr ? m_pActualAuthMethod->getSessionCookieStr() : nullptr;
}

}  // namespace Authentication
