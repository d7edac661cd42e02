// Catches what the 16-bit library's diagnostic channel traces, and puts its
// level, function and shown-command-line flag back afterwards.
#pragma once

#include <string>
#include <vector>

#include "i18n/qoru16/u16_aux.h"

namespace u16_test {

inline std::vector<std::string>& traced() {
  static std::vector<std::string> lines;
  return lines;
}

inline int capture(const char* msg, int len) {
  traced().emplace_back(msg, static_cast<size_t>(len));
  return len;
}

class TraceCapture {
 public:
  explicit TraceCapture(NlsuiTraceLevel level)
      : level_(u16_trace_level), func_(u16_trace_func), shown_(u16_cmdline_traced) {
    traced().clear();
    u16_trace_level = level;
    u16_trace_func = capture;
    u16_cmdline_traced = 1;
  }
  ~TraceCapture() {
    u16_trace_level = level_;
    u16_trace_func = func_;
    u16_cmdline_traced = shown_;
    traced().clear();
  }
  void clear() { traced().clear(); }
  const std::vector<std::string>& lines() const { return traced(); }
  // The text of message i, after its header line.
  std::string text(size_t i) const {
    const std::string& m = traced().at(i);
    const size_t nl = m.find('\n');
    return nl == std::string::npos ? "" : m.substr(nl + 1);
  }

 private:
  NlsuiTraceLevel level_;
  TRACE_FUNC_T func_;
  int shown_;
};

}  // namespace u16_test
