// What the GSS layer uses of the authentication frame of the rest of the
// client library: its allocator and the error base. The trace topic
// TRACE_AUTHENTICATION is declared in Crypto/Trace.hpp.
#ifndef PLATFORM_AUTHENTICATION_GSSFRAME_HPP
#define PLATFORM_AUTHENTICATION_GSSFRAME_HPP

#include <cstdint>

#include "BasisClient/Diagnose/DiagTopic.hpp"
#include "duz/allocator"
#include "duz/string"

namespace Authentication {

// The allocator of the authentication objects; lives as long as the process.
duz::allocator& getAllocator();

// The base of the authentication errors: a 32-bit major and minor status,
// the allocator of the error and a prefix text. Major status 0 means no
// error.
class Error {
 public:
  explicit Error(duz::allocator& allocator, const char* prefix = "Authentication error: ")
      : m_Major(0), m_Minor(0), m_Allocator(allocator), m_Prefix(prefix) {}
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  virtual ~Error() {}

  virtual uint32_t getMajor() const { return m_Major; }
  virtual uint32_t getMinor() const { return m_Minor; }
  virtual const char* getPrefix() const { return m_Prefix; }
  // The texts of the two statuses; empty when there is none.
  virtual void getMajorString(duz::string& out) const = 0;
  virtual void getMinorString(duz::string& out) const = 0;
  // Empty when the major status is 0; else the prefix, the major text and,
  // when there is one, ": " and the minor text.
  virtual void toString(duz::string& out);
  // One statement on TRACE_AUTHENTICATION at level: prefix (may be null),
  // then toString.
  virtual void trace(Diagnose::TraceLevel level, const char* prefix, const char* file, unsigned int line);

  duz::allocator& getAllocator() const { return m_Allocator; }

 protected:
  uint32_t m_Major;
  uint32_t m_Minor;
  duz::allocator& m_Allocator;
  const char* m_Prefix;
};

}  // namespace Authentication

#endif
