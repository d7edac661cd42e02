// VELDRA::CallStackInfo: one frame of a thread's call trace, kept on the
// stack of the traced operation and linked through the task trace context's
// currentEntry. The constructor makes it the top frame (its level one more
// than the frame below, or 1); the destructor puts the frame below back.
// With a null context nothing is linked.
//
// Made from a connection's trace controller, the frame also writes the call
// trace lines while the call trace is on: ">" and the scope on entry; on
// leaving "<=" and the result ("true"/"false", or a result code's name) when
// one was set, else "<". Arguments go between as "name=value" lines.
//
// CallTraceScope makes such a frame only while some trace is on, so that a
// call pays one relaxed load when tracing is off.
#ifndef PLATFORM_INTERFACES_VELDRA_CALLSTACKINFO_HPP
#define PLATFORM_INTERFACES_VELDRA_CALLSTACKINFO_HPP

#include <atomic>
#include <cstdint>
#include <new>

#include "Interfaces/VELDRA/TraceSwitches.hpp"
#include "Interfaces/VELDRA/impl/Retcode.hpp"
#include "Interfaces/VELDRA/impl/Runtime.hpp"
#include "duz/ostream"

namespace VELDRA {

class TraceController;

class CallStackInfo {
 public:
  CallStackInfo(Runtime::TaskTraceContext* context, const char* name)
      : m_context(context),
        m_previous(context != nullptr ? static_cast<CallStackInfo*>(context->currentEntry) : nullptr),
        m_name(name),
        m_level(m_previous != nullptr ? m_previous->m_level + 1 : 1),
        m_traced(false) {
    link();
  }
  CallStackInfo(const TraceController& controller, const char* scope);
  ~CallStackInfo();
  CallStackInfo(const CallStackInfo&) = delete;
  CallStackInfo& operator=(const CallStackInfo&) = delete;

  CallStackInfo* previous() const { return m_previous; }
  const char* name() const { return m_name; }
  uint32_t level() const { return m_level; }
  // Whether the frame's result was written.
  bool traced() const { return m_traced; }
  void setTraced() { m_traced = true; }
  // The result the return line gives (frames of a trace controller).
  void setResult(bool result) {
    m_hasResult = true;
    m_result = result;
  }
  void setResult(VELDRA_Retcode result) {
    m_hasResult = m_hasCode = true;
    m_code = result;
  }
  // The line "name=value" while the frame writes the call trace.
  void argument(const char* name, int64_t value);

 private:
  void link() {
    if (m_context != nullptr) m_context->currentEntry = this;
  }

  Runtime::TaskTraceContext* m_context;
  CallStackInfo* m_previous;
  const char* m_name;
  uint32_t m_level;
  bool m_traced;
  duz::ostream* m_stream = nullptr;
  bool m_hasResult = false;
  bool m_result = false;
  bool m_hasCode = false;
  VELDRA_Retcode m_code = VELDRA_OK;
};

class CallTraceScope {
 public:
  // No frame without a controller or while no trace is on.
  CallTraceScope(const TraceController* controller, const char* scope) : m_frame(nullptr) {
    if (controller != nullptr && AnyTraceEnabled.load(std::memory_order_relaxed))
      m_frame = new (m_space) CallStackInfo(*controller, scope);
  }
  ~CallTraceScope() {
    if (m_frame != nullptr) m_frame->~CallStackInfo();
  }
  CallTraceScope(const CallTraceScope&) = delete;
  CallTraceScope& operator=(const CallTraceScope&) = delete;

  void argument(const char* name, int64_t value) {
    if (m_frame != nullptr) m_frame->argument(name, value);
  }
  // Whether a trace may be on (a frame was made).
  bool tracing() const { return m_frame != nullptr; }
  // Passes result through, the frame's return line giving it.
  VELDRA_Retcode result(VELDRA_Retcode result) {
    if (m_frame != nullptr) m_frame->setResult(result);
    return result;
  }

 private:
  alignas(CallStackInfo) unsigned char m_space[sizeof(CallStackInfo)];
  CallStackInfo* m_frame;
};

}  // namespace VELDRA

#endif
