// Diagnose::impl::TraceStatement: one trace statement of the runtime's own
// units, constructed like a trace stream (topic, level, source position).
// It is active when the topic has a key and its level reaches the
// statement's (signed 8-bit compare); an inactive statement is a bad stream
// that formats nothing. The text collects in a 512-character buffer and is
// handed on when the statement ends; no output handler is part of this
// system, so for now the text ends with the statement.
#ifndef BASISCLIENT_DIAGNOSE_IMPL_TRACESTATEMENT_HPP
#define BASISCLIENT_DIAGNOSE_IMPL_TRACESTATEMENT_HPP

#include "BasisClient/Diagnose/DiagTopic.hpp"
#include "duz/ext/buffer_stream"

namespace Diagnose {
namespace impl {

class TraceStatement {
 public:
  // Whether a statement at this level would produce text; callers test it
  // first so that an inactive statement costs nothing at all.
  static bool isActive(const TraceTopic& topic, TraceLevel level) {
    return topic.m_Topic.m_pTopicKey != nullptr &&
           topic.m_Topic.getActiveLevel() >= static_cast<int8_t>(level);
  }

  TraceStatement(const TraceTopic& topic, TraceLevel level, const char* fileName, int line)
      : m_IsTraceOn(isActive(topic, level)), m_FileName(fileName), m_LineNumber(line) {
    if (!m_IsTraceOn) m_Text.getStream().set_state_direct(duz::ios_base::badbit);
  }
  TraceStatement(const TraceStatement&) = delete;
  TraceStatement& operator=(const TraceStatement&) = delete;

  bool isTraceActive() const { return m_IsTraceOn; }
  duz::ostream& getStream() { return m_Text.getStream(); }
  template <class T>
  TraceStatement& operator<<(const T& x) {
    m_Text.getStream() << x;
    return *this;
  }

 private:
  const bool m_IsTraceOn;
  const char* m_FileName;
  int m_LineNumber;
  duz::buffer_stream<512> m_Text;
};

}  // namespace impl
}  // namespace Diagnose

#endif
