// VELDRA::CallStackInfo: one frame of a thread's call trace, kept on the
// stack of the traced operation and linked through the task trace context's
// currentEntry. The constructor makes it the top frame (its level one more
// than the frame below, or 1); the destructor puts the frame below back.
// With a null context nothing is linked.
//
// Given a trace stream, the frame also writes the call trace lines: ">" and
// the scope on entry; on leaving "<=" and the result text when one was set,
// else "<" (unless omitted). Made from a connection's trace controller, the
// stream is the controller's call trace stream while that trace is on.
#ifndef PLATFORM_INTERFACES_VELDRA_CALLSTACKINFO_HPP
#define PLATFORM_INTERFACES_VELDRA_CALLSTACKINFO_HPP

#include <cstdint>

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
  // Leaving without a result then writes no return line.
  void omitBareReturn() { m_bareReturn = false; }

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
};

}  // namespace VELDRA

#endif
