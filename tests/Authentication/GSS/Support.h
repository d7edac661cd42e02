// Small helpers shared by the GSS tests.
#pragma once

#include <mutex>
#include <string>

#include "Authentication/GSS/Error.hpp"
#include "Authentication/GSS/Oid.hpp"
#include "BasisClient/support/trace_recorder.h"
#include "Crypto/Trace.hpp"
#include "duz/allocator"

namespace gss_test {

inline duz::allocator& A() { return duz::allocator::global_allocator(); }

inline std::string str(const duz::string& s) { return std::string(s.data(), s.size()); }

inline std::string render(Authentication::GSS::Error& e) {
  duz::string s(A());
  e.toString(s);
  return str(s);
}
inline std::string majorText(Authentication::GSS::Error& e) {
  duz::string s(A());
  e.toString(s);
  e.getMajorString(s);
  return str(s);
}
inline std::string minorText(Authentication::GSS::Error& e) {
  duz::string s(A());
  e.toString(s);
  e.getMinorString(s);
  return str(s);
}

inline Authentication::GSS::OidList list(std::initializer_list<const char*> dotted) {
  Authentication::GSS::OidList l = Authentication::GSS::Oid::createSet(A());
  for (const char* d : dotted) l->push_back(Authentication::GSS::Oid(d, A()));
  return l;
}

// Collects TRACE_AUTHENTICATION at a level for a scope; traced() gives each
// statement as "<level>: <text>".
class AuthTrace {
 public:
  explicit AuthTrace(Diagnose::TraceLevel level)
      : recording_(TRACE_BASIS.m_Topic.getActiveLevel()), level_(TRACE_AUTHENTICATION.m_Topic.setGlobalLevel(level)) {}
  ~AuthTrace() { TRACE_AUTHENTICATION.m_Topic.setGlobalLevel(level_); }
  std::string traced() {
    std::lock_guard<std::mutex> lock(recording_.handler->m);
    std::string s;
    bool start = true;
    for (const auto& c : recording_.handler->chunks) {
      if (c.baseName.find("TraceStream") != std::string::npos) continue;
      if (start) s += std::to_string(c.level) + ": ";
      s += c.text;
      start = !c.text.empty() && c.text.back() == '\n';
    }
    return s;
  }

 private:
  basis_test::ScopedTraceRecorder recording_;
  int8_t level_;
};

}  // namespace gss_test
