// The trace control file handle in this process: the home directory comes
// from the profile directory's test seam, the file's bytes are read back by
// the test's own reader (offsets written down in tracectl_sandbox.h).
#include "Interfaces/VELDRA/impl/TraceSharedMemory.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "Interfaces/tools/tracectl_sandbox.h"
#include "duz/exception"

namespace {

using tracectl_test::ControlFile;
using VELDRA::TraceSharedMemory;
namespace UP = SecureStore::UserProfile;

// Returns the error number of the duz::exception that attach throws, marked processed, or 0 when
// attach succeeds. A non-null user is passed on as the third argument.
int errorOf(TraceSharedMemory& shm, const char* user = nullptr) {
  try {
    if (user != nullptr)
      shm.attach("ODBC", "vh", user);
    else
      shm.attach("ODBC", "vh");
  } catch (const duz::exception& e) {
    e.mark_processed();
    return e.error_no();
  }
  return 0;
}

class TraceControlFile : public ::testing::Test {
 protected:
  // Points the profile home directory at a fresh temporary directory, so each test starts without
  // a control file.
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    home_ = tmp_.path() + "/home";
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    UP::testing::overrideHomeDirectory(home_.c_str());
  }
  // Passing nullptr removes the override, so later tests do not inherit this home directory.
  void TearDown() override { UP::testing::overrideHomeDirectory(nullptr); }

  // The subdirectory and file name follow the "vh" and "ODBC" passed to attach.
  std::string path() const { return home_ + "/.kro/vh/ODBC.shm"; }
  ControlFile file() const { return ControlFile{tracectl_test::readFileBytes(path())}; }
  void attach(TraceSharedMemory& shm) { ASSERT_EQ(errorOf(shm), 0); }

  veldra_test::TempDir tmp_;
  std::string home_;
};

TEST_F(TraceControlFile, FirstAttachCreatesTheFile) {
  TraceSharedMemory shm;
  attach(shm);
  ControlFile f = file();
  ASSERT_TRUE(f.valid());
  // 26656 = 256 header bytes + 100 parts of 264 bytes each, as the offsets in later tests show.
  // Only the six leading int32 header values are nonzero.
  std::string expected(26656, '\0');
  const int32_t header[] = {0, 26656, 1, 1, 1, 0};
  memcpy(&expected[0], header, sizeof header);
  EXPECT_TRUE(f.bytes == expected);
  struct stat st;
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(shm.getUpdateCount(), 0);
  EXPECT_EQ(shm.getVersion(), 1);
  EXPECT_EQ(TraceSharedMemory::getTotalSize(), 26656u);
  EXPECT_FALSE(shm.isMyReadCountLower());
  EXPECT_NE(shm.getAllParts(), nullptr);
}

TEST_F(TraceControlFile, SecondAttachAndAnotherUserAreRefused) {
  TraceSharedMemory shm;
  attach(shm);
  // A handle that is already attached refuses a second attach with the same code, whatever user is
  // named. A fresh handle naming another user gets a different code and stays unattached.
  EXPECT_EQ(errorOf(shm), 200303);
  EXPECT_EQ(errorOf(shm, "someone"), 200303);
  TraceSharedMemory other;
  EXPECT_EQ(errorOf(other, "someone"), 91007);
  EXPECT_EQ(other.getAllParts(), nullptr) << "stays unattached";
  shm.detach();
  EXPECT_EQ(errorOf(shm), 0) << "attachable again after detach";
}

// Before attach, every query returns its empty value and every update is a no-op. The output
// string keeps its old contents, and no file is created.
TEST_F(TraceControlFile, AnUnattachedHandleAnswersNothing) {
  TraceSharedMemory shm;
  duz::string flags("kept", VELDRA::clientlib_allocator());
  EXPECT_FALSE(shm.isMyReadCountLower());
  EXPECT_EQ(shm.getMyFlags(), nullptr);
  EXPECT_EQ(shm.getAllParts(), nullptr);
  EXPECT_EQ(shm.getUpdateCount(), 0);
  EXPECT_EQ(shm.getVersion(), 0);
  EXPECT_FALSE(shm.setFlags(getpid(), "c"));
  EXPECT_FALSE(shm.getFlags(getpid(), flags));
  EXPECT_STREQ(flags.c_str(), "kept");
  shm.incUpdateCount();
  shm.updateMyReadCount();
  shm.clearDeadParts();
  EXPECT_EQ(access(path().c_str(), F_OK), -1) << "nothing was created";
}

TEST_F(TraceControlFile, PartsAreClaimedInIndexOrderAndKept) {
  TraceSharedMemory shm;
  attach(shm);
  // The parent is certainly alive, so its part counts as live.
  const int32_t self = getpid(), parent = getppid();  // live processes
  EXPECT_TRUE(shm.setFlags(self, "c"));
  EXPECT_TRUE(shm.setFlags(parent, "d"));
  // Setting flags again for a pid that already has a part overwrites that part instead of claiming
  // another.
  EXPECT_TRUE(shm.setFlags(self, "A"));
  EXPECT_FALSE(shm.setFlags(0, "A"));
  EXPECT_FALSE(shm.setFlags(self, nullptr));
  ControlFile f = file();
  EXPECT_EQ(f.pid(0), self);
  EXPECT_EQ(f.flags(0), "A");
  EXPECT_EQ(f.pid(1), parent);
  EXPECT_EQ(f.flags(1), "d");
  EXPECT_EQ(f.pid(2), 0);
  duz::string flags(VELDRA::clientlib_allocator());
  EXPECT_TRUE(shm.getFlags(parent, flags));
  EXPECT_STREQ(flags.c_str(), "d");
  // Looking up a pid without a part fails without creating a part for it.
  EXPECT_FALSE(shm.getFlags(1, flags)) << "no part is created";
  EXPECT_EQ(file().pid(2), 0);
  EXPECT_EQ(shm.getUpdateCount(), 0) << "setting flags announces nothing";
}

TEST_F(TraceControlFile, FlagsUpTo255Characters) {
  TraceSharedMemory shm;
  attach(shm);
  const std::string longest(255, 'c'), tooLong(256, 'c');
  EXPECT_FALSE(shm.setFlags(getpid(), tooLong.c_str()));
  EXPECT_EQ(file().pid(0), 0) << "not even a part";
  EXPECT_TRUE(shm.setFlags(getpid(), longest.c_str()));
  EXPECT_EQ(file().flags(0), longest);
  // Part 0 starts at byte 256, and its flags follow the 8-byte pid and read count. Byte 255 of the
  // flags is the terminator after 255 characters.
  EXPECT_EQ(file().bytes[256 + 8 + 255], '\0');
}

TEST_F(TraceControlFile, OwnPartAndReadCounts) {
  // Both handles in one process map the same file, so the console's increments are seen by the
  // client.
  TraceSharedMemory client, console;
  attach(client);
  attach(console);
  EXPECT_EQ(client.getMyFlags(), nullptr);
  console.incUpdateCount();
  EXPECT_TRUE(client.isMyReadCountLower());
  client.updateMyReadCount();
  EXPECT_FALSE(client.isMyReadCountLower());
  // With no part of its own, updateMyReadCount records the count only in the handle.
  EXPECT_EQ(file().readCount(0), 0) << "no part: only the handle counts";

  ASSERT_TRUE(console.setFlags(getpid(), "c:a"));
  console.incUpdateCount();
  EXPECT_TRUE(client.isMyReadCountLower());
  ASSERT_NE(client.getMyFlags(), nullptr);
  EXPECT_STREQ(client.getMyFlags(), "c:a");
  client.updateMyReadCount();
  // Both increments have now been read, so the part's read count equals the update count of 2.
  EXPECT_EQ(file().readCount(0), 2);
  EXPECT_EQ(file().updateCount(), 2);
}

TEST_F(TraceControlFile, TheUpdateCountWraps) {
  {
    TraceSharedMemory shm;
    attach(shm);
  }
  std::string bytes = tracectl_test::readFileBytes(path());
  const int32_t largest = INT32_MAX;
  // The update count is the int32 at offset 0. Setting it to INT32_MAX makes the next increment
  // wrap.
  memcpy(&bytes[0], &largest, 4);
  std::ofstream(path(), std::ios::binary) << bytes;
  TraceSharedMemory shm;
  attach(shm);
  shm.incUpdateCount();
  EXPECT_EQ(shm.getUpdateCount(), INT32_MIN);
  EXPECT_EQ(file().updateCount(), INT32_MIN);
}

// Children that live until the pipe closes: process ids that stay alive.
class LiveChildren {
 public:
  // Each child closes its copy of the write end and blocks in read until every write end is
  // closed. If the pipe cannot be made, no children are started.
  explicit LiveChildren(int n) {
    if (pipe(fds_) != 0) return;
    for (int i = 0; i < n; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        close(fds_[1]);
        char c;
        while (read(fds_[0], &c, 1) > 0) {
        }
        _exit(0);
      }
      if (pid > 0) pids_.push_back(pid);
    }
    // The parent closes the read end, so only the children hold it.
    close(fds_[0]);
  }
  // Closing the last write end gives every child EOF, so they exit and are reaped here.
  ~LiveChildren() {
    close(fds_[1]);
    for (pid_t pid : pids_) {
      int status;
      waitpid(pid, &status, 0);
    }
  }
  const std::vector<pid_t>& pids() const { return pids_; }

 private:
  int fds_[2] = {-1, -1};
  std::vector<pid_t> pids_;
};

// A process id that no process has: a child that has ended and been reaped.
pid_t deadProcessID() {
  pid_t pid = fork();
  // The child exits at once and is reaped, so its pid no longer names a live process.
  if (pid == 0) _exit(0);
  int status;
  waitpid(pid, &status, 0);
  return pid;
}

TEST_F(TraceControlFile, DeadPartsAreClearedOrTakenOver) {
  TraceSharedMemory shm;
  attach(shm);
  const int32_t dead = deadProcessID();
  ASSERT_TRUE(shm.setFlags(getpid(), "c"));
  ASSERT_TRUE(shm.setFlags(dead, "d"));
  TraceSharedMemory::Part* parts = shm.getAllParts();
  // getAllParts points into the mapped file, so this write lands in part 1's read count on disk.
  parts[1].readCount = 5;
  // A new process takes over the dead one's part, read count and all.
  ASSERT_TRUE(shm.setFlags(1, "A"));
  EXPECT_EQ(file().pid(1), 1);
  EXPECT_EQ(file().readCount(1), 5);
  EXPECT_EQ(file().flags(1), "A");

  ASSERT_TRUE(shm.setFlags(deadProcessID(), "T"));
  EXPECT_NE(file().pid(2), 0);
  shm.clearDeadParts();
  ControlFile f = file();
  EXPECT_EQ(f.pid(0), getpid());
  EXPECT_EQ(f.pid(1), 1);
  EXPECT_EQ(f.pid(2), 0);
  EXPECT_EQ(f.readCount(2), 0);
  // 256 + 2 * 264 + 8 is where part 2's flags begin. clearDeadParts zeroes them along with the pid
  // and read count.
  EXPECT_EQ(f.bytes.substr(256 + 2 * 264 + 8, 256), std::string(256, '\0'));
}

// Handles on several threads claim parts for different live processes at
// once: each process ends up with exactly one part.
TEST_F(TraceControlFile, ConcurrentClaimsTakeDistinctParts) {
  LiveChildren children(12);
  ASSERT_EQ(children.pids().size(), 12u);
  {
    // The file is created before the threads start, so each thread attaches to an existing file.
    TraceSharedMemory first;
    attach(first);
  }
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    // Each thread uses its own handle, because one handle refuses a second attach. Thread t claims
    // children t, t+4 and t+8.
    threads.emplace_back([&, t] {
      TraceSharedMemory shm;
      try {
        shm.attach("ODBC", "vh");
      } catch (const duz::exception& e) {
        e.mark_processed();
        return;
      }
      for (size_t i = t; i < children.pids().size(); i += 4) shm.setFlags(children.pids()[i], "c");
      for (size_t i = 0; i < children.pids().size(); ++i) shm.incUpdateCount();
    });
  }
  for (std::thread& t : threads) t.join();
  ControlFile f = file();
  std::multiset<int32_t> owners;
  // 100 is the number of parts, so this loop covers the whole file.
  for (int i = 0; i < 100; ++i)
    if (f.pid(i) != 0) owners.insert(f.pid(i));
  // Multiset equality shows no pid was given two parts and none was lost.
  EXPECT_EQ(owners, std::multiset<int32_t>(children.pids().begin(), children.pids().end()));
  // 4 threads each increment 12 times, giving 48 with no increment lost.
  EXPECT_EQ(f.updateCount(), 4 * 12);
}

}  // namespace
