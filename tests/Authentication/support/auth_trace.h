// Records the statements of the authentication's two trace topics for a
// scope, each with its topic and level; the topics' levels and the trace
// output handler come back when the scope ends.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Authentication/Trace.hpp"
#include "BasisClient/support/trace_recorder.h"

namespace auth_test {

// One recorded statement; the three fields are compared together so a test can check whole lines
// with EXPECT_EQ.
struct TraceLine {
  std::string topic;  // "auth" or "codec"
  int level;
  std::string text;  // without the closing newline
  bool operator==(const TraceLine& o) const { return topic == o.topic && level == o.level && text == o.text; }
};

// Lets gtest print a TraceLine as "topic/level: text" when an expectation on lines fails.
inline std::ostream& operator<<(std::ostream& os, const TraceLine& l) {
  return os << l.topic << "/" << l.level << ": " << l.text;
}

// doOutput may run on several threads at once, so it and every reader of lines take m.
class StatementRecorder : public Diagnose::TraceBaseOutputHandler, public Diagnose::TraceOutputHandler {
 public:
  explicit StatementRecorder(duz::allocator& a) : Diagnose::TraceBaseOutputHandler(a) {}
  bool doOutput(Diagnose::TraceStream& s, Diagnose::TraceLevel level, const char* text) override {
    std::lock_guard<std::mutex> lock(m);
    // The topic is told by the address of the stream's topic object, so any topic but the two
    // authentication ones is recorded as "other".
    const std::string topic = &s.getTopic() == &TRACE_AUTHENTICATION         ? "auth"
                              : &s.getTopic() == &TRACE_AUTHENTICATION_CODEC ? "codec"
                                                                             : "other";
    // A statement can come in pieces, and a new line starts whenever a piece comes from a stream
    // other than the one holding an unfinished line: "a=" then "1\n" from one stream give "a=1",
    // but with another stream's "b\n" in between they give "a=", "b" and "1".
    if (open_ == nullptr || open_ != &s) {
      lines.push_back({topic, int(level), ""});
      open_ = &s;
    }
    lines.back().text += text;
    // A piece ending in a newline closes the line; the newline is dropped and the next piece opens
    // a new line.
    if (!lines.back().text.empty() && lines.back().text.back() == '\n') {
      lines.back().text.pop_back();
      open_ = nullptr;
    }
    return true;
  }
  void flush() override {}
  void shutdown() override {}

  std::mutex m;
  std::vector<TraceLine> lines;

 private:
  // The stream whose line is still open, or null once the last line was closed.
  const Diagnose::TraceStream* open_ = nullptr;
};

class TraceCapture {
 public:
  explicit TraceCapture(Diagnose::TraceLevel authLevel = Diagnose::Trace_FullDebug,
                        Diagnose::TraceLevel codecLevel = Diagnose::Trace_FullDebug) {
    // Every later method dereferences recorder_, so it must be non-null once the constructor is
    // done.
    Diagnose::TraceOutputHandlerHandle h = basis_test::makeHandler(recorder_);
    previous_ = Diagnose::TraceBaseOutputHandler::setOutputHandler(h);
    // What setGlobalLevel returns is kept for the destructor to set again.
    authLevel_ = TRACE_AUTHENTICATION.m_Topic.setGlobalLevel(int8_t(authLevel));
    codecLevel_ = TRACE_AUTHENTICATION_CODEC.m_Topic.setGlobalLevel(int8_t(codecLevel));
  }
  // Undoes the constructor in reverse order; with no previous handler the handler is reset rather
  // than set to an empty handle.
  ~TraceCapture() {
    TRACE_AUTHENTICATION_CODEC.m_Topic.setGlobalLevel(codecLevel_);
    TRACE_AUTHENTICATION.m_Topic.setGlobalLevel(authLevel_);
    if (previous_.is_valid())
      Diagnose::TraceBaseOutputHandler::setOutputHandler(previous_);
    else
      Diagnose::TraceBaseOutputHandler::resetOutputHandler();
  }
  // A copy would restore the levels and the handler a second time.
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // Returns a copy taken under the lock, so callers loop over it without holding m.
  std::vector<TraceLine> lines() {
    std::lock_guard<std::mutex> lock(recorder_->m);
    return recorder_->lines;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(recorder_->m);
    recorder_->lines.clear();
  }
  // The statements whose text starts with prefix.
  std::vector<TraceLine> startingWith(const std::string& prefix) {
    std::vector<TraceLine> found;
    // An empty prefix matches every statement.
    for (const TraceLine& l : lines())
      if (l.text.compare(0, prefix.size(), prefix) == 0) found.push_back(l);
    return found;
  }
  // Every statement as one text, for searching it.
  std::string all() {
    std::string s;
    for (const TraceLine& l : lines()) s += l.text + "\n";
    return s;
  }

 private:
  StatementRecorder* recorder_ = nullptr;
  Diagnose::TraceOutputHandlerHandle previous_;
  int8_t authLevel_;
  int8_t codecLevel_;
};

}  // namespace auth_test
