/*
 * Renders an error as text and traces it. The base status texts are empty, so a base error with a
 * nonzero major status renders as its prefix alone.
 */
#include "Authentication/Error.hpp"

#include "Authentication/Trace.hpp"

namespace Authentication {

Error::Error(duz::allocator& allocator, const char* prefix)
    : m_Major(0), m_Minor(0), m_Allocator(allocator), m_Prefix(prefix ? prefix : "") {}

Error::~Error() {}

void Error::getMajorString(duz::string& out) const { out.clear(); }

void Error::getMinorString(duz::string& out) const { out.clear(); }

void Error::toString(duz::string& out) {
  if (getMajor() == 0) {
    out.clear();
    return;
  }
  duz::string major(m_Allocator), minor(m_Allocator);
  getMajorString(major);
  getMinorString(minor);
  out.assign(getPrefix());
  out.append(major);
  if (!minor.empty()) {
    // The separator needs text on both sides: an empty major text with minor "bad key" gives the
    // prefix followed by "bad key".
    if (!major.empty()) out.append(": ");
    out.append(minor);
  }
}

void Error::trace(Diagnose::TraceLevel level, const char* prefix, const char* file, unsigned int line) {
  // Checked first, so no string is built while the topic is off.
  if (!Diagnose::TraceStream::isActive(TRACE_AUTHENTICATION, level)) return;
  duz::string text(m_Allocator);
  toString(text);
  Diagnose::TraceStream t(TRACE_AUTHENTICATION, level, file, int(line));
  t << (prefix ? prefix : "") << text;
}

}  // namespace Authentication
