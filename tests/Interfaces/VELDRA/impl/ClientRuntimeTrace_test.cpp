// The client runtime's trace settings: option strings and property maps, the
// flag word and what follows it (wrapper level, TCP time stamps, task trace
// contexts, trace streams), the stop-on-error rule, the external writer;
// and the built tracectl as the peer whose stored and posted settings reach
// a runtime.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "Interfaces/VELDRA/TraceController.hpp"
#include "Interfaces/VELDRA/TraceSwitches.hpp"
#include "Interfaces/VELDRA/TraceVeldraWrapper.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "Interfaces/tools/tracectl_sandbox.h"
#include "duz/ostream"
#include "support/child.h"
#include "support/environment.h"
#include "support/run_program.h"
#include "support/skip.h"

namespace {

using runtime_test::Properties;
using runtime_test::runtime;
using VELDRA::ClientRuntime;
using VELDRA::Runtime;

class ClientTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.unset("KROSQL_TCPTIMESTAMPS_OFF");
    env_.unset("KROSQL_EXTERNALWRITER_OFF");
  }
  runtime_test::TraceState state_;
  veldra_test::EnvScope env_;
};

TEST_F(ClientTrace, OptionStringsSetTheWordAndTheFileSize) {
  struct Case {
    const char* options;
    uint32_t word;
    int64_t size;
  } cases[] = {{"a:p", 0x14, 0}, {"d", 0x23, 0},           {"c:A", 0x62, 0},
               {"z:G3:T", 0, 0}, {"s100", 0, 8192},        {"s20000:a", 0x10, 20000},
               {"s", 0, 0},      {"D:s9000", 0x400, 9000}, {"a\"x:y\":p", 0x14, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Each case starts from a maximum size of 12345, so a case without an "s" token shows that the
    // options reset the size to 0 rather than keep the old one. The word is built from the tokens:
    // "a" alone gives 0x10 and "p" alone 0x04, so "a:p" gives 0x14. A size of 100 comes back as
    // 8192, while 20000 and 9000 are kept as given, and a bare "s" leaves 0.
    runtime().getTraceWriter().setMaximumSize(12345);
    runtime().setTraceOptions(c.options);
    // "z:G3:T" ends at 0, so "z" leaves no bit set. The quoted "x:y" in the last case adds
    // nothing, so its colon does not start a token of its own.
    EXPECT_EQ(runtime().getTraceFlagWord(), c.word);
    EXPECT_EQ(runtime().getTraceWriter().getMaximumSize(), c.size);
  }
}

TEST_F(ClientTrace, NoOptionsSwitchOffAndCloseTheFile) {
  veldra_test::TempDir tmp;
  // "%p" in the name becomes the process id, which is how the expected file name on the next line
  // is built.
  const std::string name = tmp.path() + "/trace-%p.prt";
  const std::string file = tmp.path() + "/trace-" + std::to_string(getpid()) + ".prt";
  // Three ways of switching tracing off: an empty string, a null pointer and "z". Each round
  // reopens the same file, so each round can add a line.
  for (const char* off : {"", static_cast<const char*>(nullptr), "z"}) {
    SCOPED_TRACE(off != nullptr ? off : "(null)");
    ASSERT_TRUE(runtime().getTraceWriter().setFileName(name.c_str()));
    runtime().setTraceOptions("a");
    runtime().writeln("line", 4);
    EXPECT_TRUE(runtime().getTraceWriter().isOpen());
    // Switching off must both clear the word and close the file, even though the writer still
    // holds its name.
    runtime().setTraceOptions(off);
    EXPECT_EQ(runtime().getTraceFlagWord(), 0u);
    EXPECT_FALSE(runtime().getTraceWriter().isOpen());
  }
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The trace file is created readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Three rounds leave three lines, so reopening the file adds to it and does not truncate it;
  // writeln gives each four-character "line" its own newline.
  EXPECT_EQ(veldra_test::readFile(file), "line\nline\nline\n");
  runtime().setTraceOptions("a");
  // stopTraceWriting clears the word just as empty options do.
  runtime().stopTraceWriting();
  EXPECT_EQ(runtime().getTraceFlagWord(), 0u);
}

TEST_F(ClientTrace, PropertyMaps) {
  struct Case {
    Properties in;
    uint32_t word;
    const char* filename;
  } cases[] = {
      {{{"DEBUG", "1"}}, 0x03, ""},
      {{{"LONG", "yes"}}, 0x03, ""},
      {{{"DEBUG", "TRUE"}, {"SQL", "1"}}, 0x13, ""},
      {{{"APPLICATION", "Yes"}, {"API", "true"}}, 0x60, ""},
      {{{"PACKET", "1"}, {"DISTRIBUTION", "tRuE"}}, 0x404, ""},
      {{{"SQL", "0"}, {"API", "on"}, {"PACKET", "2"}, {"DEBUG", ""}}, 0, ""},
      {{{"SQL", "1"}, {"FILENAME", ""}}, 0x10, ""},
      {{{"SQL", "1"}, {"FILENAME", "/tmp/none/t.prt"}}, 0x10, "/tmp/none/t.prt"},
      {{}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // "previous.prt" is set before every case, but the expected map has FILENAME only when the
    // case itself names a file, so that earlier name must not come back from getTraceOptions.
    runtime().getTraceWriter().setFileName("previous.prt");
    runtime().setTraceOptions(c.in);
    EXPECT_EQ(runtime().getTraceFlagWord(), c.word);
    Properties out;
    runtime().getTraceOptions(out);
    // getTraceOptions reports all six keys, each as "1" or "0" taken from its bit of the word, so
    // a case with word 0 still yields six "0" entries.
    std::map<std::string, std::string> expected = {
        {"DEBUG", c.word & 0x02 ? "1" : "0"}, {"PACKET", c.word & 0x04 ? "1" : "0"},
        {"SQL", c.word & 0x10 ? "1" : "0"},   {"APPLICATION", c.word & 0x20 ? "1" : "0"},
        {"API", c.word & 0x40 ? "1" : "0"},   {"DISTRIBUTION", c.word & 0x400 ? "1" : "0"}};
    if (*c.filename != '\0') expected["FILENAME"] = c.filename;
    EXPECT_EQ(out.values(), expected);
  }
  Properties none;
  // A key that is absent makes get_bool return the default it was given.
  EXPECT_FALSE(none.get_bool("SQL", false));
  EXPECT_TRUE(none.get_bool("SQL", true));
}

TEST_F(ClientTrace, BitsAddedAndRemoved) {
  runtime().setTraceOptions("a");
  // "a" gave 0x10; adding 0x404 gives 0x414, and removing 0x14 then leaves 0x400. Removing 0x04
  // takes away the packet bit that was added here.
  runtime().addTraceFlags(0x404);
  EXPECT_EQ(runtime().getTraceFlagWord(), 0x414u);
  runtime().removeTraceFlags(0x14);
  EXPECT_EQ(runtime().getTraceFlagWord(), 0x400u);
  bool on = false;
  // The word is still 0x400, so the call reports tracing as on; once every bit is removed it
  // reports off.
  runtime().updateTraceFlags(on);
  EXPECT_TRUE(on);
  runtime().removeTraceFlags(0xFFFFFFFFu);
  runtime().updateTraceFlags(on);
  EXPECT_FALSE(on);
}

TEST_F(ClientTrace, TcpTimestampsFollowTheWordTheWriterAndTheVariable) {
  struct Case {
    const char* options;
    const char* variable;  // KROSQL_TCPTIMESTAMPS_OFF, null: unset
    bool expected;
  } cases[] = {{"a", nullptr, true}, {"D", nullptr, true}, {"a:D", nullptr, true}, {"p:d:A:c", nullptr, false},
               {"a", "", false},     {"a", "1", false},    {"", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.variable != nullptr ? " off" : ""));
    veldra_test::EnvScope variable;
    variable.set("KROSQL_TCPTIMESTAMPS_OFF", c.variable);
    runtime().setTraceOptions(c.options);  // the change recomputes the switch
    EXPECT_EQ(VELDRA::TCPTimestampsEnabled.load(), c.expected);
    EXPECT_EQ(runtime().getTCPTimestampSupport(), c.expected);
  }
  // An external writer wants them too.
  runtime().setTraceOptions("");
  // The word is now 0, so only the external writer can turn TCP time stamps on here.
  runtime().setExternalTracewriter([](const char*, size_t) {});
  EXPECT_TRUE(runtime().getTCPTimestampSupport());
}

// Collects the text of every external write, one entry per call. Each test that uses it clears it
// first.
std::vector<std::string> s_external;
void recordExternal(const char* text, size_t length) { s_external.push_back(std::string(text, length)); }

TEST_F(ClientTrace, ExternalTraceWriter) {
  s_external.clear();
  runtime().setExternalTracewriter(recordExternal);
  EXPECT_TRUE(runtime().existsExternalTracewriter());
  EXPECT_TRUE(VELDRA::ExternalWriterEnabled.load());
  runtime().callExternalTracewriter("abc", 3);
  EXPECT_EQ(s_external, std::vector<std::string>{"abc"});
  // A null writer removes the previous one and clears the global switch, so the next call is
  // dropped and the count stays at one.
  runtime().setExternalTracewriter(nullptr);
  EXPECT_FALSE(VELDRA::ExternalWriterEnabled.load());
  runtime().callExternalTracewriter("lost", 4);
  EXPECT_EQ(s_external.size(), 1u);

  for (const char* value : {"", "1"}) {
    s_external.clear();
    veldra_test::EnvScope off;
    // When KROSQL_EXTERNALWRITER_OFF is set, even to an empty string, installing a writer passes
    // it exactly one notice and then refuses it.
    off.set("KROSQL_EXTERNALWRITER_OFF", value);
    runtime().setExternalTracewriter(recordExternal);
    ASSERT_EQ(s_external.size(), 1u);
    EXPECT_EQ(s_external[0], "::EXTERNAL TRACE IS DISABLED");
    // Checking 28 characters makes sure that the length given to the writer covers the notice text
    // exactly.
    EXPECT_EQ(s_external[0].size(), 28u);
    EXPECT_FALSE(runtime().existsExternalTracewriter());
    EXPECT_FALSE(VELDRA::ExternalWriterEnabled.load());
    runtime().callExternalTracewriter("lost", 4);
    EXPECT_EQ(s_external.size(), 1u);
  }
}

TEST_F(ClientTrace, StopOnError) {
  struct Case {
    const char* options;
    std::vector<bool> answers;  // for the code 1234, call after call
  } cases[] = {{"e1234/3", {false, false, true, true}},
               {"e1234", {true, true}},
               {"e1234/-5", {true}},
               {"e0/7", {false, false}},
               {"a", {false}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    runtime().setTraceOptions(c.options);
    // An error with another code neither answers true nor moves the count for 1234.
    EXPECT_FALSE(runtime().incrementErrorCounter(4321));
    for (size_t i = 0; i < c.answers.size(); ++i) EXPECT_EQ(runtime().incrementErrorCounter(1234), c.answers[i]) << i;
  }
  // A new "e" token starts the count again.
  runtime().setTraceOptions("e1234/2");
  EXPECT_FALSE(runtime().incrementErrorCounter(1234));
  // Setting the same token again restarts the count: one error before the reset and one after
  // still answer false, and only the second one after the reset answers true.
  runtime().setTraceOptions("e1234/2");
  EXPECT_FALSE(runtime().incrementErrorCounter(1234));
  EXPECT_TRUE(runtime().incrementErrorCounter(1234));
}

TEST_F(ClientTrace, TaskTraceContextsPerThread) {
  // With no options set yet this thread has no context.
  EXPECT_EQ(runtime().getTaskTraceContext(), nullptr);
  runtime().setTraceOptions("a:p");
  Runtime::TaskTraceContext* mine = runtime().getTaskTraceContext();
  ASSERT_NE(mine, nullptr);
  // The context is created with the current word (0x14 from "a:p"), a limit of 1000, ASCII
  // encoding, indent 0 and hex off.
  EXPECT_EQ(mine->flags, 0x14u);
  EXPECT_EQ(mine->traceableLimit, 1000u);
  EXPECT_EQ(mine->encoding, VELDRA_StringEncodingType::Ascii);
  EXPECT_EQ(mine->indent, 0u);
  EXPECT_FALSE(mine->hex);
  EXPECT_EQ(runtime().getTaskTraceContext(), mine);
  runtime().addTraceFlags(0x40);
  // addTraceFlags reaches the existing context as well: 0x14 | 0x40 = 0x54.
  EXPECT_EQ(runtime().getTaskTraceContext()->flags, 0x54u);
  std::vector<Runtime::TaskTraceContext*> others(4, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < others.size(); ++i)
    threads.emplace_back([&, i] {
      // Each thread gets a context of its own, and the same one on its second call. None of them
      // is the main thread's context.
      others[i] = runtime().getTaskTraceContext();
      EXPECT_EQ(runtime().getTaskTraceContext(), others[i]);
    });
  for (std::thread& t : threads) t.join();
  for (Runtime::TaskTraceContext* c : others) EXPECT_NE(c, mine);
  runtime().setCurrentFlagsInTraceContext(nullptr);
}

TEST_F(ClientTrace, TheWrapperLevelFollowsTheDebugBit) {
  VELDRA::TraceVeldraWrapper* wrapper = runtime().getTraceWrapper();
  ASSERT_NE(wrapper, nullptr);
  struct Step {
    const char* options;
    bool level;
  } steps[] = {{"d", true}, {"a", false}, {"c", true}, {"", false}, {"d:a", true}, {"p", false}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.options);
    runtime().setTraceOptions(s.options);
    EXPECT_EQ(wrapper->getTraceLevel(), s.level);
  }
  // The property map path updates the wrapper too: DEBUG raises the level and SQL alone drops it.
  runtime().setTraceOptions(Properties{{"DEBUG", "1"}});
  EXPECT_TRUE(wrapper->getTraceLevel());
  runtime().setTraceOptions(Properties{{"SQL", "1"}});
  EXPECT_FALSE(wrapper->getTraceLevel());
}

TEST_F(ClientTrace, TraceStreamsPerThreadWhileTheirBitIsOn) {
  veldra_test::TempDir tmp;
  const std::string file = tmp.path() + "/streams.prt";
  ASSERT_TRUE(runtime().getTraceWriter().setFileName(file.c_str()));
  VELDRA::TraceWriter& writer = runtime().getTraceWriter();
  // A stream exists only while the writer has tracing on for the thread; before any options there
  // is none.
  EXPECT_EQ(writer.getTraceStream(), nullptr);
  runtime().setTraceOptions("a");
  // With "a" only the 0x10 bit is on, so a request for 0x04 gets no stream.
  EXPECT_EQ(writer.getTraceStream(0x04), nullptr);  // no packet trace
  duz::ostream* sql = writer.getTraceStream(0x10);
  ASSERT_NE(sql, nullptr);
  // Without an argument the call returns the same per-thread stream that the 0x10 request made.
  EXPECT_EQ(writer.getTraceStream(), sql);
  *sql << "main " << 1 << '\n';
  sql->flush();
  duz::ostream* other = nullptr;
  std::thread([&] {
    // Another thread gets its own stream, but it writes into the same file, after the main
    // thread's flushed line.
    other = writer.getTraceStream(0x10);
    ASSERT_NE(other, nullptr);
    *other << "thread " << 2 << '\n';
    other->flush();
  }).join();
  EXPECT_NE(other, sql);
  // Switching off closes the file, so the read below sees everything that was written.
  runtime().setTraceOptions("");
  EXPECT_EQ(veldra_test::readFile(file), "main 1\nthread 2\n");
  EXPECT_EQ(writer.getRuntime(), &runtime());
  // The writer and the runtime point at each other.
  EXPECT_EQ(runtime().getTraceContext(), &writer);
}

// Frames of a trace controller write the call trace while its bit (the
// short call trace of "d") is on and link into the thread's call stack;
// without the bit, or without a controller, they neither write nor link.
TEST_F(ClientTrace, CallFramesOfATraceController) {
  // Expected file: frames without a result write a bare "<"; setResult writes "<=false" or
  // "<=true"; after omitBareReturn nothing is written on return unless a result was set. The null
  // controller frame and the frame made under "a" write nothing.
  veldra_test::TempDir tmp;
  const std::string file = tmp.path() + "/frames.prt";
  ASSERT_TRUE(runtime().getTraceWriter().setFileName(file.c_str()));
  const VELDRA::TraceController controller(runtime());
  runtime().setTraceOptions("d");
  Runtime::TaskTraceContext* context = runtime().getTaskTraceContext();
  ASSERT_NE(context, nullptr);
  {
    VELDRA::CallStackInfo outer(&controller, "Outer::call");
    EXPECT_EQ(context->currentEntry, &outer);
    // The outer frame becomes the context's current entry at depth 1, and the inner frame links to
    // it at depth 2 until its scope ends.
    EXPECT_EQ(outer.level(), 1u);
    {
      const VELDRA::CallStackInfo inner(&controller, "Inner::call");
      EXPECT_EQ(context->currentEntry, &inner);
      EXPECT_EQ(inner.previous(), &outer);
      EXPECT_EQ(inner.level(), 2u);
    }
    EXPECT_EQ(context->currentEntry, &outer);
    {
      VELDRA::CallStackInfo failed(&controller, "Failed::call");
      failed.setResult(false);
    }
    {
      VELDRA::CallStackInfo quiet(&controller, "Quiet::call");
      quiet.omitBareReturn();
    }
    outer.setResult(true);
  }
  EXPECT_EQ(context->currentEntry, nullptr);
  {
    const VELDRA::CallStackInfo none(static_cast<const VELDRA::TraceController*>(nullptr), "None::call");
    EXPECT_EQ(context->currentEntry, nullptr);
  }
  runtime().setTraceOptions("a");  // no call trace bit
  {
    const VELDRA::CallStackInfo off(&controller, "Off::call");
    EXPECT_EQ(runtime().getTaskTraceContext()->currentEntry, nullptr);
  }
  runtime().setTraceOptions("");
  EXPECT_EQ(veldra_test::readFile(file),
            ">Outer::call\n>Inner::call\n<\n>Failed::call\n<=false\n>Quiet::call\n<=true\n");
}

// ---- tracectl as the peer ---------------------------------------------------------

class TracectlPeer : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // Skipped under ThreadSanitizer for the reason given in the message.
    VELDRA_SKIP_BY_DESIGN("nss_wrapper's own locks are not seen by ThreadSanitizer");
#endif
    const std::string why = sandbox_.unavailable();
    // The test is skipped, with the sandbox's reason, when tracectl cannot run.
    VELDRA_REQUIRE(why.empty(), why);
  }
  void tracectl(const std::vector<std::string>& args) {
    veldra_test::ProgramResult r = sandbox_.run(args);
    // Every tracectl call must exit with 0; on failure the assertion shows the program's output.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  // A fresh runtime over the sandbox's profile directory (in a child).
  ClientRuntime& freshRuntime() {
    // The current runtime is detached first, so that the next call builds a new one that reads its
    // stored settings from the sandbox home. This replaces process-wide state, which is why
    // callers run it in a child.
    VELDRA_DetachDynamicLibrary();
    SecureStore::UserProfile::testing::overrideHomeDirectory(sandbox_.home().c_str());
    return *VELDRA::GetClientRuntime(nullptr, 0);
  }
  tracectl_test::Sandbox sandbox_;
};

TEST_F(TracectlPeer, StoredSettingsReachANewRuntime) {
  tracectl({"TRACE", "SQL", "ON"});
  tracectl({"TRACE", "PACKET", "ON"});
  tracectl({"TRACE", "SIZE", "100000"});
  // Stored settings: SQL and PACKET, a size of 100000, and a stop rule for error 1234 at the
  // second error.
  tracectl({"TRACE", "STOP", "ON", "ERROR", "1234", "COUNT", "2"});
  auto inChild = [&] {
    ClientRuntime& r = freshRuntime();
    // SQL and PACKET give 0x10 | 0x04 = 0x14, and the stop rule answers false at the first 1234
    // and true at the second.
    EXPECT_EQ(r.getTraceFlagWord(), 0x14u);
    EXPECT_EQ(r.getTraceWriter().getMaximumSize(), 100000);
    EXPECT_FALSE(r.incrementErrorCounter(1234));
    EXPECT_TRUE(r.incrementErrorCounter(1234));
    VELDRA_DetachDynamicLibrary();
  };
  VELDRA_EXPECT_IN_CHILD(inChild());
}

TEST_F(TracectlPeer, ChangesReachARunningProcess) {
  tracectl({"TRACE", "SQL", "ON"});
  auto inChild = [&] {
    ClientRuntime& r = freshRuntime();
    ASSERT_EQ(r.getTraceFlagWord(), 0x10u);
    const std::string pid = std::to_string(getpid());
    // The first check reads what the console announced before the runtime
    // was made; after it, nothing new: a check changes nothing.
    r.checkTraceUpdate();
    r.setTraceOptions("D");
    // The word stays 0x400 from "D", so this check found nothing to apply.
    r.checkTraceUpdate();
    EXPECT_EQ(r.getTraceFlagWord(), 0x400u);
    // Flags for this process: the stored ones with API added.
    tracectl({"-p", pid, "TRACE", "API", "ON"});
    r.checkTraceUpdate();
    // A posting for this process gives the stored SQL (0x10) plus API (0x40), and replaces the "D"
    // word.
    EXPECT_EQ(r.getTraceFlagWord(), 0x50u);
    // A change for another process leaves this one's flags.
    tracectl({"-p", std::to_string(getppid()), "TRACE", "PACKET", "ON"});
    r.setTraceOptions("D");
    r.checkTraceUpdate();
    // After another process's posting, the check applies this process's own settings again, 0x50,
    // over the "D" set just before it.
    EXPECT_EQ(r.getTraceFlagWord(), 0x50u);
    // "R" posted: the stored settings again.
    tracectl({"-p", pid, "TRACE", "REFRESH"});
    bool on = false;
    // updateTraceFlags also picks up the posted refresh: it reports the earlier word (0x50) as on
    // and leaves the stored 0x10.
    r.updateTraceFlags(on);
    EXPECT_TRUE(on);
    EXPECT_EQ(r.getTraceFlagWord(), 0x10u);
    // A stored change: read while the own slot says "R".
    tracectl({"TRACE", "DEBUG", "ON"});
    r.checkTraceUpdate();
    // The stored SQL and DEBUG together give 0x33.
    EXPECT_EQ(r.getTraceFlagWord(), 0x33u);
    tracectl({"TRACE", "OFF"});
    r.updateTraceFlags(on);
    EXPECT_TRUE(on);  // the word before the check
    EXPECT_EQ(r.getTraceFlagWord(), 0u);
    VELDRA_DetachDynamicLibrary();
  };
  VELDRA_EXPECT_IN_CHILD(inChild());
}

}  // namespace
