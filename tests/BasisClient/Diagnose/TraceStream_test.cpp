// Trace statements: activity by topic and level, chunks of 511 characters,
// base names, entry and exit lines, installing and removing the handler.
#include "BasisClient/Diagnose/TraceStream.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BasisClient/Crash.hpp"
#include "BasisClient/DebugBreak.hpp"
#include "BasisClient/Execution/Context.hpp"
#include "BasisClient/Execution/RunOnce.hpp"
#include "BasisClient/support/basis_test_support.h"
#include "BasisClient/support/trace_recorder.h"
#include "support/emulation.h"

namespace {

using Diagnose::TraceBaseOutputHandler;
using Diagnose::TraceLevel;
using Diagnose::TraceOutputHandler;
using Diagnose::TraceOutputHandlerHandle;
using Diagnose::TraceStream;
using Diagnose::TraceTopic;

using basis_test::makeHandler;
using basis_test::RecordingHandler;

// A zeroed topic with a key at a level, destroyed afterwards.
struct ScopedTraceTopic {
  // setGlobalLevel on the zeroed topic also initialises it, and it registers the topic when a key
  // is set.
  ScopedTraceTopic(const char* key, int8_t level) {
    std::memset(&topic, 0, sizeof topic);
    topic.m_Topic.m_pTopicKey = key;
    topic.m_Topic.setGlobalLevel(level);
  }
  ~ScopedTraceTopic() { topic.m_Topic.destroy(); }
  TraceTopic topic;
};

class TraceStreamTest : public ::testing::Test {
 protected:
  // makeHandler points handler at the new RecordingHandler. Installing empties h, returns an empty
  // previous handle because none was installed, and flushes the new handler once.
  void SetUp() override {
    TraceOutputHandlerHandle h = makeHandler(handler);
    TraceOutputHandlerHandle previous = TraceBaseOutputHandler::setOutputHandler(h);
    EXPECT_FALSE(previous.is_valid());
    EXPECT_FALSE(h.is_valid());
    EXPECT_EQ(handler->flushes, 1);
  }
  // Removal returns the handler it took out, so the next test starts without one.
  void TearDown() override {
    TraceOutputHandlerHandle removed = TraceBaseOutputHandler::resetOutputHandler();
    EXPECT_EQ(removed.get(), handler);
  }
  RecordingHandler* handler = nullptr;
};

TEST_F(TraceStreamTest, ActiveByLevelAndKey) {
  // With the topic at level 3, an Interface statement is inactive and an Info statement is active.
  ScopedTraceTopic t("test.trace.level", 3);
  {
    TraceStream s(t.topic, Diagnose::Trace_Interface, "a.cpp", 1);
    EXPECT_FALSE(s.isTraceActive());
    // An inactive stream is in the bad state and takes no base name or timestamp, so the output
    // below is discarded and nothing reaches the handler.
    EXPECT_TRUE(s.bad());
    EXPECT_EQ(s.getBaseName(), nullptr);
    EXPECT_EQ(s.getTimestamp(), 0u);
    s << "dropped " << 12;
  }
  EXPECT_TRUE(handler->chunks.empty());
  {
    TraceStream s(t.topic, Diagnose::Trace_Info, "a.cpp", 2);
    EXPECT_TRUE(s.isTraceActive());
    EXPECT_NE(s.getTimestamp(), 0u);
    s << "value " << 12;
    // The text is handed over only when the stream is destroyed, which appends the newline, so
    // "value 12\n" arrives as one chunk.
    EXPECT_FALSE(s.isClosed());
  }
  ASSERT_EQ(handler->chunks.size(), 1u);
  EXPECT_EQ(handler->chunks[0].text, "value 12\n");
  EXPECT_EQ(handler->chunks[0].level, Diagnose::Trace_Info);
  EXPECT_EQ(handler->chunks[0].line, 2);

  ScopedTraceTopic keyless(nullptr, 7);
  TraceStream s(keyless.topic, Diagnose::Trace_Fatal, "a.cpp", 3);
  // Without a key a topic never traces, even at level 7 and for a Fatal statement.
  EXPECT_FALSE(s.isTraceActive());
}

TEST_F(TraceStreamTest, LongStatementsSplitInto511CharacterChunks) {
  ScopedTraceTopic t("test.trace.long", 7);
  // 600 characters give a first chunk of 511 and a second of 89 followed by the statement's
  // closing newline. Chunk indices count 0 and 1 within the statement.
  const std::string text(600, 'x');
  {
    TraceStream s(t.topic, Diagnose::Trace_Error, "long.cpp", 9);
    s << text.c_str();
  }
  ASSERT_EQ(handler->chunks.size(), 2u);
  EXPECT_EQ(handler->chunks[0].text, std::string(511, 'x'));
  EXPECT_EQ(handler->chunks[0].index, 0);
  EXPECT_EQ(handler->chunks[1].text, std::string(89, 'x') + "\n");
  EXPECT_EQ(handler->chunks[1].index, 1);

  // A handler that refuses a chunk leaves the index where it was; each
  // flush hands over what is there.
  handler->chunks.clear();
  handler->accept = false;
  {
    TraceStream s(t.topic, Diagnose::Trace_Error, "long.cpp", 10);
    s << "first";
    // This flush hands over "first", which the handler records but refuses. The index therefore
    // stays at 0, and "second\n" arrives with index 0 when the stream closes.
    s.flush();
    s.flush();  // nothing to hand over
    s << "second";
  }
  handler->accept = true;
  ASSERT_EQ(handler->chunks.size(), 2u);
  EXPECT_EQ(handler->chunks[0].text, "first");
  EXPECT_EQ(handler->chunks[1].text, "second\n");
  EXPECT_EQ(handler->chunks[1].index, 0);
}

// The base name starts after the last '/' if there is one, otherwise after the last backslash, so
// "dir/sub\\file.cpp" keeps "sub\\file.cpp". A trailing '/' or a null file gives "", while
// getFileName returns the pointer that was passed in.
TEST_F(TraceStreamTest, BaseNames) {
  ScopedTraceTopic t("test.trace.names", 7);
  const struct {
    const char* file;
    const char* base;
  } cases[] = {
      {"src/BasisClient/impl/Crash.cpp", "Crash.cpp"},
      {"C:\\src\\dir\\file.cpp", "file.cpp"},
      {"mixed\\dir/file.cpp", "file.cpp"},
      {"dir/sub\\file.cpp", "sub\\file.cpp"},
      {"plain.cpp", "plain.cpp"},
      {"dir/", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    TraceStream s(t.topic, Diagnose::Trace_Error, c.file, 1);
    EXPECT_STREQ(s.getBaseName(), c.base) << (c.file ? c.file : "(null)");
    EXPECT_EQ(s.getFileName(), c.file);
  }
}

void traced(const TraceTopic& topic, bool fail) {
  // The object writes "Enter traced" when built and "Exit traced(Nusec)" when destroyed. Its
  // stream is null when the topic's level leaves Debug inactive, hence the check.
  Diagnose::TraceEntryExit tee(topic, Diagnose::Trace_Debug, "traced", "/x/entry.cpp", 40);
  if (tee.getStream() != nullptr) *tee.getStream() << "arg=1";
  // Throwing runs the destructor during unwinding, which writes "ExcExit" and two lines about the
  // pending exception.
  if (fail) throw std::runtime_error("unwinding");
}

TEST_F(TraceStreamTest, EntryAndExitLines) {
  ScopedTraceTopic t("test.trace.entry", 5);
  traced(t.topic, false);
  ASSERT_EQ(handler->chunks.size(), 3u);
  EXPECT_EQ(handler->chunks[0].text, "Enter traced\n");
  EXPECT_EQ(handler->chunks[1].text, "arg=1\n");
  EXPECT_THAT(handler->chunks[2].text, ::testing::MatchesRegex("Exit traced\\([0-9]+usec\\)\n"));
  EXPECT_EQ(handler->chunks[2].baseName, "entry.cpp");
  EXPECT_EQ(handler->chunks[2].line, 40);
  EXPECT_EQ(handler->chunks[2].index, 0);  // a statement of its own

  handler->chunks.clear();
  try {
    traced(t.topic, true);
  } catch (const std::runtime_error&) {
  }
  EXPECT_THAT(handler->all(),
              ::testing::MatchesRegex("Enter traced\narg=1\nExcExit traced\\([0-9]+usec\\)\n"
                                      "Unknown pending exception\nThrow location of the exception "
                                      "unknown\n\n"));

  handler->chunks.clear();
  // At level 4 a Debug statement is inactive, whereas it was active at level 5, so neither entry
  // nor exit lines appear.
  t.topic.m_Topic.setGlobalLevel(4);
  traced(t.topic, false);
  EXPECT_TRUE(handler->chunks.empty());
}

TEST_F(TraceStreamTest, TracingInitializedAtDebugLevel) {
  // With TRACE_BASIS at Debug, installing a handler writes "Tracing initialized" to the new
  // handler only.
  const int8_t old = TRACE_BASIS.m_Topic.setGlobalLevel(Diagnose::Trace_Debug);
  RecordingHandler* second = nullptr;
  TraceOutputHandlerHandle h = makeHandler(second);
  TraceOutputHandlerHandle previous = TraceBaseOutputHandler::setOutputHandler(h);
  TRACE_BASIS.m_Topic.setGlobalLevel(old);
  EXPECT_EQ(previous.get(), handler);
  ASSERT_EQ(second->chunks.size(), 1u);
  EXPECT_EQ(second->chunks[0].text, "Tracing initialized\n");
  EXPECT_EQ(second->chunks[0].level, Diagnose::Trace_Debug);
  // The copy is needed because installing empties the handle it is given. Putting the fixture's
  // handler back lets TearDown find it.
  TraceOutputHandlerHandle back = previous;
  TraceOutputHandlerHandle out = TraceBaseOutputHandler::setOutputHandler(back);
  EXPECT_EQ(out.get(), second);
}

TEST_F(TraceStreamTest, FlushReachesTheHandler) {
  const int before = handler->flushes;
  // flushTrace and shutdownTrace each reach the handler's flush once, giving two flushes.
  TraceStream::flushTrace();
  Diagnose::TraceStreamSPI::shutdownTrace();
  EXPECT_EQ(handler->flushes, before + 2);
  // A debug break flushes the trace first, whether or not it stops.
  const auto saved = Basis::DebugConfiguration::debugBreakOption();
  Basis::DebugConfiguration::setDebugBreakOption(Basis::DebugConfiguration::DBR_OFF);
  // With DBR_OFF, dbgBreak returns 0 without stopping but still flushes the trace, which is the
  // third flush.
  EXPECT_EQ(dbgBreak(), 0);
  Basis::DebugConfiguration::setDebugBreakOption(saved);
  EXPECT_EQ(handler->flushes, before + 3);
}

TEST_F(TraceStreamTest, InstallingAnEmptyHandleIsFatal) {
  basis_test::ScopedThrowingAssertHandler assertHandler;
  TraceOutputHandlerHandle empty;
  try {
    // An empty handle fails the handler.is_valid() assertion, which the scoped handler turns into
    // an AssertError.
    TraceBaseOutputHandler::setOutputHandler(empty);
    ADD_FAILURE() << "no assertion";
  } catch (const Diagnose::AssertError& e) {
    EXPECT_THAT(basis_test::messageOf(e), ::testing::HasSubstr("handler.is_valid()"));
  }
}

// A handler whose output blocks until released.
class BlockingHandler : public RecordingHandler {
 public:
  explicit BlockingHandler(duz::allocator& a) : RecordingHandler(a) {}
  // inside is set before spinning, so the test knows the writer's statement is holding the
  // handler.
  bool doOutput(TraceStream& s, TraceLevel level, const char* text) override {
    inside = true;
    while (!release) Execution::yield();
    return RecordingHandler::doOutput(s, level, text);
  }
  std::atomic<bool> inside{false}, release{false};
};

// This test uses no fixture: it installs its own handler and relies on resetOutputHandler to take
// it out again.
TEST(TraceHandler, RemovalWaitsForStatementsUsingTheHandler) {
  ScopedTraceTopic t("test.trace.blocking", 7);
  BlockingHandler* blocking = nullptr;
  TraceOutputHandlerHandle h = makeHandler(blocking);
  TraceBaseOutputHandler::setOutputHandler(h);
  std::thread writer([&] {
    TraceStream s(t.topic, Diagnose::Trace_Error, "w.cpp", 1);
    s << "slow";
  });
  while (!blocking->inside) Execution::yield();
  std::atomic<bool> removed{false};
  TraceOutputHandlerHandle result;
  std::thread remover([&] {
    result = TraceBaseOutputHandler::resetOutputHandler();
    removed = true;
  });
  // While the writer is still held in doOutput, the remover must be blocked after 20 ms.
  Execution::milliSleep(20);
  EXPECT_FALSE(removed);
  blocking->release = true;
  writer.join();
  remover.join();
  EXPECT_TRUE(removed);
  EXPECT_EQ(result.get(), blocking);
  EXPECT_EQ(blocking->all(), "slow\n");
  // Without a handler statements complete silently.
  TraceStream s(t.topic, Diagnose::Trace_Error, "w.cpp", 2);
  s << "nowhere";
}

TEST(TraceHandlerDeathTest, TheCrashReportReachesTheHandler) {
  // Chunks go to standard error, each after a mark.
  class StderrHandler : public TraceBaseOutputHandler, public TraceOutputHandler {
   public:
    explicit StderrHandler(duz::allocator& a) : TraceBaseOutputHandler(a) {}
    bool doOutput(TraceStream&, TraceLevel, const char* text) override {
      // The mark is written first, so each chunk of the crash report starts with "TRACE:" on
      // standard error. Write results are ignored.
      ssize_t n = ::write(2, "TRACE:", 6);
      n = ::write(2, text, std::strlen(text));
      (void)n;
      return true;
    }
    void flush() override {}
    void shutdown() override {}
  };
  // The block runs in a child process. The regex requires the crash report's first lines to arrive
  // through the handler as chunks, starting with the place and "Reason:", before the child dies of
  // SIGABRT.
  EXPECT_EXIT(
      {
        basis_test::noCoreFiles();
        Basis::DebugConfiguration::setDebugBreakOption(Basis::DebugConfiguration::DBR_OFF);
        TRACE_BASIS.m_Topic.setGlobalLevel(Diagnose::Trace_Error);
        StderrHandler* p = nullptr;
        TraceOutputHandlerHandle h = makeHandler(p);
        TraceBaseOutputHandler::setOutputHandler(h);
        Basis::crashImpl("traced.cpp", 12, "to the handler");
      },
      ::testing::KilledBySignal(SIGABRT),
      "^TRACE:Crash at traced\\.cpp:12\nTRACE:Reason:\nTRACE:.*to the handler");
}

}  // namespace
