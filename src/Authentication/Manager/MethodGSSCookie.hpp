// The session cookie service as the GSS methods use it: SessionCookie::Cookie
// and SessionCookie::SessionCookieManager (createCookie, hashCookie,
// registerCookie), from src/Authentication/SessionCookie/.
//
// Until that folder is part of the library, this header declares a stand-in
// with the same interface: cookies are made (16 random bytes of the
// operating system as 32 lower-case hexadecimal characters) and hashed
// (SHA-256 of the 32 characters as 64 lower-case hexadecimal characters),
// and registration answers false, as without a catalog. Once the folder is
// there, its classes are used and the stand-in is not compiled.
#ifndef AUTHENTICATION_MANAGER_METHODGSSCOOKIE_HPP
#define AUTHENTICATION_MANAGER_METHODGSSCOOKIE_HPP

#if __has_include("Authentication/SessionCookie/SessionCookieManager.hpp")
#include "Authentication/SessionCookie/SessionCookieManager.hpp"
#else
#define AUTHENTICATION_MANAGER_METHODGSSCOOKIE_STANDIN 1

#include <cstdint>
#include <cstring>

#include "duz/allocator"
#include "duz/string"

namespace Authentication {
namespace SessionCookie {

// 32 characters and a zero, then 64 and a zero; empty when the first is
// zero. The plain cookie is a secret: clear and the destructor overwrite it.
class Cookie {
 public:
  static constexpr uint32_t COOKIE_LENGTH = 32;
  static constexpr uint32_t HASHED_COOKIE_LENGTH = 64;

  Cookie() { clear(); }
  ~Cookie() { clear(); }
  char* getCookie() { return _cookie; }
  const char* getCookie() const { return _cookie; }
  char* getHashedCookie() { return _hashed_cookie; }
  const char* getHashedCookie() const { return _hashed_cookie; }
  uint32_t getCookieLength() const { return _cookie[0] == 0 ? 0 : COOKIE_LENGTH; }
  uint32_t getHashedCookieLength() const { return _hashed_cookie[0] == 0 ? 0 : HASHED_COOKIE_LENGTH; }
  bool isCookieEmpty() const { return _cookie[0] == 0; }
  bool isHashedCookieEmpty() const { return _hashed_cookie[0] == 0; }
  void clear() {
    explicit_bzero(_cookie, sizeof _cookie);
    explicit_bzero(_hashed_cookie, sizeof _hashed_cookie);
  }

 private:
  char _cookie[COOKIE_LENGTH + 1];
  char _hashed_cookie[HASHED_COOKIE_LENGTH + 1];
};

class SessionCookieManager {
 public:
  explicit SessionCookieManager(duz::allocator& allocator) : _alloc(allocator) {}
  // A new cookie text; empty when no random bytes can be had.
  void createCookie(Cookie& cookie);
  void hashCookie(Cookie& cookie);
  // No catalog: false.
  bool registerCookie(const duz::string& user, const duz::string& clientHost, int64_t clientPid,
                      const Cookie& cookie);

 private:
  duz::allocator& _alloc;
};

}  // namespace SessionCookie
}  // namespace Authentication

#endif
#endif
