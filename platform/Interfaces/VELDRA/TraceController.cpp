/*
 * Answers a connection's trace questions from the runtime: flag words come from the calling
 * thread's task trace context, and streams come from the runtime's trace context. CallStackInfo
 * frames chain through the task context's currentEntry, so nested traced calls get rising levels,
 * and each frame's destructor puts its caller's frame back.
 */
#include "Interfaces/VELDRA/TraceController.hpp"

#include "Interfaces/VELDRA/Connection.hpp"

namespace VELDRA {

uint32_t TraceController::getTraceFlags() const {
  Runtime::TaskTraceContext* context = m_runtime.getTaskTraceContext();
  // With no task trace context, tracing counts as off and every level check fails.
  return context != nullptr ? context->flags : 0;
}

duz::ostream* TraceController::getTraceStream(uint32_t level) const {
  if (!isOn(level)) return nullptr;
  Runtime::TraceContext* trace = m_runtime.getTraceContext();
  // mapLevel turns SQL_DETAIL (1024) into SQL (16), so getTraceStream(1024) checks bit 16 and asks
  // the trace context for stream 16.
  return trace != nullptr ? trace->getTraceStream(int(mapLevel(level))) : nullptr;
}

const TraceController* traceControllerOf(const ConnectionItem& citem) {
  const Connection* connection = citem.getConnection();
  return connection != nullptr ? &connection->getTraceController() : nullptr;
}

CallStackInfo::CallStackInfo(duz::ostream* stream, Runtime::TaskTraceContext* context, const char* scope)
    : CallStackInfo(static_cast<Runtime::TaskTraceContext*>(nullptr), scope) {
  open(stream, context);
}

CallStackInfo::CallStackInfo(const TraceController* controller, const char* scope)
    : CallStackInfo(static_cast<Runtime::TaskTraceContext*>(nullptr), scope) {
  // An item without a connection, or a call trace that is off, leaves the frame unopened.
  if (controller == nullptr) return;
  duz::ostream* stream = controller->getTraceStream(TRACELEVEL_CALL);
  if (stream != nullptr) open(stream, controller->getTaskTraceContext());
}

void CallStackInfo::open(duz::ostream* stream, Runtime::TaskTraceContext* context) {
  // A null stream leaves the frame silent.
  if (stream == nullptr) return;
  m_stream = stream;
  m_context = context;
  // The context's current entry before this frame is its caller: its level plus one gives this
  // frame's level, and 1 is used for the outermost frame.
  m_previous = m_context != nullptr ? static_cast<CallStackInfo*>(m_context->currentEntry) : nullptr;
  m_level = m_previous != nullptr ? m_previous->m_level + 1 : 1;
  link();
  *m_stream << ">" << m_name << "\n";
  // Flushing makes the stream buffer hand the line to the writer at once.
  m_stream->flush();
}

void CallStackInfo::argument(const char* name, int64_t value) {
  if (m_stream == nullptr) return;
  *m_stream << name << "=" << value << "\n";
  m_stream->flush();
}

CallStackInfo::~CallStackInfo() {
  // A closing line is written only for a frame that recorded a result string, a code or a bare
  // return; the string wins over the code.
  if (m_stream != nullptr && (m_result != nullptr || m_hasCode || m_bareReturn)) {
    if (m_result != nullptr)
      *m_stream << "<=" << m_result << "\n";
    else if (m_hasCode)
      *m_stream << "<=" << int(m_code) << "\n";
    else
      *m_stream << "<\n";
    m_stream->flush();
  }
  // The caller's frame is restored even when nothing was written, so frames must end in reverse
  // order of opening.
  if (m_context != nullptr) m_context->currentEntry = m_previous;
}

}  // namespace VELDRA
