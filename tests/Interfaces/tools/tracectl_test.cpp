// tracectl as users run it: the built program, spawned with a command line,
// its standard output, standard error and exit status compared.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/emulation.h"
#include "support/run_program.h"
#include "Interfaces/tools/tracectl_sandbox.h"
#include "support/skip.h"

namespace {

using veldra_test::ProgramResult;

// Builds the expected usage text byte for byte, one newline after each line. The version line
// comes from the build's macro. The "TRACE OFF" line ends with one space and the "retrieved by"
// line with nine, and the comparison keeps them.
std::string usageText() {
  const std::vector<std::string> lines = {
      "Usage: tracectl [options] command",
      std::string("VELDRA  ") + VELDRA_TEST_PROJECT_VERSION,
      "Options:",
      "  -h           This help screen.",
      "  -v           Verbose operation.",
      "  -p <pid>     Execute command only for the specified process id.",
      "  -u <user>    Perform the operation for another user.",
      "Options must be separate, collating them is not supported.",
      "",
      "Commands for ODBC tracing:",
      "  [CONFIG] TRACE API ON|OFF",
      "    Enables/disables high level ODBC api trace.",
      "",
      "Commands for VELDRA tracing:",
      "  [CONFIG] TRACE SHORT ON|OFF",
      "    Enables/disables a method call trace.",
      "  [CONFIG] TRACE DEBUG ON|OFF",
      "    Enables/disables method arguments and a detailed debug trace.",
      "  [CONFIG] TRACE PACKET ON|OFF|<size>",
      "    Enables/disables packet trace, limiting the size of the traced",
      "    object to the specified number of bytes, or 1000 if no size is",
      "    specified.",
      "  [CONFIG] TRACE SQL ON|OFF",
      "    Enables/disables a high level SQL trace. Includes DISTRIBUTION",
      "    information automatically.",
      "  [CONFIG] TRACE DISTRIBUTION ON|OFF",
      "    Enables/disables a distribution trace",
      "  [CONFIG] TRACE TIMESTAMP ON|OFF",
      "    Enables/disables a timestamp prefix on each line that is traced.",
      "  [CONFIG] TRACE SIZE <size>",
      "    Limits the size of the trace file to <size> bytes, at least",
      "    8192 bytes are required.",
      "  [CONFIG] TRACE STOP ON ERROR <error>|OFF [COUNT <number>]",
      "    Stops tracing after the error <error> has happened <number>",
      "    times (default is 1), or switches the trace stop feature off.",
      "  CONFIG TRACE FILENAME <filename>",
      "    Sets the name of the trace file name. A '%p' in the name is",
      "    replaced by the process id.",
      "  TRACE REFRESH",
      "    Refreshes the trace settings from the configuration.",
      "    When -p is used, the dynamic options of the specified processes",
      "    are removed. When -p is not used, only client processes without",
      "    dynamic options are refreshed from the configuration.",
      "  TRACE OFF" + std::string(1, ' '),
      "    Switches all trace off.",
      "  PROFILE [RESET|COLLECT ON|COLLECT OFF]",
      "    Resets/Collects profile counter values from a running",
      "    veldra application.",
      "  PROFILE FILENAME <filename>",
      "    Sets the name of the profile file name. A '%p' in the name is",
      "    replaced by the process id.",
      "  SHOW CONFIG",
      "    Displays the configuration.",
      "  SHOW TRACESETTINGS",
      "    Displays the dynamic trace options.",
      "  SHOW ALL",
      "    Displays configuration and dynamic trace options.",
      "  SHOW PROFILE [DETAILS]",
      "    Displays the application profile retrieved by" + std::string(9, ' '),
      "    PROFILE COLLECT ON in a aggregated/detailed format.",
      "  SHOW HISTORY",
      "    Displays an usage history of this tool.",
      "",
      "All commands are case-insensitive, commands can be abbreviated.",
      "If a process id is specified, the options are valid for the",
      "specified process only, and are not used for new processes.",
      "CONFIG commands affect the configuration only, but not running",
      "processes (until a TRACE REFRESH or any TRACE command without",
      "CONFIG including those with process id).",
  };
  // Counting the lines catches an entry dropped or merged while the list is edited.
  EXPECT_EQ(lines.size(), 69u);
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Each test gets its own sandbox, so profile files never carry over. SetUp skips the test under
// ThreadSanitizer or when the sandbox reports a reason it cannot run.
class Tracectl : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    VELDRA_SKIP_BY_DESIGN("nss_wrapper's own locks are not seen by ThreadSanitizer");
#endif
    const std::string why = sandbox_.unavailable();
    // An empty reason means the sandbox is ready; otherwise the reason is passed to
    // VELDRA_REQUIRE.
    VELDRA_REQUIRE(why.empty(), why);
  }
  ProgramResult run(const std::vector<std::string>& args) { return sandbox_.run(args); }

 private:
  tracectl_test::Sandbox sandbox_;
};

// The message has a space before its first newline, and the expected text keeps it.
const char kNoCommand[] =
    "Error: No command given, use the -h option for an overview \n"
    "on commands and options.\n";
const char kHWarning[] =
    "Warning: The -H option has been deprecated. The settings will be updated for the physical "
    "host instead.\n";

// With no words, the usage goes to standard error with status 1. With -h it goes to standard
// output with status 0, even when followed by an unknown word or an unknown option such as "-x".
// Options before -h are accepted without changing that.
TEST_F(Tracectl, UsageGoesToStandardErrorWithoutWordsAndToStandardOutputForH) {
  ProgramResult none = run({});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, usageText());

  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"}, {"-h", "BOGUS"}, {"-v", "-p", "7", "-h", "-x"}}) {
    ProgramResult help = run(args);
    // The last argument labels each failure, telling the three help cases apart.
    EXPECT_EQ(help.status, 0) << args.back();
    EXPECT_EQ(help.out, usageText()) << args.back();
    EXPECT_EQ(help.err, "") << args.back();
  }
}

// One expected failure: the command line, then the exact standard error and standard output. Every
// case must exit with status 1.
struct Case {
  std::vector<std::string> args;
  std::string err;
  std::string out;
};

// Runs the cases a few at a time (each start of the program costs a lot under
// the sanitizers and under emulation) and checks each as a failure.
void expectFailures(const std::vector<Case>& cases) {
  // One slot per case, so each worker writes only the indices it drew and the vector needs no
  // lock.
  std::vector<ProgramResult> results(cases.size());
  std::atomic<size_t> next(0);
  auto worker = [&] {
    tracectl_test::Sandbox sandbox;
    // Each worker has its own sandbox, and so its own profile directory. The atomic post-increment
    // hands out each index exactly once, and a worker stops when the counter passes the end.
    for (size_t i; (i = next++) < cases.size();) results[i] = sandbox.run(cases[i].args);
  };
  std::vector<std::thread> workers;
  // User-mode emulation turns the spawn into a fork of the whole emulator,
  // which can hang while other threads hold its locks: one at a time there.
  const int count = veldra_test::running_emulated() ? 1 : 4;
  for (int n = 0; n < count; ++n) workers.emplace_back(worker);
  for (std::thread& w : workers) w.join();
  // Checks run after every worker has joined, in case order. Each argument is bracketed in the
  // label, so an empty argument shows as "[]".
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const ProgramResult& r = results[i];
    std::string line;
    for (const std::string& a : c.args) line += "[" + a + "]";
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_EQ(r.err, c.err) << line;
    EXPECT_EQ(r.out, c.out) << line;
  }
}

TEST_F(Tracectl, OptionErrors) {
  // Collated options and long options are unknown. The -p value must be a whole number of at least
  // 1. A missing argument is named per option. The -f option with -u passes without complaint. -H,
  // with or without a host, prints its warning on standard output before the no-command error.
  const std::vector<Case> cases = {
      {{"-vh"}, "Error: Unknown option -vh given.\n", ""},
      {{"-"}, "Error: Unknown option - given.\n", ""},
      {{"--help"}, "Error: Unknown option --help given.\n", ""},
      {{"-p", "0"}, "Error: Invalid process id specified as argument to -p option.\n", ""},
      {{"-p", "-3"}, "Error: Invalid process id specified as argument to -p option.\n", ""},
      {{"-p", "12x"}, "Error: Invalid process id specified as argument to -p option.\n", ""},
      {{"-p", ""}, "Error: Invalid process id specified as argument to -p option.\n", ""},
      // Below 1 once clamped to 32 bits, whatever the width of long.
      {{"-p", "-99999999999", "show", "all"},
       "Error: Invalid process id specified as argument to -p option.\n", ""},
      {{"-p"}, "Error: Option -p requires an argument.\n", ""},
      {{"-v", "-u"}, "Error: Option -u requires an argument.\n", ""},
      {{"-v"}, kNoCommand, ""},
      {{"-p", "12"}, kNoCommand, ""},
      {{"-f", "-u", "someone"}, kNoCommand, ""},
      {{"-H", "host"}, kNoCommand, kHWarning},
      {{"-H"}, kNoCommand, kHWarning},
  };
  expectFailures(cases);
}

TEST_F(Tracectl, SyntaxErrors) {
  // Prefixes shared by the expected messages: words left after a complete command, a command cut
  // short, and a word that fits nowhere.
  const std::string extra = "Error: Extra arguments after ";
  const std::string end = "Error: Unexpected end of command, expected ";
  const std::string syntax = "Error: Syntax error, found ";
  // With -p, any CONFIG command is refused before its remaining words are parsed. "t" is accepted
  // as TRACE, while "s" and "a" after it are syntax errors. Size values 8191, "4G" and "8K" are
  // refused. The keyword lists are compared verbatim and differ between the end-of-command and
  // syntax-error forms at the same position.
  const std::vector<Case> cases = {
      {{"-p", "5", "CONFIG", "TRACE", "SQL", "ON"},
       "Error: CONFIG command is not applicable with -p option.\n", ""},
      {{"-p", "5", "config", "bogus"}, "Error: CONFIG command is not applicable with -p option.\n", ""},
      {{"bogus"}, syntax + "bogus, expected one of CONFIG,TRACE,PROFILE,SHOW.\n", ""},
      {{""}, syntax + ", expected one of CONFIG,TRACE,PROFILE,SHOW.\n", ""},
      {{"config"}, end + "TRACE.\n", ""},
      {{"config", "tracer"}, syntax + "tracer, expected TRACE.\n", ""},
      {{"config", "trace"},
       end + "one of SHORT,DEBUG,PROFILE,PACKET,DISTRIBUTION,SIZE,FILENAME,SQL.\n", ""},
      {{"config", "trace", "profile", "on"},
       syntax + "profile, expected one of API,SHORT,DEBUG,PROFILE,PACKET,DISTRIBUTION,SIZE,FILENAME,SQL,STOP.\n",
       ""},
      {{"config", "trace", "s", "on"},
       syntax + "s, expected one of API,SHORT,DEBUG,PROFILE,PACKET,DISTRIBUTION,SIZE,FILENAME,SQL,STOP.\n",
       ""},
      {{"config", "trace", "a", "on"},
       syntax + "a, expected one of API,SHORT,DEBUG,PROFILE,PACKET,DISTRIBUTION,SIZE,FILENAME,SQL,STOP.\n",
       ""},
      {{"trace"}, end + "one of API,SHORT,SQL,PACKET,DISTRIBUTION,DEBUG,REFRESH,OFF.\n", ""},
      {{"t", "s", "on"},
       syntax + "s, expected one of API,SHORT,DEBUG,PACKET,DISTRIBUTION,REFRESH,OFF,SQL,STOP.\n", ""},
      {{"trace", "timestamp", "on"},
       syntax + "timestamp, expected one of API,SHORT,DEBUG,PACKET,DISTRIBUTION,REFRESH,OFF,SQL,STOP.\n",
       ""},
      {{"trace", "filename", "x"},
       syntax + "filename, expected one of API,SHORT,DEBUG,PACKET,DISTRIBUTION,REFRESH,OFF,SQL,STOP.\n",
       ""},
      {{"trace", "sql"}, end + "one of ON, OFF.\n", ""},
      {{"trace", "sql", "o"}, syntax + "o, expected one of ON, OFF.\n", ""},
      {{"trace", "sql", "onn"}, syntax + "onn, expected one of ON, OFF.\n", ""},
      {{"show", "config", "now"}, extra + "config: now\n", ""},
      {{"trace", "sql", "on", "extra1", "extra2"}, extra + "on: extra1 extra2\n", ""},
      {{"trace", "refresh", "x"}, extra + "refresh: x\n", ""},
      {{"config", "trace", "size", "8191"}, syntax + "8191, expected UNLIMITED or a number > 8192.\n", ""},
      {{"config", "trace", "size", "many"}, syntax + "many, expected UNLIMITED or a number > 8192.\n", ""},
      {{"config", "trace", "size", "4G"}, syntax + "4G, expected UNLIMITED or a number > 8192.\n", ""},
      {{"trace", "size", "8K"}, syntax + "8K, expected UNLIMITED or a number > 8192.\n", ""},
      {{"trace", "size"}, end + "one of UNLIMITED, <size>.\n", ""},
      {{"trace", "packet"}, end + "one of ON, OFF, <size>.\n", ""},
      {{"trace", "packet", "0"}, syntax + "0, expected one of ON, OFF, <size>.\n", ""},
      {{"config", "trace", "packet", "2X"}, syntax + "2X, expected one of ON, OFF, <size>.\n", ""},
      {{"trace", "stop"}, end + "ON.\n", ""},
      {{"trace", "stop", "at"}, syntax + "at, expected ON.\n", ""},
      {{"trace", "stop", "on"}, end + "ERROR.\n", ""},
      {{"trace", "stop", "on", "nonsense"}, syntax + "nonsense, expected ERROR.\n", ""},
      {{"trace", "stop", "on", "error"}, end + "<errorcode> or OFF.\n", ""},
      {{"trace", "stop", "on", "error", "0"}, syntax + "0, expected an error code.\n", ""},
      {{"trace", "stop", "on", "error", "x5"}, syntax + "x5, expected an error code.\n", ""},
      {{"trace", "stop", "on", "error", "5", "count"}, end + "<errorcount>.\n", ""},
      {{"trace", "stop", "on", "error", "5", "count", "0"}, syntax + "0, expected a positive number.\n", ""},
      {{"trace", "stop", "on", "error", "5", "times", "3"}, syntax + "times, expected COUNT.\n", ""},
      {{"trace", "stop", "on", "error", "5", "count", "3", "x"}, extra + "3: x\n", ""},
      {{"trace", "stop", "on", "error", "off", "x"}, extra + "off: x\n", ""},
      {{"config", "trace", "filename"}, end + "<filename>.\n", ""},
      {{"show"}, end + "one of CONFIG,TRACESETTINGS,ALL.\n", ""},
      {{"show", "profile", "summary"}, syntax + "summary, expected DETAILS.\n", ""},
      {{"show", "profile", "details", "x"}, extra + "details: x\n", ""},
      {{"show", "filename"}, syntax + "filename, expected one of CONFIG,TRACESETTINGS,ALL.\n", ""},
      {{"show", "history", "x"}, extra + "history: x\n", ""},
      {{"profile"}, end + "one of RESET,COLLECT,FILENAME.\n", ""},
      {{"profile", "collect"}, end + "one of ON, OFF.\n", ""},
      {{"profile", "collect", "o"}, syntax + "o, expected one of ON, OFF.\n", ""},
      {{"profile", "bogus"}, syntax + "bogus, expected one of RESET,COLLECT,FILENAME.\n", ""},
      {{"profile", "reset", "now"}, extra + "reset: now\n", ""},
  };
  // Same parallel runner as the option cases: every syntax error must give status 1, the exact
  // error text and no standard output.
  expectFailures(cases);
}

}  // namespace
