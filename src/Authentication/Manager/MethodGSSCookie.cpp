/*
 * Makes session cookies from random bytes of the operating system, hashes them with SHA-256, and
 * traces their registration; compiled only when the header defines
 * AUTHENTICATION_MANAGER_METHODGSSCOOKIE_STANDIN.
 */
#include "Authentication/Manager/MethodGSSCookie.hpp"

#ifdef AUTHENTICATION_MANAGER_METHODGSSCOOKIE_STANDIN

#include <sys/random.h>

#include "Authentication/Trace.hpp"
#include "Crypto/Primitive/SHA256.hpp"

namespace Authentication {
namespace SessionCookie {

namespace {

// Writes two digits per byte, high nibble first, then a zero, so out needs 2 * count + 1
// characters; the byte 0xA7 becomes "a7".
void toHex(const unsigned char* bytes, unsigned count, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  out[2 * count] = 0;
}

}  // namespace

// Half of COOKIE_LENGTH random bytes give its 32 hex characters; a failed or short getrandom
// returns with the cookie cleared, which reads as empty.
void SessionCookieManager::createCookie(Cookie& cookie) {
  unsigned char bytes[Cookie::COOKIE_LENGTH / 2];
  cookie.clear();
  if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) return;
  toHex(bytes, sizeof bytes, cookie.getCookie());
  // The raw bytes equal the secret, so they are overwritten before the stack frame is left.
  explicit_bzero(bytes, sizeof bytes);
}

void SessionCookieManager::hashCookie(Cookie& cookie) {
  Crypto::Primitive::SHA256 sha(_alloc);
  unsigned char digest[32];
  sha.initialize();
  // The hash covers the 32 hex characters, not the raw bytes; its 32-byte digest fills the 64
  // hexadecimal characters of the hashed cookie.
  sha.update(cookie.getCookie(), Cookie::COOKIE_LENGTH);
  sha.final(digest, sizeof digest);
  toHex(digest, sizeof digest, cookie.getHashedCookie());
}

bool SessionCookieManager::registerCookie(const duz::string& user, const duz::string& clientHost, int64_t clientPid,
                                          const Cookie& cookie) {
  // Only the hashed cookie is traced, never the plain one.
  DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Info,
                 "Cookie: create cookie (" << cookie.getHashedCookie() << ") for user=" << user
                                           << ", host=" << clientHost << ", PID=" << (long long)clientPid);
  return false;
}

}  // namespace SessionCookie
}  // namespace Authentication

#endif
