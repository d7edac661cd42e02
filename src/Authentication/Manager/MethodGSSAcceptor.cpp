/*
 * Runs the server half of the Kerberos 5 exchange; the constructor fixes the mechanism to the
 * Kerberos 5 OID. evaluate unwraps the client's method data and reads the request type, then act
 * picks a step by m_InternalStatus. From INITIAL, a principal-name request is checked against the
 * external name and answered with the service principal name. In CONTINUE, context tokens go to
 * acceptSecContext until the context is established and its user matches. From ESTABLISHED, an
 * established request gets the connect reply, which may carry a session cookie. createOutputData
 * wraps every reply behind the wire name.
 */
#include "Authentication/Manager/MethodGSSAcceptor.hpp"

#include <cstring>

#include "Authentication/Allocator.hpp"
#include "Authentication/DefaultConfiguration.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/Trace.hpp"
#include "duz/bad_alloc"
#include "duz/mem_ref"

namespace Authentication {

namespace {

#define GSS_TRACE(level, text) DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::level, text)

bool fullDebug() { return Diagnose::TraceStream::isActive(TRACE_AUTHENTICATION, Diagnose::Trace_FullDebug); }

// lead is "evaluate: unexpected request type" or the step's own text.
void traceUnexpected(const char* lead, const char* expected, Token::Type received) {
  GSS_TRACE(Trace_Warning, lead << " (expected: " << expected << ", was: " << int32_t(received) << ")");
}

const char* const UNEXPECTED = "evaluate: unexpected request type";

}  // namespace

// isApplicableToken and parseExternalName refuse everything without a mechanism; with this one,
// only data whose leading OID equals Kerberos 5 passes. A bad_alloc from the allocator leaves the
// constructor.
MethodGSS::Acceptor::Acceptor(duz::allocator& allocator) : AbstractGSSAcceptor(allocator), m_sessionCookie() {
  new (m_pMechanism.mem_ref(), allocator) GSS::Oid(GSS::OID_KRB5, allocator);
}

MethodGSS::Acceptor::~Acceptor() { m_sessionCookie.clear(); }

bool MethodGSS::Acceptor::failed(const char* text) {
  GSS_TRACE(Trace_Warning, text);
  return false;
}

// ---- evaluate ----------------------------------------------------------------

bool MethodGSS::Acceptor::evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                                   Manager::Status& status) {
  GSS_TRACE(Trace_Debug, "ENTER evaluate, status=" << textOf(m_InternalStatus));
  duz::smart_ptr<Token> token = Token::create(m_Allocator);
  const char* failure = nullptr;
  // requestType starts as TypeReject but counts only once the read has succeeded, because the
  // reject check below also requires failure to be null.
  Token::Type requestType = Token::TypeReject;
  if (!token.is_valid() || !parseInputData(input, inputLength, token))
    failure = "evaluate: parseInputData failed";
  else if (!token->readType(requestType))
    failure = "evaluate: could not read request type";
  // A client reject ends the exchange in REJECTED and returns false without setting status or
  // output.
  if (failure == nullptr && requestType == Token::TypeReject) {
    GSS_TRACE(Trace_Warning, "Kerberos: authentication rejected by client");
    m_InternalStatus = REJECTED;
    return false;
  }
  // act runs only after a clean parse. When act fails without text, the step has already traced
  // its own warning. Either way the state becomes GSSERROR, which also replaces a REJECTED set by
  // a failing step.
  if (failure != nullptr || !act(token, requestType, status, failure)) {
    if (failure != nullptr) GSS_TRACE(Trace_Warning, failure);
    status = Manager::StatusError;
    m_InternalStatus = GSSERROR;
    return false;
  }
  GSS_TRACE(Trace_Debug, "Finished evaluate, status=" << textOf(m_InternalStatus));
  return createOutputData(token, output, outputLength, status);
}

bool MethodGSS::Acceptor::act(duz::smart_ptr<Token>& token, Token::Type requestType, Manager::Status& status,
                              const char*& text) {
  // Each state accepts only the request types listed, and a successful step replaces token with
  // its reply. For example, in INITIAL a principal-name request whose name matches moves to
  // CONTINUE with StatusContinue.
  switch (m_InternalStatus) {
    case INITIAL:
      if (requestType != Token::TypeServicePrincipalNameRequest) {
        traceUnexpected(UNEXPECTED, "1", requestType);
        return false;
      }
      if (!checkUserPrincipalName(token)) {
        text = "evaluate: check UPN failed";
        return false;
      }
      if (!createServicePrincipalNameReply(token)) {
        text = "evaluate: handle SPN request failed";
        return false;
      }
      m_InternalStatus = CONTINUE;
      status = Manager::StatusContinue;
      return true;
    case CONTINUE:
      if (requestType != Token::TypeUnestablishedRequest && requestType != Token::TypeEstablishedRequest) {
        traceUnexpected(UNEXPECTED, "3 or 5", requestType);
        return false;
      }
      // The context is made for the first context token only; later tokens reuse it.
      if (!m_pContext.is_valid() && !establishContext()) {
        text = "evaluate: establish GSS context failed";
        return false;
      }
      if (!processGssToken(token, requestType)) {
        text = "evaluate: process GSS token failed";
        return false;
      }
      // StatusContinue holds whether processGssToken stayed in CONTINUE or moved to ESTABLISHED.
      // The connect reply comes only with the next request, in ESTABLISHED.
      status = Manager::StatusContinue;
      return true;
    case ESTABLISHED:
      if (requestType != Token::TypeEstablishedRequest) {
        traceUnexpected(UNEXPECTED, "5", requestType);
        return false;
      }
      if (!m_pContext.is_valid()) {
        text = "evaluate: GSS context is NULL";
        return false;
      }
      token = Token::create(m_Allocator);
      if (!token.is_valid() || !createConnectReply(token)) {
        text = "evaluate: createConnectReply failed";
        return false;
      }
      m_InternalStatus = AUTHENTICATED;
      status = Manager::StatusComplete;
      return true;
    // REJECTED, COMPLETE, AUTHENTICATED, GSSERROR and every other state refuse any further
    // request.
    default: text = "evaluate: invalid state"; return false;
  }
}

// ---- steps -------------------------------------------------------------------

bool MethodGSS::Acceptor::parseInputData(const void* inputData, Length inputLength, duz::smart_ptr<Token>& inputToken) {
  // Only input holding exactly two parameters, the wire name and the message, is accepted. Empty
  // input, any other count or another name fails with a warning.
  if (inputData == nullptr || inputLength == 0) return failed("parseInputData: got empty input data");
  duz::smart_ptr<Codec> codec = Codec::create(m_Allocator);
  if (!codec.is_valid() || !codec->assign(inputData, inputLength)) return failed("parseInput: could not assign codec");
  const uint32_t count = codec->getParameterCount();
  if (count != 2) {
    GSS_TRACE(Trace_Warning, "parseInput: Wrong parameter count! found=" << count << ", expected=2");
    return false;
  }
  Common::Buffer method, message;
  if (!codec->getParameter(method)) return failed("parseInput: could not get method");
  if (!method.equals(getMethodName())) {
    GSS_TRACE(Trace_Warning, "Wrong method in input token! found="
                                 << duz::string(static_cast<const char*>(method.m_pData), method.m_Length, m_Allocator)
                                 << ", expected=" << getMethodName());
    return false;
  }
  if (!codec->getParameter(message)) return failed("parseInput: could not get input token");
  if (!inputToken->assign(message)) return failed("parseInput: could not assign input token");
  duz::smart_ptr<GSS::Oid> mechanism;
  // Reading the mechanism OID moves past it, so evaluate's readType next finds the request type.
  // Here the OID is only traced.
  if (!inputToken->readOid(mechanism, m_Allocator)) return failed("parseInput: could not read mechanism");
  if (fullDebug()) {
    duz::string text(m_Allocator);
    mechanism->toString(text);
    GSS_TRACE(Trace_Debug, "parseInput: mechanism=" << text);
  }
  return true;
}

// The name type is only traced. The claimed principal name must equal m_ExternalName ignoring
// case, so "USER@REALM" against "user@realm" passes. On a mismatch m_UserPrincipalName is emptied,
// so the later validation refuses it as well.
bool MethodGSS::Acceptor::checkUserPrincipalName(duz::smart_ptr<Token>& inputToken) {
  duz::smart_ptr<GSS::Oid> nameType;
  if (!inputToken->readOid(nameType, m_Allocator)) return failed("checkUserPrincipalName: could not read name type");
  if (fullDebug()) {
    duz::string text(m_Allocator);
    nameType->toString(text);
    GSS_TRACE(Trace_Debug, "checkUserPrincipalName: name type=" << text);
  }
  if (!inputToken->readName(m_UserPrincipalName))
    return failed("checkUserPrincipalName: could not read User Principal Name");
  if (compareIgnoreCase(m_UserPrincipalName, m_ExternalName)) return true;
  GSS_TRACE(Trace_Warning, "checkUserPrincipalName: User Principal Name != External Name! UPN="
                               << m_UserPrincipalName << ", EN=" << m_ExternalName);
  m_UserPrincipalName.clear();
  return false;
}

// The reply is a new token holding, in order, the mechanism OID, the reply type, the name type,
// the service principal name and the logon name. Any failure sets REJECTED before act reports it.
bool MethodGSS::Acceptor::createServicePrincipalNameReply(duz::smart_ptr<Token>& outputToken) {
  const char* failure = nullptr;
  duz::string name(m_Allocator);
  duz::smart_ptr<GSS::Oid> nameType;
  outputToken = Token::create(m_Allocator);
  if (!outputToken.is_valid() || !outputToken->writeOid(m_pMechanism)) {
    failure = "handleServicePrincipalNameRequest: could not write mechanism";
  } else {
    getServicePrincipalName(name, nameType);
    if (!nameType.is_valid())
      failure = "handleServicePrincipalNameRequest: could not get name type from SPN";
    else if (name.empty())
      failure = "handleServicePrincipalNameRequest: could not construct SPN";
  }
  if (failure == nullptr) {
    GSS_TRACE(Trace_Debug, "handleServicePrincipalNameRequest SPN=" << name);
    if (fullDebug()) {
      duz::string text(m_Allocator);
      nameType->toString(text);
      GSS_TRACE(Trace_Debug, "handleServicePrincipalNameRequest nameType=" << text);
    }
    if (!outputToken->writeType(Token::TypeServicePrincipalNameReply))
      failure = "handleServicePrincipalNameRequest: could not write reply type";
    else if (!outputToken->writeOid(nameType))
      failure = "handleServicePrincipalNameRequest: could not write name type";
    else if (!outputToken->writeName(name))
      failure = "handleServicePrincipalNameRequest: could not write SPN";
    else if (!(m_LogonName.empty() ? outputToken->writeParameter("", 0)
                                   : outputToken->writeParameter(m_LogonName.data(), Length(m_LogonName.size()))))
      failure = "handleServicePrincipalNameRequest: could not write logon name";
  }
  if (failure == nullptr) return true;
  m_InternalStatus = REJECTED;
  return failed(failure);
}

// Asks the GSS manager for the canonical host's name and name type for accepting with this
// method's mechanism. A failure is traced from a local error record, not from m_Error, so getError
// does not report it. The caller detects the failure by the empty name or the missing type.
void MethodGSS::Acceptor::getServicePrincipalName(duz::string& servicePrincipalName,
                                                  duz::smart_ptr<GSS::Oid>& nameType) {
  GSS::Error error(m_Allocator);
  const OM_uint32 accept = GSS::GSS_C_ACCEPT;
  GSS::Manager::getInstance()->getNameAndTypeFromCanonicalHostname(mechanismList(), accept, error, servicePrincipalName,
                                                                   nameType);
  if (servicePrincipalName.empty() || !nameType.is_valid())
    error.trace(Diagnose::Trace_Warning, "Kerberos error during retrieval of Service Principal Name: ", __FILE__,
                __LINE__);
}

bool MethodGSS::Acceptor::processGssToken(duz::smart_ptr<Token>& inOutToken, Token::Type requestType) {
  const char* failure = nullptr;
  bool traced = false;
  void* contextToken = nullptr;
  Length contextLength = 0;
  // The context reads the token where the request holds it.
  Common::Buffer received;
  if (!inOutToken->getParameter(received)) {
    failure = "processGssToken: could not get input token";
  } else {
    try {
      // acceptSecContext gets the received bytes and may hand back a context token for the client.
      // A bad_alloc during the call becomes an ordinary failure.
      if (!m_pContext->acceptSecContext(received.m_pData, received.m_Length, contextToken, contextLength, m_Error))
        failure = "processGssToken: accept security context failed";
    } catch (const duz::bad_alloc&) {
      failure = "processGssToken: out of memory";
    }
  }
  if (failure == nullptr) {
    // Once the context is established, the user it names must match, and then the step moves to
    // ESTABLISHED. An unestablished context with an unestablished request stays in CONTINUE for
    // another round. A request calling the context established while it is not is refused.
    if (m_pContext->isEstablished(m_Error)) {
      if (!retrieveUserFromGssContext())
        failure = "processGssToken: getting authenticated user from GSS context failed";
      else if (!validateAuthenticatedUserAgainstExternalUser())
        failure = "processGssToken: validation of external user failed";
      else
        m_InternalStatus = ESTABLISHED;
    } else if (requestType == Token::TypeUnestablishedRequest) {
      m_InternalStatus = CONTINUE;
    } else {
      failure = "processGssToken: unexpected request type - rejecting client";
      traceUnexpected(failure, "3", requestType);
      traced = true;
    }
  }
  if (failure == nullptr) {
    inOutToken = Token::create(m_Allocator);
    // The reply holds the mechanism OID, then the established or unestablished reply type chosen
    // by the new state. The context token follows only when one came back non-empty.
    if (!inOutToken.is_valid() || !inOutToken->writeOid(m_pMechanism))
      failure = "processGssToken: could not write mechanism";
    else if (!inOutToken->writeType(m_InternalStatus == ESTABLISHED ? Token::TypeEstablishedReply
                                                                    : Token::TypeUnestablishedReply))
      failure = "processGssToken: could not write reply type";
    else if (contextToken != nullptr && contextLength != 0 && !inOutToken->writeParameter(contextToken, contextLength))
      failure = "processGssToken: could not write output token";
  }
  // The context token came from the library's allocator and goes back there on every path,
  // including after a failure.
  Authentication::getAllocator().deallocate(contextToken);
  if (failure == nullptr) return true;
  // A failure sets REJECTED, which evaluate then turns into GSSERROR.
  m_InternalStatus = REJECTED;
  if (!traced) GSS_TRACE(Trace_Warning, failure);
  return false;
}

// Three names must match ignoring case: the claimed principal name, the name from the GSS context
// and m_ExternalName. On a mismatch the context name is emptied. The mechanism must also yield a
// non-empty ASN.1 text.
bool MethodGSS::Acceptor::validateAuthenticatedUserAgainstExternalUser() {
  if (m_UserPrincipalName.empty())
    return failed("validateAuthenticatedUserAgainstExternalUser: empty User Principal Name!");
  GSS_TRACE(Trace_Debug, "comparing User Principal Name: " << m_UserPrincipalName
                                                           << " with GSS context name: " << m_UserFromGssContext);
  if (!compareIgnoreCase(m_UserPrincipalName, m_UserFromGssContext)) {
    m_UserFromGssContext.clear();
    return failed("User Principal Name is not equal to GSS context name!");
  }
  duz::string mechanism(m_Allocator);
  m_pMechanism->toASN1(mechanism);
  if (mechanism.empty()) return failed("Failed to parse mechanism name!");
  GSS_TRACE(Trace_Debug,
            "comparing User Principal Name: " << m_UserPrincipalName << " with External Name: " << m_ExternalName);
  if (!compareIgnoreCase(m_UserPrincipalName, m_ExternalName))
    return failed("User Principal Name is not equal to External Name!");
  return true;
}

// Skips leading spaces and tab-to-carriage-return whitespace, takes an optional sign, then reads
// digits up to the first other character; text without digits gives 0. Out-of-range values
// saturate: "-12x" gives -12, "9223372036854775808" accumulates to INT64_MIN and returns
// INT64_MAX, and "-9223372036854775808" gives INT64_MIN.
int64_t MethodGSS::Acceptor::processIdOf(const duz::string& text) {
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // Accumulated negative, so that the smallest value fits.
  int64_t value = 0;
  for (; p != end && *p >= '0' && *p <= '9'; ++p) {
    const int digit = *p - '0';
    // Checks before multiplying whether value*10-digit would drop below INT64_MIN. With value
    // -922337203685477580 and digit 8, the bound equals value, so the result fits and reaches
    // INT64_MIN. With digit 9 the bound is -922337203685477579, which is greater than value, so
    // the result saturates.
    if (value < (INT64_MIN + digit) / 10) return negative ? INT64_MIN : INT64_MAX;
    value = value * 10 - digit;
  }
  if (negative) return value;
  return value == INT64_MIN ? INT64_MAX : -value;
}

// The connect reply holds the mechanism OID and TypeConnectReply, then either the plain cookie or
// an empty parameter.
bool MethodGSS::Acceptor::createConnectReply(duz::smart_ptr<Token>& outputToken) {
  if (!outputToken->writeOid(m_pMechanism)) return failed("createConnectReply: could not write mechanism");
  if (!outputToken->writeType(Token::TypeConnectReply)) return failed("createConnectReply: could not write reply type");
  bool useCookie = false, cookieActive = false;
  {
    DefaultConfiguration::Handle configuration = DefaultConfiguration::getConfiguration();
    useCookie = configuration->getUseSessionCookieForKerberos();
    cookieActive = configuration->isAuthenticationMethodActive(TypeSessionCookie);
  }
  GSS_TRACE(Trace_Debug, "createConnectReply: useCookie="
                             << int(useCookie) << ", client host empty=" << int(m_clientHostName.empty())
                             << ", client PID empty=" << int(m_clientPid.empty()) << ", m_LogonName=" << m_LogonName);
  // A cookie needs the Kerberos cookie switch plus a client host, process id and logon name. If
  // any of these is missing, an empty parameter is written instead.
  if (useCookie && !m_clientHostName.empty() && !m_clientPid.empty() && !m_LogonName.empty()) {
    // With the switch on but the session-cookie method inactive, the reply ends after its type and
    // carries no parameter.
    if (!cookieActive) {
      GSS_TRACE(Trace_Debug, "skipping session cookie in connect reply, because sessioncookie is not activated");
      return true;
    }
    SessionCookie::SessionCookieManager manager(m_Allocator);
    manager.createCookie(m_sessionCookie);
    // The cookie is hashed before it is registered. The warning trace shows only the hashed form,
    // while the reply carries the plain cookie. A refused registration is traced, and the cookie
    // is still sent.
    manager.hashCookie(m_sessionCookie);
    const int64_t pid = processIdOf(m_clientPid);
    if (!manager.registerCookie(m_LogonName, m_clientHostName, pid, m_sessionCookie))
      GSS_TRACE(Trace_Warning, "createConnectReply: session cookie "
                                   << m_sessionCookie.getHashedCookie() << " not registered for user=" << m_LogonName
                                   << ", host=" << m_clientHostName << ", PID=" << (long long)pid);
    if (!outputToken->writeParameter(m_sessionCookie.getCookie(), m_sessionCookie.getCookieLength()))
      return failed("createConnectReply: could not write reply");
    return true;
  }
  GSS_TRACE(Trace_Debug, "createConnectReply: no cookie created!");
  if (!outputToken->writeParameter("", 0)) return failed("createConnectReply: could not write reply");
  return true;
}

bool MethodGSS::Acceptor::createOutputData(duz::smart_ptr<Token>& outputToken, void*& outputData, Length& outputLength,
                                           Manager::Status& status) {
  // The reply is wrapped as two codec parameters, the wire name and the token's bytes, and
  // m_pCodec keeps it. On failure, status becomes StatusError and the outputs stay as they were.
  m_pCodec = Codec::create(m_Allocator);
  const char* failure = nullptr;
  Common::Buffer message;
  void* data = nullptr;
  Length length = 0;
  if (!m_pCodec.is_valid() || !m_pCodec->writeParameter(getMethodName()))
    failure = "createGssToken: could not write method name";
  else if (!outputToken->read(message))
    failure = "createGssToken: could not construct output token";
  else if (!m_pCodec->writeParameter(message) || !m_pCodec->get(data, length))
    failure = "createGssToken: could not write output token";
  if (failure != nullptr) {
    status = Manager::StatusError;
    return failed(failure);
  }
  outputData = data;
  outputLength = length;
  return true;
}

// Reads the claimed name from a client's first method data: "GSS", then a message with this
// method's mechanism, a principal-name request type, a name type and the name. Anything else
// returns false. name is emptied only when the codec cannot be made or the parameter count is not
// 2.
bool MethodGSS::Acceptor::parseExternalName(const Common::Buffer& token, duz::string& name) {
  if (token.m_pData == nullptr || token.m_Length == 0 || !m_pMechanism.is_valid()) return false;
  duz::smart_ptr<Codec> codec = Codec::create(token.m_pData, token.m_Length, m_Allocator);
  if (!codec.is_valid() || codec->getParameterCount() != 2) {
    name.clear();
    return false;
  }
  Common::Buffer method, message;
  if (!codec->getParameter(method) || !method.equals(getMethodName()) || !codec->getParameter(message)) return false;
  duz::smart_ptr<Token> parsed = Token::create(message.m_pData, message.m_Length, m_Allocator);
  if (!parsed.is_valid()) return false;
  duz::smart_ptr<GSS::Oid> mechanism, nameType;
  Token::Type type = Token::TypeReject;
  if (!parsed->readOid(mechanism, m_Allocator) || !mechanism->equals(*m_pMechanism)) return false;
  if (!parsed->readType(type) || type != Token::TypeServicePrincipalNameRequest) return false;
  return parsed->readOid(nameType, m_Allocator) && parsed->readName(name);
}

}  // namespace Authentication
