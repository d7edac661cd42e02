// VELDRA::CallStackInfo: one frame of a thread's call trace, kept on the
// stack of the traced operation and linked through the task trace context's
// currentEntry. The constructor makes it the top frame (its level one more
// than the frame below, or 1); the destructor puts the frame below back.
// With a null context nothing is linked.
//
// Given a trace stream, the frame also writes the call trace lines: ">" and
// the scope on entry; on leaving "<=" and the result ("true"/"false", a text,
// or a result code's name) when one was set, else "<" (unless omitted).
// Arguments go between as "name=value" lines. Made from a connection's trace
// controller, the stream is the controller's call trace stream while that
// trace is on.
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
        m_level(m_previous != nullptr ? m_previous->m_level + 1 : 1) {
    link();
  }
  // A frame writing to stream; a null stream neither writes nor links.
  CallStackInfo(duz::ostream* stream, Runtime::TaskTraceContext* context, const char* scope);
  // A null controller, or one whose call trace is off, gives a frame that
  // neither writes nor links.
  CallStackInfo(const TraceController* controller, const char* scope);
  ~CallStackInfo();
  CallStackInfo(const CallStackInfo&) = delete;
  CallStackInfo& operator=(const CallStackInfo&) = delete;

  CallStackInfo* previous() const { return m_previous; }
  const char* name() const { return m_name; }
  uint32_t level() const { return m_level; }
  // The result text the return line gives ("true"/"false" for a bool).
  void setResult(const char* text) { m_result = text; }
  void setResult(bool result) { setResult(result ? "true" : "false"); }
  // A result code gives its name, or its number when it has none.
  void setResult(VELDRA_Retcode result) {
    m_result = VELDRA_RetcodeName(result);
    m_hasCode = true;
    m_code = result;
  }
  // Leaving without a result then writes no return line.
  void omitBareReturn() { m_bareReturn = false; }
  // The line "name=value" while the frame writes the call trace.
  void argument(const char* name, int64_t value);

 private:
  void link() {
    if (m_context != nullptr) m_context->currentEntry = this;
  }
  // Makes the frame the top one and writes the entry line (null stream: nothing).
  void open(duz::ostream* stream, Runtime::TaskTraceContext* context);

  Runtime::TaskTraceContext* m_context;
  CallStackInfo* m_previous;
  const char* m_name;
  uint32_t m_level;
  duz::ostream* m_stream = nullptr;
  const char* m_result = nullptr;
  bool m_bareReturn = true;
  bool m_hasCode = false;
  VELDRA_Retcode m_code = VELDRA_OK;
};

class CallTraceScope {
 public:
  // No frame without a controller or while no trace is on.
  CallTraceScope(const TraceController* controller, const char* scope) : m_frame(nullptr) {
    if (controller != nullptr && AnyTraceEnabled.load(std::memory_order_relaxed))
      m_frame = new (m_space) CallStackInfo(controller, scope);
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
  bool result(bool result) {
    if (m_frame != nullptr) m_frame->setResult(result);
    return result;
  }

 private:
  alignas(CallStackInfo) unsigned char m_space[sizeof(CallStackInfo)];
  CallStackInfo* m_frame;
};

}  // namespace VELDRA

#endif
