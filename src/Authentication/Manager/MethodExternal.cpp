/*
 * Shares the token exchange run by external logon methods, in which each token read is a codec
 * whose first parameter is the method's wire name. The client half, clientStep, moves m_status
 * from Initialized (send the secret) to Completed (read the logon name the server found) to
 * Authenticated (read the session cookie). It writes each request into m_pOutCodec and reads each
 * reply through m_pInCodec. The server half, serverStep, answers the secret request through
 * handleAuthRequestToken and handleAuthRequest by returning the learned logon name, then answers
 * the connect request with a newly registered session cookie when session cookies are active.
 */
#include "Authentication/Manager/MethodExternal.hpp"

#include <cstdlib>
#include <cstring>

#include "Authentication/DefaultConfiguration.hpp"
#include "Authentication/MethodInfo.hpp"
#include "Authentication/SessionCookie/SessionCookieManager.hpp"
#include "Authentication/Trace.hpp"

namespace Authentication {

#define EXTERNAL_TRACE(level, text) DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::level, text)

// Values outside the four states trace as UNKNOWN.
const char* MethodExternal::statusText(InternalStatus status) {
  switch (status) {
    case Initialized: return "INITIALIZED";
    case Authenticated: return "AUTHENTICATED";
    case Completed: return "COMPLETED";
    case Error: return "ERROR";
  }
  return "UNKNOWN";
}

MethodExternal::MethodExternal(duz::allocator& allocator)
    : Method(allocator),
      m_status(Initialized),
      m_pOutCodec(),
      m_pInCodec(),
      m_clientHostName(allocator),
      m_clientPid(allocator) {}

MethodExternal::~MethodExternal() {
  // Both codecs may hold the secret or a cookie, so they are wiped before release.
  wipeCodec(m_pOutCodec);
  wipeCodec(m_pInCodec);
  // The record of the server's check, made by handleAuthRequest.
  if (m_pInfo != nullptr) {
    // As in Method::destroy, the block start comes from dynamic_cast<void*> while the object is
    // still alive.
    void* block = dynamic_cast<void*>(m_pInfo);
    m_pInfo->~MethodInfo();
    m_pInfo = nullptr;
    m_Allocator.deallocate(block);
  }
}

bool MethodExternal::isApplicableToken(const void* data, Length length) {
  return isTokenOf(getMethodName(), data, length, m_Allocator);
}

bool MethodExternal::isApplicableToken(const Common::Buffer& token) {
  return isApplicableToken(token.m_pData, token.m_Length);
}

void MethodExternal::setClientHostName(const char* hostName) {
  // Null clears the value; handleConnectRequest refuses a connect request while the host name or
  // pid is empty.
  if (hostName == nullptr)
    m_clientHostName.clear();
  else
    m_clientHostName.assign(hostName);
}

void MethodExternal::setClientPid(const char* pid) {
  if (pid == nullptr)
    m_clientPid.clear();
  else
    m_clientPid.assign(pid);
}

void MethodExternal::traceStatus(const char* when) {
  EXTERNAL_TRACE(Trace_Debug, getMethodName() << ": " << when << " status=" << statusText(m_status));
}

bool MethodExternal::readReply(const void* input, Length inputLength, Common::Buffer& parameter) {
  // An empty reply is refused before the previous input codec is replaced.
  if (input == nullptr || inputLength == 0) return false;
  replaceCodec(m_pInCodec, Codec::create(input, inputLength, m_Allocator));
  Common::Buffer name;
  // The reply must hold exactly two parameters, the first equal to this method's wire name.
  // parameter then points into m_pInCodec and stays valid until the next readReply replaces that
  // codec.
  return m_pInCodec.is_valid() && m_pInCodec->getParameterCount() == 2 && m_pInCodec->getParameter(name) &&
         name.equals(getMethodName()) && m_pInCodec->getParameter(parameter);
}

bool MethodExternal::clientStep(const OwnedBuffer& secret, duz::string& cookie, const void* input, Length inputLength,
                                void*& output, Length& outputLength, Manager::Status& status) {
  EXTERNAL_TRACE(Trace_Interface, getMethodName() << "::Initiator::evaluate");
  traceStatus("before");
  // The first step refuses a method that already holds a logon name; the name is only learned from
  // the second reply.
  if (m_status == Initialized && !m_LogonName.empty()) return false;
  replaceCodec(m_pOutCodec, Codec::create(m_Allocator));
  if (!m_pOutCodec.is_valid() || !m_pOutCodec->writeParameter(getMethodName())) return false;
  Common::Buffer reply;
  bool ok = false;
  switch (m_status) {
    // Token 1 is [name, secret], and no reply is read at this stage.
    case Initialized: ok = m_pOutCodec->writeParameter(secret.data(), secret.length()); break;
    case Completed:
      // Token 2 names the user.
      ok = m_pOutCodec->writeParameter("", 0) && readReply(input, inputLength, reply);
      // A refused name (an empty parameter) is not stored, and the step still succeeds.
      if (ok) setLogonName(reply.m_pData, reply.m_Length);
      break;
    case Authenticated:
      // Token 4 carries the session cookie.
      ok = readReply(input, inputLength, reply) && m_pOutCodec->writeParameter("", 0);
      if (ok) {
        wipeString(cookie);
        cookie.assign(static_cast<const char*>(reply.m_pData), reply.m_Length);
        EXTERNAL_TRACE(Trace_Debug, getMethodName() << ": session cookie of length " << reply.m_Length << " received");
      }
      break;
    case Error: break;
  }
  void* data = nullptr;
  Length length = 0;
  // On failure m_status, output and status keep their values.
  if (!ok || !m_pOutCodec->get(data, length)) return false;
  output = data;
  outputLength = length;
  // Transitions: Initialized goes to Completed with StatusContinue, Completed goes to
  // Authenticated with StatusFinal, and Authenticated goes to Completed with StatusContinue.
  if (m_status == Completed) {
    m_status = Authenticated;
    status = Manager::StatusFinal;
  } else {
    m_status = Completed;
    status = Manager::StatusContinue;
  }
  traceStatus("after");
  return true;
}

bool MethodExternal::serverStep(const void* input, Length inputLength, void*& output, Length& outputLength,
                                Manager::Status& status) {
  output = nullptr;
  outputLength = 0;
  bool ok = false;
  // Only Initialized and Authenticated with non-empty input get a reply; Completed, which any
  // failure leaves behind, fails every later step.
  if (input != nullptr && inputLength != 0 && (m_status == Initialized || m_status == Authenticated)) {
    replaceCodec(m_pOutCodec, Codec::create(m_Allocator));
    ok = m_pOutCodec.is_valid() && m_pOutCodec->writeParameter(getMethodName());
    // Trace: the request [name, secret] goes to handleAuthRequest, which must leave m_LogonName
    // set, and the reply is [name, logon name]. The state moves to Authenticated even on failure,
    // and the failure path below then sets it to Completed.
    if (m_status == Initialized) {
      ok = ok && handleAuthRequestToken(input, inputLength) && !m_LogonName.empty() &&
           m_pOutCodec->writeParameter(m_LogonName);
      m_status = Authenticated;
    } else {
      // The connect request; its token is not read.
      ok = ok && handleConnectRequest();
    }
  }
  void* data = nullptr;
  Length length = 0;
  if (ok && m_pOutCodec->get(data, length)) {
    output = data;
    outputLength = length;
    // Both server replies end the step with StatusComplete.
    status = Manager::StatusComplete;
    return true;
  }
  wipeCodec(m_pOutCodec);
  // A failure leaves no output and puts the method in Completed.
  m_status = Completed;
  status = Manager::StatusError;
  return false;
}

bool MethodExternal::handleAuthRequestToken(const void* input, Length inputLength) {
  duz::smart_ptr<Codec> request = Codec::create(m_Allocator);
  Common::Buffer name, secret;
  // The request needs exactly two parameters led by this method's wire name; an empty secret is
  // refused before handleAuthRequest sees it.
  bool ok = request.is_valid() && request->assign(input, inputLength) && request->getParameterCount() == 2 &&
            request->getParameter(name) && name.equals(getMethodName()) && request->getParameter(secret);
  if (ok) EXTERNAL_TRACE(Trace_Debug, getMethodName() << ": secret of length " << secret.m_Length << " received");
  ok = ok && secret.m_Length != 0 && handleAuthRequest(secret);
  // The request codec held the secret, so it is wiped whether or not the check passed.
  wipeCodec(request);
  return ok;
}

bool MethodExternal::handleConnectRequest() {
  // A connect request needs the client's host name and pid and the logon name learned from the
  // first request.
  if (m_clientHostName.empty() || m_clientPid.empty() || m_LogonName.empty()) return false;
  bool active = false;
  {
    DefaultConfiguration::Handle configuration = DefaultConfiguration::getConfiguration();
    active = configuration->isAuthenticationMethodActive(TypeSessionCookie);
  }
  if (!active) {
    EXTERNAL_TRACE(Trace_Debug, "skipping session cookie in connect reply, because sessioncookie is not activated");
    // Without session cookies the reply carries only the wire name, and the step still succeeds.
    return true;
  }
  SessionCookie::SessionCookieManager manager(m_Allocator);
  manager.createCookie(m_sessionCookie);
  manager.hashCookie(m_sessionCookie);
  // A pid that is not a number parses as 0 instead of failing the step.
  const int64_t pid = std::strtoll(m_clientPid.c_str(), nullptr, 10);
  // A failed registration is only traced, and the cookie is still sent.
  if (!manager.registerCookie(m_LogonName, m_clientHostName, pid, m_sessionCookie))
    EXTERNAL_TRACE(Trace_Warning, getMethodName()
                                      << ": session cookie could not be registered for user " << m_LogonName);
  return m_pOutCodec->writeParameter(m_sessionCookie.getCookie(), m_sessionCookie.getCookieLength());
}

bool MethodExternal::getSessionCookieOf(SessionCookie::Cookie& cookie) const {
  // Without a cookie (none created, or session cookies switched off) the call answers false and
  // leaves cookie unchanged.
  if (m_sessionCookie.getCookieLength() == 0) return false;
  cookie = m_sessionCookie;
  return true;
}

}  // namespace Authentication
