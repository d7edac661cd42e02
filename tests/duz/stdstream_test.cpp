// The standard-descriptor buffer, driven through pipes put in the place of
// descriptors 0, 1 and 2. This program replaces write(2) with a wrapper that
// can shorten writes, so it runs on its own.
#include "duz/std_streambuf"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "duz/import"
#include "krn/thr/thread_state.h"
#include "support/emulation.h"
#include "support/skip.h"

namespace {
std::atomic<int> g_short_fd{-1};
std::atomic<size_t> g_short_max{0};
}  // namespace

// Every write of the program passes here; on the chosen descriptor at most
// g_short_max bytes are taken per call.
extern "C" ssize_t write(int fd, const void* p, size_t n) {
  if (fd == g_short_fd.load() && g_short_max.load() != 0 && n > g_short_max.load())
    n = g_short_max.load();
  return ssize_t(syscall(SYS_write, fd, p, n));
}

namespace {

using duz::std_streambuf;

// Puts a pipe in the place of descriptor fd for the life of the object.
class Redirect {
 public:
  explicit Redirect(int fd) : fd_(fd) {
    EXPECT_EQ(pipe(p_), 0);
    saved_ = dup(fd);
    dup2(fd == 0 ? p_[0] : p_[1], fd);
  }
  ~Redirect() {
    dup2(saved_, fd_);
    close(saved_);
    close(p_[0]);
    if (p_[1] >= 0) close(p_[1]);
  }
  void close_writer() {
    close(p_[1]);
    p_[1] = -1;
  }
  // Everything written so far (the pipe is read without blocking).
  std::string take() {
    int fl = fcntl(p_[0], F_GETFL);
    fcntl(p_[0], F_SETFL, fl | O_NONBLOCK);
    std::string r;
    char buf[4096];
    for (;;) {
      ssize_t n = read(p_[0], buf, sizeof(buf));
      if (n <= 0) break;
      r.append(buf, size_t(n));
    }
    fcntl(p_[0], F_SETFL, fl);
    return r;
  }
  int read_end() const { return p_[0]; }
  int write_end() const { return p_[1]; }

 private:
  int fd_;
  int p_[2];
  int saved_;
};

const char* test_prefix(char* buf, unsigned size) {
  snprintf(buf, size, "P");
  return buf;
}

// Installs the prefix callback for one test.
struct Prefix {
  Prefix() { duz_extern::set_standard_prefix(&test_prefix); }
  ~Prefix() { duz_extern::set_standard_prefix(nullptr); }
};

TEST(StdStreamBuf, LinesWithoutPrefixGoOutUnchanged) {
  Redirect r(1);
  std_streambuf b(std_streambuf::std_out);
  duz::ostream os(&b);
  os << "one\n" << "two\n";
  EXPECT_EQ(r.take(), "");  // nothing leaves before a flush
  os.flush();
  EXPECT_EQ(r.take(), "one\ntwo\n");
}

TEST(StdStreamBuf, EachLineGetsThePrefixOnce) {
  Prefix px;
  Redirect r(1);
  std_streambuf b(std_streambuf::std_out);
  duz::ostream os(&b);
  os << "one\ntwo\n" << duz::flush;
  EXPECT_EQ(r.take(), "P\tone\nP\ttwo\n");
  os << "ab" << duz::flush << "cd\n" << duz::flush;
  EXPECT_EQ(r.take(), "P\tab" "cd\n");
  b.binary();
  os << "raw\n" << duz::flush;
  EXPECT_EQ(r.take(), "raw\n");
}

TEST(StdStreamBuf, FullBufferWithoutLineEndWritesTheFirst1024) {
  Prefix px;
  Redirect r(1);
  std_streambuf b(std_streambuf::std_out);
  duz::ostream os(&b);
  std::string text(1025, 'x');
  os << text.c_str();
  EXPECT_EQ(r.take(), "P\t" + std::string(1024, 'x'));
  os.flush();
  EXPECT_EQ(r.take(), "x");
}

TEST(StdStreamBuf, StandardErrorLeavesEverySecondCharacter) {
  Redirect r(2);
  std_streambuf b(std_streambuf::std_err);
  duz::ostream os(&b);
  os << "abc";
  EXPECT_EQ(r.take(), "ab");
  os.flush();
  EXPECT_EQ(r.take(), "c");
}

TEST(StdStreamBuf, NulIsWrittenThrough) {
  Prefix px;
  Redirect r(1);
  std_streambuf b(std_streambuf::std_out);
  duz::ostream os(&b);
  os.write("a\0b\nc\0", 6);
  os.flush();
  EXPECT_EQ(r.take(), std::string("P\ta\0b\nP\tc\0", 10));
}

TEST(StdStreamBuf, ShortWritesLoseNothing) {
  Prefix px;
  Redirect r(1);
  g_short_fd = 1;
  g_short_max = 3;
  std_streambuf b(std_streambuf::std_out);
  duz::ostream os(&b);
  os << "first line\n" << "unfinished";
  os.flush();
  g_short_fd = -1;
  g_short_max = 0;
  EXPECT_TRUE(os.good());
  EXPECT_EQ(r.take(), "P\tfirst line\nP\tunfinished");
}

TEST(StdStreamBuf, FailedWriteTurnsTheStreamBad) {
  int saved = dup(1);
  int ro = open("/dev/null", O_RDONLY);
  dup2(ro, 1);
  {
    std_streambuf b(std_streambuf::std_out);
    duz::ostream os(&b);
    os << "lost\n";
    EXPECT_TRUE(os.good());
    os.flush();
    EXPECT_TRUE(os.bad());
  }
  dup2(saved, 1);
  close(saved);
  close(ro);
}

TEST(StdStreamBuf, DirectionRules) {
  Redirect r(1);
  std_streambuf in(std_streambuf::std_in), out(std_streambuf::std_out);
  duz::istream is(&in);
  duz::ostream os(&out);
  EXPECT_EQ(is.rdbuf()->pubsync(), 0);
  EXPECT_EQ(in.sputc('x'), -1);
  EXPECT_EQ(out.sgetc(), -1);
  {
    std_streambuf pending(std_streambuf::std_out);
    duz::ostream p(&pending);
    p << "never\n";
  }
  EXPECT_EQ(r.take(), "");
}

TEST(StdStreamBuf, ReadsBlocksUntilEndOfInput) {
  Redirect r(0);
  ASSERT_EQ(::write(r.write_end(), "ab\ncd", 5), 5);
  std_streambuf b(std_streambuf::std_in);
  duz::istream is(&b);
  char line[8];
  is.getline(line, sizeof(line));
  EXPECT_STREQ(line, "ab");
  EXPECT_EQ(b.in_avail(), 2);
  // Writer gone: the rest, then end of input.
  r.close_writer();
  char rest[4] = {};
  is.read(rest, 3);
  EXPECT_EQ(is.gcount(), 2);
  EXPECT_STREQ(rest, "cd");
  EXPECT_EQ(b.sgetc(), -1);
}

// ---- interruption by a signal ---------------------------------------------------

std::atomic<int> g_signals{0};
void on_signal(int) { ++g_signals; }

// SIGUSR1 without SA_RESTART, so a blocked call returns EINTR.
struct InterruptingSignal {
  struct sigaction old_;
  InterruptingSignal() {
    struct sigaction sa = {};
    sa.sa_handler = &on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGUSR1, &sa, &old_);
    g_signals = 0;
  }
  ~InterruptingSignal() { sigaction(SIGUSR1, &old_, nullptr); }
};

// Sends SIGUSR1 to thread `self` (id `id`) `count` times, each time once it
// is seen asleep in its blocked call and after the previous signal was
// handled; false when it never was asleep.
bool interrupt_blocked(pthread_t self, pid_t id, int count) {
  for (int i = 0; i < count; ++i) {
    if (!veldra_test::waitUntilAsleep(id)) return false;
    pthread_kill(self, SIGUSR1);
    while (g_signals.load() <= i) std::this_thread::yield();
  }
  return true;
}

TEST(StdStreamBuf, BlockedWriteInterruptedBySignalIsRepeated) {
  if (veldra_test::running_emulated())
    VELDRA_SKIP_BY_DESIGN("user-mode emulation does not interrupt a blocked call as the kernel does");
  InterruptingSignal sig;
  Redirect r(1);
  // Fill the pipe so that the next write blocks.
  int fl = fcntl(r.write_end(), F_GETFL);
  fcntl(r.write_end(), F_SETFL, fl | O_NONBLOCK);
  std::string filler;
  char block[4096];
  memset(block, 'f', sizeof(block));
  for (;;) {
    ssize_t n = ::write(r.write_end(), block, sizeof(block));
    if (n <= 0) break;
    filler.append(block, size_t(n));
  }
  // Room for less than one line: the write must wait.
  fcntl(r.write_end(), F_SETFL, fl);
  const pthread_t self = pthread_self();
  const pid_t id = veldra_test::callingThreadId();
  std::string drained;
  std::thread helper([&] {
    EXPECT_TRUE(interrupt_blocked(self, id, 5)) << "the write did not block";
    char buf[4096];
    size_t want = filler.size() + 6;
    while (drained.size() < want) {
      ssize_t n = read(r.read_end(), buf, sizeof(buf));
      if (n <= 0) break;
      drained.append(buf, size_t(n));
    }
  });
  std_streambuf b(std_streambuf::std_out);
  duz::ostream os(&b);
  os << "after\n" << duz::flush;
  helper.join();
  EXPECT_TRUE(os.good());
  EXPECT_GE(g_signals.load(), 1);
  EXPECT_EQ(drained, filler + "after\n");
}

TEST(StdStreamBuf, BlockedReadInterruptedBySignalIsRepeated) {
  if (veldra_test::running_emulated())
    VELDRA_SKIP_BY_DESIGN("user-mode emulation does not interrupt a blocked call as the kernel does");
  InterruptingSignal sig;
  Redirect r(0);
  const pthread_t self = pthread_self();
  const pid_t id = veldra_test::callingThreadId();
  std::thread helper([&] {
    EXPECT_TRUE(interrupt_blocked(self, id, 3)) << "the read did not block";
    ASSERT_EQ(::write(r.write_end(), "z", 1), 1);
  });
  std_streambuf b(std_streambuf::std_in);
  int c = b.sgetc();
  helper.join();
  EXPECT_EQ(c, 'z');
  EXPECT_GE(g_signals.load(), 1);
}

// ---- the process's standard streams ------------------------------------------------

TEST(StandardStreams, BuiltInStreamsAreMadeOnceAndTied) {
  duz::ostream& out = duz::getStandardOutput();
  EXPECT_EQ(&out, &duz::getStandardOutput());
  EXPECT_EQ(duz::getStandardInput().tie(), &out);
  EXPECT_NE(&duz::getStandardError(), &out);
  EXPECT_TRUE(duz::getStandardError().good());
}

}  // namespace
