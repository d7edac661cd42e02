// Authentication::DefaultConfiguration: the server's authentication settings,
// from the rest of the client library. One process-wide object, made on the
// first getConfiguration and kept until the process ends; callers hold it
// through a counted handle for one question and release it.
//
// Settings (all readable from any thread at any time; a change is seen by
// the next question):
//   - per method type, whether the method is switched on (all are at first);
//   - the validity of a session cookie in minutes (DEFAULT_COOKIE_VALIDITY);
//   - whether Kerberos logons get a session cookie (not at first).
// The hosting server (here: the tests) sets them; resetToDefaults puts every
// setting back.
#ifndef PLATFORM_AUTHENTICATION_DEFAULTCONFIGURATION_HPP
#define PLATFORM_AUTHENTICATION_DEFAULTCONFIGURATION_HPP

#include <cstdint>

#include "Authentication/Manager/MethodType.hpp"
#include "duz/allocator"

namespace Authentication {

class DefaultConfiguration : public duz::allocated_refcounted {
 public:
  typedef duz::smartptr_handle<DefaultConfiguration> Handle;

  enum : uint32_t { DEFAULT_COOKIE_VALIDITY = 1440 };

  // A new reference to the process-wide settings.
  static Handle getConfiguration();
  // The session cookie validity of the process-wide settings, in minutes.
  static uint32_t getCookieValidityTime();

  // False for a type outside the enumeration.
  bool isAuthenticationMethodActive(MethodType type) const;
  bool getUseSessionCookieForKerberos() const;

  void setAuthenticationMethodActive(MethodType type, bool active);
  void setCookieValidityTime(uint32_t minutes);
  void setUseSessionCookieForKerberos(bool use);
  void resetToDefaults();

 private:
  explicit DefaultConfiguration(duz::allocator& allocator);
  static DefaultConfiguration* makeConfiguration();

  uint32_t m_ActiveMethods;  // bit n: method type n is switched on
  uint32_t m_CookieValidityMinutes;
  bool m_UseSessionCookieForKerberos;
};

}  // namespace Authentication

#endif
