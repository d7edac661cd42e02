// The client's settings, the console's history, the sectioned file reader
// and tracectl's console in the table of cancelled calls
// (Interfaces/CancelPaths_test.cpp). Every file lies in the profile
// directory under the program's home, made afresh before each run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "Interfaces/SecureStore/impl/rezozeve_copy.h"
#include "Interfaces/tools/Configuration.hpp"
#include "Interfaces/tools/Console.hpp"
#include "Interfaces/tools/ConsoleHistory.hpp"
#include "Interfaces/tools/FileIterator.hpp"
#include "support/cancel_calls.h"
#include "support/run_program.h"

namespace tools_cancel_rows {
namespace {

using VELDRA::Configuration;
using VELDRA::ConsoleHistory;

// Asks getUserProfilePath for the current user's profile directory, passing an empty second
// argument and both flags false, and copies the result into a std::string. Every file these rows
// touch is built from this path.
std::string profileDir() {
  duz::string path(VELDRA::clientlib_allocator());
  SecureStore::UserProfile::getUserProfilePath(path, duz::string("", VELDRA::clientlib_allocator()), false, false);
  return path.c_str();
}

std::string historyFile() { return profileDir() + "/odbc.his"; }

// No settings store and no history.
void removeFiles() {
  // The settings store's files and the history with its temporary file. unlink's result is
  // ignored, so files that are already gone are not an error.
  const std::string dir = profileDir();
  for (const char* name : {"ZORI_KRO.DAT", "ZORI_KRO.KEY", "ZORI_KRO.LCK", "odbc.his", "odbc.his.tmp"})
    unlink((dir + "/" + name).c_str());
}

// What a call gave, for its row's check.
struct Result {
  // Starts at -1 so that a row whose call never stored a code fails its rc check instead of
  // passing on a default 0.
  int rc = -1;
  bool flag = false;
  std::string text;
  std::vector<std::string> lines;
};

// The row's lambdas capture nothing, so preparation, call and check share their data through this
// function-local static. Each preparation resets it to a fresh Result.
Result& result() {
  static Result r;
  return r;
}

// Settings afresh: the trace flags stored, nothing else.
const char kFlags[] = "a,sql,t";

// Clears the profile files, then stores kFlags as the only setting. ASSERT_EQ in a void function
// ends the preparation on failure, and the error buffer becomes the failure message.
void prepareSettings() {
  removeFiles();
  result() = Result();
  char error[256] = "";
  ASSERT_EQ(Configuration::setTraceFlags(nullptr, "ODBC", nullptr, kFlags, error, sizeof error), 0) << error;
}

// Reads the trace flags back through Configuration for the checks; a failed read is reported with
// its error text.
std::string storedFlags() {
  char flags[256] = "", error[256] = "";
  EXPECT_EQ(Configuration::getTraceFlags(nullptr, "ODBC", nullptr, flags, sizeof flags, error, sizeof error), 0)
      << error;
  return flags;
}

// Each row gives, in order, its name, the preparation, the call, and the check of what the call
// left in result().
const veldra_test::CancelPathRow s_getTraceFlags{{
    "ConfigurationGetTraceFlags",
    prepareSettings,
    [] {
      char flags[256] = "", error[256] = "";
      // With only kFlags stored by the preparation, the read must return exactly that text and
      // code 0.
      result().rc = Configuration::getTraceFlags(nullptr, "ODBC", nullptr, flags, sizeof flags, error, sizeof error);
      result().text = flags;
    },
    [] {
      EXPECT_EQ(result().rc, 0);
      EXPECT_EQ(result().text, kFlags);
    },
}};

const veldra_test::CancelPathRow s_setTraceFlags{{
    "ConfigurationSetTraceFlags",
    prepareSettings,
    [] {
      char error[256] = "";
      // The check reads back only "d", so setTraceFlags replaces the stored "a,sql,t" rather than
      // adding to it.
      result().rc = Configuration::setTraceFlags(nullptr, "ODBC", nullptr, "d", error, sizeof error);
    },
    [] {
      EXPECT_EQ(result().rc, 0);
      EXPECT_EQ(storedFlags(), "d");
    },
}};

// A read that stores the default first: a read, a locked update, a read.
const veldra_test::CancelPathRow s_getTraceFileName{{
    "ConfigurationGetTraceFileName",
    prepareSettings,
    [] {
      char name[256] = "", error[256] = "";
      result().rc = Configuration::getTraceFileName(nullptr, "ODBC", nullptr, name, sizeof name, error, sizeof error);
      result().text = name;
    },
    [] {
      EXPECT_EQ(result().rc, 0);
      EXPECT_EQ(result().text, "veldratrace-%p.prt");
    },
}};

const veldra_test::CancelPathRow s_changeTraceFlags{{
    "ConfigurationChangeTraceFlags",
    prepareSettings,
    [] {
      // Copies the current flags (empty when current is null) and appends ",d". Applied to
      // "a,sql,t", the stored value becomes "a,sql,t,d", which the check compares with.
      struct Append : VELDRA::RecordChange {
        bool apply(const char* current, duz::string& changed) override {
          changed.assign(current != nullptr ? current : "");
          changed += ",d";
          return true;
        }
      } change;
      char error[256] = "";
      // Starts as true so that the check proves changeTraceFlags cleared it.
      bool readFailed = true;
      result().rc =
          Configuration::changeTraceFlags(nullptr, "ODBC", nullptr, change, error, sizeof error, readFailed);
      result().flag = readFailed;
    },
    [] {
      EXPECT_EQ(result().rc, 0);
      EXPECT_FALSE(result().flag);
      EXPECT_EQ(storedFlags(), std::string(kFlags) + ",d");
    },
}};

// ---- the history ------------------------------------------------------------------------

const char kStamp[] = "2026-12-12 10:00:00.000000";
const char kCommand[] = "CONFIG TRACE SQL ON";

// The line logAction writes for kStamp, pid 4711, user "cancel" and kCommand.
std::string loggedLine() {
  // Fields as snprintf lays them out: the 26-character stamp, the user right-aligned in 20, the
  // pid right-aligned in 10 and the command left-aligned in 60. With the three separating spaces
  // that is 119 characters. The result keeps the first LINE_LENGTH - 1 of them and ends with a
  // newline.
  char line[ConsoleHistory::LINE_LENGTH + 1];
  snprintf(line, sizeof line, "%s %20s %10s %-60s", kStamp, "cancel", "4711", kCommand);
  return std::string(line, ConsoleHistory::LINE_LENGTH - 1) + "\n";
}

// LINE_COUNT copies of PLACEHOLDER_LINE, the content the history checks expect from a newly
// created file.
std::string placeholders() {
  std::string text;
  for (int i = 0; i < ConsoleHistory::LINE_COUNT; ++i) text += ConsoleHistory::PLACEHOLDER_LINE;
  return text;
}

// The history afresh: placeholders and, with a line, the logged line first.
void prepareHistory(bool withLine) {
  removeFiles();
  result() = Result();
  std::string text = placeholders();
  // Overwrites the first record, so the file keeps its size while holding one real entry.
  if (withLine) text.replace(0, ConsoleHistory::LINE_LENGTH, loggedLine());
  // Written with open and write, not through ConsoleHistory, so the preparation does not use the
  // code the row then calls; mode 0600 and O_TRUNC give a known starting state.
  const int fd = open(historyFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
}

mode_t historyMode() {
  struct stat st;
  // Keeps only the permission, setuid, setgid and sticky bits; a failed stat gives 0, so a missing
  // file fails the 0600 checks.
  return stat(historyFile().c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

const veldra_test::CancelPathRow s_historyPrepare{{
    "ConsoleHistoryPrepare",
    [] {
      removeFiles();
      result() = Result();
    },
    [] {
      ConsoleHistory history;
      // With no file present, CREATE_IF_NEEDED must write the placeholder file with mode 0600, as
      // the check verifies.
      history.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
    },
    [] {
      EXPECT_TRUE(veldra_test::readFile(historyFile()) == placeholders());
      EXPECT_EQ(historyMode(), 0600u);
    },
}};

const veldra_test::CancelPathRow s_historyLogAction{{
    "ConsoleHistoryLogAction",
    [] { prepareHistory(false); },
    [] {
      ConsoleHistory history;
      history.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_READ);
      // The check compares only the first LINE_LENGTH bytes, so the entry must land as the first
      // record of a file that held only placeholders.
      result().flag = history.logAction(kStamp, 4711, "cancel", kCommand);
    },
    [] {
      EXPECT_TRUE(result().flag);
      EXPECT_EQ(veldra_test::readFile(historyFile()).substr(0, ConsoleHistory::LINE_LENGTH), loggedLine());
    },
}};

const veldra_test::CancelPathRow s_historyGetHistory{{
    "ConsoleHistoryGetHistory",
    [] { prepareHistory(true); },
    [] {
      ConsoleHistory history;
      history.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_READ);
      // A zeroed buffer of FILE_SIZE bytes. The check expects it to hold the whole file, byte for
      // byte, and the count to read "100".
      std::string buffer(ConsoleHistory::FILE_SIZE, '\0');
      int32_t entries = 0;
      result().rc = history.getHistory(&buffer[0], int32_t(buffer.size()), entries);
      result().lines = {buffer, std::to_string(entries)};
    },
    [] {
      EXPECT_EQ(result().rc, VELDRA_OK);
      ASSERT_EQ(result().lines.size(), 2u);
      EXPECT_TRUE(result().lines[0] == veldra_test::readFile(historyFile()));
      EXPECT_EQ(result().lines[1], "100");
    },
}};

const veldra_test::CancelPathRow s_historyIsValid{{
    "ConsoleHistoryIsHistoryFileValid",
    [] { prepareHistory(true); },
    [] {
      ConsoleHistory history;
      history.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_READ);
      result().flag = history.isHistoryFileValid();
    },
    [] { EXPECT_TRUE(result().flag); },
}};

const veldra_test::CancelPathRow s_historyPermissions{{
    "ConsoleHistoryValidateAndAdjustPermissions",
    [] {
      prepareHistory(true);
      // Loosens the mode to 0644 so that the call has something to restore; the check expects 0600
      // again.
      chmod(historyFile().c_str(), 0644);
    },
    [] {
      ConsoleHistory history;
      history.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_READ);
      history.validateAndAdjustPermissions();
    },
    [] { EXPECT_EQ(historyMode(), 0600u); },
}};

// A file of another size is made anew.
const veldra_test::CancelPathRow s_historyCreate{{
    "ConsoleHistoryCreateInitialHistoryFile",
    [] {
      removeFiles();
      result() = Result();
      // A six-byte file, far from the expected size, so createInitialHistoryFile(true) must
      // replace it with placeholders and leave no ".tmp" behind.
      const int fd = open(historyFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "short\n", 6), 6);
      close(fd);
    },
    [] {
      ConsoleHistory history;
      history.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_READ);
      history.createInitialHistoryFile(true);
    },
    [] {
      EXPECT_TRUE(veldra_test::readFile(historyFile()) == placeholders());
      EXPECT_NE(access((historyFile() + ".tmp").c_str(), F_OK), 0) << "the temporary file is left";
    },
}};

// ---- the sectioned file reader -------------------------------------------------------------

std::string iniFile() { return profileDir() + "/cancel.ini"; }

const veldra_test::CancelPathRow s_fileIterator{{
    "FileIteratorRead",
    [] {
      result() = Result();
      FILE* f = fopen(iniFile().c_str(), "w");
      ASSERT_NE(f, nullptr);
      // "x=0" lies before the header and is skipped, as is the comment line. "b=c=2" splits at its
      // last '=' into "b=c" and "2". The [OTHER] header ends the section, so "d=3" needs the
      // second pass.
      fputs("x=0\n[PROFILE]\na=1\n# comment\nb=c=2\n[OTHER]\nd=3\n", f);
      fclose(f);
    },
    [] {
      VELDRA::FileIterator it(iniFile().c_str());
      std::vector<std::string>& lines = result().lines;
      while (it.next()) lines.push_back(std::string(it.currentKey()) + "|" + it.currentValue());
      // Its entries ended at the next header: the file again, for that one.
      if (it.open(iniFile().c_str()) && it.nextSection("[OTHER]"))
        while (it.next()) lines.push_back(std::string(it.currentKey()) + "|" + it.currentValue());
    },
    [] { EXPECT_EQ(result().lines, (std::vector<std::string>{"a|1", "b=c|2", "d|3"})); },
}};

// ---- tracectl's console ---------------------------------------------------------------------

// The console's standard output goes to a file of the folder while it
// runs; the file is emptied before each run.
std::string outputFile() { return profileDir() + "/tracectl.out"; }

struct Output {
  // Opened once, truncated, and shared by every console row. saved duplicates the real standard
  // output at descriptor 3 or above with close-on-exec, so it can be restored after each run.
  int file = open(outputFile().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int saved = fcntl(1, F_DUPFD_CLOEXEC, 3);
};

Output& output() {
  static Output o;
  return o;
}

void emptyOutput() {
  // Flushes stdio's pending output before the file is emptied. The lseek is needed because
  // ftruncate keeps the offset, and descriptor 1 shares it after dup2: without it, the next writes
  // would leave a zero-filled gap at the front.
  fflush(stdout);
  ASSERT_GE(output().file, 0);
  ASSERT_EQ(ftruncate(output().file, 0), 0);
  lseek(output().file, 0, SEEK_SET);
}

// Prepends "tracectl" as the program name, parses the words like a command line, and runs the
// console only when parsing returned VELDRA_OK. The parse error code is returned otherwise.
VELDRA_Retcode runConsole(std::vector<const char*> words) {
  // Given back however the call ends: dup2 is no cancellation point.
  struct Captured {
    Captured() { dup2(output().file, 1); }
    ~Captured() { dup2(output().saved, 1); }
  } captured;
  words.insert(words.begin(), "tracectl");
  VELDRA::Console console;
  VELDRA_Retcode rc = console.parseArguments(int(words.size()), const_cast<char**>(words.data()));
  if (rc == VELDRA_OK) rc = console.run();
  return rc;
}

const veldra_test::CancelPathRow s_tracectlShowConfig{{
    "TracectlShowConfig",
    [] {
      prepareSettings();
      emptyOutput();
    },
    [] { result().rc = runConsole({"show", "config"}); },
    [] {
      const std::string out = veldra_test::readFile(outputFile());
      EXPECT_EQ(result().rc, VELDRA_OK);
      // Both lines must appear in the captured output: the flags stored by prepareSettings and the
      // default file name.
      EXPECT_NE(out.find("Trace flags        : a,sql,t\n"), std::string::npos) << out;
      EXPECT_NE(out.find("Trace file name    : veldratrace-%p.prt\n"), std::string::npos) << out;
    },
}};

// A change of the stored settings, recorded in the history.
const veldra_test::CancelPathRow s_tracectlConfigTrace{{
    "TracectlConfigTraceShort",
    [] {
      prepareSettings();
      emptyOutput();
    },
    [] { result().rc = runConsole({"config", "trace", "short", "on"}); },
    [] {
      EXPECT_EQ(result().rc, VELDRA_OK);
      // The command must change the stored flags from kFlags and be written to the history in
      // capital letters, even though it was typed in lower case.
      EXPECT_NE(storedFlags(), kFlags);
      EXPECT_NE(veldra_test::readFile(historyFile()).find("CONFIG TRACE SHORT ON"), std::string::npos);
    },
}};

const veldra_test::CancelPathRow s_tracectlShowHistory{{
    "TracectlShowHistory",
    [] {
      prepareHistory(true);
      emptyOutput();
    },
    [] { result().rc = runConsole({"show", "history"}); },
    [] {
      const std::string out = veldra_test::readFile(outputFile());
      EXPECT_EQ(result().rc, VELDRA_OK);
      // The entry that prepareHistory wrote must be printed as it stands, newline included.
      EXPECT_NE(out.find(loggedLine()), std::string::npos) << out;
    },
}};

}  // namespace
}  // namespace tools_cancel_rows
