// The provider-neutral members of the TLS engine: the choice between the
// handshake step and the data operations, and the host name check over the
// X.509 model.
#include "Crypto/SSL/Engine.hpp"

#include <cstring>

#include "Crypto/Allocator.hpp"
#include "Crypto/Common/CryptoUtil.hpp"
#include "Crypto/Common/Exception.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/Trace.hpp"
#include "BasisClient/Diagnose/TraceStream.hpp"
#include "duz/smart_ptr"

namespace Crypto {
namespace SSL {

namespace {

bool handshakeRunning(Engine::Result status) {
  return status == Engine::Initializing || status == Engine::NeedWrap ||
         status == Engine::NeedUnwrap;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalNoCase(const char* a, size_t aLength, const char* b, size_t bLength) {
  if (aLength != bLength) return false;
  for (size_t i = 0; i < aLength; ++i)
    if (a[i] == '\0' || lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

bool isLabelCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

[[noreturn]] void raiseMismatch(const char* hostName, const char* reason) {
  if (TRACE_CRYPTO.m_Topic.getActiveLevel() >= Diagnose::Trace_Info) {
    Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Info, __FILE__, __LINE__);
    t << "Engine::validateHostName: " << reason << hostName;
  }
  duz::string text(reason, Crypto::getAllocator());
  text += hostName;
  duz::runtime_error e(__FILE__, __LINE__, Crypto__ErrorSSLCertificateValidation());
  e << duz::msgarg_text("ErrorText", text.c_str(), false);
  duz::tThrow(e);
}

}  // namespace

Engine::Result Engine::wrap(const void* inputData, size_t inputLength, void*& outputData,
                            size_t& outputLength) {
  const Result status = getHandshakeStatus();
  if (handshakeRunning(status)) return evaluate(inputData, inputLength, outputData, outputLength);
  if (status == Finished) return encrypt(inputData, inputLength, outputData, outputLength);
  // A failed handshake: the connection carries nothing.
  outputData = nullptr;
  outputLength = 0;
  return Closed;
}

Engine::Result Engine::unwrap(const void* inputData, size_t inputLength, void*& outputData,
                              size_t& outputLength) {
  const Result status = getHandshakeStatus();
  if (handshakeRunning(status)) return evaluate(inputData, inputLength, outputData, outputLength);
  if (status == Finished) return decrypt(inputData, inputLength, outputData, outputLength);
  outputData = nullptr;
  outputLength = 0;
  return Closed;
}

bool Engine::checkForValidWildcard(const char* pattern) {
  if (pattern == nullptr) return false;
  const char* star = strchr(pattern, '*');
  if (star == nullptr || strchr(star + 1, '*') != nullptr) return false;
  // The star stands in the leftmost label.
  const char* firstDot = strchr(pattern, '.');
  if (firstDot == nullptr || firstDot < star) return false;
  // It opens or closes its label: never "foo*bar".
  if (star != pattern && star + 1 != firstDot) return false;
  // An internationalised label is never matched by a partial wildcard.
  if (star != pattern || firstDot != star + 1) {
    if (strncasecmp(pattern, "xn--", 4) == 0) return false;
  }
  // At least two labels after the star's, each non-empty and well formed.
  size_t dots = 0;
  size_t labelLength = 0;
  for (const char* p = firstDot; *p != '\0'; ++p) {
    if (*p == '.') {
      if (p != firstDot && labelLength == 0) return false;
      ++dots;
      labelLength = 0;
    } else if (isLabelCharacter(*p)) {
      ++labelLength;
    } else {
      return false;
    }
  }
  if (labelLength == 0) return false;
  if (dots < 2) return false;
  for (const char* p = pattern; p < firstDot; ++p)
    if (p != star && !isLabelCharacter(*p)) return false;
  return true;
}

bool Engine::validateHostName_withWildCard(char* pattern, const char* hostName) {
  if (pattern == nullptr || hostName == nullptr) return false;
  const size_t patternLength = strlen(pattern);
  const size_t hostLength = strlen(hostName);
  if (hostLength == 0) return false;
  if (!checkForValidWildcard(pattern))
    return equalNoCase(pattern, patternLength, hostName, hostLength);

  const char* star = strchr(pattern, '*');
  const size_t prefixLength = static_cast<size_t>(star - pattern);
  const char* suffix = star + 1;
  const size_t suffixLength = patternLength - prefixLength - 1;
  if (hostLength < prefixLength + suffixLength) return false;
  if (!equalNoCase(pattern, prefixLength, hostName, prefixLength)) return false;
  if (!equalNoCase(suffix, suffixLength, hostName + hostLength - suffixLength, suffixLength))
    return false;
  // What the star covers: label characters only, never a dot; a star that is
  // the whole label covers at least one character.
  const char* coveredBegin = hostName + prefixLength;
  const char* coveredEnd = hostName + hostLength - suffixLength;
  if (prefixLength == 0 && coveredBegin == coveredEnd) return false;
  for (const char* p = coveredBegin; p < coveredEnd; ++p)
    if (!isLabelCharacter(*p)) return false;
  // A partial wildcard never matches an internationalised label.
  if (prefixLength != 0 || suffix[0] != '.') {
    if (strncasecmp(hostName, "xn--", 4) == 0) return false;
  }
  return true;
}

void Engine::validateHostName() {
  Crypto::Configuration* configuration = getConfiguration();
  if (configuration == nullptr) return;
  const duz::string& expected = configuration->getTargetPrincipalName();
  if (expected.empty()) return;
  const char* hostName = expected.c_str();

  Crypto::X509::CertificateHndl certificate = getPeerCertificate();
  if (!certificate.is_valid()) raiseMismatch(hostName, "no peer certificate to check against ");

  duz::vector<duz::string> names(get_allocator());
  duz::vector<duz::string> addresses(get_allocator());
  if (!certificate->getHostNames(names, addresses))
    raiseMismatch(hostName, "peer certificate has subject alternative names that cannot be read, checking ");

  // An address is compared, octet by octet, with the address entries only:
  // never with a DNS entry or the common name (as X509_check_ip_asc does).
  unsigned char address[16];
  const size_t addressLength = Crypto::CryptoUtil::addressOctets(hostName, address);
  if (addressLength != 0) {
    for (size_t i = 0; i < addresses.size(); ++i)
      if (addresses[i].size() == addressLength && memcmp(addresses[i].data(), address, addressLength) == 0) return;
    raiseMismatch(hostName, "peer certificate does not match host address ");
  }

  if (names.empty()) {
    // Without DNS entries the subject's common name stands for the host.
    Crypto::X509::PrincipalHndl subject = certificate->getSubject();
    if (subject.is_valid()) {
      duz::smart_ptr<duz::string> commonName = subject->getCommonName(get_allocator());
      if (commonName.get() != nullptr && !commonName->empty()) names.push_back(*commonName);
    }
  }
  for (size_t i = 0; i < names.size(); ++i) {
    // The pattern is only read.
    if (validateHostName_withWildCard(const_cast<char*>(names[i].c_str()), hostName)) return;
  }
  raiseMismatch(hostName, "peer certificate does not match host name ");
}

}  // namespace SSL
}  // namespace Crypto
