// Collects TRACE_CRYPTO at a given level for a scope; traced() gives each
// statement as "<level>: <text>".
#ifndef TESTS_CRYPTO_SUPPORT_TRACE_CAPTURE_H
#define TESTS_CRYPTO_SUPPORT_TRACE_CAPTURE_H

#include <mutex>
#include <string>

#include "BasisClient/support/trace_recorder.h"
#include "Crypto/Trace.hpp"

namespace crypto_test {

class TraceCapture {
 public:
  // The recorder is made before the level is set, since members start in declaration order; level_
  // keeps what setGlobalLevel returned, and the destructor passes that back.
  explicit TraceCapture(Diagnose::TraceLevel level)
      : recording_(TRACE_BASIS.m_Topic.getActiveLevel()), level_(TRACE_CRYPTO.m_Topic.setGlobalLevel(level)) {}
  ~TraceCapture() { TRACE_CRYPTO.m_Topic.setGlobalLevel(level_); }
  std::string traced() {
    std::lock_guard<std::mutex> lock(recording_.handler->m);
    std::string s;
    bool start = true;
    // A prefix begins only a new statement: chunks "a", "b\n" and "c" at level 3 give "3: ab\n3:
    // c".
    for (const auto& c : recording_.handler->chunks) {
      if (start) s += std::to_string(c.level) + ": ";
      s += c.text;
      start = !c.text.empty() && c.text.back() == '\n';
    }
    return s;
  }

 private:
  basis_test::ScopedTraceRecorder recording_;
  int8_t level_;
};

}  // namespace crypto_test

#endif
