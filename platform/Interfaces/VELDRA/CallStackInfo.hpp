// VELDRA::CallStackInfo: one frame of a thread's call trace, kept on the
// stack of the traced operation and linked through the task trace context's
// currentEntry. The constructor makes it the top frame (its level one more
// than the frame below, or 1); the destructor puts the frame below back.
// With a null context nothing is linked.
#ifndef PLATFORM_INTERFACES_VELDRA_CALLSTACKINFO_HPP
#define PLATFORM_INTERFACES_VELDRA_CALLSTACKINFO_HPP

#include <cstdint>

#include "Interfaces/VELDRA/impl/Runtime.hpp"

namespace VELDRA {

class CallStackInfo {
 public:
  CallStackInfo(Runtime::TaskTraceContext* context, const char* name)
      : m_context(context),
        m_previous(context != nullptr ? static_cast<CallStackInfo*>(context->currentEntry) : nullptr),
        m_name(name),
        m_level(m_previous != nullptr ? m_previous->m_level + 1 : 1),
        m_traced(false) {
    if (m_context != nullptr) m_context->currentEntry = this;
  }
  ~CallStackInfo() {
    if (m_context != nullptr) m_context->currentEntry = m_previous;
  }
  CallStackInfo(const CallStackInfo&) = delete;
  CallStackInfo& operator=(const CallStackInfo&) = delete;

  CallStackInfo* previous() const { return m_previous; }
  const char* name() const { return m_name; }
  uint32_t level() const { return m_level; }
  // Whether the frame's result was written.
  bool traced() const { return m_traced; }
  void setTraced() { m_traced = true; }

 private:
  Runtime::TaskTraceContext* m_context;
  CallStackInfo* m_previous;
  const char* m_name;
  uint32_t m_level;
  bool m_traced;
};

}  // namespace VELDRA

#endif
