// The call and SQL traces of the client library's objects, as far as the
// runtime's protocol classes write them: the trace controller of a
// connection, the switch that says whether any trace is on, and the
// call-stack frame of a traced method.
//
// The flag word is the client runtime's (Runtime::getTaskTraceContext):
// bit 1 the call trace, 2 debug, 4 packets, 16 SQL. A stream is the
// calling thread's stream of the runtime's trace writer; text reaches the
// file when the stream is flushed.
//
// Call trace lines: ">" and the scope name on entry; on return "<=" and
// the result ("true"/"false" or the code), or "<" alone.
#ifndef PLATFORM_INTERFACES_VELDRA_TRACECONTROLLER_HPP
#define PLATFORM_INTERFACES_VELDRA_TRACECONTROLLER_HPP

#include <cstdint>

#include "Interfaces/VELDRA/impl/Runtime.hpp"
#include "duz/ostream"

namespace VELDRA {

enum TraceLevel : uint32_t {
  TRACELEVEL_CALL = 1,
  TRACELEVEL_DEBUG = 2,
  TRACELEVEL_PACKET = 4,
  TRACELEVEL_SQL = 16,
  // Served by the SQL stream.
  TRACELEVEL_SQL_DETAIL = 1024
};

// True while the client runtime traces anything.
bool AnyTraceEnabled();

class TraceController {
 public:
  explicit TraceController(Runtime& runtime) : m_runtime(runtime) {}

  // The runtime's flag word; 0 while tracing is off.
  uint32_t getTraceFlags() const;
  bool isOn(uint32_t level) const { return (getTraceFlags() & mapLevel(level)) != 0; }
  // The stream of level, null unless its bit is on.
  duz::ostream* getTraceStream(uint32_t level) const;

 private:
  static uint32_t mapLevel(uint32_t level) { return level == TRACELEVEL_SQL_DETAIL ? TRACELEVEL_SQL : level; }
  Runtime& m_runtime;
};

// The frame of one traced call: writes the entry line when the call trace
// is on, and the return line at the end of the scope.
class CallStackInfo {
 public:
  CallStackInfo(const TraceController& controller, const char* scope);
  ~CallStackInfo();
  CallStackInfo(const CallStackInfo&) = delete;
  CallStackInfo& operator=(const CallStackInfo&) = delete;

  void setResult(bool result) {
    m_hasResult = true;
    m_result = result;
  }

 private:
  duz::ostream* m_stream;
  bool m_hasResult;
  bool m_result;
};

}  // namespace VELDRA

#endif
