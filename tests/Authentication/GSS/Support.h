// Small helpers shared by the GSS tests.
#pragma once

#include <string>

#include "Authentication/GSS/Error.hpp"
#include "Authentication/GSS/Oid.hpp"
#include "duz/allocator"

namespace gss_test {

inline duz::allocator& A() { return duz::allocator::global_allocator(); }

// Copies by size, so embedded NUL bytes are kept.
inline std::string str(const duz::string& s) { return std::string(s.data(), s.size()); }

inline std::string render(Authentication::GSS::Error& e) {
  duz::string s(A());
  e.toString(s);
  return str(s);
}
inline std::string majorText(Authentication::GSS::Error& e) {
  duz::string s(A());
  e.toString(s);
  // Fills s through toString before asking for the major-status text.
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
  // Keeps the given order. Text that does not parse still adds an entry, an empty identifier,
  // rather than being skipped.
  for (const char* d : dotted) l->push_back(Authentication::GSS::Oid(d, A()));
  return l;
}

}  // namespace gss_test
