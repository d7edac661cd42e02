#include "Interfaces/VELDRA/TraceController.hpp"


namespace VELDRA {

uint32_t TraceController::getTraceFlags() const {
  Runtime::TaskTraceContext* context = m_runtime.getTaskTraceContext();
  return context != nullptr ? context->flags : 0;
}

duz::ostream* TraceController::getTraceStream(uint32_t level) const {
  if (!isOn(level)) return nullptr;
  Runtime::TraceContext* trace = m_runtime.getTraceContext();
  return trace != nullptr ? trace->getTraceStream(int(mapLevel(level))) : nullptr;
}

CallStackInfo::CallStackInfo(const TraceController& controller, const char* scope)
    : m_context(nullptr), m_previous(nullptr), m_name(scope), m_level(1), m_traced(false) {
  m_stream = controller.getTraceStream(TRACELEVEL_CALL);
  if (m_stream == nullptr) return;
  m_context = controller.getTaskTraceContext();
  m_previous = m_context != nullptr ? static_cast<CallStackInfo*>(m_context->currentEntry) : nullptr;
  m_level = m_previous != nullptr ? m_previous->m_level + 1 : 1;
  link();
  *m_stream << ">" << scope << "\n";
  m_stream->flush();
}

CallStackInfo::~CallStackInfo() {
  if (m_stream != nullptr) {
    if (m_hasResult)
      *m_stream << "<=" << (m_result ? "true" : "false") << "\n";
    else
      *m_stream << "<\n";
    m_stream->flush();
  }
  if (m_context != nullptr) m_context->currentEntry = m_previous;
}

}  // namespace VELDRA
