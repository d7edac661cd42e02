/*
 * Client half of the Kerberos 5 logon: evaluate runs a state machine on m_InternalStatus that
 * builds and parses the GSS messages inside a codec carrying the method name. INITIAL takes a
 * credential (imported from the plain verifier, or the default one) and asks for the service
 * principal name. The reply is checked against the target set by setTarget before a security
 * context starts. Server tokens then drive initSecContext until the context is established, and a
 * connect reply may leave a session cookie. setPlainVerifier must come before the first evaluate
 * and setTarget before the second for their values to count; the verifier and cookie are wiped on
 * replacement and destruction.
 */
#include "Authentication/Manager/MethodGSSInitiator.hpp"

#include <cstring>

#include "Authentication/Allocator.hpp"
#include "Authentication/GSS/Credential.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/SessionCookie/SessionCookieManager.hpp"
#include "Authentication/Trace.hpp"
#include "duz/mem_ref"

namespace Authentication {

namespace {

#define GSS_TRACE(level, text) DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::level, text)

// Guards trace work (string building, hashing) that only full debug tracing shows.
bool fullDebug() { return Diagnose::TraceStream::isActive(TRACE_AUTHENTICATION, Diagnose::Trace_FullDebug); }

// A GSS output token goes back to the allocator it came from.
void release(void* token) { Authentication::getAllocator().deallocate(token); }

// ASCII only and independent of the locale; any other byte stays as it is.
inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }

// Host names equal without regard to ASCII letter case, a trailing dot of
// either (the root of a fully qualified name) disregarded.
bool sameHost(const char* a, size_t na, const char* b, size_t nb) {
  // "HOST.A." and "host.a" compare equal: each loses its trailing dot, then the letters are
  // compared with case folded.
  if (na != 0 && a[na - 1] == '.') --na;
  if (nb != 0 && b[nb - 1] == '.') --nb;
  // Two empty names, or names that are empty once the dot is gone, never match.
  if (na != nb || na == 0) return false;
  for (size_t i = 0; i < na; ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// The host of a service name: "service@host" for the host-based name type,
// "service/host" (with or without "@REALM") for a Kerberos principal. False
// when the name has no such host, or quotes a separator.
bool hostOfServiceName(const duz::string& name, const GSS::Oid& nameType, const char*& host, size_t& length) {
  const char* text = name.c_str();
  const size_t n = name.size();
  // A backslash would quote a separator and an embedded zero would cut c_str short, so such names
  // get no host at all.
  if (std::memchr(text, '\\', n) != nullptr || std::memchr(text, '\0', n) != nullptr) return false;
  if (nameType.equals(GSS::OID_HOSTBASED)) {
    const char* at = static_cast<const char*>(std::memchr(text, '@', n));
    // Needs exactly one '@' with a service before it: "svc@h" gives host "h" of length 1, while
    // "@h" and "a@b@c" fail.
    if (at == nullptr || at == text || std::memchr(at + 1, '@', n - size_t(at + 1 - text)) != nullptr) return false;
    host = at + 1;
    length = n - size_t(host - text);
    return length != 0;
  }
  if (!nameType.equals(GSS::OID_KRB5_PRINCIPAL)) return false;
  const char* at = static_cast<const char*>(std::memchr(text, '@', n));
  // Only the part before the realm counts: for "svc/h@R" (n = 7) components is 5, the slash is at
  // 3, so host is "h" with length 5 - 4 = 1.
  const size_t components = at != nullptr ? size_t(at - text) : n;
  const char* slash = static_cast<const char*>(std::memchr(text, '/', components));
  if (slash == nullptr || slash == text) return false;
  host = slash + 1;
  length = components - size_t(host - text);
  // A second slash in the host part, as in "a/b/c", fails.
  return length != 0 && std::memchr(host, '/', length) == nullptr;
}

// The realm a principal name names: the text behind its first '@' that no
// backslash quotes; empty when it names none. A host-based service name
// ("service@host") names none: its realm is the one the client's own
// settings map the host to.
void realmOf(const duz::string& name, const GSS::Oid* nameType, duz::string& realm) {
  // Cleared first, so every early return leaves an empty realm.
  realm.clear();
  if (nameType != nullptr && nameType->equals(GSS::OID_HOSTBASED)) return;
  const char* text = name.c_str();
  const size_t n = name.size();
  for (size_t i = 0; i < n; ++i) {
    // A backslash skips the next character: in "a\@b@R" the quoted '@' at index 2 is passed over
    // and the realm is "R".
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '@') {
      realm.assign(text + i + 1, n - i - 1);
      return;
    }
  }
}

}  // namespace

// The logon name is copied only when both pointer and length are given; the mechanism is built in
// place in m_pMechanism's storage as the Kerberos 5 OID.
MethodGSS::Initiator::Initiator(const void* logonUserData, Length logonUserLength, duz::allocator& allocator)
    : AbstractGSSInitiator(allocator),
      m_sessionCookie(allocator),
      m_token(allocator),
      m_userCredential(),
      m_ServerHost(allocator),
      m_ExpectedServicePrincipalName(allocator),
      m_ClientRealm(allocator),
      m_DelegationConfigured(false) {
  if (logonUserLength != 0 && logonUserData != nullptr)
    m_LogonName.assign(static_cast<const char*>(logonUserData), logonUserLength);
  new (m_pMechanism.mem_ref(), allocator) GSS::Oid(GSS::OID_KRB5, allocator);
}

// Drops the imported credential and overwrites the verifier and the cookie, the two secrets the
// object holds.
MethodGSS::Initiator::~Initiator() {
  m_userCredential.reset();
  wipe(m_token);
  wipe(m_sessionCookie);
}

// The previous verifier is wiped before being replaced; a null pointer or zero length leaves it
// empty, so the first step uses the default credential. Only the size is traced.
bool MethodGSS::Initiator::setPlainVerifier(const void* data, Length length) {
  GSS_TRACE(Trace_Debug, "GSS setPlainVerifier with size " << length);
  wipe(m_token);
  if (data != nullptr && length != 0) m_token.assign(static_cast<const char*>(data), length);
  return true;
}

bool MethodGSS::Initiator::setPlainVerifier(const char* text) {
  // A null text counts as an empty verifier.
  return setPlainVerifier(text, text != nullptr ? Length(std::strlen(text)) : 0);
}

// Null rather than an empty string when no cookie arrived or the server sent an empty one.
const char* MethodGSS::Initiator::getSessionCookieStr() const {
  return m_sessionCookie.empty() ? nullptr : m_sessionCookie.c_str();
}

// Null arguments become empty strings; with both empty, checkTarget takes any service principal
// name unchecked and delegation is refused.
void MethodGSS::Initiator::setTarget(const char* serverHost, const char* servicePrincipalName) {
  m_ServerHost.assign(serverHost != nullptr ? serverHost : "");
  m_ExpectedServicePrincipalName.assign(servicePrincipalName != nullptr ? servicePrincipalName : "");
}

// ---- evaluate ----------------------------------------------------------------

bool MethodGSS::Initiator::evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                                    Manager::Status& status) {
  // The first step has no input; every later one must parse as "GSS" plus a token, otherwise the
  // state becomes GSSERROR whatever it was.
  GSS_TRACE(Trace_Debug, "ENTER evaluate, status=" << textOf(m_InternalStatus));
  duz::smart_ptr<Token> token;
  Token::Type requestType = Token::TypeReject;
  if (m_InternalStatus != INITIAL && !parseInput(input, inputLength, token, requestType)) {
    GSS_TRACE(Trace_Debug, "parseInput failed!");
    m_InternalStatus = GSSERROR;
    status = Manager::StatusError;
    return false;
  }
  bool ok = false;
  switch (m_InternalStatus) {
    case INITIAL: ok = stepInitial(token, status); break;
    case SERVICE_PRINCIPAL_NAME_REQUESTED:
      // In this state only the service principal name reply is accepted.
      ok = requestType == Token::TypeServicePrincipalNameReply && stepServicePrincipalNameReply(token, status);
      break;
    case CONTINUE:
      // A context step needs a context, which only a service principal name reply with a name sets
      // up.
      ok = (requestType == Token::TypeUnestablishedReply || requestType == Token::TypeEstablishedReply) &&
           m_pContext.is_valid() && processGssToken(token, requestType, status);
      break;
    case ESTABLISHED: ok = stepEstablished(token, requestType, status); break;
    // REJECTED, GSSERROR and AUTHENTICATED land here, so any further message fails.
    default: break;
  }
  if (!ok) {
    status = Manager::StatusError;
    // A REJECTED set by a step survives, telling the target or context refusal apart from other
    // errors.
    if (m_InternalStatus != REJECTED) m_InternalStatus = GSSERROR;
  }
  GSS_TRACE(Trace_Debug, "Finished evaluate, status=" << textOf(m_InternalStatus));
  if (!ok) return false;
  // The state has already moved; a failure to wrap the message returns false with StatusError but
  // keeps that state.
  return createOutputToken(token, output, outputLength, status);
}

bool MethodGSS::Initiator::stepInitial(duz::smart_ptr<Token>& token, Manager::Status& status) {
  if (!initTokenCredential()) {
    GSS_TRACE(Trace_Error, "Not a valid GSS credential token.");
    return false;
  }
  // The request carries the client's principal, so the credential must be settled first.
  if (!createServicePrincipalNameRequest(token)) return false;
  GSS_TRACE(Trace_Debug, "createServicePrincipalNameRequest OK!");
  m_InternalStatus = SERVICE_PRINCIPAL_NAME_REQUESTED;
  status = Manager::StatusContinue;
  return true;
}

bool MethodGSS::Initiator::stepServicePrincipalNameReply(duz::smart_ptr<Token>& token, Manager::Status& status) {
  Common::Buffer logonName;
  const bool read = parseServicePrincipalNameReply(token, logonName);
  // Both branches fail when the reply did not read; a received logon name must also be accepted by
  // setLogonName, while an absent one is only traced.
  if (logonName.m_pData != nullptr && logonName.m_Length != 0) {
    if (!read || !setLogonName(logonName.m_pData, logonName.m_Length)) return false;
  } else {
    GSS_TRACE(Trace_Debug, "evaluate: no logonName received");
    if (!read) return false;
  }
  return createUnestablishedRequest(token, status);
}

bool MethodGSS::Initiator::stepEstablished(duz::smart_ptr<Token>& token, Token::Type requestType,
                                           Manager::Status& status) {
  // Both an EstablishedRequest and a connect reply are answered with a bare EstablishedRequest and
  // StatusFinal; any other type fails.
  if (requestType == Token::TypeEstablishedRequest)
    GSS_TRACE(Trace_Debug, "evaluate: received requestType EstablishedRequest");
  else if (requestType == Token::TypeConnectReply)
    takeConnectReply(*token);
  else
    return false;
  token = Token::create(m_Allocator);
  if (!token.is_valid() || !token->writeOid(m_pMechanism) || !token->writeType(Token::TypeEstablishedRequest))
    return false;
  status = Manager::StatusFinal;
  return true;
}

void MethodGSS::Initiator::takeConnectReply(Token& token) {
  GSS_TRACE(Trace_Debug, "evaluate: received requestType ConnectReply");
  Common::Buffer cookie;
  const bool received = token.getParameter(cookie);
  // A received parameter replaces the cookie, an empty one clearing it; without the parameter the
  // earlier cookie stays.
  if (received) {
    wipe(m_sessionCookie);
    if (cookie.m_Length != 0) m_sessionCookie.assign(static_cast<const char*>(cookie.m_pData), cookie.m_Length);
  }
  if (!fullDebug()) return;
  if (received && cookie.m_Length != 0) {
    // The cookie logs its holder on: only its hash is traced.
    SessionCookie::SessionCookieManager manager(m_Allocator);
    SessionCookie::Cookie copy;
    // At most 32 characters are copied into the fixed cookie buffer; the copy's destructor wipes
    // it again.
    const Length n =
        cookie.m_Length < SessionCookie::Cookie::COOKIE_LENGTH ? cookie.m_Length : SessionCookie::Cookie::COOKIE_LENGTH;
    std::memcpy(copy.getCookie(), cookie.m_pData, n);
    manager.hashCookie(copy);
    GSS_TRACE(Trace_Debug, "evaluate: sessionCookieHashed=" << copy.getHashedCookie());
  } else {
    GSS_TRACE(Trace_Debug, "evaluate: no sessionCookie received");
  }
}

// ---- steps -------------------------------------------------------------------

bool MethodGSS::Initiator::parseInput(const void* inputData, Length inputLength, duz::smart_ptr<Token>& inputToken,
                                      Token::Type& requestType) {
  Diagnose::TraceEntryExit tee(TRACE_AUTHENTICATION, Diagnose::Trace_Interface, "MethodGSS::Initiator::parseInput",
                               __FILE__, __LINE__);
  if (Diagnose::TraceStream* ts = tee.getStream()) {
    *ts << "Arg this = " << static_cast<const void*>(this) << '\n'
        << "Arg inputData = " << inputData << '\n'
        << "Arg inputLength = " << inputLength << '\n'
        << "Arg inputToken.get() = " << static_cast<const void*>(inputToken.get()) << '\n'
        << "Arg requestType = " << int32_t(requestType) << '\n';
    ts->flush();
  }
  // Empty input is never a valid message.
  if (inputData == nullptr || inputLength == 0) return false;
  // A new codec per message, replacing the one of the previous step.
  m_pCodec = Codec::create(m_Allocator);
  if (!m_pCodec.is_valid() || !m_pCodec->assign(inputData, inputLength)) return false;
  Common::Buffer name, message;
  // The message is two codec parameters, the method name and the GSS token; the token then starts
  // with the mechanism OID and the message type, leaving the read position on the fields that
  // follow.
  if (!m_pCodec->getParameter(name) || !name.equals(getMethodName())) return false;
  if (!m_pCodec->getParameter(message)) return false;
  inputToken = Token::create(m_Allocator);
  if (!inputToken.is_valid() || !inputToken->assign(message)) return false;
  duz::smart_ptr<GSS::Oid> mechanism;
  if (!inputToken->readOid(mechanism, m_Allocator) || !inputToken->readType(requestType)) return false;
  if (fullDebug()) {
    duz::string text(m_Allocator);
    mechanism->toString(text);
    GSS_TRACE(Trace_Debug, "parseInput: mechanism=" << text);
  }
  return true;
}

bool MethodGSS::Initiator::initTokenCredential() {
  Diagnose::TraceEntryExit tee(TRACE_AUTHENTICATION, Diagnose::Trace_Interface,
                               "MethodGSS::Initiator::initTokenCredential", __FILE__, __LINE__);
  if (Diagnose::TraceStream* ts = tee.getStream()) {
    *ts << "Arg this = " << static_cast<const void*>(this) << '\n';
    ts->flush();
  }
  GSS::Manager* manager = GSS::Manager::getInstance();
  // With no verifier the logon uses the default credential, so any delegation left on this thread
  // is dropped.
  if (m_token.empty()) {
    manager->cleanupDelegation();
    return true;
  }
  const OM_uint32 initiate = GSS::GSS_C_INITIATE;
  // The old handle is released before the import replaces it, so a second first step does not keep
  // two.
  m_userCredential.reset();
  m_userCredential = manager->setDelegatedCredential(mechanismList(), initiate, m_Error, m_token);
  if (!m_userCredential.is_valid() || !m_userCredential->is_valid()) return false;
  // The method may go on, and end, on another thread: no thread's
  // delegation slot is left pointing at its handle.
  if (manager->getDelegationHandle() == m_userCredential.get()) manager->cleanupDelegation();
  GSS_TRACE(Trace_Debug, "Got a credential as input token.");
  return true;
}

void MethodGSS::Initiator::getClientName(duz::string& principalName, duz::smart_ptr<GSS::Oid>& nameType) {
  Diagnose::TraceEntryExit tee(TRACE_AUTHENTICATION, Diagnose::Trace_Interface, "MethodGSS::Initiator::getClientName",
                               __FILE__, __LINE__);
  if (Diagnose::TraceStream* ts = tee.getStream()) {
    *ts << "Arg this = " << static_cast<const void*>(this) << '\n';
    ts->flush();
  }
  // The list is fetched even when the delegated credential is used.
  GSS::OidList mechanisms = mechanismList();
  // With an imported credential its own principal is taken; otherwise the manager derives name and
  // type for the local host's default credential.
  if (m_userCredential.is_valid() && m_userCredential->is_valid()) {
    GSS_TRACE(Trace_Debug, "Got a delegated credential.");
    duz::smart_ptr<GSS::Name> name = m_userCredential->get()->getName(m_Error);
    if (name.is_valid()) {
      name->toString(principalName);
      name->getNameType(nameType);
    }
  } else {
    GSS_TRACE(Trace_Debug, "Using default credential.");
    const OM_uint32 initiate = GSS::GSS_C_INITIATE;
    GSS::Manager::getInstance()->getNameAndTypeFromCanonicalHostname(mechanisms, initiate, m_Error, principalName,
                                                                     nameType);
  }
  GSS_TRACE(Trace_Debug, "Got principal name: " << principalName);
  // Kept for withinExpectedRealm when no service principal name is configured.
  realmOf(principalName, nameType.get(), m_ClientRealm);
  // Only traced here; the caller fails on the empty name or missing type.
  if (principalName.empty() || !nameType.is_valid())
    m_Error.trace(Diagnose::Trace_Warning, "Kerberos error during ClientName retrieval: ", __FILE__, __LINE__);
}

bool MethodGSS::Initiator::createServicePrincipalNameRequest(duz::smart_ptr<Token>& outputToken) {
  duz::string name(m_Allocator);
  duz::smart_ptr<GSS::Oid> nameType;
  getClientName(name, nameType);
  outputToken = Token::create(m_Allocator);
  if (!outputToken.is_valid()) return false;
  if (name.empty() || !nameType.is_valid()) {
    GSS_TRACE(Trace_Debug, "createServicePrincipalNameRequest: ok=false");
    return false;
  }
  // The request holds the mechanism, its type, the client name's type OID and the name, in that
  // order.
  if (!outputToken->writeOid(m_pMechanism) || !outputToken->writeType(Token::TypeServicePrincipalNameRequest) ||
      !outputToken->writeOid(nameType)) {
    GSS_TRACE(Trace_Debug, "createServicePrincipalNameRequest: after writeOid ok=false");
    return false;
  }
  return outputToken->writeName(name);
}

bool MethodGSS::Initiator::parseServicePrincipalNameReply(duz::smart_ptr<Token>& inputToken,
                                                          Common::Buffer& logonName) {
  duz::smart_ptr<GSS::Oid> nameType;
  // Reply fields: name type OID, service principal name, then an optional logon name parameter.
  bool ok = inputToken->readOid(nameType, m_Allocator);
  if (fullDebug()) {
    duz::string text(m_Allocator);
    if (nameType.is_valid()) nameType->toString(text);
    GSS_TRACE(Trace_Debug, "parseServicePrincipalNameReply nameType=" << (nameType.is_valid() ? text.c_str() : "NULL"));
  }
  duz::string name(m_Allocator);
  if (ok) ok = inputToken->readName(name);
  // A reply without a name starts no context, so the following context step fails.
  if (!name.empty() && nameType.is_valid()) {
    GSS_TRACE(Trace_Debug, "handleServicePrincipalNameRequest servicePrincipalName=" << name);
    if (!ok) return false;
    const TargetCheck check = checkTarget(name, *nameType);
    // A mismatch makes the state REJECTED, which evaluate keeps.
    if (check == TargetMismatch) {
      m_InternalStatus = REJECTED;
      return false;
    }
    // Delegation needs all three: the setting on, a target that was checked and matched (not
    // merely unchecked), and the expected realm.
    allowCredentialDelegation(m_DelegationConfigured && check == TargetMatches && withinExpectedRealm(name, *nameType));
    ok = establishContextAsClient(nameType, name);
    // The logon name is read only once the context started, so a failed start leaves it unset.
    if (ok) inputToken->getParameter(logonName);
  } else if (ok) {
    inputToken->getParameter(logonName);
  }
  return ok;
}

MethodGSS::Initiator::TargetCheck MethodGSS::Initiator::checkTarget(const duz::string& servicePrincipalName,
                                                                    const GSS::Oid& nameType) {
  // With no target configured any name passes, reported as TargetUnchecked rather than
  // TargetMatches.
  if (m_ExpectedServicePrincipalName.empty() && m_ServerHost.empty()) {
    GSS_TRACE(Trace_Warning, "Kerberos: no expected target; service principal name "
                                 << servicePrincipalName << " taken unchecked, no credential delegation");
    return TargetUnchecked;
  }
  duz::string reason(m_Allocator);
  // A configured name takes precedence over the host and must match exactly, letter case included.
  if (!m_ExpectedServicePrincipalName.empty()) {
    if (servicePrincipalName == m_ExpectedServicePrincipalName) return TargetMatches;
    reason.assign("The server's service principal name ");
    reason.append(servicePrincipalName);
    reason.append(" is not the configured ");
    reason.append(m_ExpectedServicePrincipalName);
  } else {
    const char* host = nullptr;
    size_t length = 0;
    if (hostOfServiceName(servicePrincipalName, nameType, host, length) &&
        sameHost(host, length, m_ServerHost.c_str(), m_ServerHost.size()))
      return TargetMatches;
    reason.assign("The server's service principal name ");
    reason.append(servicePrincipalName);
    reason.append(" does not name the host ");
    reason.append(m_ServerHost);
  }
  GSS_TRACE(Trace_Warning, "Kerberos: " << reason);
  // The reason goes into m_Error as well as the trace, for the caller to report the refusal.
  m_Error.assign(m_pMechanism.get(), reason.c_str());
  return TargetMismatch;
}

bool MethodGSS::Initiator::withinExpectedRealm(const duz::string& servicePrincipalName, const GSS::Oid& nameType) {
  duz::string named(m_Allocator), expected(m_Allocator);
  realmOf(servicePrincipalName, &nameType, named);
  // A name without a realm is resolved by the client's own settings.
  if (named.empty()) return true;
  // The expected realm comes from the configured name when there is one, else from the client's
  // own principal: "svc/h@R" is accepted for a client in realm "R".
  if (!m_ExpectedServicePrincipalName.empty())
    realmOf(m_ExpectedServicePrincipalName, &nameType, expected);
  else
    expected = m_ClientRealm;
  if (named == expected) return true;
  // Delegation would hand the user's ticket-granting ticket to a service of
  // a realm the client did not expect (a name a server chose for itself).
  if (expected.empty())
    GSS_TRACE(Trace_Warning,
              "Kerberos: the client's realm is not known; no credential delegation to " << servicePrincipalName);
  else
    GSS_TRACE(Trace_Warning, "Kerberos: the service principal name " << servicePrincipalName << " is not of the realm "
                                                                     << expected << "; no credential delegation");
  return false;
}

bool MethodGSS::Initiator::establishContextAsClient(duz::smart_ptr<GSS::Oid> nameType, const duz::string& name) {
  GSS::Manager* manager = GSS::Manager::getInstance();
  // No imported credential: establishContext runs with the default credential.
  if (!m_userCredential.is_valid()) {
    // The default credential: whatever delegation the thread holds is not
    // this logon's.
    manager->cleanupDelegation();
    return establishContext(nameType, name);
  }
  // The context initiates with the thread's delegated credential: the
  // imported one is the thread's for this call only, on whatever thread
  // this step runs.
  const OM_uint32 initiate = GSS::GSS_C_INITIATE;
  // The verifier is imported again for this call, as the one of initTokenCredential may have been
  // made on another thread.
  duz::smart_ptr<GSS::DelegatedCredentialHandle> forThisCall =
      manager->setDelegatedCredential(mechanismList(), initiate, m_Error, m_token);
  if (!forThisCall.is_valid() || !forThisCall->is_valid()) return false;
  const bool ok = establishContext(nameType, name);
  // Released right after the context step, so the import lives for this call only.
  forThisCall.reset();
  return ok;
}

bool MethodGSS::Initiator::createUnestablishedRequest(duz::smart_ptr<Token>& outputToken, Manager::Status& status) {
  void* contextToken = nullptr;
  Length contextLength = 0;
  // The first context token is made with no server input; failure rejects the logon.
  if (!m_pContext.is_valid() || !m_pContext->initSecContext(nullptr, 0, contextToken, contextLength, m_Error)) {
    m_InternalStatus = REJECTED;
    status = Manager::StatusError;
    return false;
  }
  m_InternalStatus = CONTINUE;
  bool ok = false;
  outputToken = Token::create(m_Allocator);
  if (outputToken.is_valid() && outputToken->writeOid(m_pMechanism)) {
    // Set before the writes; a failed write still ends in StatusError through evaluate.
    status = Manager::StatusContinue;
    ok = outputToken->writeType(Token::TypeUnestablishedRequest) &&
         outputToken->writeParameter(contextToken, contextLength);
  }
  // The GSS token is released whether or not it was written.
  release(contextToken);
  return ok;
}

bool MethodGSS::Initiator::processGssToken(duz::smart_ptr<Token>& inOutToken, Token::Type requestType,
                                           Manager::Status& status) {
  // The context reads the token where the reply holds it.
  Common::Buffer received;
  if (!inOutToken->getParameter(received)) return false;
  void* contextToken = nullptr;
  Length contextLength = 0;
  // The result of the step chooses the next state: established gives ESTABLISHED, still running
  // gives CONTINUE, failure gives REJECTED.
  if (m_pContext->initSecContext(received.m_pData, received.m_Length, contextToken, contextLength, m_Error))
    m_InternalStatus = m_pContext->isEstablished(m_Error) ? ESTABLISHED : CONTINUE;
  else
    m_InternalStatus = REJECTED;

  bool ok = false;
  inOutToken = Token::create(m_Allocator);
  if (inOutToken.is_valid() && inOutToken->writeOid(m_pMechanism)) {
    const Common::Buffer output(contextToken, contextLength);
    switch (m_InternalStatus) {
      case CONTINUE:
        ok = inOutToken->writeType(Token::TypeUnestablishedRequest) && inOutToken->writeParameter(output);
        status = Manager::StatusContinue;
        break;
      case ESTABLISHED:
        ok = inOutToken->writeType(Token::TypeEstablishedRequest);
        // An EstablishedReply means the server is done: the last client token is sent only if
        // there is one, e.g. none after mutual authentication completes, and the logon ends with
        // StatusFinal.
        if (requestType == Token::TypeEstablishedReply) {
          // The server has finished too: the last token, when there is one.
          if (ok && contextToken != nullptr && contextLength != 0) ok = inOutToken->writeParameter(output);
          status = Manager::StatusFinal;
        } else {
          // The server expects one more message.
          ok = ok && inOutToken->writeParameter(output);
          status = Manager::StatusContinue;
        }
        break;
      // A rejected step writes nothing and fails; evaluate keeps REJECTED.
      default: status = Manager::StatusError; break;
    }
  }
  release(contextToken);
  return ok;
}

bool MethodGSS::Initiator::createOutputToken(duz::smart_ptr<Token>& outputToken, void*& outputData,
                                             Length& outputLength, Manager::Status& status) {
  m_pCodec = Codec::create(m_Allocator);
  Common::Buffer message;
  void* data = nullptr;
  Length length = 0;
  // The output is two codec parameters, the method name and the message; on any failure the
  // outputs are left untouched.
  if (!m_pCodec.is_valid() || !m_pCodec->writeParameter(getMethodName()) || !outputToken.is_valid() ||
      !outputToken->read(message) || !m_pCodec->writeParameter(message) || !m_pCodec->get(data, length)) {
    status = Manager::StatusError;
    return false;
  }
  outputData = data;
  outputLength = length;
  return true;
}

}  // namespace Authentication
