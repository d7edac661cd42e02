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

namespace {

const char* retcodeName(VELDRA_Retcode code) {
  switch (code) {
    case VELDRA_OK: return "VELDRA_OK";
    case VELDRA_NOT_OK: return "VELDRA_NOT_OK";
    case VELDRA_DATA_TRUNC: return "VELDRA_DATA_TRUNC";
    case VELDRA_OVERFLOW: return "VELDRA_OVERFLOW";
    case VELDRA_SUCCESS_WITH_INFO: return "VELDRA_SUCCESS_WITH_INFO";
    case VELDRA_BUFFER_FULL: return "VELDRA_BUFFER_FULL";
    case VELDRA_NEED_DATA: return "VELDRA_NEED_DATA";
    case VELDRA_NO_DATA_FOUND: return "VELDRA_NO_DATA_FOUND";
    case VELDRA_INVALID_OBJECT: return "VELDRA_INVALID_OBJECT";
  }
  return nullptr;
}

}  // namespace

void CallStackInfo::argument(const char* name, int64_t value) {
  if (m_stream == nullptr) return;
  *m_stream << name << "=" << value << "\n";
  m_stream->flush();
}

CallStackInfo::~CallStackInfo() {
  if (m_stream != nullptr) {
    if (m_hasCode) {
      const char* name = retcodeName(m_code);
      *m_stream << "<=";
      if (name != nullptr)
        *m_stream << name;
      else
        *m_stream << int(m_code);
      *m_stream << "\n";
    } else if (m_hasResult) {
      *m_stream << "<=" << (m_result ? "true" : "false") << "\n";
    } else {
      *m_stream << "<\n";
    }
    m_stream->flush();
  }
  if (m_context != nullptr) m_context->currentEntry = m_previous;
}

}  // namespace VELDRA
