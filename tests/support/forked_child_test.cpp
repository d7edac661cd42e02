// The runners of support/forked_child.h against children that hang. A hang
// with an excuse (played through excuseSeam: this run need be neither
// emulated nor stuck in a sanitizer) is run again, and fails when it repeats;
// no child, nor any process a child made, is left running after a hang.
#include "support/forked_child.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using veldra_test::ForkedChild;

// What the children of one call tell the test, in memory shared with them.
struct Record {
  std::atomic<int> runs;     // runs of the body under test begun
  std::atomic<int> made;     // processes recorded in pids
  std::atomic<pid_t> pids[32];
};

class SharedRecord {
 public:
  SharedRecord() {
    void* page = ::mmap(nullptr, sizeof(Record), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) record_ = new (page) Record();
  }
  ~SharedRecord() {
    if (record_ != nullptr) ::munmap(record_, sizeof(Record));
  }
  SharedRecord(const SharedRecord&) = delete;
  SharedRecord& operator=(const SharedRecord&) = delete;

  Record* operator->() const { return record_; }
  bool mapped() const { return record_ != nullptr; }

  // Notes process pid (a child or a child's own child).
  void made(pid_t pid) const {
    const int slot = record_->made.fetch_add(1);
    if (slot < 32) record_->pids[slot] = pid;
  }
  // The processes noted that still run: neither reaped nor ended.
  std::vector<pid_t> stillRunning() const {
    std::vector<pid_t> running;
    for (int i = 0; i < record_->made.load() && i < 32; ++i) {
      const char state = veldra_test::processState(record_->pids[i]);
      if (state != 'X' && state != 'Z') running.push_back(record_->pids[i]);
    }
    return running;
  }

 private:
  Record* record_ = nullptr;
};

// Waits for good on a condition nothing signals, after making a child of
// its own that waits for good as well (a process the hung child leaves).
[[noreturn]] void deadlock(const SharedRecord& record) {
  const pid_t own = ::fork();
  if (own == 0)
    for (;;) ::pause();
  if (own > 0) record.made(own);
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t never = PTHREAD_COND_INITIALIZER;
  pthread_mutex_lock(&mutex);
  for (;;) pthread_cond_wait(&never, &mutex);
}

std::string standInExcuse(const ForkedChild&) { return "standing in for an emulator"; }
std::string noExcuse(const ForkedChild&) { return std::string(); }

// Sets the excuse of every first hang for a scope (none: "").
class ExcuseScope {
 public:
  explicit ExcuseScope(bool excused) { veldra_test::excuseSeam = excused ? standInExcuse : noExcuse; }
  ~ExcuseScope() { veldra_test::excuseSeam = nullptr; }
  ExcuseScope(const ExcuseScope&) = delete;
  ExcuseScope& operator=(const ExcuseScope&) = delete;
};

// The runners, each making one child of body (and, for runAtOnce, a sibling
// that exits with 0).
using Body = std::function<int()>;
const struct Runner {
  const char* name;
  std::function<ForkedChild(const Body&)> run;
} kRunners[] = {
    {"runForkedChild", [](const Body& body) { return veldra_test::runForkedChild([&] { return body() == 0; }); }},
    {"runWithDeadline", [](const Body& body) { return veldra_test::runWithDeadline(body); }},
    {"runAtOnce",
     [](const Body& body) {
       const std::vector<ForkedChild> children = veldra_test::runAtOnce(2, [&](int i) { return i == 0 ? body() : 0; });
       EXPECT_EQ(children[1].describe(), "exit 0") << "the sibling";
       return children[0];
     }},
    {"forkWhileAnotherThreadHolds",
     [](const Body& body) {
       std::atomic<bool> held(false);
       return veldra_test::forkWhileAnotherThreadHolds([&held] { held = true; }, [&held] { return held.load(); },
                                                       body, [&held] { held = false; });
     }},
};

// Rows: how many runs of the body deadlock before one finishes, whether a
// first hang has an excuse, and what the test sees.
const struct Row {
  const char* what;
  int deadlocks;
  bool excused;
  const char* ended;
  int runs;
  bool fails;  // expectFinished fails the test
} kRows[] = {
    {"a child that finishes", 0, true, "exit 0", 1, false},
    {"a deadlock, excused the first time", 1000, true, "hung", 2, true},
    {"a stall, excused, that does not repeat", 1, true, "exit 0", 2, false},
    {"a deadlock without an excuse", 1000, false, "hung", 1, true},
};

TEST(ForkedChild, AnExcusedHangIsRunAgainAndFailsWhenItRepeats) {
  for (const Runner& runner : kRunners)
    for (const Row& row : kRows) {
      SCOPED_TRACE(std::string(runner.name) + ": " + row.what);
      const SharedRecord record;
      ASSERT_TRUE(record.mapped());
      const ExcuseScope excuse(row.excused);
      const ForkedChild child = runner.run([&] {
        record.made(::getpid());
        if (record->runs.fetch_add(1) < row.deadlocks) deadlock(record);
        return 0;
      });
      EXPECT_EQ(child.describe(), row.ended) << veldra_test::describeWait(child);
      EXPECT_EQ(record->runs.load(), row.runs);
      EXPECT_EQ(child.hungBefore.empty(), row.runs == 1) << child.hungBefore;
      EXPECT_EQ(veldra_test::hangExcuse(child), "");
      ::testing::TestPartResultArray failures;
      {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        veldra_test::expectFinished(child);
      }
      EXPECT_EQ(failures.size(), row.fails ? 1 : 0);
      EXPECT_EQ(record.stillRunning(), std::vector<pid_t>());
    }
}

// A hold whose held() stays true cannot be made again: the second run fails
// the test instead of forking without the hold.
TEST(ForkedChild, AHoldThatCannotBeMadeAgainFails) {
  const SharedRecord record;
  ASSERT_TRUE(record.mapped());
  std::atomic<bool> held(false);
  ::testing::TestPartResultArray failures;
  {
    const ExcuseScope excuse(true);
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    veldra_test::forkWhileAnotherThreadHolds([&held] { held = true; }, [&held] { return held.load(); }, [&] {
      record.made(::getpid());
      record->runs.fetch_add(1);
      deadlock(record);
      return 0;
    });
  }
  ASSERT_EQ(failures.size(), 1);
  EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("cannot be made again"), std::string::npos)
      << failures.GetTestPartResult(0).message();
  EXPECT_EQ(record->runs.load(), 1);
  EXPECT_EQ(record.stillRunning(), std::vector<pid_t>());
}

// An exception out of a child's body ends the child there, as an uncaught
// one does, instead of running the rest of the test program in it.
TEST(ForkedChild, AnExceptionEndsTheChild) {
  const ForkedChild child = veldra_test::runWithDeadline([]() -> int {
    const struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    throw std::runtime_error("thrown in the child");
  });
  EXPECT_EQ(child.describe(), "signal 6");
}

}  // namespace
