/*
 * Runs both halves of a logon by session cookie. The client sends [name; cookie text] once and
 * then empty tokens. The server splits the cookie text into a fixed-length cookie, a pid up to '@'
 * and a host, checks them through the catalog and SessionCookieManager, and then answers later
 * connect requests by updating the last connect time. Each reply is built in a fresh m_outCodec
 * through writeOutput and handed out by handOut, and m_status decides which step runs.
 */
#include "Authentication/Manager/MethodSessionCookie.hpp"

#include <cstring>

#include "Authentication/Catalog/AbstractCatalogInfo.hpp"
#include "Authentication/SessionCookie/SessionCookieManager.hpp"
#include "Authentication/Trace.hpp"

namespace Authentication {

namespace {

#define SESSIONCOOKIE_TRACE(level, text) DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::level, text)

const char kName[] = "SessionCookie";
// The cookie text is split at this fixed length: the cookie comes first, then pid and host.
const Length kCookieLength = SessionCookie::Cookie::COOKIE_LENGTH;

}  // namespace

// ---- both halves -------------------------------------------------------------------

bool MethodSessionCookie::isApplicableToken(const void* data, Length length) {
  return isTokenOf(kName, data, length, m_Allocator);
}

bool MethodSessionCookie::isApplicableToken(const Common::Buffer& token) {
  return isApplicableToken(token.m_pData, token.m_Length);
}

bool MethodSessionCookie::writeOutput(const void* parameter, Length length) {
  // Callers create a fresh m_outCodec before each call, so each output token holds exactly these
  // two parameters.
  return m_outCodec.is_valid() && m_outCodec->writeParameter(kName) && m_outCodec->writeParameter(parameter, length);
}

// This is reached only after writeOutput succeeded, and writeOutput has checked that m_outCodec is
// valid.
bool MethodSessionCookie::handOut(void*& output, Length& outputLength) {
  void* data = nullptr;
  Length length = 0;
  if (!m_outCodec->get(data, length)) return false;
  output = data;
  outputLength = length;
  return true;
}

// ---- client --------------------------------------------------------------------------

MethodSessionCookie::Initiator::Initiator(const void*, Length, duz::allocator& allocator)
    : MethodSessionCookie(allocator), m_cookie(allocator) {}

bool MethodSessionCookie::Initiator::setPlainVerifier(const void* data, Length length) {
  // Null or empty data is refused and leaves the held cookie text unchanged.
  if (data == nullptr || length == 0) return false;
  return m_cookie.assign(data, length);
}

bool MethodSessionCookie::Initiator::setPlainVerifier(const char* text) {
  Length length = 0;
  if (!textLength(text, length)) return false;
  return setPlainVerifier(static_cast<const void*>(text), length);
}

bool MethodSessionCookie::Initiator::evaluate(const void*, Length, void*& output, Length& outputLength,
                                              Manager::Status& status) {
  // Example: call 1 sends the cookie text, giving StatusContinue and state Completed; each later
  // call sends an empty token with StatusFinal and state Authenticated. The input is never read.
  const bool first = m_status == Initialized;
  if (first && m_LogonName.empty()) return false;
  replaceCodec(m_outCodec, Codec::create(m_Allocator));
  const bool written = first ? writeOutput(m_cookie.data(), m_cookie.length()) : writeOutput("", 0);
  if (!written || !handOut(output, outputLength)) return false;
  m_status = first ? Completed : Authenticated;
  status = first ? Manager::StatusContinue : Manager::StatusFinal;
  return true;
}

// ---- server --------------------------------------------------------------------------

bool MethodSessionCookie::Acceptor::evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                                             Manager::Status& status) {
  output = nullptr;
  outputLength = 0;
  bool ok = false;
  if (input != nullptr && inputLength != 0) {
    replaceCodec(m_outCodec, Codec::create(m_Allocator));
    switch (m_status) {
      case Initialized:
        ok = handleAuthRequest(input, inputLength);
        // The state moves to Authenticated even if handling failed, but the failure path below
        // then sets Completed, so only a successful first request leads to connect handling.
        m_status = Authenticated;
        break;
      case Authenticated: ok = handleConnectRequest(); break;
      // On the server, Completed is set only by a failure, so all later requests fail too.
      case Completed:
        // After a failed step nothing is answered.
        break;
    }
  }
  if (ok && handOut(output, outputLength)) {
    status = Manager::StatusComplete;
    return true;
  }
  output = nullptr;
  outputLength = 0;
  m_status = Completed;
  status = Manager::StatusError;
  return false;
}

bool MethodSessionCookie::Acceptor::parseAuthRequest(const void* data, Length length, duz::string& cookie,
                                                     duz::string& pid, duz::string& host) {
  duz::smart_ptr<Codec> codec = Codec::create(data, length, m_Allocator);
  Common::Buffer name, verifier;
  bool parsed = codec.is_valid() && codec->getParameterCount() == 2 && codec->getParameter(name) &&
                name.equals(kName) && codec->getParameter(verifier);
  if (parsed) {
    const char* text = static_cast<const char*>(verifier.m_pData);
    const Length n = verifier.m_Length;
    cookie.assign(text, n < kCookieLength ? n : kCookieLength);
    // The search for '@' starts after the cookie, so the cookie may itself contain '@'. Example:
    // cookie bytes followed by "1234@hostA" give pid "1234" and host "hostA", and a text no longer
    // than the cookie fails.
    const void* at = n > kCookieLength ? std::memchr(text + kCookieLength, '@', n - kCookieLength) : nullptr;
    parsed = at != nullptr;
    if (parsed) {
      const Length separator = Length(static_cast<const char*>(at) - text);
      pid.assign(text + kCookieLength, separator - kCookieLength);
      host.assign(text + separator + 1, n - separator - 1);
    }
  }
  // The codec held the cookie text, so it is wiped on both paths.
  wipeCodec(codec);
  return parsed;
}

bool MethodSessionCookie::Acceptor::parsePid(const duz::string& text, int64_t& pid) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
  // An empty text passes this check and yields pid 0.
  if (i == text.size() && i != 0) return false;  // a sign alone
  // Accumulated as a negative number: its range holds INT64_MIN.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    // Example: with value -922337203685477580, digit 8 gives a limit of -922337203685477580 and
    // reaches INT64_MIN, while digit 9 gives a limit of -922337203685477579 and is refused.
    if (value < (INT64_MIN + (c - '0')) / 10) return false;
    value = value * 10 - (c - '0');
  }
  if (!negative) {
    // "9223372036854775808" accumulates to INT64_MIN but has no positive form, so it is refused.
    if (value == INT64_MIN) return false;
    value = -value;
  }
  pid = value;
  return true;
}

bool MethodSessionCookie::Acceptor::handleAuthRequest(const void* data, Length length) {
  duz::string cookie(m_Allocator), pidText(m_Allocator), host(m_Allocator);
  const bool parsed = parseAuthRequest(data, length, cookie, pidText, host);
  if (parsed) {
    // parsed requires more than kCookieLength bytes, so cookie holds a full kCookieLength bytes to
    // copy.
    std::memcpy(m_sessionCookie.getCookie(), cookie.data(), kCookieLength);
    m_sessionCookie.getCookie()[kCookieLength] = 0;
  }
  wipeString(cookie);
  if (!parsed) return false;

  Catalog::AbstractCatalogInfo* catalog = Catalog::AbstractCatalogInfo::getInstance();
  if (catalog == nullptr) {
    SESSIONCOOKIE_TRACE(Trace_Error, "CatalogInfo is NULL!");
    return false;
  }
  if (m_LogonName.empty()) {
    SESSIONCOOKIE_TRACE(Trace_Error, "logon name is NULL!");
    return false;
  }
  SessionCookie::SessionCookieManager manager(m_Allocator);
  // hashCookie is applied to m_sessionCookie before validateCookie sees it.
  manager.hashCookie(m_sessionCookie);
  int64_t pid = 0;
  // A bad pid, an unknown logon name or a failed validation all lead to the same info trace.
  if (parsePid(pidText, pid) && catalog->checkLogonName(m_LogonName) &&
      manager.validateCookie(m_LogonName, host, pid, m_sessionCookie))
    return writeOutput("", 0);
  SESSIONCOOKIE_TRACE(Trace_Info, "unsuccessful login attempt with SessionCookie!");
  return false;
}

bool MethodSessionCookie::Acceptor::handleConnectRequest() {
  // The reply is written first, and evaluate discards it if updateLastConnectTime fails.
  if (!writeOutput("", 0)) return false;
  SessionCookie::SessionCookieManager manager(m_Allocator);
  const bool updated = manager.updateLastConnectTime(m_sessionCookie);
  SESSIONCOOKIE_TRACE(Trace_Debug, "SessionCookie: updated last connect time");
  return updated;
}

}  // namespace Authentication
