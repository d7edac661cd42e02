// Authentication::MethodInfo: the base of a method's result record, from the
// rest of the client library. The server code that drives a logon reads it
// through the method's getMethodInfo: a result and, when the check raised
// one, the pending exception, kept here instead of being passed on.
#ifndef PLATFORM_AUTHENTICATION_METHODINFO_HPP
#define PLATFORM_AUTHENTICATION_METHODINFO_HPP

#include <cstdint>

#include "duz/auto_object"
#include "duz/exception"

namespace Authentication {

class MethodInfo {
 public:
  enum Result : int32_t { Success = 0, Failure = 1 };

  // Result Failure, no pending exception.
  MethodInfo() : m_Result(Failure) {}
  MethodInfo(const MethodInfo&) = delete;
  MethodInfo& operator=(const MethodInfo&) = delete;
  virtual ~MethodInfo() {}

  void setResult(Result result) { m_Result = result; }
  Result getResult() const { return m_Result; }

  // Keeps a copy sharing the exception's data; a later call replaces it.
  void setPendingException(const duz::exception& e) { e.copy(m_PendingException); }
  // Null when none was set.
  const duz::exception* getPendingException() const { return m_PendingException.get(); }
  void clearPendingException() { m_PendingException.reset(); }

 private:
  Result m_Result;
  duz::auto_object<duz::exception> m_PendingException;
};

}  // namespace Authentication

#endif
