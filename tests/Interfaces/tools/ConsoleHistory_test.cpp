#include "Interfaces/tools/ConsoleHistory.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "duz/exception"
#include "support/cancel_at.h"
#include "support/child.h"
#include "support/forked_child.h"
#include "support/lock_waits.h"
#include "support/run_program.h"
#include "support/skip.h"
#include "support/strace_steps.h"

namespace {

using VELDRA::ConsoleHistory;
using veldra_test::TempDir;

const std::string kPlaceholder =
    "1970-01-01 00:00:00.000000 -------------------- ---------- "
    "------------------------------------------------------------\n";

std::string stamp(int i) {
  char text[32];
  snprintf(text, sizeof(text), "2026-12-12 10:%02d:%02d.000000", (i / 60) % 60, i % 60);
  return text;
}

void writeFile(const std::string& path, const std::string& content) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
}

// The profile directory lies in a temporary home through the test seam.
class ConsoleHistoryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    SecureStore::UserProfile::testing::overrideHomeDirectory(tmp_.path().c_str());
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    path_ = tmp_.path() + "/.kro/" + u.nodename + "/odbc.his";
  }
  void TearDown() override { SecureStore::UserProfile::testing::overrideHomeDirectory(nullptr); }

  std::string line(int i) { return veldra_test::readFile(path_).substr(size_t(i) * 120, 120); }

  TempDir tmp_;
  std::string path_;
};

TEST_F(ConsoleHistoryFile, NewFileHoldsPlaceholdersWithMode0600) {
  ConsoleHistory h;
  h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
  EXPECT_EQ(std::string(h.file().c_str()), path_);
  std::string content = veldra_test::readFile(path_);
  ASSERT_EQ(content.size(), 12000u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(content.substr(size_t(i) * 120, 120), kPlaceholder) << i;
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(h.isHistoryFileValid());

  // A file left with other permissions is put back to 0600.
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_RECREATE);
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ConsoleHistoryFile, LineLayout) {
  ConsoleHistory h;
  h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
  const std::string sixty(60, 'c');
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += char('A' + i % 26);
  h.logAction(stamp(1).c_str(), 0, "abc", "TRACE SQL ON");
  h.logAction(stamp(2).c_str(), 4711, nullptr, sixty.c_str());
  h.logAction(stamp(3).c_str(), 1, "abc", seventy.c_str());
  h.logAction("short", -5, std::string(25, 'u').c_str(), "X");

  EXPECT_EQ(line(0), stamp(1) + " " + std::string(17, ' ') + "abc " + std::string(10, ' ') + " " +
                         "TRACE SQL ON" + std::string(48, ' ') + "\n");
  EXPECT_EQ(line(1), stamp(2) + " " + std::string(20, ' ') + " " + "      4711 " + sixty + "\n");
  // An overlong command is cut so that the line keeps its newline.
  EXPECT_EQ(line(2), stamp(3) + " " + std::string(17, ' ') + "abc " + "         1 " + seventy.substr(0, 60) + "\n");
  // A short time stamp or an overlong user still gives one whole line.
  std::string shifted = "short " + std::string(25, 'u') + " " + "        -5 X";
  EXPECT_EQ(line(3), shifted + std::string(119 - shifted.size(), ' ') + "\n");
  EXPECT_EQ(line(4), kPlaceholder);
  EXPECT_EQ(veldra_test::readFile(path_).size(), 12000u);
}

// A console whose thread is cancelled (pthread_cancel) at any step of
// making the file or of recording a line goes on to the end of the call,
// and the cancel acts once it has returned: never inside (which ended the
// process when it acted in a destructor), and nothing is left: no
// descriptor, no lock, no temporary file; the next line is recorded.
TEST_F(ConsoleHistoryFile, ACancelAtAnyStepActsOnlyAfterTheCall) {
  using FileAccess::testing::Seam;
  const struct {
    const char* what;
    bool make;  // the file made anew (prepare), else a line recorded
    Seam seam;
    int passage;  // 0: pending when the call begins
    bool everyPassage;
  } cases[] = {
      {"making the file, pending when it begins", true, Seam::LOCK_WAIT_BEGINS, 0, false},
      {"making the file, after the temporary file is locked", true, Seam::TEMPORARY_LOCKED, 1, false},
      {"making the file, at the rename", true, Seam::BEFORE_RENAME, 1, false},
      {"making the file, at each close", true, Seam::CLOSING, 1, true},
      {"recording, pending when it begins", false, Seam::LOCK_WAIT_BEGINS, 0, false},
      {"recording, at each close", false, Seam::CLOSING, 1, true},
  };
  {
    ConsoleHistory h;
    h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int reached = 0;
    for (int passage = c.passage;; ++passage) {
      veldra_test::SharedArray<int> wasReached(1);
      ASSERT_TRUE(wasReached.mapped());
      const veldra_test::ForkedChild child = veldra_test::runForkedChild([&] {
        const int descriptors = veldra_test::openDescriptors();
        bool recorded = false;
        const veldra_test::CancelledRun run = veldra_test::runCancelledAt({c.seam, passage}, [&] {
          ConsoleHistory h;
          if (c.make) {
            h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_RECREATE);
            recorded = true;
          } else {
            h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_READ);
            recorded = h.logAction(stamp(500).c_str(), 0, "", "cancelled");
          }
        });
        if (!run.requested) return true;
        wasReached[0] = 1;
        EXPECT_TRUE(run.finishedBody) << "the cancel acted inside the call";
        EXPECT_TRUE(run.endedCancelled);
        EXPECT_TRUE(recorded);
        EXPECT_EQ(veldra_test::readFile(path_).size(), 12000u);
        EXPECT_EQ(veldra_test::openDescriptors(), descriptors);
        EXPECT_TRUE(veldra_test::lockIsFree(path_));
        EXPECT_FALSE(access((path_ + ".tmp").c_str(), F_OK) == 0) << "the temporary file is left";
        return true;
      });
      EXPECT_EQ(child.describe(), "exit 0")
          << "passage " << passage << (child.describe() == "signal 6" ? ": the cancel ended the process" : "");
      if (wasReached[0] == 0 || child.describe() != "exit 0") break;
      ++reached;
      if (!c.make) {
        EXPECT_NE(veldra_test::readFile(path_).find("cancelled"), std::string::npos);
      }
      ConsoleHistory h;
      h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
      EXPECT_TRUE(h.logAction(stamp(501).c_str(), 0, "", "next"));
      EXPECT_EQ(veldra_test::readFile(path_).size(), 12000u);
      if (!c.everyPassage) break;
    }
    EXPECT_GE(reached, 1) << "the step was never reached";
  }
}

TEST_F(ConsoleHistoryFile, OldestLineIsOverwrittenAndTiesTakeTheEarlierLine) {
  ConsoleHistory h;
  h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
  for (int i = 0; i < 100; ++i) h.logAction(stamp(i + 10).c_str(), 0, "", ("cmd " + std::to_string(i)).c_str());
  EXPECT_EQ(line(99).substr(0, 26), stamp(109));
  h.logAction(stamp(200).c_str(), 0, "", "newest");
  EXPECT_EQ(line(0).substr(0, 26), stamp(200));
  h.logAction(stamp(201).c_str(), 0, "", "next");
  EXPECT_EQ(line(1).substr(0, 26), stamp(201));

  // Lines 5 and 7 get the same, oldest stamp: 5 goes first, then 7.
  std::string content = veldra_test::readFile(path_);
  content.replace(5 * 120, 26, stamp(0));
  content.replace(7 * 120, 26, stamp(0));
  writeFile(path_, content);
  h.logAction(stamp(300).c_str(), 0, "", "a");
  EXPECT_EQ(line(5).substr(0, 26), stamp(300));
  h.logAction(stamp(301).c_str(), 0, "", "b");
  EXPECT_EQ(line(7).substr(0, 26), stamp(301));
}

TEST_F(ConsoleHistoryFile, ReadingWholeLines) {
  ConsoleHistory h;
  h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_READ);
  std::vector<char> buffer(24000);
  int32_t entries = -1;
  EXPECT_EQ(h.getHistory(buffer.data(), 12000, entries), VELDRA_NOT_OK);  // no file
  EXPECT_EQ(entries, 0);
  struct stat st;
  EXPECT_NE(stat(path_.c_str(), &st), 0);  // and none made

  h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
  const struct {
    int32_t size;
    VELDRA_Retcode rc;
    int32_t entries;
  } cases[] = {{12000, VELDRA_OK, 100}, {119, VELDRA_OK, 0}, {240, VELDRA_OK, 2},
               {24000, VELDRA_OK, 100}, {-1, VELDRA_OK, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(h.getHistory(buffer.data(), c.size, entries), c.rc) << c.size;
    EXPECT_EQ(entries, c.entries) << c.size;
  }
  EXPECT_EQ(std::string(buffer.data(), 120), kPlaceholder);
}

TEST_F(ConsoleHistoryFile, FileOfAnotherSizeIsReplacedOnlyWhenRecording) {
  ConsoleHistory h;
  h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
  std::vector<char> buffer(12000);
  int32_t entries = 0;
  for (size_t size : {11999u, 12001u}) {
    std::string odd(size, 'z');
    for (size_t i = 119; i < size; i += 120) odd[i] = '\n';
    writeFile(path_, odd);
    h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_READ);
    EXPECT_EQ(veldra_test::readFile(path_), odd);
    EXPECT_EQ(h.getHistory(buffer.data(), 12000, entries), size < 12000 ? VELDRA_NOT_OK : VELDRA_OK);
    EXPECT_EQ(entries, size < 12000 ? 0 : 100);
    h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
    EXPECT_EQ(veldra_test::readFile(path_), [] {
      std::string fresh;
      for (int i = 0; i < 100; ++i) fresh += kPlaceholder;
      return fresh;
    }()) << size;
  }
}

// A file of another size is no history: whatever mode the history was
// prepared in, no line is written into it (it would land across whatever
// the file holds), and the line is not reported as recorded.
TEST_F(ConsoleHistoryFile, AFileOfAnotherSizeIsNeverWrittenInto) {
  {
    ConsoleHistory setup;
    setup.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_READ);  // makes the directory
  }
  for (size_t size : {0u, 119u, 11999u, 12001u, 24000u}) {
    SCOPED_TRACE(size);
    std::string odd(size, 'z');
    for (size_t i = 119; i < size; i += 120) odd[i] = '\n';
    writeFile(path_, odd);
    ConsoleHistory h;
    h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_READ);
    EXPECT_FALSE(h.logAction(stamp(1).c_str(), 0, "", "TRACE SQL ON"));
    EXPECT_EQ(veldra_test::readFile(path_), odd);
  }
}

// Once a wait for the history's lock has expired, the command's later lines
// wait for no lock: each is reported as not recorded at once (here a wait
// would last ten minutes), and the file stays as it was.
TEST_F(ConsoleHistoryFile, AnExpiredLockWaitIsNotWaitedForAgain) {
  {
    ConsoleHistory h;
    h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
  }
  const std::string before = veldra_test::readFile(path_);
  const int held = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_SH), 0);
  {
    const veldra_test::LockWaitScope shortWait(100);
    ConsoleHistory first;
    first.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
    EXPECT_FALSE(first.lockWaitExpired());
    EXPECT_FALSE(first.logAction(stamp(1).c_str(), 0, "", "CONFIG TRACE SQL ON"));
    EXPECT_TRUE(first.lockWaitExpired());
    EXPECT_FALSE(first.logAction(stamp(2).c_str(), 0, "", "again, same object"));
  }
  const veldra_test::LockWaitScope longWait(600000);
  bool recorded = true;
  const auto next = [&] {
    ConsoleHistory h;
    h.skipLockWaits();
    h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
    recorded = h.logAction(stamp(3).c_str(), 0, "", "TRACE REFRESH");
  };
  EXPECT_TRUE(veldra_test::endsWithin(60, next, [&] { flock(held, LOCK_UN); })) << "waited again";
  EXPECT_FALSE(recorded);
  flock(held, LOCK_UN);
  close(held);
  EXPECT_EQ(veldra_test::readFile(path_), before);
}

TEST_F(ConsoleHistoryFile, AnotherUserIsRefused) {
  ConsoleHistory h;
  int error = 0;
  try {
    h.prepare("odbc", nullptr, "other", ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
  } catch (const duz::exception& e) {
    error = e.error_no();
  }
  EXPECT_EQ(error, 91007);
}

// A console that found the file missing and creates it after another console
// has created it and recorded a line keeps that line; recreating wipes it.
TEST_F(ConsoleHistoryFile, LateCreationKeepsALineJustRecorded) {
  ConsoleHistory first, second;
  first.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
  second.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_READ);
  first.logAction(stamp(1).c_str(), 0, "", "first");
  second.createInitialHistoryFile(true);
  EXPECT_EQ(line(0).substr(0, 26), stamp(1));
  second.createInitialHistoryFile(false);
  EXPECT_EQ(line(0), kPlaceholder);
}

// Two writers at once: every line stays whole and no entry is lost.
TEST_F(ConsoleHistoryFile, ConcurrentRecordingKeepsEveryLine) {
  {
    ConsoleHistory h;
    h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
  }
  auto writer = [](char who) {
    ConsoleHistory h;
    h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_READ);
    for (int i = 0; i < 50; ++i) h.logAction(stamp(i).c_str(), 0, "", (std::string(1, who) + std::to_string(i)).c_str());
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  std::string content = veldra_test::readFile(path_);
  ASSERT_EQ(content.size(), 12000u);
  std::set<std::string> commands;
  for (int i = 0; i < 100; ++i) {
    std::string l = content.substr(size_t(i) * 120, 120);
    EXPECT_EQ(l.back(), '\n') << i;
    commands.insert(l.substr(59, l.find(' ', 59) - 59));
  }
  EXPECT_EQ(commands.size(), 100u);
}

// What a console killed while creating the file, or a stranger, may leave
// behind never blocks the next one: the new file is built under a temporary
// name beside the history, and whatever stands at that name is reused or
// removed (a socket, which cannot be opened, too).
TEST_F(ConsoleHistoryFile, LeftoversOfAKilledCreationAreCleared) {
  const std::string temporary = path_ + ".tmp", victim = tmp_.path() + "/victim";
  std::string placeholders;
  for (int i = 0; i < 100; ++i) placeholders += kPlaceholder;
  enum Temp { NONE, EMPTY, PARTIAL, OVERLONG, LINK_TO_HISTORY, SYMLINK, SOCKET };
  const struct {
    const char* name;
    const char* history;  // "" no file, "empty", "recorded" (valid with a line)
    Temp temp;
    ConsoleHistory::Prepare_mode mode;
    bool keepsLine;
  } cases[] = {
      {"empty history of an in-place creation", "empty", NONE, ConsoleHistory::PREPARE_CREATE_IF_NEEDED, false},
      {"empty temporary file", "", EMPTY, ConsoleHistory::PREPARE_CREATE_IF_NEEDED, false},
      {"half-written temporary file", "", PARTIAL, ConsoleHistory::PREPARE_CREATE_IF_NEEDED, false},
      {"overlong temporary file", "empty", OVERLONG, ConsoleHistory::PREPARE_CREATE_IF_NEEDED, false},
      {"temporary name still on the placed file", "recorded", LINK_TO_HISTORY, ConsoleHistory::PREPARE_CREATE_IF_NEEDED,
       true},
      {"temporary name still on the placed file, recreated", "recorded", LINK_TO_HISTORY,
       ConsoleHistory::PREPARE_RECREATE, false},
      {"temporary name is a link elsewhere", "", SYMLINK, ConsoleHistory::PREPARE_CREATE_IF_NEEDED, false},
      {"socket at the temporary name", "", SOCKET, ConsoleHistory::PREPARE_CREATE_IF_NEEDED, false},
      {"socket at the temporary name, recreated", "recorded", SOCKET, ConsoleHistory::PREPARE_RECREATE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(path_.c_str());
    unlink(temporary.c_str());
    writeFile(victim, "keep me");
    {
      ConsoleHistory setup;
      setup.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_READ);  // makes the directory
    }
    const std::string history = c.history;
    if (history == "empty") writeFile(path_, "");
    if (history == "recorded") {
      ConsoleHistory h;
      h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
      h.logAction(stamp(1).c_str(), 0, "", "recorded");
    }
    const std::string recorded = veldra_test::readFile(path_);
    switch (c.temp) {
      case NONE: break;
      case EMPTY: writeFile(temporary, ""); break;
      case PARTIAL: writeFile(temporary, placeholders.substr(0, 5000)); break;
      case OVERLONG: writeFile(temporary, std::string(20000, 'z')); break;
      case LINK_TO_HISTORY: ASSERT_EQ(link(path_.c_str(), temporary.c_str()), 0); break;
      case SYMLINK: ASSERT_EQ(symlink(victim.c_str(), temporary.c_str()), 0); break;
      case SOCKET: ASSERT_EQ(mknod(temporary.c_str(), S_IFSOCK | 0600, 0), 0); break;
    }
    ConsoleHistory h;
    h.prepare("odbc", nullptr, nullptr, c.mode);
    EXPECT_EQ(veldra_test::readFile(path_), c.keepsLine ? recorded : placeholders);
    EXPECT_EQ(veldra_test::readFile(victim), "keep me");
    if (!c.keepsLine) {
      struct stat st;
      EXPECT_NE(lstat(temporary.c_str(), &st), 0) << "temporary file left";
      ASSERT_EQ(stat(path_.c_str(), &st), 0);
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
  }
}

// A FIFO or a directory where the history belongs is no history: preparing,
// recording and reading end at once (none waits for a writer of the FIFO),
// record and read nothing, and leave the node as it is.
TEST_F(ConsoleHistoryFile, ANodeThatIsNoFileIsLeftAndNothingWaits) {
  {
    ConsoleHistory setup;
    setup.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_READ);  // makes the directory
  }
  const struct {
    const char* what;
    int (*make)(const char*);
    mode_t type;
  } cases[] = {
      {"FIFO", [](const char* p) { return mkfifo(p, 0600); }, S_IFIFO},
      {"directory", [](const char* p) { return mkdir(p, 0700); }, S_IFDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.make(path_.c_str()), 0);
    const veldra_test::ForkedChild e = veldra_test::runWithDeadline([] {
      ConsoleHistory h;
      h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
      h.logAction(stamp(1).c_str(), 0, "", "TRACE SQL ON");
      std::vector<char> buffer(12000);
      int32_t entries = -1;
      const VELDRA_Retcode rc = h.getHistory(buffer.data(), 12000, entries);
      return rc == VELDRA_NOT_OK && entries == 0 ? 0 : 1;
    });
    EXPECT_EQ(e.describe(), "exit 0");
    struct stat st;
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    struct stat temporary;
    EXPECT_NE(lstat((path_ + ".tmp").c_str(), &temporary), 0);
    if (c.type == S_IFDIR)
      rmdir(path_.c_str());
    else
      unlink(path_.c_str());
  }
}

// A child that another thread forks while a console waits for the
// history's lock, and that lives on without exec, shares the lock the
// console is granted then. The lock goes with the console once its line is
// written: the next consoles, in another process and in this one, record
// at once (the limit only tells a hang).
TEST_F(ConsoleHistoryFile, AChildForkedWhileRecordingHoldsNoLaterConsoleOff) {
  {
    ConsoleHistory h;
    h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
  }
  auto record = [](int i, const char* command) {
    ConsoleHistory h;
    h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_READ);
    h.logAction(stamp(i).c_str(), 0, "", command);
  };
  const int held = open(path_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  veldra_test::LockWaits waits;
  std::atomic<pid_t> tid(0);
  std::atomic<bool> recorded(false);
  std::thread console([&] {
    tid = veldra_test::threadId();
    record(1, "first");
    recorded = true;
  });
  while (tid == 0) std::this_thread::yield();
  EXPECT_TRUE(waits.awaitWaiting(tid, path_, [&] { return bool(recorded); })) << "the console did not wait";
  veldra_test::HoldingChildren children;
  EXPECT_TRUE(children.fork());
  // The child shares this lock as well: given up, not merely closed.
  flock(held, LOCK_UN);
  close(held);
  console.join();
  // While the child lives.
  const auto otherProcess = [&] {
    record(2, "other process");
    return 0;
  };
  // Forked while this process has threads (the lock wait's helper): under
  // emulation it may hang inside the emulator; it is then run once more,
  // and a second hang fails.
  const veldra_test::ForkedChild other = veldra_test::runWithDeadline(otherProcess, 60);
  const std::string excuse = veldra_test::hangExcuse(other);
  if (!excuse.empty()) {
    std::printf("the other process hung %s, %s: reported, not failed\n", excuse.c_str(),
                veldra_test::describeWait(other).c_str());
  } else {
    EXPECT_EQ(other.describe(), "exit 0") << (other.hung() ? veldra_test::describeWait(other) : std::string());
  }
  const auto inThisProcess = [&] { record(3, "this process"); };
  EXPECT_TRUE(veldra_test::endsWithin(60, inThisProcess, [&] { children.end(); })) << "held off by the child";
  EXPECT_EQ(line(0).substr(0, 26) + line(0).substr(59, 5), stamp(1) + "first");
  const int last = excuse.empty() ? 2 : 1;
  if (excuse.empty()) {
    EXPECT_EQ(line(1).substr(0, 26) + line(1).substr(59, 13), stamp(2) + "other process");
  }
  EXPECT_EQ(line(last).substr(0, 26) + line(last).substr(59, 12), stamp(3) + "this process");
}

// The history is private from the open that makes it: the temporary file
// asks for no mode beyond 0600, in its open or by a chmod, before its
// content. The console runs as a child under strace.
VELDRA_CHILD_TEST(ConsoleHistoryChild, Create) {
  const char* home = getenv("CONSOLE_HISTORY_HOME");
  ASSERT_NE(home, nullptr);
  umask(022);
  SecureStore::UserProfile::testing::overrideHomeDirectory(home);
  ConsoleHistory h;
  h.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
  SecureStore::UserProfile::testing::overrideHomeDirectory(nullptr);
}

TEST_F(ConsoleHistoryFile, TheFileIsPrivateFromItsOpen) {
  VELDRA_REQUIRE(access("/usr/bin/strace", X_OK) == 0, "strace");
  TempDir scratch;
  const std::string log = scratch.file("calls");
  const veldra_test::ProgramResult r = veldra_test::runChildTraced(
      "ConsoleHistoryChild.Create", {"-f", "-qq", "-o", log, "-e", std::string("trace=") + veldra_test::kModeCalls},
      {"CONSOLE_HISTORY_HOME=" + tmp_.path()});
  ASSERT_TRUE(veldra_test::childPassed(r)) << r.out << r.err;
  EXPECT_EQ(veldra_test::readFile(path_).size(), 12000u);
  int written = 0;
  for (const veldra_test::MadeFile& made :
       veldra_test::madeFiles(veldra_test::tracedCalls(veldra_test::readFile(log)))) {
    if (made.path.compare(0, tmp_.path().size() + 1, tmp_.path() + "/") != 0) continue;
    for (const unsigned mode : made.modes) EXPECT_EQ(mode & ~0600u, 0u) << made.path << ": mode 0" << std::oct << mode;
    written += made.path == path_ + ".tmp" && made.written;
  }
  EXPECT_EQ(written, 1);
}

}  // namespace
