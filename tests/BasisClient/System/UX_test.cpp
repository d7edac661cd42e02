// System call wrappers: the retry policies, whole-buffer transfers, 64-bit
// offsets, error texts, anonymous pages and the cancellation holds.
#include "BasisClient/System/UX.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "BasisClient/support/basis_test_support.h"
#include "support/emulation.h"
#include "support/environment.h"
#include "support/skip.h"

// The retry policies yield the processor between counted failures; on a
// busy machine each yield may wait a whole time slice, and the 10,000 of a
// policy that runs out for minutes. Where a test sets s_countYields, its
// thread counts its yields here instead of making them.
namespace {
// Tests the System::UX system-call wrappers. This file defines its own sched_yield: when
// s_countYields is set on a thread, each yield only increments s_yields, so the retry policies can
// be driven to their full failure limit without long waits. FakeCall feeds each retry policy a
// fixed number of failures. The other tests use real pipes and temporary files to check
// whole-buffer reads and writes, 64-bit offsets, single calls for null results, the open mode,
// sleep across a signal, error texts, page rounding, and how CancelHold and CancelableWait change
// a thread's cancellation state and type.
thread_local bool s_countYields = false;
thread_local unsigned s_yields = 0;
}  // namespace

// While counting, the yield is recorded and 0 returned without giving up the processor. Otherwise
// the raw system call is made, because this definition stands in for the library function.
extern "C" int sched_yield() noexcept {
  if (s_countYields) {
    ++s_yields;
    return 0;
  }
  return static_cast<int>(::syscall(SYS_sched_yield));
}

namespace {

namespace UX = System::UX;

// Counts the yields of this thread for the scope, instead of making them.
class CountedYields {
 public:
  // Counting starts from zero each time an instance is created. The count belongs to the current
  // thread only, because both variables are thread_local.
  CountedYields() {
    s_countYields = true;
    s_yields = 0;
  }
  ~CountedYields() { s_countYields = false; }
  unsigned count() const { return s_yields; }
};

// A call that fails `failures` times with err and then returns 7.
struct FakeCall {
  int err;
  unsigned failures;
  unsigned calls = 0;
  // The first `failures` calls set errno to err and return -1; later calls return 7. With failures
  // = 3, calls 1 to 3 fail and call 4 returns 7.
  int operator()() {
    ++calls;
    if (calls <= failures) {
      errno = err;
      return -1;
    }
    return 7;
  }
};

struct PolicyCase {
  const char* name;
  bool readWrite;
  int err;
  unsigned failures;
  int result;
  unsigned calls;
  unsigned yields;  // one between two counted failures
};

TEST(UXRetryPolicy, CountsAndStopsAsEachPolicySays) {
  const unsigned kMax = UX::impl::MaxSpuriousFailures;
  // Each row gives the policy, the error, the failures before success, and the expected result,
  // call count and yield count. For example, errno 0 under the general policy fails 50000 times,
  // but the kMax-th counted failure is returned after kMax - 1 yields.
  const PolicyCase cases[] = {
      {"general: EINTR is retried without counting", false, EINTR, 20000, 7, 20001, 0},
      {"general: errno 0 counts, the 10000th is returned", false, 0, 50000, -1, kMax, kMax - 1},
      {"general: errno 0 below the limit is retried", false, 0, 9999, 7, 10000, 9999},
      {"general: EAGAIN is returned at once", false, EAGAIN, 5, -1, 1, 0},
      {"read/write: EAGAIN counts", true, EAGAIN, 50000, -1, kMax, kMax - 1},
      {"read/write: ENOMEM counts", true, ENOMEM, 50000, -1, kMax, kMax - 1},
      {"read/write: errno 0 is returned at once", true, 0, 5, -1, 1, 0},
      {"read/write: EINTR is retried without counting", true, EINTR, 20000, 7, 20001, 0},
      {"read/write: EBADF is returned at once", true, EBADF, 5, -1, 1, 0},
  };
  for (const PolicyCase& c : cases) {
    FakeCall call{c.err, c.failures};
    auto f = [&call] { return call(); };
    CountedYields yields;
    // The same fake call is run under either the read/write policy or the general policy, as the
    // row selects.
    int r = c.readWrite ? UX::impl::ReadWrite<int>::exec(f) : UX::impl::General<int>::exec(f);
    EXPECT_EQ(r, c.result) << c.name;
    EXPECT_EQ(call.calls, c.calls) << c.name;
    EXPECT_EQ(yields.count(), c.yields) << c.name;
    // When the policy gives up, errno is still the error of the last failed call.
    if (r == -1) {
      EXPECT_EQ(errno, c.err) << c.name;
    }
  }
}

// For pointer results the failure value is the all-ones pointer. Three failures with errno 0 are
// retried, so the fourth call's pointer is returned.
TEST(UXRetryPolicy, PointerResultsFailWithTheAllOnesPointer) {
  FakeCall call{0, 3};
  void* r = UX::impl::General<void*>::exec([&call]() -> void* {
    return call() == -1 ? reinterpret_cast<void*>(intptr_t(-1)) : &call;
  });
  EXPECT_EQ(r, &call);
  EXPECT_EQ(call.calls, 4u);
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
  }
  veldra_test::TempDir tmp_{"basis-ux"};
  std::string path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// readFull returns the 3 bytes the pipe held when its write end closed, then 0 at end of file. A
// length of 0 also returns 0.
TEST(UXFull, ReadFullReturnsWhatAPipeGaveBeforeItEnded) {
  int fds[2];
  ASSERT_EQ(UX::pipe(fds), 0);
  ASSERT_EQ(UX::write(fds[1], "abc", 3), 3);
  ASSERT_EQ(UX::close(fds[1]), 0);
  char buf[10] = {};
  EXPECT_EQ(UX::readFull(fds[0], buf, 10), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(UX::readFull(fds[0], buf, 10), 0) << "end of file at the first call";
  EXPECT_EQ(UX::readFull(fds[0], buf, 0), 0);
  UX::close(fds[0]);
}

// The pauses make the reader see the pieces in separate reads, and readFull keeps reading until
// all 10 bytes arrive.
TEST(UXFull, ReadFullCollectsPiecesFromSeveralWrites) {
  int fds[2];
  ASSERT_EQ(UX::pipe(fds), 0);
  std::thread writer([&] {
    for (const char* piece : {"ab", "cde", "fghij"}) {
      UX::write(fds[1], piece, strlen(piece));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    UX::close(fds[1]);
  });
  char buf[10];
  EXPECT_EQ(UX::readFull(fds[0], buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), "abcdefghij");
  writer.join();
  UX::close(fds[0]);
}

TEST_F(TempDir, WriteFullWhoseSecondWriteFailsReturnsMinusOne) {
  // A file size limit of 4096 bytes: the first write stores 4096 of 8192
  // bytes, the second fails with EFBIG.
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit limit = {4096, old.rlim_max};
  // SIGXFSZ is ignored so that writing past the limit fails with EFBIG instead of ending the
  // process.
  void (*oldHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  int fd = UX::open(path("f").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  std::string data(8192, 'x');
  errno = 0;
  ssize_t r = UX::writeFull(fd, data.data(), data.size());
  // errno is saved before the restoring calls below, which could change it.
  int err = errno;
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(err, EFBIG);
  UX::statt st;
  ASSERT_EQ(UX::fstat(fd, &st), 0);
  // The first write did store 4096 bytes, yet writeFull still reports -1 for the whole transfer.
  EXPECT_EQ(st.st_size, 4096);
  UX::close(fd);
}

TEST_F(TempDir, PositionalTransfersBeyondFourGigabytes) {
  int fd = UX::open(path("sparse").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  // 5 GiB, well above what a 32-bit offset can hold. The file is sparse, so this allocates almost
  // nothing.
  const int64_t offset = int64_t(5) << 30;
  ASSERT_EQ(UX::pwriteFull(fd, "tail", 4, offset), 4);
  char buf[4];
  EXPECT_EQ(UX::preadFull(fd, buf, 4, offset), 4);
  EXPECT_EQ(std::string(buf, 4), "tail");
  EXPECT_EQ(UX::lseek(fd, 0, SEEK_END), offset + 4);
  UX::statt st;
  ASSERT_EQ(UX::stat(path("sparse").c_str(), &st), 0);
  EXPECT_EQ(int64_t(st.st_size), offset + 4);
  // Truncating back to the offset removes the 4 bytes written there, which the end position then
  // shows.
  EXPECT_EQ(UX::ftrunc(fd, offset), 0);
  EXPECT_EQ(UX::lseek(fd, 0, SEEK_END), offset);
  UX::close(fd);
}

// Under the read/write policy EAGAIN is a counted failure, so the read is retried until the limit,
// yields kMax - 1 times, and then returns -1.
TEST(UXRetry, ReadOnAnEmptyNonBlockingPipeEndsWithEagain) {
  int fds[2];
  ASSERT_EQ(UX::pipe(fds), 0);
  ASSERT_EQ(UX::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  char c;
  CountedYields yields;
  errno = 0;
  EXPECT_EQ(UX::read(fds[0], &c, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(yields.count(), unsigned(UX::impl::MaxSpuriousFailures) - 1);
  UX::close(fds[0]);
  UX::close(fds[1]);
}

// A null result from opendir or readdir, or -1 from stat, is returned after one call with errno
// left as set.
TEST_F(TempDir, NullResultsAreReturnedAfterOneCall) {
  errno = 0;
  EXPECT_EQ(UX::opendir(path("missing").c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
  DIR* d = UX::opendir(dir_.c_str());
  ASSERT_NE(d, nullptr);
  int entries = 0;
  while (UX::readdir(d) != nullptr) ++entries;
  // A new temporary directory holds only "." and "..".
  EXPECT_EQ(entries, 2) << ". and ..";
  EXPECT_EQ(UX::readdir(d), nullptr);
  EXPECT_EQ(UX::closedir(d), 0);
  UX::statt st;
  errno = 0;
  EXPECT_EQ(UX::stat(path("missing").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

// With the umask set to 0, the created file's mode is exactly the 0640 passed, which shows the
// mode reached the system call. The old umask is put back straight after.
TEST_F(TempDir, OpenPassesTheModeOnlyWithCreate) {
  const mode_t old = UX::umask(0);
  int fd = UX::open(path("m").c_str(), O_CREAT | O_WRONLY, 0640);
  UX::umask(old);
  ASSERT_GE(fd, 0);
  UX::statt st;
  ASSERT_EQ(UX::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  UX::close(fd);
  EXPECT_EQ(UX::rename(path("m").c_str(), path("n").c_str()), 0);
  EXPECT_EQ(UX::access(path("n").c_str(), R_OK), 0);
  EXPECT_EQ(UX::unlink(path("n").c_str()), 0);
}

// The handler does nothing; the signal is only there to interrupt the sleep.
void onAlarm(int) {}

TEST(UXSleep, WaitsTheMillisecondsAndSurvivesASignal) {
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(UX::sleep(0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, basis_test::kHangLimit) << "a sleep of 0 does not wait";

  if (veldra_test::running_emulated())
    VELDRA_SKIP_BY_DESIGN("user-mode emulation restarts select differently after a signal");
  struct sigaction sa = {}, old;
  sa.sa_handler = onAlarm;  // no SA_RESTART: select fails with EINTR
  ASSERT_EQ(::sigaction(SIGALRM, &sa, &old), 0);
  // A one-shot timer fires after 10 ms (10000 µs), in the middle of the 40 ms sleep.
  struct itimerval timer = {{0, 0}, {0, 10000}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(UX::sleep(40), 0);
  // The sleep continues after the interruption until the full time has passed. 39 ms allows for
  // rounding in the clock.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(39));
  ::sigaction(SIGALRM, &old, nullptr);
}

TEST(UXText, TranslateErrnoHasFourTextsOfItsOwn) {
  char buf[256], glibc[256];
  const struct {
    int err;
    const char* text;
  } own[] = {{ENOENT, "ENOENT: identifier does not exist"},
             {EEXIST, "EEXIST: identifier already exists"},
             {EINVAL, "EINVAL: invalid parameter passed"},
             {ENOSPC, "ENOSPC: system imposed limit exceeded"}};
  for (const auto& c : own) {
    // With a second argument of 1, these four errors get their own texts; with 0 they get the text
    // strerror_r gives.
    EXPECT_STREQ(UX::translate_errno(c.err, 1, buf, sizeof buf), c.text);
    EXPECT_STREQ(UX::translate_errno(c.err, 0, buf, sizeof buf),
                 strerror_r(c.err, glibc, sizeof glibc));
  }
  // Other errors fall back to strerror_r's text even when the second argument is 1.
  EXPECT_STREQ(UX::translate_errno(EACCES, 1, buf, sizeof buf),
               strerror_r(EACCES, glibc, sizeof glibc));
  EXPECT_STREQ(UX::strerror(EPERM, buf, sizeof buf), strerror_r(EPERM, glibc, sizeof glibc));
}

TEST(UXPages, RoundToWholePages) {
  const size_t page = size_t(::getpagesize());
  for (bool shared : {false, true}) {
    size_t size = 1;
    // The size is passed by reference and rounded up to whole pages: 1 becomes one page, and page
    // + 1 below becomes two pages.
    void* p = UX::allocSystemPagesUncached(size, shared);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, page);
    // The last byte of the rounded size can be written.
    static_cast<char*>(p)[page - 1] = 'x';
    EXPECT_TRUE(UX::freeSystemPagesUncached(p, 1));
  }
  size_t size = page + 1;
  void* p = UX::allocSystemPagesUncached(size, false);
  EXPECT_EQ(size, 2 * page);
  EXPECT_TRUE(UX::freeSystemPagesUncached(p, size));
  EXPECT_EQ(UX::endmntent(nullptr), 0);
}

// The thread's cancellation state and type, read without a change.
struct Cancellation {
  int state;
  int type;
  bool operator==(const Cancellation& o) const { return state == o.state && type == o.type; }
};

// Reading the state and type needs setting them, so both are set and then restored, type first,
// while cancellation is still disabled. The thread's settings end up as they were.
Cancellation cancellationNow() {
  Cancellation c;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &c.state);
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &c.type);
  pthread_setcanceltype(c.type, nullptr);
  pthread_setcancelstate(c.state, nullptr);
  return c;
}

// No cancel is sent: each row reads what its thread has under a hold, in a
// wait inside it, in a wait inside an inner default hold, and after it.
TEST(UXCancelHold, StateAndTypeInsideTheHoldItsWaitsAndAfter) {
  const int on = PTHREAD_CANCEL_ENABLE, off = PTHREAD_CANCEL_DISABLE;
  const int deferred = PTHREAD_CANCEL_DEFERRED, async = PTHREAD_CANCEL_ASYNCHRONOUS;
  typedef UX::CancelHold H;
  const struct Case {
    const char* name;
    Cancellation before;
    H::Waits waits;
    H::Type type;
    Cancellation inside, inWait;
  } cases[] = {
      {"store, deferred thread", {on, deferred}, H::WAITS_MAY_ACT, H::TYPE_KEPT, {off, deferred}, {on, deferred}},
      {"store, asynchronous thread keeps its type",
       {on, async},
       H::WAITS_MAY_ACT,
       H::TYPE_KEPT,
       {off, async},
       {on, async}},
      {"logon, asynchronous thread", {on, async}, H::WAITS_MAY_ACT, H::TYPE_DEFERRED, {off, deferred}, {on, deferred}},
      {"logon, disabled thread", {off, async}, H::WAITS_MAY_ACT, H::TYPE_DEFERRED, {off, deferred}, {off, deferred}},
      {"no wait acts, deferred type", {on, async}, H::WAITS_TOO, H::TYPE_DEFERRED, {off, deferred}, {off, deferred}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cancellation inside{}, inWait{}, inInnerWait{}, afterInner{}, after{};
    std::thread([&] {
      // Each case runs on a new thread, which starts from the row's initial state and type.
      pthread_setcancelstate(c.before.state, nullptr);
      pthread_setcanceltype(c.before.type, nullptr);
      {
        // The row's waits and type arguments decide what the hold itself sets (inside) and what a
        // CancelableWait within it sets (inWait).
        const H hold(c.waits, c.type);
        inside = cancellationNow();
        {
          const UX::CancelableWait wait;
          inWait = cancellationNow();
        }
        {
          // A default hold nested in the outer one must not change what a wait sees, so
          // inInnerWait is checked against the outer row's inWait.
          const H inner;
          const UX::CancelableWait wait;
          inInnerWait = cancellationNow();
        }
        afterInner = cancellationNow();
      }
      after = cancellationNow();
      // The type is left deferred before the thread ends.
      pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    }).join();
    EXPECT_TRUE(inside == c.inside) << inside.state << "/" << inside.type;
    EXPECT_TRUE(inWait == c.inWait) << inWait.state << "/" << inWait.type;
    EXPECT_TRUE(inInnerWait == c.inWait) << inInnerWait.state << "/" << inInnerWait.type;
    // Leaving the inner hold and the wait brings back the outer hold's settings, and leaving the
    // outer hold brings back the thread's starting ones.
    EXPECT_TRUE(afterInner == c.inside) << afterInner.state << "/" << afterInner.type;
    EXPECT_TRUE(after == c.before) << after.state << "/" << after.type;
  }
}

}  // namespace
