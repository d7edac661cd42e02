// A trace output handler for tests: records every chunk with its statement's
// index, base name and line; installed for a scope.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "duz/allocator"

namespace basis_test {

struct TraceChunk {
  std::string text;
  Diagnose::TraceLevel level;
  int index;
  std::string baseName;
  int line;
};

class RecordingHandler : public Diagnose::TraceBaseOutputHandler,
                         public Diagnose::TraceOutputHandler {
 public:
  explicit RecordingHandler(duz::allocator& a) : Diagnose::TraceBaseOutputHandler(a) {}
  bool doOutput(Diagnose::TraceStream& s, Diagnose::TraceLevel level, const char* text) override {
    std::lock_guard<std::mutex> lock(m);
    chunks.push_back({text, level, s.getBufferIndex(), s.getBaseName(), s.getLineNumber()});
    return accept;
  }
  void flush() override { ++flushes; }
  void shutdown() override {}
  std::string all() {
    std::lock_guard<std::mutex> lock(m);
    std::string s;
    for (const auto& c : chunks) s += c.text;
    return s;
  }
  std::mutex m;
  std::vector<TraceChunk> chunks;
  std::atomic<int> flushes{0};
  bool accept = true;
};

// A handler of type H in the global allocator; out points at it.
template <class H>
Diagnose::TraceOutputHandlerHandle makeHandler(H*& out) {
  duz::allocator& a = duz::allocator::global_allocator();
  out = new (a.allocate(sizeof(H))) H(a);
  return Diagnose::TraceOutputHandlerHandle(out);
}

// Installs a recording handler and sets TRACE_BASIS to level for the scope.
class ScopedTraceRecorder {
 public:
  explicit ScopedTraceRecorder(int8_t basisLevel) {
    Diagnose::TraceOutputHandlerHandle h = makeHandler(handler);
    previous_ = Diagnose::TraceBaseOutputHandler::setOutputHandler(h);
    oldLevel_ = TRACE_BASIS.m_Topic.setGlobalLevel(basisLevel);
  }
  ~ScopedTraceRecorder() {
    TRACE_BASIS.m_Topic.setGlobalLevel(oldLevel_);
    if (previous_.is_valid())
      Diagnose::TraceBaseOutputHandler::setOutputHandler(previous_);
    else
      Diagnose::TraceBaseOutputHandler::resetOutputHandler();
  }
  RecordingHandler* handler = nullptr;

 private:
  Diagnose::TraceOutputHandlerHandle previous_;
  int8_t oldLevel_;
};

}  // namespace basis_test
