#include "Interfaces/VELDRA/TraceController.hpp"

#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"

namespace VELDRA {

bool AnyTraceEnabled() {
  ClientRuntime* runtime = __atomic_load_n(&ClientRuntimeInstance, __ATOMIC_ACQUIRE);
  return runtime != nullptr && runtime->getTraceFlagWord() != 0;
}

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
    : m_stream(controller.getTraceStream(TRACELEVEL_CALL)), m_hasResult(false), m_result(false) {
  if (m_stream == nullptr) return;
  *m_stream << ">" << scope << "\n";
  m_stream->flush();
}

CallStackInfo::~CallStackInfo() {
  if (m_stream == nullptr) return;
  if (m_hasResult)
    *m_stream << "<=" << (m_result ? "true" : "false") << "\n";
  else
    *m_stream << "<\n";
  m_stream->flush();
}

}  // namespace VELDRA
