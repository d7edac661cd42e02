/*
 * Defines the frame's allocator, and the rendering and tracing of errors used by the GSS layer.
 */
#include "Authentication/GSSFrame.hpp"

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Trace.hpp"

namespace Authentication {

duz::allocator& getAllocator() { return duz::allocator::global_allocator(); }

void Error::toString(duz::string& out) {
  out.clear();
  // The output is cleared first, so a no-error value leaves it empty.
  if (getMajor() == 0) return;
  duz::string major(m_Allocator), minor(m_Allocator);
  getMajorString(major);
  getMinorString(minor);
  out.append(getPrefix());
  out.append(major);
  if (!minor.empty()) {
    // ": " is added whenever there is a minor text, even with an empty major text: prefix, then ":
    // x" for minor "x".
    out.append(": ");
    out.append(minor);
  }
}

void Error::trace(Diagnose::TraceLevel level, const char* prefix, const char* file, unsigned int line) {
  // Nothing is composed while the topic does not admit this level.
  if (!Diagnose::TraceStream::isActive(TRACE_AUTHENTICATION, level)) return;
  duz::string text(m_Allocator);
  toString(text);
  Diagnose::TraceStream ts(TRACE_AUTHENTICATION, level, file, int(line));
  ts << (prefix != nullptr ? prefix : "") << text.c_str();
}

}  // namespace Authentication
