/*
 * Implements the server side of the logon: setInputToken reads a client token into a fresh codec
 * held in m_pCodec, and evaluate sends it either to evaluateFirst, which tries the method pairs in
 * the client's order, or to evaluateFollowUp, which hands the whole token to one method.
 * m_InternalStatus carries the round: InitialRequest or VerifierRequest marks a first token, and
 * any later state marks a follow-up. The winning method is kept in m_pActualAuthMethod. The output
 * pointer and length it gave stay in m_pOutputToken and m_OutputTokenLength until the next
 * evaluate resets them.
 */
#include "Authentication/Manager/ManagerAcceptor.hpp"

#include "Authentication/Manager/Method.hpp"
#include "Authentication/Trace.hpp"

namespace Authentication {

namespace {

#define ACCEPTOR_TRACE(level, text) DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::level, text)

// A method that tells the logon name itself.
bool namesTheUser(MethodType type) {
  // Unlike the initiator's list of outside providers, TypeX509Internal counts here: once it
  // completes, evaluateFirst reads the logon name from it.
  return type == TypeGSSAPI || type == TypeSAML || type == TypeQORLogon || type == TypeX509Internal;
}

}  // namespace

Manager::Acceptor::Acceptor(bool forcedActivation, duz::allocator& allocator)
    : Manager(allocator),
      m_ClientHostName(allocator),
      m_ClientPid(allocator),
      m_ClientOsUserName(allocator),
      m_ExternalNames(allocator),
      m_QorLogonForcedActivation(forcedActivation) {}

Manager::Acceptor::~Acceptor() {}

bool Manager::Acceptor::initialize(bool) {
  // Only the first call selects methods; any later call answers false.
  if (m_InternalStatus != Uninitialized) return false;
  ACCEPTOR_TRACE(Trace_Debug, "Prepare authentication: adding available methods");
  return selectMethods(m_QorLogonForcedActivation);
}

bool Manager::Acceptor::isAuthenticated() {
  if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods) return false;
  for (Method* method = m_pFirstMethod; method != nullptr; method = method->getNext())
    if (method->isAuthenticated()) return true;
  return false;
}

bool Manager::Acceptor::setHashedVerifier(const void* data, size_t length) {
  if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods) return false;
  Length n = 0;
  // A length that does not fit Length fails before any method sees the verifier.
  if (!toLength(length, n)) return false;
  bool result = true;
  for (Method* method = m_pFirstMethod; method != nullptr; method = method->getNext())
    if (method->isApplicableVerifier(data, n) && result) result = method->setHashedVerifier(data, n);
  if (!result) return false;
  // Only InitialRequest advances; a later round keeps its state.
  if (m_InternalStatus == InitialRequest) m_InternalStatus = VerifierRequest;
  return true;
}

bool Manager::Acceptor::setExternalName(const void* data, size_t length) {
  Length n = 0;
  if (!toLength(length, n)) return false;
  bool result = true;
  // No state check here: the loop stops at the first refusal, and an empty list answers true.
  for (Method* method = m_pFirstMethod; method != nullptr && result; method = method->getNext())
    result = method->setExternalName(data, n);
  return result;
}

bool Manager::Acceptor::setInputToken(const void* data, size_t length) {
  if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods) return false;
  Length n = 0;
  if (!toLength(length, n)) {
    ACCEPTOR_TRACE(Trace_Error, "setInputToken: length=" << length << " too big");
    return false;
  }
  // Each call replaces the held codec, so the previous token is gone whatever the outcome of this
  // one.
  m_pCodec = Codec::create(m_Allocator);
  if (!m_pCodec.is_valid() || !m_pCodec->assign(data, n)) return false;
  const uint32_t count = m_pCodec->getParameterCount();
  // 3 is the name and one pair, 5 the name and two pairs; an even count such as 4 would leave a
  // wire name without its data.
  if (count < 3 || count % 2 == 0) {
    ACCEPTOR_TRACE(Trace_Error, "setInputToken: parameter count " << count << " is not odd and at least 3");
    return false;
  }
  // splice(1) moves the logon name into its own codec, so m_pCodec keeps only the pairs that
  // evaluate walks.
  duz::smart_ptr<Codec> first = m_pCodec->splice(1);
  if (!first.is_valid()) return false;
  // In follow-up rounds the name parameter is dropped unread; only a first token sets the logon
  // name.
  if (m_InternalStatus != InitialRequest && m_InternalStatus != VerifierRequest) return true;

  duz::string logonName(m_Allocator);
  if (!first->readParameter(logonName)) return false;
  // A named user skips external names; an empty name means the client relies on an identity that a
  // method parses out of its pair.
  if (!logonName.empty()) return setLogonName(logonName.data(), logonName.size());
  return collectExternalNames();
}

bool Manager::Acceptor::collectExternalNames() {
  void* data = nullptr;
  Length length = 0;
  if (!m_pCodec->get(data, length)) return false;
  // The splicing below works on this separate codec, built from the bytes get hands out, so the
  // read position of m_pCodec stays where evaluateFirst needs it.
  duz::smart_ptr<Codec> pairs = Codec::create(data, length, m_Allocator);
  if (!pairs.is_valid()) return false;
  duz::string name(m_Allocator);
  // Every method that takes a pair and parses a name adds one, so one pair can add several names,
  // and repeats are kept.
  for (duz::smart_ptr<Codec> pair = pairs->splice(2); pair.is_valid(); pair = pairs->splice(2)) {
    Common::Buffer bytes;
    // A pair whose bytes cannot be had is skipped, not a failure.
    if (!pair->get(bytes)) continue;
    for (Method* method = m_pFirstMethod; method != nullptr; method = method->getNext()) {
      if (!method->isApplicableToken(bytes) || !method->parseExternalName(bytes, name)) continue;
      ACCEPTOR_TRACE(Trace_Info, "Extending list of expected external names by "
                                     << name << " (method: " << method->getMethodName() << ")");
      m_ExternalNames.push_back(name);
    }
  }
  return true;
}

bool Manager::Acceptor::evaluate(Status& status) {
  // Resetting first means every early false leaves a null output, length 0 and StatusError.
  m_pOutputToken = nullptr;
  m_OutputTokenLength = 0;
  m_Status = StatusError;
  status = StatusError;
  if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods) return false;
  if (!m_pCodec.is_valid()) return false;
  if (m_InternalStatus == InitialRequest || m_InternalStatus == VerifierRequest) return evaluateFirst(status);
  return evaluateFollowUp(status);
}

bool Manager::Acceptor::evaluateFirst(Status& status) {
  // Each splice consumes a pair. With pairs (A,a) and (B,b), if A has no method or its evaluate
  // fails, B is tried; when none succeeds the answer is false with status already StatusError.
  for (duz::smart_ptr<Codec> pair = m_pCodec->splice(2); pair.is_valid(); pair = m_pCodec->splice(2)) {
    void* data = nullptr;
    Length length = 0;
    if (!pair->get(data, length)) continue;
    Method* method = findMethod(data, length);
    if (method == nullptr) continue;
    ACCEPTOR_TRACE(Trace_Debug, "Injecting logon name into method: " << m_LogonName);
    // The logon name taken from the token goes into the candidate before it evaluates.
    method->setLogonName(m_LogonName.c_str());
    void* output = nullptr;
    Length outputLength = 0;
    Status methodStatus = StatusError;
    if (!method->evaluate(data, length, output, outputLength, methodStatus)) continue;

    const MethodType type = method->getType();
    if (methodStatus == StatusComplete) {
      if (namesTheUser(type)) {
        method->getLogonName(m_LogonName);
        ACCEPTOR_TRACE(Trace_Debug, "Got logon name from method: " << m_LogonName);
      }
      // A completed X.509 internal logon ends in one round, and other completed methods still
      // expect a follow-up. TypeNone leaves the state unchanged, so the next evaluate runs as a
      // first round again.
      if (type == TypeX509Internal)
        m_InternalStatus = Completed;
      else if (type != TypeNone)
        m_InternalStatus = FollowUpRequest;
    } else {
      m_InternalStatus = FollowUpRequest;
    }
    m_pOutputToken = output;
    m_OutputTokenLength = outputLength;
    m_pActualAuthMethod = method;
    m_Status = status = methodStatus;
    return true;
  }
  return false;
}

bool Manager::Acceptor::evaluateFollowUp(Status& status) {
  void* data = nullptr;
  Length length = 0;
  // A follow-up token is not split into pairs: findMethod sees it whole.
  if (!m_pCodec->get(data, length)) return false;
  Method* method = findMethod(data, length);
  if (method == nullptr) return false;
  // The client keeps to the method the first round chose: a later token for
  // another method of the list ends the logon before that method sees it.
  if (m_pActualAuthMethod != nullptr && method != m_pActualAuthMethod) {
    ACCEPTOR_TRACE(Trace_Warning, "The client sent a token for method " << method->getMethodName() << " after "
                                                                        << m_pActualAuthMethod->getMethodName()
                                                                        << " was chosen");
    return false;
  }
  // Host and pid are the ones evaluateConnectRequest kept, or empty strings when it was never
  // called.
  method->setClientHostName(m_ClientHostName.c_str());
  method->setClientPid(m_ClientPid.c_str());
  void* output = nullptr;
  Length outputLength = 0;
  Status methodStatus = StatusError;
  if (!method->evaluate(data, length, output, outputLength, methodStatus)) return false;
  // Only SAML tells the name at this point, and only on StatusFinal.
  if (methodStatus == StatusFinal && method->getType() == TypeSAML) method->getLogonName(m_LogonName);
  // StatusFinal still leaves FollowUpRequest; only StatusComplete finishes.
  m_InternalStatus = methodStatus == StatusComplete ? Completed : FollowUpRequest;
  m_pOutputToken = output;
  m_OutputTokenLength = outputLength;
  m_Status = status = methodStatus;
  return true;
}

bool Manager::Acceptor::evaluateConnectRequest(Status& status, const char* osUserName, const char* hostName,
                                               const char* pid) {
  // A null pointer is stored as an empty string.
  m_ClientOsUserName.assign(osUserName != nullptr ? osUserName : "");
  m_ClientHostName.assign(hostName != nullptr ? hostName : "");
  m_ClientPid.assign(pid != nullptr ? pid : "");
  return evaluate(status);
}

bool Manager::Acceptor::getOutputToken(void*& data, size_t& length) {
  data = m_pOutputToken;
  length = m_OutputTokenLength;
  return true;
}

size_t Manager::Acceptor::getExternalNames(duz::vector<duz::string>& names) {
  const size_t count = m_ExternalNames.size();
  // With no names, the caller's vector keeps its contents.
  if (count != 0) {
    names.clear();
    for (const duz::string& name : m_ExternalNames) names.push_back(name);
  }
  return count;
}

}  // namespace Authentication
