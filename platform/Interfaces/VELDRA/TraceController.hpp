// The call and SQL traces of the client library's objects, as far as the
// runtime's protocol classes write them: the trace controller of a
// connection (the switch that says whether any trace is on is in
// TraceSwitches.hpp, the frame of a traced call in CallStackInfo.hpp).
//
// The flag word is the client runtime's (Runtime::getTaskTraceContext):
// bit 1 the call trace, 2 debug, 4 packets, 16 SQL. A stream is the
// calling thread's stream of the runtime's trace writer; text reaches the
// file when the stream is flushed.
#ifndef PLATFORM_INTERFACES_VELDRA_TRACECONTROLLER_HPP
#define PLATFORM_INTERFACES_VELDRA_TRACECONTROLLER_HPP

#include <cstdint>

#include "Interfaces/VELDRA/CallStackInfo.hpp"
#include "Interfaces/VELDRA/TraceSwitches.hpp"
#include "Interfaces/VELDRA/impl/Runtime.hpp"
#include "duz/ostream"

namespace VELDRA {

class ConnectionItem;

enum TraceLevel : uint32_t {
  TRACELEVEL_CALL = 1,
  TRACELEVEL_DEBUG = 2,
  TRACELEVEL_PACKET = 4,
  TRACELEVEL_SQL = 16,
  // Served by the SQL stream.
  TRACELEVEL_SQL_DETAIL = 1024
};

class TraceController {
 public:
  explicit TraceController(Runtime& runtime) : m_runtime(runtime) {}

  // The runtime's flag word; 0 while tracing is off.
  uint32_t getTraceFlags() const;
  bool isOn(uint32_t level) const { return (getTraceFlags() & mapLevel(level)) != 0; }
  // The stream of level, null unless its bit is on.
  duz::ostream* getTraceStream(uint32_t level) const;
  // The calling thread's task trace context, null while tracing is off.
  Runtime::TaskTraceContext* getTaskTraceContext() const { return m_runtime.getTaskTraceContext(); }

 private:
  static uint32_t mapLevel(uint32_t level) { return level == TRACELEVEL_SQL_DETAIL ? TRACELEVEL_SQL : level; }
  Runtime& m_runtime;
};

// The trace controller of citem's connection; null for an item without a
// connection (it traces nothing).
const TraceController* traceControllerOf(const ConnectionItem& citem);

}  // namespace VELDRA

#endif
