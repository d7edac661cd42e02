// The trace topics of the cryptography and the authentication, and a trace
// statement over them, as the rest of the client library provides them.
//
// A statement is composed only when the topic's level is at least the
// statement's level; callers test that first (isActive) so that a switched
// off topic costs one load. The finished line goes to the installed output
// handler; without one it is dropped.
#ifndef PLATFORM_CRYPTO_TRACE_HPP
#define PLATFORM_CRYPTO_TRACE_HPP

#include <cstddef>

#include "BasisClient/Diagnose/DiagTopic.hpp"
#include "duz/ext/buffer_stream"

extern Diagnose::TraceTopic TRACE_CRYPTO;
extern Diagnose::TraceTopic TRACE_CRYPTO_SSL_PACKET;
extern Diagnose::TraceTopic TRACE_LWL;
extern Diagnose::TraceTopic TRACE_AUTHENTICATION;
extern Diagnose::TraceTopic TRACE_AUTHENTICATION_CODEC;

namespace CryptoPlatform {

inline bool isActive(const Diagnose::TraceTopic& topic, Diagnose::TraceLevel level) {
  return topic.m_Topic.getActiveLevel() >= level;
}

// Receives one finished statement: topic key, level, text without newline.
typedef void (*TraceOutputHandler)(const char* topic, Diagnose::TraceLevel level, const char* text,
                                   size_t length);
// Installs the handler (null: drop); returns the previous one.
TraceOutputHandler setTraceOutputHandler(TraceOutputHandler handler);

// One trace statement over a 512-byte buffer; longer text is cut.
class TraceStatement {
 public:
  TraceStatement(const Diagnose::TraceTopic& topic, Diagnose::TraceLevel level, const char* file,
                 int line);
  TraceStatement(const TraceStatement&) = delete;
  TraceStatement& operator=(const TraceStatement&) = delete;
  ~TraceStatement();
  duz::ostream& stream() { return m_Text.getStream(); }

 private:
  const Diagnose::TraceTopic& m_Topic;
  Diagnose::TraceLevel m_Level;
  bool m_Active;
  duz::buffer_stream<512> m_Text;
};

}  // namespace CryptoPlatform

#endif
