// Authentication::Error: the error value of the authentication library's
// methods, from the rest of the client library. It holds a major and a minor
// status (32 bits each, major 0 meaning no error), the allocator its texts
// come from and a prefix that leads the rendered text. Derived errors (the
// GSS layer's) supply the texts of the two statuses.
#ifndef PLATFORM_AUTHENTICATION_ERROR_HPP
#define PLATFORM_AUTHENTICATION_ERROR_HPP

#include <cstdint>

#include "BasisClient/Diagnose/DiagTopic.hpp"
#include "duz/allocator"
#include "duz/string"

namespace Authentication {

class Error {
 public:
  // Major and minor 0; prefix "Authentication error: " unless one is given
  // (the text is not copied: a literal or a text that outlives the error).
  explicit Error(duz::allocator& allocator, const char* prefix = "Authentication error: ");
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  virtual ~Error();

  virtual uint32_t getMajor() const { return m_Major; }
  virtual uint32_t getMinor() const { return m_Minor; }
  virtual const char* getPrefix() const { return m_Prefix; }
  // The texts of the statuses; the base has none and leaves out empty.
  virtual void getMajorString(duz::string& out) const;
  virtual void getMinorString(duz::string& out) const;
  // Empty while the major status is 0 (no error). Else the prefix, then the
  // major text, then ": " and the minor text when there is one; an error
  // without either text renders as the prefix alone.
  virtual void toString(duz::string& out);
  // One statement on TRACE_AUTHENTICATION at level: prefix, then the
  // rendered error. Nothing is composed when the topic does not admit it.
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
