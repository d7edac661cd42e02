// tracectl's actions end to end: the built program run with command lines
// under nss_wrapper, its output and status compared, and the files it leaves
// (settings records, trace control file, history) read back byte by byte by
// the readers of tracectl_sandbox.h.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <tuple>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/tools/tracectl_sandbox.h"
#include "support/emulation.h"
#include "support/skip.h"
#include "support/strace_steps.h"

namespace {

using tracectl_test::ControlFile;
using tracectl_test::ProgramResult;
using tracectl_test::Sandbox;

const char kNone[] = "<no record>";
const char kImpersonation[] = "profile path error: Impersonation not supported, use sudo on this platform";
const char kOtherUser[] = "Change settings for other user not supported (use 'su' command).\n";

std::string workingDirectory() {
  char d[PATH_MAX];
  return getcwd(d, sizeof d) != nullptr ? d : "";
}

// SHOW CONFIG's report: the name, the flags and, for flags, their lines
// (api, short, debug, sql, distribution, timestamp; packet size or -1).
std::string configReport(const std::string& name, const std::string& flags, const std::vector<bool>& on = {},
                         int packet = -1) {
  std::string r = "\nConfiguration:\n  Trace file name    : " + name + "\n  Trace flags        : " +
                  (flags.empty() ? "(none set)" : flags) + "\n";
  if (flags.empty()) return r;
  const char* labels[] = {"    ODBC trace         : ", "    Short trace        : ", "    Debug trace        : ",
                          "    SQL trace          : ", "    Distribution trace : ", "    Time stamp prefix  : "};
  for (size_t i = 0; i < 6; ++i) r += std::string(labels[i]) + (on.at(i) ? "enabled" : "disabled") + "\n";
  r += packet < 0 ? "    Packet trace       : disabled\n"
                  : "    Packet trace       : enabled, size limit is " + std::to_string(packet) + "\n";
  return r;
}

// One part's line of SHOW TRACESETTINGS: process id and read count right-
// aligned in five places, a read count of 0 as blanks.
std::string partLine(int pid, int readCount, const std::string& flags) {
  auto five = [](int v) {
    std::string s = v == 0 ? "" : std::to_string(v);
    return std::string(s.size() < 5 ? 5 - s.size() : 0, ' ') + s;
  };
  return "    " + five(pid) + std::string(9, ' ') + five(readCount) + "  " + flags;
}

// SHOW TRACESETTINGS' report with the given part lines.
std::string settingsReport(int count, const std::vector<std::string>& parts = {}) {
  std::string r = "\nSettings:\n  Update count : " + std::to_string(count) +
                  "\n  Total size   : 26656\n    equivalent to 100 process-specific parts.\n  Version flag : 1\n"
                  "  Forced re-read of global configuration with last update.\n\n"
                  "  Process  Update count  Flags\n  " +
                  std::string(70, '-') + "\n";
  for (const std::string& p : parts) r += p + "\n";
  return r;
}

struct Step {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;
  std::string flags;          // the stored TRACEFLAGS, or kNone
  int updateCount;            // -1: no trace control file
  std::map<int32_t, std::string> parts;
  std::vector<std::string> history;  // recorded commands in order, pid first
};

const std::vector<bool> kSql = {false, false, false, true, false, false};

std::vector<Sequence> sequences() {
  const std::string cwd = workingDirectory();
  // Parts of dead processes are taken over: where two processes share the
  // file, they are live ones (this test and its parent).
  const int32_t self = getpid(), parent = getppid();
  const std::string p1 = std::to_string(self), p2 = std::to_string(parent);
  return {
      {"a new user switches the SQL trace on",
       {{{"trace", "sql", "on"}, 0, "", ""}},
       "a", 1, {}, {"CONFIG TRACE SQL ON", "TRACE REFRESH"}},
      {"a stored change alone announces nothing",
       {{{"config", "trace", "sql", "on"}, 0, "", ""}},
       "a", -1, {}, {"CONFIG TRACE SQL ON"}},
      {"one process starts from the stored flags",
       {{{"config", "trace", "sql", "on"}, 0, "", ""},
        {{"-p", "4711", "trace", "debug", "on"}, 0, "", ""},
        {{"show", "tracesettings"}, 0, settingsReport(1, {partLine(4711, 0, "d:a")}), ""}},
       "a", 1, {{4711, "d:a"}}, {"CONFIG TRACE SQL ON", "4711 TRACE DEBUG ON"}},
      {"a process refresh, then a change from the stored flags again",
       {{{"config", "trace", "sql", "on"}, 0, "", ""},
        {{"-p", "4711", "trace", "debug", "on"}, 0, "", ""},
        {{"-p", "4711", "trace", "refresh"}, 0, "", ""},
        {{"show", "tracesettings"}, 0, settingsReport(2, {partLine(4711, 0, "R")}), ""},
        {{"-p", "4711", "trace", "short", "on"}, 0, "", ""}},
       "a", 3, {{4711, "c:a"}},
       {"CONFIG TRACE SQL ON", "4711 TRACE DEBUG ON", "4711 TRACE REFRESH", "4711 TRACE SHORT ON"}},
      {"a process's own flags are its base",
       {{{"-p", "12", "trace", "api", "on"}, 0, "", ""},
        {{"-p", "12", "trace", "packet", "4096"}, 0, "", ""},
        {{"-p", "12", "trace", "size", "10000"}, 0, "", ""},
        {{"-p", "12", "trace", "stop", "on", "error", "-10108", "count", "2"}, 0, "", ""},
        {{"-p", "12", "trace", "distribution", "on"}, 0, "", ""},
        {{"-p", "12", "profile", "collect", "on"}, 0, "", ""},
        {{"-p", "12", "trace", "sql", "on"}, 0, "", ""},
        {{"-p", "12", "trace", "short", "on"}, 0, "", ""}},
       kNone, 8, {{12, "c:A:D:a:G2:p4096:s10000:e-10108/2"}},
       {"12 TRACE API ON", "12 TRACE PACKET ON", "12 TRACE SIZE 10000", "12 TRACE STOP ON ERROR -10108 COUNT 2",
        "12 TRACE DISTRIBUTION ON", "12 PROFILE COLLECT ON", "12 TRACE SQL ON", "12 TRACE SHORT ON"}},
      {"process switches off",
       {{{"-p", p1, "trace", "api", "on"}, 0, "", ""},
        {{"-p", p1, "trace", "api", "off"}, 0, "", ""},
        {{"-p", p1, "profile", "reset"}, 0, "", ""},
        {{"-p", p1, "profile", "collect", "off"}, 0, "", ""},
        {{"-p", p1, "trace", "stop", "on", "error", "off"}, 0, "", ""},
        {{"-p", p2, "trace", "short", "on"}, 0, "", ""},
        {{"-p", p2, "trace", "off"}, 0, "", ""},
        {{"show", "tracesettings"}, 0, settingsReport(7, {partLine(self, 0, ""), partLine(parent, 0, "")}),
         ""}},
       kNone, 7, {{self, ""}, {parent, ""}},
       {p1 + " TRACE API ON", p1 + " TRACE API OFF", p1 + " PROFILE RESET", p1 + " PROFILE COLLECT OFF",
        p1 + " TRACE STOP ON ERROR OFF", p2 + " TRACE SHORT ON", p2 + " TRACE OFF"}},
      {"everything off",
       {{{"trace", "sql", "on"}, 0, "", ""},
        {{"trace", "off"}, 0, "", ""},
        {{"show", "config"}, 0, configReport("veldratrace-%p.prt", ""), ""}},
       "", 2, {}, {"CONFIG TRACE SQL ON", "TRACE REFRESH", "TRACE OFF", "TRACE REFRESH"}},
      {"every stored setting in turn",
       {{{"config", "trace", "short", "on"}, 0, "", ""},
        {{"config", "trace", "api", "on"}, 0, "", ""},
        {{"config", "trace", "debug", "on"}, 0, "", ""},
        {{"config", "trace", "distribution", "on"}, 0, "", ""},
        {{"config", "trace", "sql", "on"}, 0, "", ""},
        {{"config", "trace", "compress", "on"}, 0, "", ""},
        {{"config", "trace", "timestamp", "on"}, 0, "", ""},
        {{"config", "trace", "packet", "2K"}, 0, "", ""},
        {{"config", "trace", "size", "1M"}, 0, "", ""},
        {{"config", "trace", "stop", "on", "error", "-10108", "count", "3"}, 0, "", ""},
        {{"show", "config"}, 0,
         configReport("veldratrace-%p.prt", "c:A:d:D:a:z:T:p2048:s1048576:e-10108/3", {true, true, true, true, true, true},
                      2048),
         ""}},
       "c:A:d:D:a:z:T:p2048:s1048576:e-10108/3", -1, {},
       {"CONFIG TRACE SHORT ON", "CONFIG TRACE API ON", "CONFIG TRACE DEBUG ON", "CONFIG TRACE DISTRIBUTION ON",
        "CONFIG TRACE SQL ON", "CONFIG TRACE COMPRESS ON", "CONFIG TRACE TIMESTAMP ON", "CONFIG TRACE PACKET ON",
        "CONFIG TRACE SIZE 1048576", "CONFIG TRACE STOP ON ERROR -10108 COUNT 3"}},
      {"trace commands without -p: stored change and refresh each",
       {{{"trace", "short", "on"}, 0, "", ""},
        {{"trace", "debug", "on"}, 0, "", ""},
        {{"trace", "packet", "on"}, 0, "", ""},
        {{"trace", "size", "unlimited"}, 0, "", ""},
        {{"trace", "stop", "on", "error", "5"}, 0, "", ""},
        {{"profile", "reset"}, 0, "", ""},
        {{"trace", "api", "on"}, 0, "", ""},
        {{"trace", "distribution", "on"}, 0, "", ""},
        {{"trace", "debug", "off"}, 0, "", ""}},
       "c:A:D:G1:p1000:e5", 9, {},
       {"CONFIG TRACE SHORT ON", "TRACE REFRESH", "CONFIG TRACE DEBUG ON", "TRACE REFRESH",
        "CONFIG TRACE PACKET ON", "TRACE REFRESH", "CONFIG TRACE SIZE -1", "TRACE REFRESH",
        "CONFIG TRACE STOP ON ERROR 5", "TRACE REFRESH", "PROFILE RESET", "TRACE REFRESH", "CONFIG TRACE API ON",
        "TRACE REFRESH", "CONFIG TRACE DISTRIBUTION ON", "TRACE REFRESH", "CONFIG TRACE DEBUG OFF",
        "TRACE REFRESH"}},
      {"sizes and stop clauses as recorded",
       {{{"config", "trace", "size", "unlimited"}, 0, "", ""},
        {{"config", "trace", "stop", "on", "error", "-10108", "count", "1"}, 0, "", ""},
        {{"config", "trace", "packet", "off"}, 0, "", ""}},
       "e-10108/1", -1, {},
       {"CONFIG TRACE SIZE -1", "CONFIG TRACE STOP ON ERROR -10108", "CONFIG TRACE PACKET OFF"}},
      {"SHOW CONFIG stores the default file name; an empty name means the working directory",
       {{{"show", "config"}, 0, configReport("veldratrace-%p.prt", ""), ""},
        {{"config", "trace", "filename", ""}, 0, "", ""},
        {{"show", "config"}, 0, configReport(cwd + "/VELDRA-%p.txt", ""), ""},
        {{"config", "trace", "filename", "/var/tmp/t-%p.prt"}, 0, "", ""},
        {{"config", "trace", "sql", "on"}, 0, "", ""},
        {{"show", "all"}, 0, configReport("/var/tmp/t-%p.prt", "a", kSql) + settingsReport(0), ""}},
       "a", 0, {}, {"CONFIG TRACE FILENAME", "CONFIG TRACE FILENAME /var/tmp/t-%p.prt", "CONFIG TRACE SQL ON"}},
      {"profile file names",
       {{{"show", "profile"}, 1, "", "Error getting profile file name ().\n"},
        {{"profile", "filename", "/tmp/p-%p.prt"}, 0, "", ""},
        {{"show", "profile"}, 0, "no profile data found.\n", ""},
        {{"-v", "show", "profile", "details"},
         0,
         "\nsearch path:/tmp\n\nsearch name pattern:p-%p.prt\nno profile data found.\n",
         ""}},
       kNone, -1, {}, {"PROFILE FILENAME /tmp/p-%p.prt"}},
      {"reports that change nothing",
       {{{"show", "history"}, 1, "Command history is empty.\n", ""},
        {{"show", "file"}, 1, "", ""},
        {{"-h"}, 0, "", ""},
        {{"show", "tracesettings"}, 0, settingsReport(0), ""},
        // The word after -H is skipped whatever it is, even an option.
        {{"-H", "-x", "show", "tracesettings", "now"}, 0,
         "Warning: The -H option has been deprecated. The settings will be updated for the physical host "
         "instead.\n" + settingsReport(0),
         ""}},
       kNone, 0, {}, {}},
      {"another user",
       {{{"-u", "someone", "show", "config"},
         1, "", "Error getting trace file name (" + std::string(kImpersonation) + ").\n"},
        {{"-u", "someone", "trace", "sql", "on"}, 1, "", "Error getting trace flags (" + std::string(kImpersonation) + ").\n"},
        {{"-u", "someone", "config", "trace", "api", "on"},
         1, "", "Error getting trace flags (" + std::string(kImpersonation) + ").\n"},
        {{"-u", "someone", "trace", "off"},
         1, "", "Failed to write trace configuration (" + std::string(kImpersonation) + ").\n"},
        {{"-u", "someone", "config", "trace", "filename", "x"},
         1, "", "Error setting trace file name (" + std::string(kImpersonation) + ")\n"},
        {{"-u", "someone", "profile", "filename", "x"},
         1, "", "Error setting trace file name (" + std::string(kImpersonation) + ")\n"},
        {{"-u", "someone", "show", "profile"},
         1, "", "Error getting profile file name (" + std::string(kImpersonation) + ").\n"},
        {{"-u", "someone", "-p", "5", "trace", "sql", "on"}, 1, "", kOtherUser},
        {{"-u", "someone", "-p", "5", "trace", "off"}, 1, "", kOtherUser},
        {{"-u", "someone", "trace", "refresh"}, 1, "", kOtherUser},
        {{"-u", "someone", "show", "tracesettings"}, 1, "", kOtherUser},
        {{"-u", "someone", "show", "history"},
         1, "", "Error: Impersonation not supported, use sudo on this platform\n"}},
       kNone, -1, {}, {}},
  };
}

class ConsoleActions : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    VELDRA_SKIP_BY_DESIGN("nss_wrapper's own locks are not seen by ThreadSanitizer");
#endif
    const std::string why = Sandbox().unavailable();
    VELDRA_REQUIRE(why.empty(), why);
  }
};

std::string words(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += "[" + a + "]";
  return s;
}

TEST_F(ConsoleActions, CommandSequences) {
  for (const Sequence& seq : sequences()) {
    SCOPED_TRACE(seq.name);
    Sandbox box;
    for (const Step& step : seq.steps) {
      ProgramResult r = box.run(step.args);
      EXPECT_EQ(r.status, step.status) << words(step.args) << r.err;
      // -h prints the usage, compared by the parser's tests.
      if (step.args != std::vector<std::string>{"-h"}) {
        EXPECT_EQ(r.out, step.out) << words(step.args);
      }
      EXPECT_EQ(r.err, step.err) << words(step.args);
    }
    const std::map<std::string, std::string> records = box.records();
    auto flags = records.find("KRO/ODBC/TRACEFLAGS");
    EXPECT_EQ(flags != records.end() ? flags->second : kNone, seq.flags);

    ControlFile control = box.control();
    if (seq.updateCount < 0) {
      EXPECT_TRUE(control.bytes.empty()) << "no trace control file";
    } else {
      ASSERT_TRUE(control.valid()) << control.bytes.size();
      EXPECT_EQ(control.updateCount(), seq.updateCount);
      EXPECT_EQ(control.totalSize(), 26656);
      EXPECT_EQ(control.version(), 1);
      EXPECT_EQ(control.globalReRead(), 1);
      EXPECT_EQ(control.initialized(), 1);
      EXPECT_EQ(control.spinLock(), 0);
      EXPECT_EQ(control.bytes.substr(24, 232), std::string(232, '\0'));
      EXPECT_EQ(control.owned(), seq.parts);
      struct stat st;
      ASSERT_EQ(stat(box.controlFile().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    EXPECT_EQ(box.history(), seq.history);
    if (!seq.history.empty()) {
      const std::string bytes = tracectl_test::readFileBytes(box.historyFile());
      ASSERT_EQ(bytes.size(), 12000u);
      for (const tracectl_test::HistoryLine& l : tracectl_test::historyLines(bytes)) EXPECT_EQ(l.last, '\n');
      struct stat st;
      ASSERT_EQ(stat(box.historyFile().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
  }
}

// A history line: the time stamp of local time, the user field blank, the
// process id right-aligned, the command left-aligned; the listing sorted by
// time stamp after its header.
TEST_F(ConsoleActions, HistoryLinesAndListing) {
  Sandbox box;
  const time_t before = time(nullptr);
  ASSERT_EQ(box.run({"-p", "4711", "trace", "sql", "on"}).status, 0);
  const time_t after = time(nullptr);
  const std::vector<tracectl_test::HistoryLine> lines =
      tracectl_test::historyLines(tracectl_test::readFileBytes(box.historyFile()));
  ASSERT_EQ(lines.size(), 100u);
  const tracectl_test::HistoryLine& l = lines[0];
  bool stampMatches = false;
  for (time_t t = before; t <= after; ++t) {
    struct tm tm;
    localtime_r(&t, &tm);
    char expected[40];
    strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S.000000", &tm);
    stampMatches = stampMatches || l.stamp == expected;
  }
  EXPECT_TRUE(stampMatches) << l.stamp;
  EXPECT_EQ(l.user, std::string(20, ' '));
  EXPECT_EQ(l.pid, "      4711");
  EXPECT_EQ(l.command, "TRACE SQL ON" + std::string(48, ' '));
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].user, std::string(20, '-'));

  // Lines written out of order in the file are listed by time stamp.
  std::string bytes = tracectl_test::readFileBytes(box.historyFile());
  const std::string older = "2001-02-03 04:05:06.000000" + std::string(21, ' ') + " " + std::string(10, ' ') + " " +
                            "CONFIG TRACE API ON" + std::string(41, ' ') + "\n";
  ASSERT_EQ(older.size(), 120u);
  bytes.replace(5 * 120, 120, older);
  std::ofstream(box.historyFile(), std::ios::binary) << bytes;
  ProgramResult r = box.run({"show", "history"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "DATE                       USER                PROCESS     COMMAND\n" + std::string(120, '-') +
                       "\n" + older + bytes.substr(0, 120) + "\n");

  // A file of placeholders only.
  std::string placeholders;
  for (int i = 0; i < 100; ++i)
    placeholders += "1970-01-01 00:00:00.000000 -------------------- ---------- " + std::string(60, '-') + "\n";
  std::ofstream(box.historyFile(), std::ios::binary) << placeholders;
  r = box.run({"show", "history"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Command history is empty.\n\n");
}

// Writes a trace control file of the given parts (pid, read count, flags).
void writeControlFile(const std::string& path, int32_t updateCount,
                      const std::vector<std::tuple<int32_t, int32_t, std::string>>& parts) {
  std::string bytes(26656, '\0');
  const int32_t header[] = {updateCount, 26656, 1, 1, 1};
  memcpy(&bytes[0], header, sizeof header);
  for (size_t i = 0; i < parts.size(); ++i) {
    const int32_t fields[] = {std::get<0>(parts[i]), std::get<1>(parts[i])};
    memcpy(&bytes[256 + 264 * i], fields, sizeof fields);
    memcpy(&bytes[256 + 264 * i + 8], std::get<2>(parts[i]).c_str(), std::get<2>(parts[i]).size());
  }
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), 0600);
}

// A process id that no process has: a child that has ended and been reaped.
pid_t deadProcessID() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status;
  waitpid(pid, &status, 0);
  return pid;
}

TEST_F(ConsoleActions, PartsOfLiveProcessesAreKeptAndADeadOnesPartIsTakenOver) {
  Sandbox box;
  ASSERT_EQ(box.run({"show", "tracesettings"}).status, 0);  // makes the directory and the file
  // Process 1 is alive for everyone (kill answers EPERM to other users).
  std::vector<std::tuple<int32_t, int32_t, std::string>> parts(100, std::make_tuple(1, 3, std::string("c")));
  writeControlFile(box.controlFile(), 9, parts);
  ProgramResult r = box.run({"-p", "4711", "trace", "sql", "on"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(box.control().updateCount(), 9);

  std::get<0>(parts[42]) = deadProcessID();
  std::get<1>(parts[42]) = 77;
  std::get<2>(parts[42]) = "A:d:T";
  writeControlFile(box.controlFile(), 9, parts);
  r = box.run({"-p", "4711", "trace", "sql", "on"});
  EXPECT_EQ(r.status, 0) << r.err;
  ControlFile c = box.control();
  EXPECT_EQ(c.pid(42), 4711);
  EXPECT_EQ(c.readCount(42), 77) << "kept until the new owner acknowledges";
  EXPECT_EQ(c.flags(42), "a");
  EXPECT_EQ(c.updateCount(), 10);
  r = box.run({"show", "tracesettings"});
  EXPECT_NE(r.out.find("\n" + partLine(4711, 77, "a") + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n" + partLine(1, 3, "c") + "\n"), std::string::npos) << r.out;
}

// Foreign bytes in the file: flags without terminator and negative owners
// never crash a report, and a negative owner's part is free to take.
TEST_F(ConsoleActions, ForeignBytesInTheControlFile) {
  Sandbox box;
  ASSERT_EQ(box.run({"show", "tracesettings"}).status, 0);
  std::vector<std::tuple<int32_t, int32_t, std::string>> parts(100, std::make_tuple(1, 0, std::string(256, 'x')));
  std::get<0>(parts[3]) = -5;
  writeControlFile(box.controlFile(), -1, parts);
  ProgramResult r = box.run({"show", "tracesettings"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\n" + partLine(1, 0, std::string(255, 'x')) + "\n"), std::string::npos);
  r = box.run({"-p", "99", "trace", "short", "on"});
  EXPECT_EQ(r.status, 0) << r.err;
  ControlFile c = box.control();
  EXPECT_EQ(c.pid(3), 99);
  EXPECT_EQ(c.flags(3), "c");
  EXPECT_EQ(c.updateCount(), 0) << "the count wraps";
}

// The file is never truncated or re-created in place: a process that has
// the old one mapped keeps its pages (no SIGBUS), and a larger one is never
// shrunk.
TEST_F(ConsoleActions, AWrongSizedFileIsReplacedNotTruncated) {
  for (size_t size : {size_t(100), size_t(30000)}) {
    SCOPED_TRACE(size);
    Sandbox box;
    ASSERT_EQ(box.run({"show", "history"}).status, 1);  // makes the directory
    const std::string path = box.controlFile();
    {
      std::ofstream f(path, std::ios::binary);
      f << std::string(size, '\x07');
    }
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* old = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(old, MAP_FAILED);
    ProgramResult r = box.run({"trace", "refresh"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Still there, whole: reading the last byte would raise SIGBUS after a
    // truncation.
    EXPECT_EQ(static_cast<volatile char*>(old)[size - 1], '\x07');
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, off_t(size)) << "the old file keeps its size";
    munmap(old, size);
    close(fd);
    ControlFile c = box.control();
    ASSERT_TRUE(c.valid());
    EXPECT_EQ(c.updateCount(), 1);
    EXPECT_EQ(c.owned().size(), 0u);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // No temporary file is left behind.
    int named = 0;
    if (DIR* d = opendir(box.profileDir().c_str())) {
      while (dirent* e = readdir(d)) named += strncmp(e->d_name, "ODBC.shm", 8) == 0;
      closedir(d);
    }
    EXPECT_EQ(named, 1);
  }
}

TEST_F(ConsoleActions, AControlFileThatCannotBeMadeIsReported) {
  Sandbox box;
  ASSERT_EQ(box.run({"show", "history"}).status, 1);
  ASSERT_EQ(mkdir(box.controlFile().c_str(), 0700), 0);
  ProgramResult r = box.run({"trace", "sql", "on"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error opening shared memory: Cannot open shared memory file " + box.controlFile() + ", rc=" +
                       std::to_string(EISDIR) + ":" + strerror(EISDIR) + ", aborting.\n");
  // The stored change and its record stay.
  EXPECT_EQ(box.records().at("KRO/ODBC/TRACEFLAGS"), "a");
  EXPECT_EQ(box.history(), std::vector<std::string>{"CONFIG TRACE SQL ON"});
  int named = 0;
  if (DIR* d = opendir(box.profileDir().c_str())) {
    while (dirent* e = readdir(d)) named += strncmp(e->d_name, "ODBC.shm", 8) == 0;
    closedir(d);
  }
  EXPECT_EQ(named, 1) << "no temporary file is left behind";
}

TEST_F(ConsoleActions, AnotherVersionGetsItsHeaderOnlyReinitialised) {
  Sandbox box;
  ASSERT_EQ(box.run({"show", "history"}).status, 1);
  writeControlFile(box.controlFile(), 5, {std::make_tuple(1, 4, std::string("d"))});
  std::string bytes = tracectl_test::readFileBytes(box.controlFile());
  const int32_t version = 7, zero = 0;
  memcpy(&bytes[8], &version, 4);
  memcpy(&bytes[12], &zero, 4);
  std::ofstream(box.controlFile(), std::ios::binary) << bytes;
  ASSERT_EQ(box.run({"trace", "refresh"}).status, 0);
  ControlFile c = box.control();
  EXPECT_EQ(c.version(), 1);
  EXPECT_EQ(c.globalReRead(), 1);
  EXPECT_EQ(c.updateCount(), 6);
  EXPECT_EQ(c.owned(), (std::map<int32_t, std::string>{{1, "d"}}));
  EXPECT_EQ(c.readCount(0), 4);
}

// Two consoles started at once, on a missing file each time: both succeed,
// each process gets exactly one part and both announcements count.
TEST_F(ConsoleActions, TwoConsolesAtOnce) {
  Sandbox box;
  ASSERT_EQ(box.run({"config", "trace", "api", "on"}).status, 0);
  // Live processes, whose parts are never taken over.
  const int32_t self = getpid(), parent = getppid();
  const std::string a = std::to_string(self), b = std::to_string(parent);
  const int rounds = veldra_test::running_emulated() ? 8 : 25;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    unlink(box.controlFile().c_str());
    // Started one after the other from this thread, running at once.
    auto first = box.start({"-p", a, "trace", "debug", "on"}, tracectl_test::ownTracectl(), "a-");
    auto second = box.start({"-p", b, "trace", "short", "on"}, tracectl_test::ownTracectl(), "b-");
    ProgramResult ra = veldra_test::finishProgram(first), rb = veldra_test::finishProgram(second);
    EXPECT_EQ(ra.status, 0) << ra.err;
    EXPECT_EQ(rb.status, 0) << rb.err;
    ControlFile c = box.control();
    ASSERT_TRUE(c.valid());
    EXPECT_EQ(c.updateCount(), 2);
    EXPECT_EQ(c.owned(), (std::map<int32_t, std::string>{{self, "A:d"}, {parent, "c:A"}}));
  }
  // Same process from both: one part.
  for (int round = 0; round < rounds; ++round) {
    auto first = box.start({"-p", "77", "trace", "debug", "on"}, tracectl_test::ownTracectl(), "a-");
    auto second = box.start({"-p", "77", "trace", "debug", "on"}, tracectl_test::ownTracectl(), "b-");
    EXPECT_EQ(veldra_test::finishProgram(first).status, 0);
    EXPECT_EQ(veldra_test::finishProgram(second).status, 0);
    int count = 0;
    ControlFile c = box.control();
    for (int i = 0; i < 100; ++i) count += c.pid(i) == 77;
    EXPECT_EQ(count, 1) << round;
  }
  const std::string history = tracectl_test::readFileBytes(box.historyFile());
  ASSERT_EQ(history.size(), 12000u);
  for (const tracectl_test::HistoryLine& l : tracectl_test::historyLines(history)) EXPECT_EQ(l.last, '\n');
}

// The i386 and the x86-64 tracectl on the same files, one after the other
// and at the same time.
TEST_F(ConsoleActions, SharedWithTheOtherBuild) {
  const std::string peer = tracectl_test::peerTracectl();
  if (peer.empty()) VELDRA_SKIP_BY_DESIGN("the other build's tracectl is not built (yet)");
  Sandbox box;
#if defined(__SANITIZE_THREAD__)
  VELDRA_SKIP_BY_DESIGN("nss_wrapper's own locks are not seen by ThreadSanitizer");
#endif
  const std::string why = box.unavailable(peer);
  VELDRA_REQUIRE(why.empty(), why);
  const std::string own = tracectl_test::ownTracectl();
  const int32_t self = getpid(), parent = getppid();
  const std::string p1 = std::to_string(self), p2 = std::to_string(parent);
  EXPECT_EQ(box.run({"-p", p1, "trace", "sql", "on"}, own).status, 0);
  EXPECT_EQ(box.run({"-p", p2, "trace", "short", "on"}, peer).status, 0);
  EXPECT_EQ(box.run({"trace", "api", "on"}, peer).status, 0);
  EXPECT_EQ(box.run({"-p", p1, "trace", "debug", "on"}, own).status, 0);
  ProgramResult r = box.run({"show", "all"}, own);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, configReport("veldratrace-%p.prt", "A", {true, false, false, false, false, false}) +
                       settingsReport(4, {partLine(self, 0, "d:a"), partLine(parent, 0, "c")}));
  EXPECT_EQ(box.run({"show", "all"}, peer).out, r.out);
  EXPECT_EQ(box.run({"show", "history"}, peer).out, box.run({"show", "history"}, own).out);
  const int rounds = veldra_test::running_emulated() ? 6 : 15;
  for (int round = 0; round < rounds; ++round) {
    auto first = box.start({"-p", p1, "trace", "api", "on"}, own, "a-");
    auto second = box.start({"-p", p2, "trace", "api", "on"}, peer, "b-");
    EXPECT_EQ(veldra_test::finishProgram(first).status, 0);
    EXPECT_EQ(veldra_test::finishProgram(second).status, 0);
  }
  ControlFile c = box.control();
  EXPECT_EQ(c.updateCount(), 4 + 2 * rounds);
  EXPECT_EQ(c.owned(), (std::map<int32_t, std::string>{{self, "A:d:a"}, {parent, "c:A"}}));
  EXPECT_EQ(box.history().size(), size_t(5 + 2 * rounds));
}

// Many consoles at once each switch on a setting of their own in the stored
// flags, the i386 and the x86-64 build alternating. Every console that
// reports success finds its switch in the final flags (a read and a write
// outside one lock lost some), one that cannot have the lock says so at
// once and changes nothing, and the files stay whole.
TEST_F(ConsoleActions, ManyConsolesChangingTheStoredFlagsLoseNothing) {
  Sandbox box;
  std::vector<std::string> programs = {tracectl_test::ownTracectl()};
  const std::string peer = tracectl_test::peerTracectl();
  if (!peer.empty() && box.unavailable(peer).empty()) programs.push_back(peer);
  const struct {
    std::vector<std::string> args;
    std::string token;
  } switches[] = {
      {{"config", "trace", "api", "on"}, "A"},
      {{"trace", "short", "on"}, "c"},
      {{"config", "trace", "debug", "on"}, "d"},
      {{"trace", "distribution", "on"}, "D"},
      {{"config", "trace", "sql", "on"}, "a"},
      {{"trace", "packet", "on"}, "p1000"},
      {{"config", "trace", "size", "65536"}, "s65536"},
      {{"trace", "stop", "on", "error", "5"}, "e5"},
      {{"profile", "collect", "on"}, "G2"},
  };
  const size_t count = sizeof(switches) / sizeof(switches[0]);
  const int rounds = veldra_test::running_emulated() ? 2 : 5;
  int succeeded = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(box.run({"trace", "off"}).status, 0);
    std::vector<tracectl_test::StartedProgram> started;
    for (size_t i = 0; i < count; ++i)
      started.push_back(box.start(switches[i].args, programs[(i + size_t(round)) % programs.size()],
                                  std::to_string(i) + "-"));
    std::vector<ProgramResult> results;
    for (const auto& s : started) results.push_back(veldra_test::finishProgram(s));
    const std::map<std::string, std::string> records = box.records();
    const auto stored = records.find("KRO/ODBC/TRACEFLAGS");
    ASSERT_NE(stored, records.end());
    std::vector<std::string> tokens;
    std::stringstream flags(stored->second);
    for (std::string token; std::getline(flags, token, ':');) tokens.push_back(token);
    for (size_t i = 0; i < count; ++i) {
      const bool present = std::find(tokens.begin(), tokens.end(), switches[i].token) != tokens.end();
      if (results[i].status == 0) {
        ++succeeded;
        EXPECT_TRUE(present) << switches[i].token << " reported set, flags \"" << stored->second << "\"";
      } else {
        EXPECT_EQ(results[i].status, 1) << switches[i].token;
        EXPECT_EQ(results[i].err, "Error setting trace flags (error putuser).\n") << switches[i].token;
        EXPECT_FALSE(present) << switches[i].token << " reported failed, flags \"" << stored->second << "\"";
      }
    }
    bool wellFormed = false;
    tracectl_test::storedRecords(box.dataFile(), &wellFormed);
    EXPECT_TRUE(wellFormed);
    EXPECT_NE(access((box.profileDir() + "/ZORI_KRO.LCK").c_str(), F_OK), 0);
  }
  EXPECT_GT(succeeded, 0);
  const std::string history = tracectl_test::readFileBytes(box.historyFile());
  ASSERT_EQ(history.size(), 12000u);
  for (const tracectl_test::HistoryLine& l : tracectl_test::historyLines(history)) EXPECT_EQ(l.last, '\n');
}

// A FIFO where the settings records or the update lock belong: the
// console is refused or reads no settings, but never waits on it, and the
// FIFO stays.
TEST_F(ConsoleActions, AFifoAmongTheProfileFilesIsNeverWaitedOn) {
  Sandbox box;
  ASSERT_EQ(box.run({"show", "config"}).status, 0);  // the profile directory
  const std::string dir = box.profileDir();
  for (const std::string name : {"ZORI_KRO.DAT", "ZORI_KRO.LCK"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"show", "config"}, {"trace", "sql", "on"}}) {
      SCOPED_TRACE(args[0]);
      const veldra_test::StartedProgram started = box.start(args);
      ASSERT_GT(started.pid, 0) << started.failure;
      int status = 0;
      pid_t ended = 0;
      // A console that waits on the FIFO never ends; one that does not may
      // still take long on a busy machine: the limit only tells a hang.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while ((ended = waitpid(started.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit)
        usleep(10000);
      if (ended == 0) {
        kill(started.pid, SIGKILL);
        waitpid(started.pid, &status, 0);
      }
      EXPECT_NE(ended, 0) << "the console waits on the FIFO";
      if (args[0] == "trace") {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "a change that cannot be stored is refused";
      }
      struct stat st;
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
    unlink(path.c_str());
  }
}

// The lines of a program's standard error.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Waits until a started program has written a whole line to standard
// error, or has ended (the limit only tells a hang); true when it wrote one.
bool awaitFirstErrorLine(const veldra_test::StartedProgram& started) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  const auto toldOne = [&] { return tracectl_test::readFileBytes(started.errPath).find('\n') != std::string::npos; };
  while (std::chrono::steady_clock::now() < limit) {
    if (toldOne()) return true;
    siginfo_t info;
    memset(&info, 0, sizeof info);
    // Ended (not reaped yet): it may have written its lines since the look.
    if (waitid(P_PID, id_t(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == started.pid)
      return toldOne();
    usleep(10000);
  }
  return false;
}

// Another process keeps the history file's lock, or its folder's, which a
// history of the wrong size (or none) needs to be made anew. The command,
// which records two lines, waits for a lock once, not once per line; it
// says of each line that it was not recorded, and why; it leaves the
// history as it was (never written into a file of the wrong size) and
// makes its change all the same. Once the lock is free, the next command
// records its lines.
//
// The wait is bounded through the program's test setting. The holder gives
// the lock up as soon as the first line is told: a console that waited for
// it again would then have it, and record its second line.
TEST_F(ConsoleActions, AHeldHistoryLockIsWaitedForOncePerCommand) {
  const struct {
    const char* name;
    size_t size;  // of the history file; 0: there is none
    bool folder;  // the folder's lock is held, else the file's
    const char* why;
  } cases[] = {
      {"the history file locked", 12000, false, ""},
      {"a history file of the wrong size, the file locked", 12001, false, "it holds 12001 bytes, not 12000"},
      {"a history file of the wrong size, its folder locked", 11999, true, "it holds 11999 bytes, not 12000"},
      {"no history file, its folder locked", 0, true, "the file is missing"},
  };
  const std::chrono::milliseconds bound(2000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    ASSERT_EQ(box.run({"trace", "sql", "on"}).status, 0);
    box.addEnvironment("KRO_TEST_LOCK_WAIT_MS=" + std::to_string(bound.count()));
    const std::string history = box.historyFile();
    if (c.size == 0) {
      ASSERT_EQ(unlink(history.c_str()), 0);
    } else if (c.size != 12000) {
      std::string odd(c.size, 'z');
      for (size_t i = 119; i < c.size; i += 120) odd[i] = '\n';
      std::ofstream(history, std::ios::binary) << odd;
    }
    const std::string before = tracectl_test::readFileBytes(history);
    const int held = open((c.folder ? box.profileDir() : history).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_SH), 0);
    const auto start = std::chrono::steady_clock::now();
    const veldra_test::StartedProgram started = box.start({"trace", "api", "on"});
    ASSERT_GT(started.pid, 0) << started.failure;
    const bool told = awaitFirstErrorLine(started);
    flock(held, LOCK_UN);
    close(held);
    const ProgramResult r = veldra_test::finishProgram(started);
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(told) << "ended without a word";
    EXPECT_GE(took, bound) << "did not wait";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // One line per command, each naming the history file: a history that
    // could not be made adds no line of its own.
    std::vector<std::string> said = lines(r.err);
    EXPECT_EQ(said.size(), 2u) << r.err;
    said.resize(2);
    const std::string where = "\" not recorded in the history file \"" + history + "\": ";
    const std::string first = "Warning: command \"CONFIG TRACE API ON" + where;
    EXPECT_EQ(said[0].compare(0, first.size(), first), 0) << said[0];
    const std::string reason = said[0].substr(std::min(first.size(), said[0].size()));
    EXPECT_EQ(reason.compare(0, strlen(c.why), c.why), 0) << reason;
    EXPECT_NE(reason.find(c.folder ? box.profileDir() : history), std::string::npos)
        << "names what was locked: " << reason;
    EXPECT_EQ(said[1], "Warning: command \"TRACE REFRESH" + where +
                           "not tried again: a lock it needs was not given earlier in this command");
    EXPECT_TRUE(tracectl_test::readFileBytes(history) == before) << "the history was changed";
    EXPECT_EQ(access(history.c_str(), F_OK) == 0, c.size != 0);
    const std::map<std::string, std::string> records = box.records();
    const auto flags = records.find("KRO/ODBC/TRACEFLAGS");
    ASSERT_NE(flags, records.end());
    EXPECT_EQ(flags->second, "A:a");

    const ProgramResult next = box.run({"trace", "sql", "off"});
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.err, "");
    const std::vector<std::string> commands = box.history();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(commands.end() - 2, commands.end()),
              (std::vector<std::string>{"CONFIG TRACE SQL OFF", "TRACE REFRESH"}));
  }
}

// Something at the history's name that is no history and cannot be
// replaced: the change is made, each of the command's two lines is told as
// not recorded in one line that names the file and why, and nothing else is
// said; what stands there keeps its mode.
TEST_F(ConsoleActions, AHistoryThatCannotBeMadeIsToldOnceALine) {
  const struct {
    const char* name;
    int (*make)(const char* path);
    const char* why;
  } cases[] = {
      {"a link that leads nowhere", [](const char* p) { return symlink("nowhere", p); },
       "the file is missing and cannot be made: "},
      {"a directory", [](const char* p) { return mkdir(p, 0755); }, "cannot open"},
      {"a FIFO", [](const char* p) { return mkfifo(p, 0644); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    ASSERT_EQ(box.run({"show", "config"}).status, 0);  // the profile directory
    const std::string history = box.historyFile();
    ASSERT_EQ(c.make(history.c_str()), 0);
    struct stat before;
    ASSERT_EQ(lstat(history.c_str(), &before), 0);
    const ProgramResult r = box.run({"trace", "sql", "on"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> said = lines(r.err);
    EXPECT_EQ(said.size(), 2u) << r.err;
    const char* commands[] = {"CONFIG TRACE SQL ON", "TRACE REFRESH"};
    for (size_t i = 0; i < said.size() && i < 2; ++i) {
      const std::string told = "Warning: command \"" + std::string(commands[i]) +
                               "\" not recorded in the history file \"" + history + "\": ";
      EXPECT_EQ(said[i].compare(0, told.size(), told), 0) << said[i];
      EXPECT_NE(said[i].find(c.why, told.size()), std::string::npos) << said[i];
    }
    struct stat after;
    ASSERT_EQ(lstat(history.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << std::oct << after.st_mode << " was " << before.st_mode;
  }
}

// A console killed at each call that changes the profile files (lock, data
// file, history, their temporary files) on its first run: it never leaves a
// short history file, nor a lock file that blocks the next console, which
// records its change and finds it in the history.
TEST_F(ConsoleActions, AConsoleKilledAtAnyStepBlocksNothing) {
  ASSERT_EQ(access(Sandbox::kStrace, X_OK), 0) << "strace is missing: scripts/setup.sh installs it";
  Sandbox box;
  veldra_test::TempDir logs;
  const std::string dir = box.profileDir(), log = logs.path() + "/calls";
  const std::vector<std::string> files = {dir + "/odbc.his", dir + "/odbc.his.tmp", dir + "/ZORI_KRO.LCK",
                                          dir + "/ZORI_KRO.DAT"};
  auto reset = [&] {
    for (const std::string& f : files) unlink(f.c_str());
  };
  const std::vector<std::string> first = {"trace", "sql", "on"};
  ASSERT_EQ(box.run({"show", "config"}).status, 0);  // the profile directory
  reset();
  ProgramResult dry = box.runTraced(veldra_test::straceOptions(files, log, ""), first);
  ASSERT_EQ(dry.status, 0) << dry.err;
  const std::vector<std::pair<std::string, int>> steps =
      veldra_test::changingSteps(veldra_test::tracedCalls(tracectl_test::readFileBytes(log)));
  ASSERT_GT(steps.size(), 10u) << tracectl_test::readFileBytes(log);
  for (const auto& step : steps) {
    const std::string at = step.first + " #" + std::to_string(step.second);
    SCOPED_TRACE(at);
    reset();
    ProgramResult killed =
        box.runTraced(veldra_test::straceOptions(files, "/dev/null", veldra_test::injectAt(step)), first);
    EXPECT_EQ(killed.status, -1) << "not killed: " << killed.err;
    const std::string history = tracectl_test::readFileBytes(dir + "/odbc.his");
    if (access((dir + "/odbc.his").c_str(), F_OK) == 0) {
      EXPECT_EQ(history.size(), 12000u) << "short history file";
    }
    ProgramResult next = box.run({"config", "trace", "api", "on"});
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.err, "");
    const std::map<std::string, std::string> records = box.records();
    const auto flags = records.find("KRO/ODBC/TRACEFLAGS");
    ASSERT_NE(flags, records.end());
    EXPECT_NE(flags->second.find('A'), std::string::npos) << flags->second;
    const std::vector<std::string> commands = box.history();
    EXPECT_TRUE(!commands.empty() && commands.back() == "CONFIG TRACE API ON");
    EXPECT_NE(access(files[2].c_str(), F_OK), 0) << "lock file left";
  }
}

// Every descriptor a console opens on the user's files (settings records,
// lock, history, trace control file and the temporary files beside them)
// is close-on-exec: a program started meanwhile never inherits one. strace
// shows the flags of every open.
TEST_F(ConsoleActions, DescriptorsOnTheUsersFilesAreCloseOnExec) {
  ASSERT_EQ(access(Sandbox::kStrace, X_OK), 0) << "strace is missing: scripts/setup.sh installs it";
  Sandbox box;
  veldra_test::TempDir logs;
  const std::string log = logs.path() + "/calls";
  const std::vector<std::vector<std::string>> commands = {
      {"trace", "sql", "on"}, {"-p", "4711", "trace", "debug", "on"}, {"show", "all"}, {"show", "history"}};
  int opened = 0;
  for (const auto& command : commands) {
    ProgramResult r = box.runTraced({"-f", "-qq", "-o", log, "-e", "trace=open,openat,creat"}, command);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(tracectl_test::readFileBytes(log));
    for (std::string line; std::getline(lines, line);) {
      const size_t result = line.rfind(") = ");
      if (line.find("\"" + box.home() + "/") == std::string::npos || result == std::string::npos ||
          line.compare(result + 4, 1, "-") == 0)
        continue;
      ++opened;
      EXPECT_NE(line.find("O_CLOEXEC"), std::string::npos) << line;
    }
  }
  EXPECT_GT(opened, 8);
}

}  // namespace
