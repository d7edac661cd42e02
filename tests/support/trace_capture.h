// Collects the statements of one trace topic at a given level for a scope;
// traced() gives each statement as "<level>: <text>". The topic's level and
// the trace output handler come back when the scope ends.
//
// The exit line of an entry/exit scope is left out: the trace layer writes
// it from its own header with the scope's run time, which differs from run
// to run.
#ifndef TESTS_SUPPORT_TRACE_CAPTURE_H
#define TESTS_SUPPORT_TRACE_CAPTURE_H

#include <cstdint>
#include <mutex>
#include <string>

#include "BasisClient/Diagnose/DiagTopic.hpp"
#include "BasisClient/support/trace_recorder.h"

namespace veldra_test {

class TopicTraceCapture {
 public:
  TopicTraceCapture(Diagnose::TraceTopic& topic, Diagnose::TraceLevel level)
      : topic_(topic), recording_(TRACE_BASIS.m_Topic.getActiveLevel()), level_(topic.m_Topic.setGlobalLevel(level)) {}
  ~TopicTraceCapture() { topic_.m_Topic.setGlobalLevel(level_); }
  TopicTraceCapture(const TopicTraceCapture&) = delete;
  TopicTraceCapture& operator=(const TopicTraceCapture&) = delete;

  std::string traced() {
    std::lock_guard<std::mutex> lock(recording_.handler->m);
    std::string s;
    bool start = true;
    for (const auto& c : recording_.handler->chunks) {
      if (c.baseName.find("TraceStream") != std::string::npos) continue;
      if (start) s += std::to_string(c.level) + ": ";
      s += c.text;
      start = !c.text.empty() && c.text.back() == '\n';
    }
    return s;
  }

 private:
  Diagnose::TraceTopic& topic_;
  basis_test::ScopedTraceRecorder recording_;
  int8_t level_;
};

}  // namespace veldra_test

#endif
