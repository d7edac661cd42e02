// Authentication::SessionCookie::Cookie: one session cookie, as plain text
// and hashed, and cookieStruct, one record of the server catalog's cookie
// store.
//
//   _cookie          32 lower-case hexadecimal characters (16 random bytes)
//                    and a terminating zero; empty when the first is zero
//   _hashed_cookie   the SHA-256 of those 32 characters (the text, not the
//                    random bytes) as 64 lower-case hexadecimal characters
//                    and a terminating zero; empty likewise
//
// The plain cookie logs its holder on: it is a secret. It never reaches a
// trace; the catalog sees only the hashed form. The destructor and clear
// overwrite both texts.
#ifndef AUTHENTICATION_SESSIONCOOKIE_COOKIE_HPP
#define AUTHENTICATION_SESSIONCOOKIE_COOKIE_HPP

#include <cstdint>
#include <cstring>

namespace Authentication {
namespace SessionCookie {

class Cookie {
 public:
  static constexpr uint32_t COOKIE_LENGTH = 32;
  static constexpr uint32_t HASHED_COOKIE_LENGTH = 64;

  Cookie() { clear(); }
  Cookie(const Cookie&) = default;
  Cookie& operator=(const Cookie&) = default;
  ~Cookie() { clear(); }

  // The character arrays themselves; a received cookie is written into
  // getCookie() (32 characters and the zero).
  char* getCookie() { return _cookie; }
  const char* getCookie() const { return _cookie; }
  char* getHashedCookie() { return _hashed_cookie; }
  const char* getHashedCookie() const { return _hashed_cookie; }

  uint32_t getCookieLength() const { return isCookieEmpty() ? 0 : COOKIE_LENGTH; }
  uint32_t getHashedCookieLength() const { return isHashedCookieEmpty() ? 0 : HASHED_COOKIE_LENGTH; }
  bool isCookieEmpty() const { return _cookie[0] == 0; }
  bool isHashedCookieEmpty() const { return _hashed_cookie[0] == 0; }
  // Empties both texts, overwriting every character.
  void clear() {
    explicit_bzero(_cookie, sizeof _cookie);
    explicit_bzero(_hashed_cookie, sizeof _hashed_cookie);
  }

 private:
  char _cookie[COOKIE_LENGTH + 1];
  char _hashed_cookie[HASHED_COOKIE_LENGTH + 1];
};
static_assert(sizeof(Cookie) == 33 + 65, "two character arrays and nothing else");

// One stored cookie as the catalog hands it out for aging. Times are whole
// seconds since 1970-01-01 00:00:00 on the local clock.
struct cookieStruct {
  char cookie[Cookie::HASHED_COOKIE_LENGTH + 1];  // the hashed cookie
  int64_t user_oid;                               // the user's catalog id
  uint64_t createTime;                            // when it was registered
  uint64_t lastConnect;                           // last logon with it; 0: none
  uint64_t sessionEnd;                            // end of its last session; 0: none
};

}  // namespace SessionCookie
}  // namespace Authentication

#endif
