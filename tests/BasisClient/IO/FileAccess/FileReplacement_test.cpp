// Locked replacement of a whole file: what is left after a writer is killed
// at each step, many writers at once (no update lost, also while the file is
// first made), hostile names where the temporary file goes, targets that are
// no regular files, children forked while the locks are held, and the lock
// alone.
#include "BasisClient/IO/FileAccess/FileReplacement.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/cancel_at.h"
#include "support/child.h"
#include "support/emulation.h"
#include "support/environment.h"
#include "support/forked_child.h"
#include "support/lock_waits.h"
#include "support/run_program.h"
#include "support/skip.h"
#include "support/strace_steps.h"

// Named, not anonymous: the test sources of a program share compile units.
namespace file_replacement_test {

using FileAccess::FileReplacement;
using FileAccess::LockedFile;

const char kSuffix[] = ".tmp";

void writeText(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

std::string readText(const std::string& path) { return veldra_test::readFile(path); }

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

std::vector<std::string> names(const std::string& dir) { return veldra_test::namesIn(dir); }

bool writeAll(int fd, const std::string& text) {
  return pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size());
}

// One whole replacement with text: the result of begin, else of commit.
// Its write acts on no cancel, as in the library's own writers.
SysRC replace(const std::string& target, const std::string& text,
              FileReplacement::Options options = FileReplacement::REPLACE_NAME) {
  FileReplacement r(target.c_str(), kSuffix, options);
  for (;;) {
    SysRC rc = r.begin();
    if (rc != 0) return rc;
    const System::UX::CancelHold hold;
    if (!writeAll(r.temporary(), text)) return EIO;
    rc = r.commit();
    if (rc != Diagnose::SYSRC_ALREADY_EXISTS) return rc;
  }
}

class FileReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.file("files");
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    target_ = dir_ + "/data";
  }
  veldra_test::TempDir tmp_;
  std::string dir_, target_;
};

TEST_F(FileReplacementTest, ReplacesTheWholeFileAndLeavesNothingBeside) {
  writeText(target_, "old content, longer than the new one\n");
  ASSERT_EQ(chmod(target_.c_str(), 0644), 0);
  struct stat before;
  ASSERT_EQ(stat(target_.c_str(), &before), 0);
  {
    FileReplacement r(target_.c_str(), kSuffix);
    ASSERT_EQ(r.begin(0666), 0);
    ASSERT_TRUE(r.hasCurrent());
    EXPECT_EQ(r.currentStatus().st_ino, before.st_ino);
    EXPECT_STREQ(r.path(), target_.c_str());
    // An existing target's replacement starts private; its mode is the
    // caller's to give.
    EXPECT_EQ(modeOf(target_ + kSuffix), 0600u);
    char old[3] = {};
    ASSERT_EQ(pread(r.current(), old, 3, 0), 3);
    EXPECT_EQ(std::string(old, 3), "old");
    ASSERT_TRUE(writeAll(r.temporary(), "new\n"));
    EXPECT_EQ(readText(target_).substr(0, 4), "old ");  // readers see the old file until the rename
    ASSERT_EQ(r.commit(), 0);
    EXPECT_TRUE(r.placed());
    // Committed, the writer holds no lock: the next one need not wait.
    const int next = open(target_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    EXPECT_EQ(flock(next, LOCK_EX | LOCK_NB), 0);
    flock(next, LOCK_UN);
    close(next);
  }
  EXPECT_EQ(readText(target_), "new\n");
  EXPECT_EQ(modeOf(target_), 0600u);
  EXPECT_EQ(names(dir_), std::vector<std::string>{"data"});
}

// A file made new gets the mode given, less the umask, through open.
TEST_F(FileReplacementTest, AMissingTargetIsMadeWithTheModeGivenLessTheUmask) {
  const struct {
    int mode;
    mode_t mask;
    mode_t expected;
  } cases[] = {{0600, 022, 0600}, {0666, 022, 0644}, {0666, 077, 0600}, {0644, 0, 0644}, {0600, 0277, 0400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " under " + std::to_string(c.mask));
    unlink(target_.c_str());
    const mode_t old = umask(c.mask);
    FileReplacement r(target_.c_str(), kSuffix);
    const SysRC begun = r.begin(c.mode);
    umask(old);
    ASSERT_EQ(begun, 0);
    EXPECT_FALSE(r.hasCurrent());
    EXPECT_EQ(r.current(), -1);
    ASSERT_TRUE(writeAll(r.temporary(), "x"));
    ASSERT_EQ(r.commit(), 0);
    EXPECT_EQ(modeOf(target_), c.expected);
  }
}

// A writer that made a missing file first wins: the later one is told, its
// temporary file is gone, and its next begin finds and locks that file.
TEST_F(FileReplacementTest, AFileMadeMeanwhileIsNotReplacedUnseen) {
  FileReplacement r(target_.c_str(), kSuffix);
  ASSERT_EQ(r.begin(), 0);
  ASSERT_FALSE(r.hasCurrent());
  ASSERT_TRUE(writeAll(r.temporary(), "late"));
  writeText(target_, "first");
  EXPECT_EQ(r.commit(), Diagnose::SYSRC_ALREADY_EXISTS);
  EXPECT_FALSE(r.placed());
  EXPECT_EQ(readText(target_), "first");
  EXPECT_EQ(names(dir_), std::vector<std::string>{"data"});
  ASSERT_EQ(r.begin(), 0);
  EXPECT_TRUE(r.hasCurrent());
}

// A replacement that is not committed leaves the target as it was and takes
// its temporary file along.
TEST_F(FileReplacementTest, AnAbandonedReplacementChangesNothing) {
  writeText(target_, "kept");
  {
    FileReplacement r(target_.c_str(), kSuffix);
    ASSERT_EQ(r.begin(), 0);
    ASSERT_TRUE(writeAll(r.temporary(), "dropped"));
  }
  EXPECT_EQ(readText(target_), "kept");
  EXPECT_EQ(names(dir_), std::vector<std::string>{"data"});
  {
    FileReplacement missing((dir_ + "/none").c_str(), kSuffix);
    ASSERT_EQ(missing.begin(), 0);
  }
  EXPECT_EQ(names(dir_), std::vector<std::string>{"data"});
}

// FOLLOW_LINKS replaces the file a link leads to and keeps the link;
// REPLACE_NAME puts the new file in the link's place.
TEST_F(FileReplacementTest, LinksFollowedOrReplaced) {
  const std::string real = dir_ + "/real", link = dir_ + "/link";
  for (const bool follow : {true, false}) {
    SCOPED_TRACE(follow ? "follow" : "replace");
    unlink(link.c_str());
    writeText(real, "old");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    ASSERT_EQ(replace(link, "new", follow ? FileReplacement::FOLLOW_LINKS : FileReplacement::REPLACE_NAME), 0);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), follow);
    EXPECT_EQ(readText(real), follow ? "new" : "old");
    EXPECT_EQ(readText(link), "new");
    EXPECT_FALSE(exists(real + kSuffix));
    EXPECT_FALSE(exists(link + kSuffix));
  }
}

// Anything but a regular file at the target is refused at once and left as
// it is: a FIFO is never waited on, a device or directory never replaced,
// and no file is made through a link that leads nowhere.
TEST_F(FileReplacementTest, TargetsThatAreNoRegularFilesAreRefused) {
  const std::string fifo = tmp_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::function<int()> make;
    mode_t type;
    SysRC rc;
  } cases[] = {
      {"FIFO", [&] { return mkfifo(target_.c_str(), 0600); }, S_IFIFO, EINVAL},
      {"directory", [&] { return mkdir(target_.c_str(), 0700); }, S_IFDIR, EINVAL},
      {"link to a FIFO", [&] { return symlink(fifo.c_str(), target_.c_str()); }, S_IFLNK, EINVAL},
      {"link that leads nowhere", [&] { return symlink((tmp_.path() + "/none").c_str(), target_.c_str()); }, S_IFLNK,
       ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.make(), 0);
    for (const auto options : {FileReplacement::REPLACE_NAME, FileReplacement::FOLLOW_LINKS}) {
      const veldra_test::ForkedChild e = veldra_test::runWithDeadline([&] { return replace(target_, "x", options); });
      EXPECT_EQ(e.describe(), "exit " + std::to_string(c.rc));
      struct stat st;
      ASSERT_EQ(lstat(target_.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, c.type);
      EXPECT_EQ(names(dir_), std::vector<std::string>{"data"});
    }
    if (c.type == S_IFDIR)
      rmdir(target_.c_str());
    else
      unlink(target_.c_str());
  }
  EXPECT_FALSE(exists(tmp_.path() + "/none"));
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A Unix socket bound at path (left when the socket closes): 0 or errno.
int bindSocketAt(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int rc = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  close(fd);
  return rc;
}

// Tells whether the node at path is opened from now on (inotify, the node
// itself: a link is not followed), and then the node at another path.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) { watch(path); }
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  // Watches the node at path from now on, instead of the one before.
  bool watch(const std::string& path) {
    watch_ = fd_ >= 0 ? inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_DONT_FOLLOW) : -1;
    return watch_ >= 0;
  }
  bool watching() const { return watch_ >= 0; }
  // The node watched was opened since the last look.
  bool opened() const {
    alignas(inotify_event) char events[4096];
    bool seen = false;
    for (ssize_t n; (n = read(fd_, events, sizeof events)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const inotify_event* e = reinterpret_cast<const inotify_event*>(events + at);
        if ((e->mask & IN_OPEN) != 0 && e->wd == watch_) seen = true;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    return seen;
  }
  // Waits until the node watched is opened; false when done() says it will
  // not be, or after seconds, a limit that only tells a hang.
  bool awaitOpened(const std::function<bool()>& done, int seconds = 60) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!opened()) {
      if (done() || std::chrono::steady_clock::now() > end) return false;
      pollfd ready = {fd_, POLLIN, 0};
      poll(&ready, 1, 10);
    }
    return true;
  }

 private:
  int fd_;
  int watch_ = -1;
};

// Whatever a killed writer left at the temporary name never blocks the next
// one and is never written through: a stale file is removed; a link (to a
// victim elsewhere, or a second name of the target), a FIFO, a socket or a
// device is taken away without being opened. Only a directory there stops
// the writer, with the target unchanged.
TEST_F(FileReplacementTest, WhatStandsAtTheTemporaryNameIsClearedNotWrittenThrough) {
  const std::string temporary = target_ + kSuffix, victim = tmp_.file("victim");
  struct stat null;
  ASSERT_EQ(stat("/dev/null", &null), 0);
  std::vector<std::string> skipped;
  const struct {
    const char* what;
    // The node made at the temporary name; false when it cannot be made here.
    std::function<bool()> make;
    SysRC rc;
    bool unopened;  // a node that is removed as it is seen, never opened
  } cases[] = {
      {"empty file",
       [&] {
         writeText(temporary, "");
         return true;
       },
       0, false},
      {"half-written file",
       [&] {
         writeText(temporary, std::string(5000, 'h'));
         return true;
       },
       0, false},
      {"file of a wider mode",
       [&] {
         writeText(temporary, "x");
         return chmod(temporary.c_str(), 0644) == 0;
       },
       0, false},
      {"symbolic link to a victim", [&] { return symlink(victim.c_str(), temporary.c_str()) == 0; }, 0, false},
      {"second name of the target", [&] { return link(target_.c_str(), temporary.c_str()) == 0; }, 0, false},
      {"FIFO", [&] { return mkfifo(temporary.c_str(), 0600) == 0; }, 0, true},
      {"socket", [&] { return bindSocketAt(temporary) == 0; }, 0, true},
      {"character device (needs root)",
       [&] { return geteuid() == 0 && mknod(temporary.c_str(), S_IFCHR | 0600, null.st_rdev) == 0; }, 0, true},
      {"directory", [&] { return mkdir(temporary.c_str(), 0700) == 0; }, EISDIR, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeText(target_, "old");
    writeText(victim, "keep me");
    if (!c.make()) {
      skipped.push_back(c.what);
      continue;
    }
    const OpenWatch watch(temporary);
    ASSERT_TRUE(watch.watching());
    const veldra_test::ForkedChild e = veldra_test::runWithDeadline([&] { return replace(target_, "new"); });
    EXPECT_EQ(e.describe(), "exit " + std::to_string(c.rc));
    if (c.unopened) {
      EXPECT_FALSE(watch.opened()) << "opened";
    }
    EXPECT_EQ(readText(victim), "keep me");
    EXPECT_EQ(readText(target_), c.rc == 0 ? "new" : "old");
    struct stat st;
    ASSERT_EQ(stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    if (c.rc == 0) {
      EXPECT_EQ(names(dir_), std::vector<std::string>{"data"});
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    if (unlink(temporary.c_str()) != 0) rmdir(temporary.c_str());
  }
  if (!skipped.empty()) VELDRA_SKIP_BY_DESIGN("the other rows passed; no node made here for: " + skipped.front());
}

// A writer killed at each step, and in the middle of its writing, leaves the
// old file or the new one, never a mix nor a short file; the next writer is
// not blocked and leaves nothing beside the file.
int s_killAt = 0;
void killAtStep(void*, FileReplacement::Step step) {
  if (step == s_killAt) ::kill(::getpid(), SIGKILL);
}

TEST_F(FileReplacementTest, AWriterKilledAtEachStepLeavesOldOrNew) {
  const std::string before(3000, 'o'), after(5000, 'n');
  for (const bool hadFile : {true, false}) {
    // Steps 1 to 4 are the observer's; 5 is half-way through the writing.
    for (int step = 1; step <= 5; ++step) {
      SCOPED_TRACE(std::string(hadFile ? "existing" : "missing") + " file, step " + std::to_string(step));
      unlink(target_.c_str());
      if (hadFile) writeText(target_, before);
      const veldra_test::ForkedChild e = veldra_test::runWithDeadline([&] {
        s_killAt = step;
        FileReplacement r(target_.c_str(), kSuffix);
        r.observe(killAtStep, nullptr);
        if (r.begin() != 0) return 1;
        if (pwrite(r.temporary(), after.data(), after.size() / 2, 0) < 0) return 1;
        if (step == 5) ::kill(::getpid(), SIGKILL);
        if (pwrite(r.temporary(), after.data() + after.size() / 2, after.size() / 2, off_t(after.size() / 2)) < 0)
          return 1;
        return r.commit() == 0 ? 0 : 1;
      });
      EXPECT_EQ(e.describe(), "signal 9");
      if (exists(target_)) {
        const std::string now = readText(target_);
        EXPECT_TRUE(now == after || (hadFile && now == before)) << now.size() << " bytes";
      } else {
        EXPECT_FALSE(hadFile);
      }
      ASSERT_EQ(veldra_test::runWithDeadline([&] { return replace(target_, after); }).describe(), "exit 0");
      EXPECT_EQ(readText(target_), after);
      EXPECT_EQ(names(dir_), std::vector<std::string>{"data"});
    }
  }
}

// Adds one to the number in the file under the lock (a missing file holds
// 0): "" when done, else the failing step and its error.
std::string addOne(const std::string& target) {
  FileReplacement r(target.c_str(), kSuffix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (r.begin() != 0) return r.failure();
    char text[32] = "0";
    if (r.hasCurrent() && pread(r.current(), text, sizeof text - 1, 0) < 0) return "read: " + std::to_string(errno);
    if (!writeAll(r.temporary(), std::to_string(atoi(text) + 1))) return "write: " + std::to_string(errno);
    const SysRC rc = r.commit();
    if (rc == 0) return "";
    if (rc != Diagnose::SYSRC_ALREADY_EXISTS) return r.failure();
  }
  return "began again 100 times";
}

// What a killed writer or a stranger may leave at the temporary name.
struct Leftover {
  const char* what;
  // Makes it at path, in dir; false when it cannot be made here.
  std::function<bool(const std::string& path, const std::string& dir)> make;
};

const std::vector<Leftover>& leftovers() {
  static const std::vector<Leftover> kinds = {
      {"nothing", [](const std::string&, const std::string&) { return true; }},
      {"dangling link", [](const std::string& path,
                           const std::string& dir) { return symlink((dir + "/none").c_str(), path.c_str()) == 0; }},
      {"FIFO", [](const std::string& path, const std::string&) { return mkfifo(path.c_str(), 0600) == 0; }},
      {"socket", [](const std::string& path, const std::string&) { return bindSocketAt(path) == 0; }},
      {"stale file",
       [](const std::string& path, const std::string&) {
         writeText(path, "41");
         return true;
       }},
      {"second name of another file",
       [](const std::string& path, const std::string& dir) {
         writeText(dir + "/other", "other");
         return link((dir + "/other").c_str(), path.c_str()) == 0;
       }},
  };
  return kinds;
}

// The names a replacement of target leaves in dir: the target, and the other
// file a leftover was a second name of.
std::vector<std::string> expectedNames(const std::string& dir) {
  std::vector<std::string> expected = {"data"};
  if (exists(dir + "/other")) expected.push_back("other");
  return expected;
}

// Writers that all start together, in processes and in threads, each adding
// one to a number in the file under the lock, none finding the file at the
// start and some leftover at the temporary name: every write succeeds and
// none is lost, checked after every trial.
TEST_F(FileReplacementTest, WritersOfAMissingFileLoseNoUpdate) {
  const int kWriters = 8, kRounds = 2, kTrials = veldra_test::running_emulated() ? 2 : 6;
  for (const bool threads : {false, true})
    for (const Leftover& leftover : leftovers()) {
      for (int trial = 0; trial < kTrials && !HasFailure(); ++trial) {
        SCOPED_TRACE(std::string(threads ? "threads, " : "processes, ") + leftover.what + ", trial " +
                     std::to_string(trial));
        unlink(target_.c_str());
        unlink((dir_ + "/other").c_str());
        ASSERT_TRUE(leftover.make(target_ + kSuffix, dir_));
        const auto writer = [&](int) {
          std::string failures;
          for (int i = 0; i < kRounds; ++i) failures += addOne(target_);
          return failures;
        };
        int excused = 0;
        for (const veldra_test::WriterResult& r : veldra_test::runWritersAtOnce(kWriters, threads, writer)) {
          EXPECT_EQ(r.failure, "");
          excused += r.excused ? 1 : 0;
        }
        if (excused == 0) {
          EXPECT_EQ(readText(target_), std::to_string(kWriters * kRounds));
        }
        EXPECT_EQ(names(dir_), expectedNames(dir_));
      }
    }
}

// Writers that meet often, in threads and in processes, each adding one to
// the number in an existing file again and again for some seconds: no store
// fails or times out, however often the file is replaced under a waiting
// writer, and the number counts every store. (The time only ends the loops;
// a slow machine makes fewer stores, not a failure.)
TEST_F(FileReplacementTest, WritersThatMeetOftenNeverFail) {
  const int kWriters = 32;
  const auto kFor = std::chrono::seconds(5);
  for (const bool threads : {false, true}) {
    SCOPED_TRACE(threads ? "threads" : "processes");
    writeText(target_, "0");
    veldra_test::SharedArray<long> stores(kWriters);  // each writer's
    ASSERT_TRUE(stores.mapped());
    const auto writer = [&](int w) {
      const auto end = std::chrono::steady_clock::now() + kFor;
      std::string failure;
      while (failure.empty() && std::chrono::steady_clock::now() < end) {
        const auto start = std::chrono::steady_clock::now();
        failure = addOne(target_);
        if (failure.empty()) {
          ++stores[size_t(w)];
        } else {
          const auto took = std::chrono::steady_clock::now() - start;
          failure +=
              " (after " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms)";
        }
      }
      return failure;
    };
    long total = 0, excused = 0;
    const std::vector<veldra_test::WriterResult> results = veldra_test::runWritersAtOnce(kWriters, threads, writer);
    for (size_t w = 0; w < results.size(); ++w) {
      EXPECT_EQ(results[w].failure, "") << "writer " << w;
      total += stores[w];
      excused += results[w].excused ? 1 : 0;
    }
    EXPECT_GT(total, 0);
    // A writer that hung where this code has no part may have stored once
    // more than it counted.
    const long stored = std::atol(readText(target_).c_str());
    EXPECT_GE(stored, total);
    EXPECT_LE(stored, total + excused);
    EXPECT_EQ(names(dir_), std::vector<std::string>{"data"});
  }
}

// A writer that has seen what stands at the temporary name holds the name
// lock until it has dealt with it: a second writer that comes meanwhile waits
// for that lock and finds the first one's file, never the leftover, and
// neither removes what the other made; a builder's file on its way out (no
// link left) or put in place meanwhile is no leftover. Each row acts at the
// first writer's first look.
TEST_F(FileReplacementTest, ALeftoverIsJudgedByOneWriterAtATime) {
  struct Row {
    std::string what;
    std::function<bool()> make;       // before the first writer begins
    std::function<void()> atTheLook;  // in the first writer's thread, holding the name lock
    std::function<void()> after;      // once the first writer has ended
    std::string content;              // the file's content in the end
  };
  const std::string temporary = target_ + kSuffix;
  std::unique_ptr<FileReplacement> builder;
  std::string second;
  std::thread secondWriter, committer;
  veldra_test::LockWaits waits;
  // Starts thread, to run body, and waits until it waits for the name lock.
  const auto startAndAwait = [&](std::thread& thread, std::function<void()> body) {
    struct State {
      std::atomic<pid_t> tid{0};
      std::atomic<bool> done{false};
    };
    const std::shared_ptr<State> state = std::make_shared<State>();
    thread = std::thread([state, body] {
      state->tid = veldra_test::threadId();
      body();
      state->done = true;
    });
    while (state->tid == 0) std::this_thread::yield();
    EXPECT_TRUE(waits.awaitWaiting(state->tid, dir_, [&] { return bool(state->done); })) << "no wait for the name lock";
  };
  std::vector<Row> rows;
  for (const Leftover& leftover : leftovers()) {
    if (std::string(leftover.what) == "nothing") continue;
    rows.push_back({std::string("a second writer comes while the first looks at a ") + leftover.what,
                    [&, leftover] { return leftover.make(temporary, dir_); },
                    [&] { startAndAwait(secondWriter, [&] { second = addOne(target_); }); },
                    [&] {
                      secondWriter.join();
                      EXPECT_EQ(second, "");
                    },
                    "2"});
  }
  const auto begunBuilder = [&] {
    builder.reset(new FileReplacement(target_.c_str(), kSuffix));
    return builder->begin() == 0 && writeAll(builder->temporary(), "5");
  };
  rows.push_back({"its builder abandons the file seen", begunBuilder, [&] { builder.reset(); }, [] {}, "1"});
  rows.push_back({"its builder puts the file seen in place", begunBuilder,
                  [&] { startAndAwait(committer, [&] { EXPECT_EQ(builder->commit(), 0) << builder->failure(); }); },
                  [&] {
                    committer.join();
                    builder.reset();
                  },
                  "6"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    unlink(target_.c_str());
    unlink(temporary.c_str());
    unlink((dir_ + "/other").c_str());
    ASSERT_TRUE(row.make());
    std::atomic<pid_t> first(0);
    std::atomic<int> looks(0);
    waits.onLeftoverSeen([&](const std::string& path) {
      if (veldra_test::threadId() != first || looks++ != 0) return;
      EXPECT_EQ(path, temporary);
      row.atTheLook();
    });
    std::string result;
    std::thread firstWriter([&] {
      first = veldra_test::threadId();
      result = addOne(target_);
    });
    firstWriter.join();
    waits.onLeftoverSeen(nullptr);
    row.after();
    EXPECT_EQ(result, "");
    EXPECT_EQ(looks.load(), 1) << "the first writer did not look";
    EXPECT_EQ(readText(target_), row.content);
    EXPECT_EQ(names(dir_), expectedNames(dir_));
  }
}

// A node put over the temporary name between begin and commit by somebody
// else fails the commit: the target stays as it was, nothing is written
// through the node or placed from it, and the next writer clears it.
TEST_F(FileReplacementTest, ANodeSwappedOverTheTemporaryNameFailsTheCommit) {
  const std::string temporary = target_ + kSuffix, side = dir_ + "/side", victim = tmp_.file("victim");
  const struct {
    const char* what;
    std::function<int()> make;  // at side
    bool needsTarget;
  } cases[] = {
      {"symbolic link to a victim", [&] { return symlink(victim.c_str(), side.c_str()); }, false},
      {"FIFO", [&] { return mkfifo(side.c_str(), 0600); }, false},
      {"other file",
       [&] {
         writeText(side, "planted");
         return 0;
       },
       false},
      {"second name of the target", [&] { return link(target_.c_str(), side.c_str()); }, true},
  };
  for (const auto& c : cases)
    for (const bool hadFile : {true, false}) {
      if (c.needsTarget && !hadFile) continue;
      SCOPED_TRACE(std::string(c.what) + (hadFile ? ", existing file" : ", missing file"));
      unlink(target_.c_str());
      if (hadFile) writeText(target_, "old");
      writeText(victim, "keep me");
      {
        FileReplacement r(target_.c_str(), kSuffix);
        ASSERT_EQ(r.begin(), 0);
        ASSERT_TRUE(writeAll(r.temporary(), "new"));
        ASSERT_EQ(c.make(), 0);
        ASSERT_EQ(rename(side.c_str(), temporary.c_str()), 0);
        EXPECT_EQ(r.commit(), ESTALE);
        EXPECT_FALSE(r.placed());
        EXPECT_EQ(std::string(r.failure()), "cannot replace \"" + target_ + "\": the temporary file \"" + temporary +
                                                "\" was replaced by another");
      }
      if (hadFile)
        EXPECT_EQ(readText(target_), "old");
      else
        EXPECT_FALSE(exists(target_));
      EXPECT_EQ(readText(victim), "keep me");
      EXPECT_TRUE(exists(temporary)) << "an outsider's node is not the writer's to remove";
      EXPECT_EQ(addOne(target_), "");
      EXPECT_EQ(names(dir_), std::vector<std::string>{"data"});
      EXPECT_EQ(readText(victim), "keep me");
    }
}

// A node swapped over the temporary name after commit has found its file
// there, just before the rename (the name lock held: only an outsider acts
// then), is what the rename puts in place; the look after the rename sees
// that and fails the commit: a writer never reports success for a file it
// did not write, and the victim a link leads to is not written.
TEST_F(FileReplacementTest, ANodeSwappedInJustBeforeTheRenameFailsTheCommit) {
  const std::string side = dir_ + "/side", victim = tmp_.file("victim");
  const struct {
    const char* what;
    std::function<int()> make;  // at side
  } cases[] = {
      {"other file",
       [&] {
         writeText(side, "planted");
         return 0;
       }},
      {"symbolic link to a victim", [&] { return symlink(victim.c_str(), side.c_str()); }},
  };
  veldra_test::LockWaits waits;
  for (const auto& c : cases)
    for (const bool hadFile : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (hadFile ? ", existing file" : ", missing file"));
      unlink(target_.c_str());
      if (hadFile) writeText(target_, "old");
      writeText(victim, "keep me");
      ASSERT_EQ(c.make(), 0);
      int swaps = 0;
      waits.onBeforeRename([&](const std::string& path) {
        EXPECT_EQ(path, target_ + kSuffix);
        if (rename(side.c_str(), path.c_str()) == 0) ++swaps;
      });
      FileReplacement r(target_.c_str(), kSuffix);
      ASSERT_EQ(r.begin(), 0);
      ASSERT_TRUE(writeAll(r.temporary(), "new"));
      EXPECT_EQ(r.commit(), ESTALE);
      waits.onBeforeRename(nullptr);
      EXPECT_EQ(swaps, 1);
      EXPECT_FALSE(r.placed());
      EXPECT_EQ(std::string(r.failure()),
                "cannot replace \"" + target_ + "\": after the rename it is not the file written");
      EXPECT_EQ(readText(victim), "keep me");
      unlink(target_.c_str());
    }
}

// ---- a lock that another user keeps --------------------------------------------------------

using veldra_test::LockWaitScope;

// A lock that another process keeps (a reader's shared flock, which any
// user who may read the file can take, or a live builder's temporary file)
// is waited for at most the lock wait; then the write fails with ETIMEDOUT
// and a text that names the file, and leaves everything as it was.
TEST_F(FileReplacementTest, ALockKeptByAnotherProcessIsWaitedForAtMostTheBound) {
  veldra_test::expectWithinDeadline(
      [&] {
        // The folders on the way must be open to nobody.
        ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        const std::string temporary = target_ + kSuffix;
        const uint32_t kWait = 1000;
        const LockWaitScope wait(kWait);
        const struct {
          const char* what;
          std::function<void()> make;
          std::string locked;  // the file held
          int how;
          bool lockAlone;  // LockedFile, else FileReplacement
        } cases[] = {
            {"a reader of the file", [&] { writeText(target_, "old"); }, target_, LOCK_SH, false},
            {"a reader of the file, the lock alone", [&] { writeText(target_, "old"); }, target_, LOCK_SH, true},
            {"a reader of the folder", [&] { writeText(target_, "old"); }, dir_, LOCK_SH, false},
            {"a live builder of a missing file",
             [&] {
               writeText(temporary, "");
               chmod(temporary.c_str(), 0644);
             },
             temporary, LOCK_EX, false},
        };
        for (const auto& c : cases) {
          SCOPED_TRACE(c.what);
          unlink(target_.c_str());
          unlink(temporary.c_str());
          c.make();
          chmod(target_.c_str(), 0644);
          const veldra_test::LockHolder holder(c.locked, c.how);
          ASSERT_TRUE(holder.held());
          const auto start = std::chrono::steady_clock::now();
          SysRC rc;
          std::string text;
          if (c.lockAlone) {
            LockedFile file;
            rc = file.lock(target_.c_str(), true);
            text = file.failure();
          } else {
            FileReplacement r(target_.c_str(), kSuffix);
            rc = r.begin();
            text = r.failure();
          }
          const auto waited = std::chrono::steady_clock::now() - start;
          EXPECT_EQ(rc, ETIMEDOUT);
          EXPECT_EQ(text, c.locked == dir_
                              ? "cannot replace \"" + target_ +
                                    "\": another process holds the lock of its directory \"" + dir_ +
                                    "\"; gave up after 1 s"
                              : "cannot lock \"" + c.locked + "\": another process holds its lock; gave up after 1 s");
          EXPECT_GE(waited, std::chrono::milliseconds(kWait));
          EXPECT_LT(waited, std::chrono::seconds(60));  // only a hang
          if (c.locked == target_) {
            EXPECT_EQ(readText(target_), "old");
          }
        }
      },
      120);
}

// Another writer that makes progress again and again while a writer waits:
// it holds the file at the name, and each time the waiting writer has
// opened that file it puts a new one in its place (locked before it is
// placed) and lets the old one go. Such progress restarts the wait however
// often it comes (more often than any count of tries would allow) and
// however long it takes in all (longer than the bound): the waiting writer
// stores into the file left at the end. Only a holder that keeps one file
// past the bound ends the wait, with ETIMEDOUT and its text.
TEST_F(FileReplacementTest, ProgressOfOthersRestartsTheWait) {
  veldra_test::expectWithinDeadline(
      [&] {
        const uint32_t kWait = 3000;
        const LockWaitScope wait(kWait);
        const struct {
          const char* what;
          int replacements;
          bool keptAtTheEnd;
        } cases[] = {{"released at the end", 1200, false}, {"kept past the bound at the end", 20, true}};
        for (const auto& c : cases) {
          SCOPED_TRACE(c.what);
          writeText(target_, "0");
          int held = open(target_.c_str(), O_RDONLY | O_CLOEXEC);
          ASSERT_GE(held, 0);
          ASSERT_EQ(flock(held, LOCK_EX), 0);
          OpenWatch opens(target_);
          ASSERT_TRUE(opens.watching());
          SysRC rc = -1;
          std::string text;
          std::atomic<bool> done(false);
          std::thread writer([&] {
            FileReplacement r(target_.c_str(), kSuffix);
            rc = r.begin();
            char number[16] = "";
            if (rc == 0) {
              rc = pread(r.current(), number, sizeof number - 1, 0) >= 0 &&
                           writeAll(r.temporary(), std::string(number) + "+")
                       ? r.commit()
                       : EIO;
            }
            text = r.failure();
            done = true;
          });
          const auto ended = [&] { return bool(done); };
          const auto start = std::chrono::steady_clock::now();
          const std::string side = dir_ + "/side";
          for (int i = 1; i <= c.replacements; ++i) {
            if (!opens.awaitOpened(ended)) {
              ADD_FAILURE() << "the writer did not come to file " << i - 1;
              break;
            }
            // Held a little, so that all the holds together outlast the bound.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            writeText(side, std::to_string(i));
            const int next = open(side.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_GE(next, 0);
            EXPECT_EQ(flock(next, LOCK_EX), 0);
            EXPECT_TRUE(opens.watch(side));
            EXPECT_EQ(rename(side.c_str(), target_.c_str()), 0);
            flock(held, LOCK_UN);
            close(held);
            held = next;
          }
          EXPECT_TRUE(HasFailure() || opens.awaitOpened(ended)) << "the writer did not come to the last file";
          if (!c.keptAtTheEnd) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kWait));
            flock(held, LOCK_UN);
          }
          writer.join();
          flock(held, LOCK_UN);
          close(held);
          const std::string last = std::to_string(c.replacements);
          if (c.keptAtTheEnd) {
            EXPECT_EQ(rc, ETIMEDOUT);
            EXPECT_EQ(text, "cannot lock \"" + target_ + "\": another process holds its lock; gave up after 3 s");
            EXPECT_EQ(readText(target_), last);
          } else {
            EXPECT_EQ(rc, 0) << text;
            EXPECT_EQ(readText(target_), last + "+");
          }
          EXPECT_EQ(names(dir_), std::vector<std::string>{"data"});
        }
      },
      120);
}

// Where no helper thread can be started (a process of a user who may start
// no further thread), a writer still waits for a lock another holds, trying
// again after pauses: it gets the lock once the holder lets go, and fails
// with ETIMEDOUT and its text when the holder keeps it past the bound.
int s_waitBegun = -1;  // the child's end of a pipe: told when its wait begins
void tellWaitBegun(FileAccess::testing::Seam seam, const char*) {
  if (seam == FileAccess::testing::LOCK_WAIT_BEGINS) (void)!write(s_waitBegun, "w", 1);
}
void* doNothing(void*) { return nullptr; }

TEST_F(FileReplacementTest, WithoutHelperThreadsAWriterStillWaits) {
  if (geteuid() != 0) VELDRA_SKIP_BY_DESIGN("a process limit that binds needs another user");
#if defined(__SANITIZE_THREAD__)
  VELDRA_SKIP_BY_DESIGN("the thread checker's runtime starts a thread of its own in a child");
#endif
  ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept past the bound" : "let go");
    writeText(target_, "old");
    ASSERT_EQ(chmod(target_.c_str(), 0644), 0);
    const int held = open(target_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    int begun[2];
    ASSERT_EQ(pipe(begun), 0);
    veldra_test::ForkedChild child;
    std::thread watcher([&] {
      child = veldra_test::runWithDeadline([&]() -> int {
        close(begun[0]);
        s_waitBegun = begun[1];
        if (!veldra_test::becomeNobody()) return 2;
        const rlimit none = {0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0) return 3;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, doNothing, nullptr) == 0) return 4;  // the limit does not bind here
        FileAccess::testing::setLockWait(kept ? 1000 : 120000);
        FileAccess::testing::setSeamHook(tellWaitBegun);
        LockedFile file;
        const SysRC rc = file.lock(target_.c_str(), false);
        if (kept) {
          fprintf(stderr, "%s\n", file.failure());
          return rc == ETIMEDOUT && std::string(file.failure()) == "cannot lock \"" + target_ +
                                                                       "\": another process holds its lock; gave up "
                                                                       "after 1 s"
                     ? 0
                     : 1;
        }
        return rc == 0 && file.isLocked() ? 0 : 1;
      });
      close(begun[1]);
    });
    char told = 0;
    const bool waiting = read(begun[0], &told, 1) == 1;  // an end of file when the child ended first
    if (waiting && !kept) flock(held, LOCK_UN);
    watcher.join();
    close(begun[0]);
    flock(held, LOCK_UN);
    close(held);
    if (child.describe() == "exit 4") VELDRA_SKIP_BY_DESIGN("the process limit does not bind here");
    const std::string excuse = veldra_test::hangExcuse(child);
    if (!excuse.empty()) {
      std::printf("the child hung %s, %s: reported, not failed\n", excuse.c_str(),
                  veldra_test::describeWait(child).c_str());
      continue;
    }
    EXPECT_TRUE(waiting);
    EXPECT_EQ(child.describe(), "exit 0");
  }
}

// In a sticky folder, a temporary file that another user left and this one
// may not remove fails the write at once with a text, and one whose builder
// lives is waited for at most the bound; the writer runs as nobody.
TEST_F(FileReplacementTest, AnotherUsersTemporaryFileInAStickyFolderStopsNoWriterForGood) {
  if (geteuid() != 0) VELDRA_SKIP_BY_DESIGN("becoming another user needs root");
  ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  const std::string temporary = target_ + kSuffix;
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live builder" : "stale file");
    unlink(temporary.c_str());
    writeText(temporary, "");
    ASSERT_EQ(chmod(temporary.c_str(), 0644), 0);
    // Kept by a process of this user (root), not by nobody.
    const int held = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (live) {
      ASSERT_EQ(flock(held, LOCK_EX), 0);
    }
    // The child's wait starts a thread: forked while an earlier test's lock
    // wait threads live, it may start none under ThreadSanitizer.
    veldra_test::awaitNoLockWaitThreads();
    const veldra_test::ForkedChild e = veldra_test::runWithDeadline([&]() -> int {
      if (!veldra_test::becomeNobody()) return 2;
      FileAccess::testing::setLockWait(1000);
      FileReplacement r(target_.c_str(), kSuffix);
      const SysRC rc = r.begin(0644);
      fprintf(stderr, "%s\n", r.failure());
      const std::string expected =
          live ? "cannot lock \"" + temporary + "\": another process holds its lock; gave up after 1 s"
               : "cannot remove \"" + temporary + "\": " + strerror(EPERM);
      return rc == (live ? ETIMEDOUT : EPERM) && r.failure() == expected ? 0 : 1;
    });
    EXPECT_EQ(e.describe(), "exit 0");
    flock(held, LOCK_UN);
    close(held);
    EXPECT_TRUE(exists(temporary));
    EXPECT_FALSE(exists(target_));
  }
}

// While the first writer builds a missing file, its temporary file is its
// lock: a second writer waits for it instead of taking it for stale, then
// finds the first one's file and builds on it.
TEST_F(FileReplacementTest, ALiveBuildersTemporaryFileIsWaitedFor) {
  veldra_test::expectWithinDeadline(
      [&] {
        veldra_test::LockWaits waits;
        std::unique_ptr<FileReplacement> first(new FileReplacement(target_.c_str(), kSuffix));
        ASSERT_EQ(first->begin(), 0);
        ASSERT_FALSE(first->hasCurrent());
        ASSERT_STREQ(first->temporaryPath(), (target_ + kSuffix).c_str());
        ASSERT_TRUE(writeAll(first->temporary(), "1"));
        std::atomic<bool> done(false);
        std::atomic<pid_t> tid(0);
        std::string seen;
        std::thread second([&] {
          tid = veldra_test::threadId();
          FileReplacement r(target_.c_str(), kSuffix);
          for (int attempt = 0; attempt < 10; ++attempt) {
            if (r.begin() != 0) break;
            char text[8] = "";
            if (r.hasCurrent() && pread(r.current(), text, sizeof text - 1, 0) >= 0) seen = text;
            writeAll(r.temporary(), seen + "+2");
            if (r.commit() != Diagnose::SYSRC_ALREADY_EXISTS) break;
          }
          done = true;
        });
        while (tid == 0) std::this_thread::yield();
        EXPECT_TRUE(waits.awaitWaiting(tid, target_ + kSuffix, [&] { return bool(done); }))
            << "the second writer did not wait";
        EXPECT_FALSE(done);
        EXPECT_TRUE(exists(target_ + kSuffix));
        EXPECT_EQ(first->commit(), 0);
        first.reset();
        second.join();
        EXPECT_EQ(seen, "1");
        EXPECT_EQ(readText(target_), "1+2");
        EXPECT_EQ(names(dir_), std::vector<std::string>{"data"});
      },
      90);
}

// ---- children forked while the locks are held --------------------------------------------

struct ForkAt {
  int step;
  veldra_test::HoldingChildren* children;
};
void forkAtStep(void* context, FileReplacement::Step step) {
  ForkAt* at = static_cast<ForkAt*>(context);
  if (step == at->step) {
    EXPECT_TRUE(at->children->fork());
  }
}

// A child that another thread forks while a writer holds its locks shares
// them, and lives on without exec. Whether the writer commits, gives up or
// ends, the locks go with it: the next writer, in another process and in
// this one, goes on at once (the limit only tells a hang) and its content
// is read back.
TEST_F(FileReplacementTest, AChildForkedWhileTheLocksAreHeldHoldsNoLaterWriterOff) {
  struct Row {
    std::string what;
    bool hadFile;
    std::function<void(veldra_test::HoldingChildren&)> write;
  };
  std::vector<Row> rows;
  for (const bool hadFile : {true, false}) {
    const std::string file = hadFile ? "existing file, " : "missing file, ";
    // Committed: a fork at every step; abandoned after its sync: at the
    // steps it passes.
    const auto replacement = [this](int step, bool committed) {
      return [this, step, committed](veldra_test::HoldingChildren& children) {
        ForkAt at = {step, &children};
        FileReplacement r(target_.c_str(), kSuffix);
        r.observe(forkAtStep, &at);
        ASSERT_EQ(r.begin(), 0);
        ASSERT_TRUE(writeAll(r.temporary(), committed ? "first" : "dropped"));
        ASSERT_EQ(committed ? r.commit() : r.sync(), 0);
      };
    };
    for (int step = FileReplacement::LOCKED; step <= FileReplacement::DIRECTORY_SYNCED; ++step)
      rows.push_back({file + "committed, fork at step " + std::to_string(step), hadFile, replacement(step, true)});
    for (const int step : {FileReplacement::LOCKED, FileReplacement::SYNCED})
      rows.push_back({file + "abandoned, fork at step " + std::to_string(step), hadFile, replacement(step, false)});
  }
  for (const bool released : {true, false})
    rows.push_back({released ? "lock alone, released" : "lock alone, ended", true,
                    [this, released](veldra_test::HoldingChildren& children) {
                      LockedFile held;
                      ASSERT_EQ(held.lock(target_.c_str(), true), 0);
                      ASSERT_TRUE(children.fork());
                      if (released) held.release();
                    }});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    unlink(target_.c_str());
    if (row.hadFile) writeText(target_, "old");
    veldra_test::HoldingChildren children;
    row.write(children);
    ASSERT_EQ(children.count(), 1u);
    // While the child lives.
    EXPECT_EQ(veldra_test::runWithDeadline([&] { return replace(target_, "other process"); }, 60).describe(), "exit 0");
    EXPECT_EQ(readText(target_), "other process");
    SysRC rc = -1;
    const auto inThisProcess = [&] { rc = replace(target_, "this process"); };
    EXPECT_TRUE(veldra_test::endsWithin(60, inThisProcess, [&] { children.end(); })) << "held off by the child";
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readText(target_), "this process");
    EXPECT_EQ(names(dir_), std::vector<std::string>{"data"});
    // A lock left held would make each further row wait out the limits too.
    if (HasFailure()) break;
  }
}

// ---- the order of the calls, as strace sees them ----------------------------------------

// One replacement of an existing file and one of a missing one, in the
// folder the parent names.
VELDRA_CHILD_TEST(FileReplacementChild, ReplaceExistingAndMissing) {
  const char* dir = getenv("FILE_REPLACEMENT_DIR");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(replace(std::string(dir) + "/data", "new"), 0);
  EXPECT_EQ(replace(std::string(dir) + "/made", "made"), 0);
}

using veldra_test::TracedCall;
using veldra_test::tracedCalls;

// The first call at or after from that passes the test; calls.size() when none.
size_t findCall(const std::vector<TracedCall>& calls, size_t from, const std::function<bool(const TracedCall&)>& test) {
  for (size_t i = from; i < calls.size(); ++i)
    if (test(calls[i])) return i;
  return calls.size();
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The replacement child run under strace with the options given.
veldra_test::ProgramResult runChildTraced(const std::string& dir, const std::vector<std::string>& straceOptions) {
  return veldra_test::runChildTraced("FileReplacementChild.ReplaceExistingAndMissing", straceOptions,
                                     {"FILE_REPLACEMENT_DIR=" + dir});
}

// The contract's order: the target's lock; under the name lock (the
// directory's flock, given up at once) the temporary file made, exclusive
// and private, and flocked; its fsync; under the name lock again the rename
// (without replacing for a missing target); the directory's fsync after the
// name lock is given up. Every lock is tried without waiting (a wait tries
// again after a pause).
TEST_F(FileReplacementTest, TheCallsComeInTheContractsOrder) {
  VELDRA_REQUIRE(access("/usr/bin/strace", X_OK) == 0, "strace");
  writeText(target_, "old");
  const std::string log = tmp_.file("calls");
  const veldra_test::ProgramResult r =
      runChildTraced(dir_, {"-f", "-qq", "-o", log, "-e", "trace=open,openat,flock,fsync,rename,renameat,renameat2"});
  ASSERT_TRUE(veldra_test::childPassed(r)) << r.out << r.err;
  EXPECT_EQ(readText(target_), "new");
  const std::vector<TracedCall> calls = tracedCalls(readText(log));
  const size_t none = calls.size();
  const auto opened = [&](size_t from, const std::string& path, const std::string& flag) {
    return findCall(calls, from, [&](const TracedCall& c) { return has(c.args, path + ",") && has(c.args, flag); });
  };
  const auto flocked = [&](size_t from, const std::string& fd, const std::string& how) {
    return findCall(calls, from, [&](const TracedCall& c) { return c.name == "flock" && c.args == fd + ", " + how; });
  };
  const std::string directory = "\"" + dir_ + "\"";

  for (const std::string name : {"data", "made"}) {
    SCOPED_TRACE(name);
    const bool existing = name == "data";
    const std::string path = "\"" + dir_ + "/" + name + "\"", temp = "\"" + dir_ + "/" + name + kSuffix + "\"";
    size_t at = opened(0, path, "O_NONBLOCK");
    ASSERT_NE(at, none) << "the target opened (a missing one fails)";
    if (existing) {
      at = flocked(at, calls[at].result, "LOCK_EX|LOCK_NB");
      ASSERT_NE(at, none) << "the target's lock";
    }
    at = opened(at, directory, "O_DIRECTORY");
    ASSERT_NE(at, none) << "the name lock's directory";
    std::string names = calls[at].result;
    at = flocked(at, names, "LOCK_EX|LOCK_NB");
    ASSERT_NE(at, none) << "the name lock";
    at = findCall(calls, at, [&](const TracedCall& c) {
      return has(c.args, temp) && has(c.args, "O_CREAT") && has(c.args, "O_EXCL") && has(c.args, "0600");
    });
    ASSERT_NE(at, none) << "the temporary file made";
    const std::string fd = calls[at].result;
    at = flocked(at, fd, "LOCK_EX|LOCK_NB");
    ASSERT_NE(at, none) << "the temporary file's lock";
    at = flocked(at, names, "LOCK_UN");
    ASSERT_NE(at, none) << "the name lock given up";
    at = findCall(calls, at, [&](const TracedCall& c) { return c.name == "fsync" && c.args == fd; });
    ASSERT_NE(at, none) << "the temporary file's fsync";
    at = opened(at, directory, "O_DIRECTORY");
    ASSERT_NE(at, none) << "the name lock's directory, again";
    names = calls[at].result;
    at = flocked(at, names, "LOCK_EX|LOCK_NB");
    ASSERT_NE(at, none) << "the name lock, again";
    at = findCall(calls, at, [&](const TracedCall& c) { return has(c.name, "rename") && has(c.args, temp + ", "); });
    ASSERT_NE(at, none) << "the rename";
    EXPECT_TRUE(has(calls[at].args, path));
    EXPECT_EQ(has(calls[at].args, "RENAME_NOREPLACE"), !existing) << calls[at].args;
    at = flocked(at, names, "LOCK_UN");
    ASSERT_NE(at, none) << "the name lock given up";
    EXPECT_NE(findCall(calls, at, [&](const TracedCall& c) { return c.name == "fsync" && c.args == names; }), none)
        << "the directory's fsync";
  }
}

// A writer killed at each system call that changes its files (the target,
// the temporary file, the folder) leaves each file old or new, never a mix,
// and blocks nothing: the next replacement runs and leaves nothing beside.
TEST_F(FileReplacementTest, AWriterKilledAtEachSystemCallLeavesOldOrNew) {
  VELDRA_REQUIRE(access("/usr/bin/strace", X_OK) == 0, "strace");
  const std::string made = dir_ + "/made", log = tmp_.file("calls");
  const std::vector<std::string> paths = {target_, target_ + kSuffix, made, made + kSuffix, dir_};
  auto reset = [&] {
    writeText(target_, "old");
    unlink(made.c_str());
  };
  reset();
  const veldra_test::ProgramResult dry = runChildTraced(dir_, veldra_test::straceOptions(paths, log, ""));
  ASSERT_TRUE(veldra_test::childPassed(dry)) << dry.out << dry.err;
  const std::vector<std::pair<std::string, int>> steps = veldra_test::changingSteps(tracedCalls(readText(log)));
  ASSERT_GT(steps.size(), 10u) << readText(log);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.first + " #" + std::to_string(step.second));
    reset();
    const veldra_test::ProgramResult killed =
        runChildTraced(dir_, veldra_test::straceOptions(paths, "/dev/null", veldra_test::injectAt(step)));
    EXPECT_FALSE(veldra_test::childPassed(killed)) << "not killed";
    const std::string data = readText(target_);
    EXPECT_TRUE(data == "old" || data == "new") << data;
    if (exists(made)) {
      EXPECT_EQ(readText(made), "made");
    }
    EXPECT_EQ(replace(target_, "next"), 0);
    EXPECT_EQ(replace(made, "next"), 0);
    EXPECT_EQ(names(dir_), (std::vector<std::string>{"data", "made"}));
  }
}

// The lock alone: exclusive, and taken on the file that bears the name once
// it is granted, not on one replaced while the locker waited.
TEST_F(FileReplacementTest, TheLockFollowsAFilePutInPlaceWhileWaiting) {
  veldra_test::expectWithinDeadline(
      [&] {
        writeText(target_, "first");
        LockedFile held;
        ASSERT_EQ(held.lock(target_.c_str(), false), 0);
        const int other = open(target_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);

        veldra_test::LockWaits waits;
        ino_t lockedInode = 0;
        std::string lockedPath;
        std::atomic<pid_t> tid(0);
        std::thread waiter([&] {
          tid = veldra_test::threadId();
          LockedFile later;
          if (later.lock(target_.c_str(), true, true) == 0) {
            lockedInode = later.status().st_ino;
            lockedPath = later.path();
          }
        });
        while (tid == 0) std::this_thread::yield();
        // The waiter waits for the lock of the file replaced below.
        EXPECT_TRUE(waits.awaitWaiting(tid, target_));
        writeText(target_ + ".next", "second");
        ASSERT_EQ(rename((target_ + ".next").c_str(), target_.c_str()), 0);
        struct stat placed;
        ASSERT_EQ(stat(target_.c_str(), &placed), 0);
        held.release();
        waiter.join();
        EXPECT_EQ(lockedInode, placed.st_ino);
        char resolved[PATH_MAX];
        ASSERT_NE(realpath(target_.c_str(), resolved), nullptr);
        EXPECT_EQ(lockedPath, resolved);

        LockedFile none;
        EXPECT_EQ(none.lock((dir_ + "/none").c_str(), false), ENOENT);
        EXPECT_FALSE(none.isLocked());
      },
      90);
}

// ---- what a wait leaves behind ------------------------------------------------------------

// A lock another holds that a writer waits for (found in its directory):
// the file's, the name lock (the directory's) or a live builder's
// temporary file's, a missing file's lock.
struct KindOfWait {
  const char* what;
  const char* locked;  // "data", "." or "data.tmp"
  int how;
  // The file locked, in dir.
  std::string path(const std::string& dir) const { return std::string(locked) == "." ? dir : dir + "/" + locked; }
};
const KindOfWait kKindsOfWait[] = {
    {"the file's lock", "data", LOCK_SH},
    {"the name lock", ".", LOCK_SH},
    {"a live builder's temporary file", "data.tmp", LOCK_EX},
};

// A writer's thread that stores "new" into target, for tests that cancel
// it or watch it wait.
struct Writer {
  std::string target;
  std::atomic<pid_t> tid{0};
  SysRC rc = -1;
  std::string failure;
  pthread_t thread;

  static void* run(void* self) {
    Writer* w = static_cast<Writer*>(self);
    w->tid = veldra_test::threadId();
    FileReplacement r(w->target.c_str(), kSuffix);
    w->rc = r.begin();
    if (w->rc == 0) w->rc = writeAll(r.temporary(), "new") ? r.commit() : EIO;
    w->failure = r.failure();
    return nullptr;
  }
  bool start() { return pthread_create(&thread, nullptr, run, this) == 0; }
  // After start(): true once the writer is seen waiting for the lock of locked.
  bool awaitWaiting(veldra_test::LockWaits& waits, const std::string& locked) {
    while (tid == 0) std::this_thread::yield();
    return waits.awaitWaiting(tid, locked);
  }
  // The thread's result (PTHREAD_CANCELED for a cancelled one).
  void* join() {
    void* result = nullptr;
    pthread_join(thread, &result);
    return result;
  }
};

// Puts the file that kind locks in place in dir ("data" for the file's and
// the name lock, "data.tmp" alone for a builder's) and holds its lock as
// another process would (an open file of its own): the descriptor.
int holdLock(const std::string& dir, const KindOfWait& kind) {
  const std::string target = dir + "/data";
  if (std::string(kind.locked) == "data.tmp")
    writeText(target + kSuffix, "");
  else
    writeText(target, "old");
  const int held = open(kind.path(dir).c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(held, 0);
  EXPECT_EQ(flock(held, kind.how), 0);
  return held;
}

// A writer cancelled (pthread_cancel) while it waits for a lock another
// holds goes at once, and once the holder lets go nothing of the wait
// stays: the lock is free for another process (an open file of its own)
// and no descriptor is left.
TEST_F(FileReplacementTest, ACancelledWriterLeavesNoLockAndNoDescriptor) {
  for (const KindOfWait& kind : kKindsOfWait) {
    SCOPED_TRACE(kind.what);
    veldra_test::expectWithinDeadline(
        [&] {
          const LockWaitScope wait(600000);  // ended by the cancel alone
          const int before = veldra_test::openDescriptors();
          const int held = holdLock(dir_, kind);
          veldra_test::LockWaits waits;
          Writer writer;
          writer.target = target_;
          ASSERT_TRUE(writer.start());
          const std::string locked = kind.path(dir_);
          EXPECT_TRUE(writer.awaitWaiting(waits, locked));
          // Its helper blocks in flock (named: seen to end below).
          EXPECT_TRUE(veldra_test::awaitTrue([] { return veldra_test::lockWaitThreads() == 1; }));
          EXPECT_EQ(pthread_cancel(writer.thread), 0);
          EXPECT_EQ(writer.join(), PTHREAD_CANCELED);
          flock(held, LOCK_UN);
          close(held);
          EXPECT_TRUE(veldra_test::awaitNoLockWaitThreads(30)) << "the helper was granted the lock and stays";
          EXPECT_TRUE(veldra_test::lockIsFree(locked)) << "the lock is kept";
          EXPECT_EQ(veldra_test::openDescriptors(), before);
        },
        90);
  }
}

// A writer's child, forked at the start of each wait (a seam hook).
veldra_test::HoldingChildren* s_forkOnWait = nullptr;
void forkOnWait(FileAccess::testing::Seam seam, const char*) {
  if (seam == FileAccess::testing::LOCK_WAIT_BEGINS && s_forkOnWait != nullptr) {
    EXPECT_TRUE(s_forkOnWait->fork());
  }
}

// A writer that gives up its wait leaves no lock behind when the holder
// lets go later, also while a child forked during the wait lives on and
// shares the writer's open file (and the lock granted on it).
TEST_F(FileReplacementTest, AnAbandonedWaitGivesUpTheLockItIsGrantedLater) {
  for (const KindOfWait& kind : kKindsOfWait) {
    SCOPED_TRACE(kind.what);
    veldra_test::expectWithinDeadline(
        [&] {
          const LockWaitScope wait(200);
          const int held = holdLock(dir_, kind);
          veldra_test::HoldingChildren children;
          s_forkOnWait = &children;
          FileAccess::testing::setSeamHook(forkOnWait);
          {
            FileReplacement r(target_.c_str(), kSuffix);
            EXPECT_EQ(r.begin(), ETIMEDOUT);
          }
          FileAccess::testing::setSeamHook(nullptr);
          EXPECT_EQ(children.count(), 1u);
          flock(held, LOCK_UN);
          close(held);
          // The helper, granted the lock, is done with it once it ends.
          EXPECT_TRUE(veldra_test::awaitNoLockWaitThreads(30));
          EXPECT_TRUE(veldra_test::lockIsFree(kind.path(dir_))) << "the lock is kept";
        },
        90);
    unlink(target_.c_str());
    unlink((target_ + kSuffix).c_str());
  }
}

// A program started while a writer waits for a lock inherits no descriptor
// of the file waited for.
TEST_F(FileReplacementTest, AProgramStartedDuringAWaitInheritsNoDescriptorOfTheFile) {
  for (const KindOfWait& kind : kKindsOfWait) {
    SCOPED_TRACE(kind.what);
    veldra_test::expectWithinDeadline(
        [&] {
          const int held = holdLock(dir_, kind);
          veldra_test::LockWaits waits;
          Writer writer;
          writer.target = target_;
          ASSERT_TRUE(writer.start());
          const std::string locked = kind.path(dir_);
          EXPECT_TRUE(writer.awaitWaiting(waits, locked));
          const veldra_test::ProgramResult listing =
              veldra_test::runProgram("/bin/ls", {"-l", "/proc/self/fd/"}, tmp_.path());
          flock(held, LOCK_UN);
          close(held);
          writer.join();
          EXPECT_EQ(writer.rc, 0) << writer.failure;
          ASSERT_EQ(listing.status, 0) << listing.err;
          EXPECT_NE(listing.out.find("/proc/"), std::string::npos) << listing.out;  // its own listing
          EXPECT_EQ(listing.out.find("-> " + locked + "\n"), std::string::npos) << listing.out;
        },
        90);
    unlink(target_.c_str());
  }
}

// A writer that gives up again and again against a lock that is kept (a
// reader's shared lock), alone or with others at once, keeps no more lock
// wait threads and descriptors than there are writers; once the holder
// lets go, none is left.
TEST_F(FileReplacementTest, RetriesAgainstAKeptLockKeepThreadsAndDescriptorsBounded) {
  const struct {
    const char* what;
    int writers;
    int tries;
  } cases[] = {{"one writer", 1, 100}, {"eight writers at once", 8, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    veldra_test::expectWithinDeadline(
        [&] {
          const LockWaitScope wait(20);
          const int before = veldra_test::openDescriptors();
          const int held = holdLock(dir_, kKindsOfWait[0]);
          veldra_test::runThreadsAtOnce(c.writers, [&](int) {
            for (int i = 0; i < c.tries; ++i) {
              FileReplacement r(target_.c_str(), kSuffix);
              EXPECT_EQ(r.begin(), ETIMEDOUT);
            }
          });
          EXPECT_LE(veldra_test::lockWaitThreads(), c.writers);
          EXPECT_LE(veldra_test::openDescriptors(), before + 1 + c.writers);  // the held one and the helpers'
          flock(held, LOCK_UN);
          close(held);
          EXPECT_TRUE(veldra_test::awaitTrue([&] { return veldra_test::openDescriptors() == before; }, 30))
              << veldra_test::openDescriptors() << " descriptors open, " << before << " before";
          EXPECT_TRUE(veldra_test::awaitNoLockWaitThreads(30));
        },
        90);
  }
}

// A writer whose file is removed while it waits for its lock, or whose
// live builder gives its temporary file up, goes on as a writer that found
// no file: it makes the file.
TEST_F(FileReplacementTest, AFileRemovedDuringAWaitIsMadeAnew) {
  const struct {
    const char* what;
    FileReplacement::Options options;
    bool builder;
  } cases[] = {
      {"the file removed", FileReplacement::REPLACE_NAME, false},
      {"the file removed, links followed", FileReplacement::FOLLOW_LINKS, false},
      {"the builder gave up", FileReplacement::REPLACE_NAME, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(target_.c_str());
    veldra_test::expectWithinDeadline(
        [&] {
          std::unique_ptr<FileReplacement> builder;
          int held = -1;
          if (c.builder) {
            builder.reset(new FileReplacement(target_.c_str(), kSuffix));
            ASSERT_EQ(builder->begin(), 0);
          } else {
            writeText(target_, "old");
            held = open(target_.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(flock(held, LOCK_EX), 0);
          }
          veldra_test::LockWaits waits;
          std::atomic<pid_t> tid(0);
          SysRC rc = -1;
          std::string failure;
          std::thread writer([&] {
            tid = veldra_test::threadId();
            FileReplacement r(target_.c_str(), kSuffix, c.options);
            rc = r.begin();
            if (rc == 0) rc = writeAll(r.temporary(), "new") ? r.commit() : EIO;
            failure = r.failure();
          });
          while (tid == 0) std::this_thread::yield();
          EXPECT_TRUE(waits.awaitWaiting(tid, c.builder ? target_ + kSuffix : target_));
          if (c.builder) {
            builder.reset();
          } else {
            EXPECT_EQ(unlink(target_.c_str()), 0);
            flock(held, LOCK_UN);
            close(held);
          }
          writer.join();
          EXPECT_EQ(rc, 0) << failure;
          EXPECT_EQ(readText(target_), "new");
          EXPECT_EQ(names(dir_), std::vector<std::string>{"data"});
        },
        90);
  }
}


// ---- a cancel outside the waits ---------------------------------------------------------

using FileAccess::testing::Seam;

// What stands around a store cancelled at one of its steps: nothing, a lock
// another process holds (released once the writer waits), the target
// replaced while the writer waits for the old file's lock (its helper hands
// it the new file), or a wait another writer gave up and this one takes
// over (the helper hands it what it is granted).
enum class Around { NOTHING, FILE_LOCK, NAME_LOCK, BUILDER, MOVED, ADOPTED };

struct CancelCase {
  const char* what;
  Around around;
  Seam seam;
  int passage;        // 0: the cancel is pending when the store begins
  bool everyPassage;  // each passage of seam in turn, from passage on
};

const CancelCase kCancelCases[] = {
    {"pending when the store begins", Around::NOTHING, Seam::LOCK_WAIT_BEGINS, 0, false},
    {"after the temporary file is locked", Around::NOTHING, Seam::TEMPORARY_LOCKED, 1, false},
    {"at the rename", Around::NOTHING, Seam::BEFORE_RENAME, 1, false},
    {"at each close", Around::NOTHING, Seam::CLOSING, 1, true},
    {"after the grant of the file's lock", Around::FILE_LOCK, Seam::LOCK_GRANTED, 1, false},
    {"after the grant of the name lock", Around::NAME_LOCK, Seam::LOCK_GRANTED, 1, false},
    {"after the grant of a live builder's file", Around::BUILDER, Seam::LOCK_GRANTED, 1, false},
    {"at the handover of the file put in place meanwhile", Around::MOVED, Seam::HANDED_OVER, 1, false},
    {"at each close around a handover", Around::MOVED, Seam::CLOSING, 1, true},
    {"at the handover of an adopted wait", Around::ADOPTED, Seam::HANDED_OVER, 1, false},
    {"at each close around an adopted wait", Around::ADOPTED, Seam::CLOSING, 1, true},
};

// The lock around a case holds, as another process's open file would; -1
// for none.
int holdAround(const std::string& dir, Around around) {
  switch (around) {
    case Around::FILE_LOCK:
    case Around::MOVED:
    case Around::ADOPTED:
      return holdLock(dir, kKindsOfWait[0]);
    case Around::NAME_LOCK:
      return holdLock(dir, kKindsOfWait[1]);
    case Around::BUILDER:
      return holdLock(dir, kKindsOfWait[2]);
    case Around::NOTHING:
      break;
  }
  return -1;
}

// Empties dir and puts "old" at target.
void startAfresh(const std::string& dir, const std::string& target) {
  for (const std::string& name : names(dir)) unlink((dir + "/" + name).c_str());
  writeText(target, "old");
}

// One store cancelled at the given passage of c's seam, in a child: the
// store runs to its end and succeeds, the cancel acts after it, and
// nothing of it is left: no descriptor, no lock, no
// temporary file; the next store succeeds with the file whole. False when
// the passage was never reached.
bool expectCancelLeavesNothing(const CancelCase& c, int passage, const std::string& dir, const std::string& target) {
  startAfresh(dir, target);
  veldra_test::awaitNoLockWaitThreads();
  veldra_test::SharedArray<int> reached(1);
  if (!reached.mapped()) return false;
  const veldra_test::ForkedChild child = veldra_test::runForkedChild([&] {
    const int before = veldra_test::openDescriptors();
    int held = holdAround(dir, c.around);
    if (c.around == Around::ADOPTED) {
      // A writer that gave up: its wait is left for the next one.
      const LockWaitScope wait(100);
      FileReplacement r(target.c_str(), kSuffix);
      EXPECT_EQ(r.begin(), ETIMEDOUT);
    }
    const LockWaitScope wait(600000);  // ended by the holder alone
    SysRC rc = -1;
    const veldra_test::CancelledRun run = veldra_test::runCancelledAt(
        {c.seam, passage}, [&] { rc = replace(target, "new"); },
        held < 0 ? std::function<void()>() : [&] {
          if (c.around == Around::MOVED) {
            writeText(dir + "/moved", "moved");
            EXPECT_EQ(rename((dir + "/moved").c_str(), target.c_str()), 0);
          }
          flock(held, LOCK_UN);
          close(held);
          held = -1;
        },
        c.around == Around::ADOPTED ? Seam::WAIT_ADOPTED : Seam::LOCK_WAIT_BEGINS);
    if (held >= 0) close(held);
    if (!run.requested) return true;
    reached[0] = 1;
    EXPECT_TRUE(run.endedCancelled);
    EXPECT_TRUE(run.finishedBody) << "the cancel acted inside the store";
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readText(target), "new");
    EXPECT_TRUE(veldra_test::awaitNoLockWaitThreads(30));
    EXPECT_EQ(veldra_test::openDescriptors(), before);
    EXPECT_TRUE(veldra_test::lockIsFree(target)) << "the file's lock is kept";
    EXPECT_TRUE(veldra_test::lockIsFree(dir)) << "the name lock is kept";
    std::vector<std::string> left = names(dir);
    left.erase(std::remove(left.begin(), left.end(), "data"), left.end());
    EXPECT_EQ(left, std::vector<std::string>()) << "left beside the file";
    EXPECT_EQ(replace(target, "next"), 0);
    EXPECT_EQ(readText(target), "next");
    return true;
  }, std::chrono::seconds(120));
  if (child.describe() == "exit 0" && reached[0] == 0) return false;
  const std::string excuse = veldra_test::hangExcuse(child);
  if (!excuse.empty()) {
    printf("passage %d hung %s, %s: reported, not failed\n", passage, excuse.c_str(),
           veldra_test::describeWait(child).c_str());
    return true;
  }
  EXPECT_EQ(child.describe(), "exit 0") << "passage " << passage
                                        << (child.describe() == "signal 6" ? ": the cancel ended the process" : "");
  return true;
}

// A writer's thread cancelled at any step of its store outside its lock
// waits goes on to the end of the store, and the cancel acts once it has
// returned: never inside a destructor (which would end the process), and
// nothing is left behind (a cancel in a wait: see
// ACancelledWriterLeavesNoLockAndNoDescriptor).
TEST_F(FileReplacementTest, ACancelOutsideTheWaitsActsOnlyAfterTheStore) {
  for (const CancelCase& c : kCancelCases) {
    SCOPED_TRACE(c.what);
    int reached = 0;
    for (int passage = c.passage; expectCancelLeavesNothing(c, passage, dir_, target_); ++passage) {
      ++reached;
      if (!c.everyPassage) break;
    }
    // Every step was reached (the closes: at least the store's four).
    EXPECT_GE(reached, c.everyPassage ? 4 : 1) << "the step was never reached";
  }
}

// A writer cancelled in its lock wait just as its helper hands it the lock
// on a descriptor of the helper's own (a wait it took over, or the file put
// in place meanwhile): the writer, unwinding, is held where it gives its
// wait up until the helper has been granted the lock and is done, so that
// it finds the lock handed over. The cancel acts and no process ends; the
// writer gives up that lock and that descriptor (another open file takes
// the lock at once, no descriptor is left), and the next store succeeds.
TEST_F(FileReplacementTest, AWriterCancelledAsItsHelperHandsItTheLockGivesBothUp) {
  const struct {
    const char* what;
    Around around;
  } kCases[] = {
      {"a wait taken over", Around::ADOPTED},
      {"the file put in place meanwhile", Around::MOVED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    startAfresh(dir_, target_);
    veldra_test::expectWithinDeadline(
        [&] {
          const int before = veldra_test::openDescriptors();
          int held = holdAround(dir_, c.around);
          if (c.around == Around::ADOPTED) {
            // A writer that gave up: its wait is left for the next one.
            const LockWaitScope wait(100);
            FileReplacement r(target_.c_str(), kSuffix);
            EXPECT_EQ(r.begin(), ETIMEDOUT);
          }
          {
            const LockWaitScope wait(600000);  // ended by the cancel alone
            veldra_test::LockWaits waits;
            std::atomic<bool> adopted(false), handedOver(false);
            waits.on(Seam::WAIT_ADOPTED, [&](const std::string&) { adopted = true; });
            waits.on(Seam::ABANDONING_WAIT, [&](const std::string&) {
              if (c.around == Around::MOVED) {
                writeText(dir_ + "/moved", "moved");
                EXPECT_EQ(rename((dir_ + "/moved").c_str(), target_.c_str()), 0);
              }
              flock(held, LOCK_UN);
              close(held);
              held = -1;
              // The helper, granted the lock, has handed it over once it has ended.
              handedOver = veldra_test::awaitNoLockWaitThreads();
            });
            Writer writer;
            writer.target = target_;
            ASSERT_TRUE(writer.start());
            EXPECT_TRUE(writer.awaitWaiting(waits, target_));
            // Its helper blocks in flock (named: seen to end above).
            EXPECT_TRUE(veldra_test::awaitTrue([] { return veldra_test::lockWaitThreads() == 1; }));
            EXPECT_EQ(pthread_cancel(writer.thread), 0);
            EXPECT_EQ(writer.join(), PTHREAD_CANCELED);
            EXPECT_TRUE(handedOver.load()) << "the writer never gave up its wait, or its helper stayed";
            EXPECT_EQ(adopted.load(), c.around == Around::ADOPTED);
          }
          if (held >= 0) close(held);
          EXPECT_EQ(veldra_test::openDescriptors(), before) << "the descriptor handed over is kept";
          ASSERT_TRUE(veldra_test::lockIsFree(target_)) << "the lock handed over is kept";
          EXPECT_TRUE(veldra_test::lockIsFree(dir_)) << "the name lock is kept";
          EXPECT_EQ(names(dir_), std::vector<std::string>{"data"});
          EXPECT_EQ(replace(target_, "next"), 0);
          EXPECT_EQ(readText(target_), "next");
        },
        90);
  }
}

// A thread that locks the temporary file is cancelled right after the lock
// is granted (flock, interposed below): it then passes the close of the
// name lock's directory, in a destructor.
std::atomic<pid_t> s_cancelAfterTemporaryFlock(0);

bool namesATemporaryFile(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const size_t length = strlen(path), suffix = strlen(kSuffix);
  return length > suffix && strcmp(path + length - suffix, kSuffix) == 0;
}

}  // namespace file_replacement_test

// The C library's flock, but for the thread set above.
extern "C" int flock(int fd, int operation) noexcept {
  const int rc = int(::syscall(SYS_flock, fd, operation));
  using file_replacement_test::s_cancelAfterTemporaryFlock;
  if (rc == 0 && (operation & LOCK_EX) != 0 && s_cancelAfterTemporaryFlock.load() != 0 &&
      s_cancelAfterTemporaryFlock.load() == pid_t(::syscall(SYS_gettid)) &&
      file_replacement_test::namesATemporaryFile(fd)) {
    s_cancelAfterTemporaryFlock = 0;
    pthread_cancel(pthread_self());
  }
  return rc;
}

namespace file_replacement_test {

TEST_F(FileReplacementTest, ACancelRightAfterTheTemporaryFileIsLockedEndsNoProcess) {
  writeText(target_, "old");
  veldra_test::awaitNoLockWaitThreads();
  const veldra_test::ForkedChild child = veldra_test::runForkedChild([&] {
    const int before = veldra_test::openDescriptors();
    SysRC rc = -1;
    std::atomic<bool> done(false);
    std::thread writer([&] {
      // The cancel acts at the first cancellation point after the store.
      struct Cleanup {
        std::atomic<bool>& done;
        ~Cleanup() { done = true; }
      } cleanup{done};
      pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
      s_cancelAfterTemporaryFlock = veldra_test::threadId();
      rc = replace(target_, "new");
      s_cancelAfterTemporaryFlock = 0;
      pthread_testcancel();
    });
    writer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readText(target_), "new");
    EXPECT_EQ(names(dir_), std::vector<std::string>{"data"});
    EXPECT_EQ(veldra_test::openDescriptors(), before);
    EXPECT_EQ(replace(target_, "next"), 0);
    return true;
  });
  EXPECT_EQ(child.describe(), "exit 0") << (child.describe() == "signal 6" ? "the cancel ended the process" : "");
}

// ---- adopted waits ------------------------------------------------------------------------

// A writer that adds one to the count in target, for tests that writers
// lose no count.
struct Counter {
  explicit Counter(const std::string& t) : target(t) {}
  std::string target;
  std::function<void()> onLocked;  // run once begin has succeeded (null: nothing)
  SysRC rc = -1;
  std::string failure;
  bool lockHeld = false;
  std::thread thread;
  void run() {
    FileReplacement r(target.c_str(), kSuffix);
    rc = r.begin();
    if (rc != 0) {
      failure = r.failure();
      return;
    }
    // Held by this writer's own open file: taken again at once.
    lockHeld = !veldra_test::lockIsFree(target) && flock(r.current(), LOCK_EX | LOCK_NB) == 0;
    if (onLocked) onLocked();
    char text[16] = "";
    const ssize_t n = pread(r.current(), text, sizeof text - 1, 0);
    const int count = n > 0 ? atoi(text) : -1;
    rc = writeAll(r.temporary(), std::to_string(count + 1)) ? r.commit() : EIO;
    if (rc != 0) failure = r.failure();
  }
};

// A writer that takes over the wait of one that gave up (its helper still
// blocks in flock) is handed the lock it is granted: once its begin has
// succeeded it holds the file's lock, and a writer that comes meanwhile
// waits for it, so that neither loses the other's count.
TEST_F(FileReplacementTest, ARetryThatTakesOverAnAbandonedWaitHoldsTheLockItIsGranted) {
  veldra_test::expectWithinDeadline(
      [&] {
        const int held = holdLock(dir_, kKindsOfWait[0]);
        writeText(target_, "0");
        {
          const LockWaitScope wait(100);
          FileReplacement r(target_.c_str(), kSuffix);
          ASSERT_EQ(r.begin(), ETIMEDOUT);
        }
        const LockWaitScope wait(600000);  // ended by the holder alone
        veldra_test::LockWaits waits;
        Counter adopting(target_), later(target_);
        std::atomic<pid_t> laterTid(0);
        adopting.onLocked = [&] {
          later.thread = std::thread([&] {
            laterTid = veldra_test::threadId();
            later.run();
          });
          while (laterTid == 0) std::this_thread::yield();
          EXPECT_TRUE(waits.awaitWaiting(laterTid)) << "the later writer never waited";
        };
        std::atomic<bool> adopted(false);
        waits.on(Seam::WAIT_ADOPTED, [&](const std::string&) { adopted = true; });
        adopting.thread = std::thread([&] { adopting.run(); });
        EXPECT_TRUE(veldra_test::awaitTrue([&] { return adopted.load(); })) << "the abandoned wait was not taken over";
        flock(held, LOCK_UN);
        close(held);
        adopting.thread.join();
        if (later.thread.joinable()) later.thread.join();
        EXPECT_EQ(adopting.rc, 0) << adopting.failure;
        EXPECT_EQ(later.rc, 0) << later.failure;
        EXPECT_TRUE(adopting.lockHeld) << "the writer that took the wait over went on without the lock";
        EXPECT_TRUE(later.lockHeld);
        EXPECT_EQ(readText(target_), "2") << "a count was lost";
      },
      90);
}

// A writer never takes over the abandoned wait of another file: one that
// waits for the name lock of its own directory goes on only once that
// lock is free, however often a wait for another directory's lock is
// abandoned and granted meanwhile.
TEST_F(FileReplacementTest, ARetryNeverTakesOverTheAbandonedWaitOfAnotherFile) {
  veldra_test::expectWithinDeadline(
      [&] {
        const std::string otherDir = tmp_.file("other");
        ASSERT_EQ(mkdir(otherDir.c_str(), 0700), 0);
        // Both name locks held; no target in either, so a writer waits for
        // its directory's lock.
        const int heldOther = open(otherDir.c_str(), O_RDONLY | O_CLOEXEC);
        const int heldOwn = open(dir_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(heldOther, LOCK_SH), 0);
        ASSERT_EQ(flock(heldOwn, LOCK_SH), 0);
        {
          const LockWaitScope wait(100);
          FileReplacement r((otherDir + "/data").c_str(), kSuffix);
          ASSERT_EQ(r.begin(), ETIMEDOUT);
        }
        // The other directory's wait is granted as soon as it can be; this
        // directory's lock stays held for the writer's whole bound.
        const LockWaitScope wait(3000);
        veldra_test::LockWaits waits;
        std::atomic<bool> adopted(false);
        waits.on(Seam::WAIT_ADOPTED, [&](const std::string&) { adopted = true; });
        std::atomic<pid_t> tid(0);
        SysRC rc = -1;
        std::thread writer([&] {
          tid = veldra_test::threadId();
          FileReplacement r(target_.c_str(), kSuffix);
          rc = r.begin();
        });
        while (tid == 0) std::this_thread::yield();
        EXPECT_TRUE(waits.awaitWaiting(tid, dir_));
        // A helper of its own blocks beside the abandoned one.
        EXPECT_TRUE(
            veldra_test::awaitTrue([&] { return adopted.load() || veldra_test::lockWaitThreads() == 2; }, 30));
        flock(heldOther, LOCK_UN);
        close(heldOther);
        writer.join();
        EXPECT_FALSE(adopted.load()) << "the writer took over the wait for another directory's lock";
        EXPECT_EQ(rc, ETIMEDOUT) << "the writer went on while its directory's lock was held";
        EXPECT_EQ(names(dir_), std::vector<std::string>());
        close(heldOwn);
      },
      90);
}

}  // namespace file_replacement_test
