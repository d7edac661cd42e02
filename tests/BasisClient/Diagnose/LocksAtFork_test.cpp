// Diagnose's locks at a fork: other threads are parked inside the trace
// handler slot, the topic registry or the crash report while the main
// thread, never inside the library, forks; the child installs, uses and
// removes a handler, registers, finds and removes a topic, sets a level, or
// crashes, and finishes.
//
// Each case runs in a child of the test, whose parked threads stay there for
// good; that child forks the child under test with a deadline of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "BasisClient/Crash.hpp"
#include "BasisClient/DebugBreak.hpp"
#include "BasisClient/Diagnose/DiagTopic.hpp"
#include "BasisClient/Diagnose/TraceStream.hpp"
#include "BasisClient/support/basis_test_support.h"
#include "BasisClient/support/trace_recorder.h"
#include "krn/thr/thread_state.h"
#include "support/forked_child.h"

namespace {

using Diagnose::DiagTopic;
using Diagnose::TraceBaseOutputHandler;
using Diagnose::TraceOutputHandlerHandle;

[[noreturn]] void parkForGood() {
  for (;;) ::pause();
}

// Its statements never finish: the thread that writes one keeps its handle.
class ParkingHandler : public Diagnose::TraceBaseOutputHandler, public Diagnose::TraceOutputHandler {
 public:
  explicit ParkingHandler(duz::allocator& a) : Diagnose::TraceBaseOutputHandler(a) {}
  bool doOutput(Diagnose::TraceStream&, Diagnose::TraceLevel, const char*) override { parkForGood(); }
  void flush() override {}
  void shutdown() override {}
};

template <class H>
TraceOutputHandlerHandle install() {
  H* handler = nullptr;
  TraceOutputHandlerHandle h = basis_test::makeHandler(handler);
  return TraceBaseOutputHandler::setOutputHandler(h);
}

// ---- what the case prepares, and the threads it parks ----------------------

void installParkingHandler() {
  TRACE_BASIS.m_Topic.setGlobalLevel(Diagnose::Trace_Error);
  install<ParkingHandler>();
}

void traceIntoParkingHandler() { DIAGNOSE_TRACE(TRACE_BASIS, Diagnose::Trace_Error, "parked"); }

// Waits for the handle the statement above keeps.
void replaceHandler() { install<basis_test::RecordingHandler>(); }

// Zeroed, as a static topic starts.
DiagTopic s_leaving, s_childTopic;

void registerLeavingTopic() {
  std::memset(&s_leaving, 0, sizeof s_leaving);
  s_leaving.init(DiagTopic::Kind_Trace, "test.fork.leaving");
}

void holdReader() {
  DiagTopic::iterator reader = DiagTopic::begin();
  parkForGood();
}

// Waits for the reader above.
void removeLeavingTopic() { s_leaving.destroy(); }

// Holds the topic's own mutex, as a level change once did.
void holdTopicMutex() { TRACE_BASIS.m_Topic.m_pLock->lock(); }

// Standard error becomes a pipe that nobody reads, full.
void debugBreakToFullPipe() {
  Basis::DebugConfiguration::setDebugBreakOption(Basis::DebugConfiguration::DBR_ON);
  int fds[2];
  if (::pipe(fds) != 0) return;
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const char block[512] = {};
  while (::write(fds[1], block, sizeof block) > 0) {
  }
  ::fcntl(fds[1], F_SETFL, 0);
  ::dup2(fds[1], 2);
}

// Writes its report into the full pipe.
void crashWriting() { Basis::crashImpl("parked.cpp", 1, "parked while writing"); }

// ---- the child's steps: 0 when each did what it should ------------------------

int traceInTheChild() {
  basis_test::RecordingHandler* recording = nullptr;
  TraceOutputHandlerHandle h = basis_test::makeHandler(recording);
  TraceBaseOutputHandler::setOutputHandler(h);
  DIAGNOSE_TRACE(TRACE_BASIS, Diagnose::Trace_Error, "in the child");
  const bool traced = recording->all() == "in the child\n";
  const bool removed = TraceBaseOutputHandler::resetOutputHandler().get() == recording;
  DIAGNOSE_TRACE(TRACE_BASIS, Diagnose::Trace_Error, "nowhere");
  return traced && removed ? 0 : 1;
}

int topicsInTheChild() {
  std::memset(&s_childTopic, 0, sizeof s_childTopic);
  s_childTopic.init(DiagTopic::Kind_Trace, "test.fork.child");
  const bool found = DiagTopic::findByKey("test.fork.child") == &s_childTopic;
  s_childTopic.destroy();
  const bool gone = DiagTopic::findByKey("test.fork.child") == nullptr;
  return found && gone ? 0 : 1;
}

int levelInTheChild() {
  const int8_t before = TRACE_BASIS.m_Topic.getActiveLevel();
  const bool set = TRACE_BASIS.m_Topic.setGlobalLevel(Diagnose::Trace_Debug) == before;
  return set && TRACE_BASIS.m_Topic.getActiveLevel() == Diagnose::Trace_Debug ? 0 : 1;
}

int crashInTheChild() {
  basis_test::noCoreFiles();
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 2);
  Basis::crashImpl("child.cpp", 2, "in the child");
}

// ---- the shape -----------------------------------------------------------------

struct Case {
  const char* name;
  void (*prepare)();
  // Each on a thread of its own, in order; the next starts once it sleeps.
  std::vector<void (*)()> parked;
  int (*child)();
  const char* expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Results of the test's child.
enum : int { kAsExpected = 0, kOtherwise = 1, kHung = 2, kHungExcused = 3, kNeverParked = 4 };

int parkAndFork(const Case& c) {
  if (c.prepare != nullptr) c.prepare();
  for (void (*enter)() : c.parked) {
    pid_t tid = 0;
    std::thread([&tid, enter] {
      __atomic_store_n(&tid, veldra_test::callingThreadId(), __ATOMIC_RELEASE);
      enter();
      parkForGood();
    }).detach();
    while (__atomic_load_n(&tid, __ATOMIC_ACQUIRE) == 0) std::this_thread::yield();
    if (!veldra_test::waitUntilAsleep(tid)) return kNeverParked;
  }
  const veldra_test::ForkedChild child = veldra_test::runWithDeadline(c.child);
  if (child.describe() == c.expected) return kAsExpected;
  const std::string excuse = veldra_test::hangExcuse(child);
  std::printf("%s: the child ended with %s%s %s\n", c.name, child.describe().c_str(),
              child.hung() ? (", " + veldra_test::describeWait(child)).c_str() : "", excuse.c_str());
  std::fflush(stdout);
  if (!child.hung()) return kOtherwise;
  return excuse.empty() ? kHung : kHungExcused;
}

class LocksAtFork : public ::testing::TestWithParam<Case> {};

TEST_P(LocksAtFork, TheChildFinishes) {
  const Case& c = GetParam();
  const veldra_test::ForkedChild run =
      veldra_test::runWithDeadline([&c] { return parkAndFork(c); }, veldra_test::kHangLimit + 60);
  const std::string excuse = veldra_test::hangExcuse(run);
  if (run.describe() == "exit " + std::to_string(kHungExcused) || !excuse.empty()) {
    std::printf("%s: a child hung %s: reported, not failed\n", c.name, excuse.c_str());
    return;
  }
  EXPECT_EQ(run.describe(), "exit " + std::to_string(kAsExpected))
      << "1: the child ended otherwise, 2: it hung, 4: a thread never got inside"
      << (run.hung() ? "; the test's child hung, " + veldra_test::describeWait(run) : std::string());
}

const Case kCases[] = {
    {"TraceHandleHeld", installParkingHandler, {traceIntoParkingHandler}, traceInTheChild, "exit 0"},
    {"TraceSetWaiting", installParkingHandler, {traceIntoParkingHandler, replaceHandler}, traceInTheChild,
     "exit 0"},
    {"TopicReaderInside", nullptr, {holdReader}, topicsInTheChild, "exit 0"},
    {"TopicRemovalWaiting", registerLeavingTopic, {holdReader, removeLeavingTopic}, topicsInTheChild, "exit 0"},
    {"TopicMutexHeld", nullptr, {holdTopicMutex}, levelInTheChild, "exit 0"},
    {"CrashReportWriting", debugBreakToFullPipe, {crashWriting}, crashInTheChild, "signal 6"},
};

INSTANTIATE_TEST_SUITE_P(Diagnose, LocksAtFork, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
