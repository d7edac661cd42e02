// Process execution with real children (sh -c with fixed scripts, cat,
// printf): exit codes and signals, the pumped pipes, the caller's streams
// restored, descriptors not inherited, SIGPIPE, and fork.
#include "BasisClient/System/ProcessExecution.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/support/basis_test_support.h"
#include "duz/sstream"
#include "support/child.h"
#include "support/emulation.h"
#include "support/skip.h"

namespace {

using System::Process::executeProcess;

duz::allocator& A() { return duz::allocator::global_allocator(); }

// One call's streams: input from a text, output and error collected.
struct Streams {
  explicit Streams(const std::string& input = std::string())
      : inText(input.data(), input.size(), A()), in(inText, A()), out(A()), err(A()) {}
  std::string outText() { return std::string(out.c_str(), out.rdbuf()->size()); }
  std::string errText() { return std::string(err.c_str(), err.rdbuf()->size()); }
  duz::string inText;
  duz::stringstream in;
  duz::ostringstream out;
  duz::ostringstream err;
};

// sh -c script: the argument vector is fixed by the test.
int runScript(const char* script, Streams& s, Diagnose::SysRC* pre = nullptr) {
  duz::vector<duz::string> args(A());
  args.push_back(duz::string("sh", A()));
  args.push_back(duz::string("-c", A()));
  args.push_back(duz::string(script, A()));
  return executeProcess(args, s.in, s.out, s.err, pre);
}

std::string pointerText(int rc) {
  char buf[40];
  snprintf(buf, sizeof buf, "0x%0*llx", int(2 * sizeof(void*)), (unsigned long long)rc);
  return buf;
}

TEST(ExecuteProcess, ExitCodeOutputAndStreamsRestored) {
  Streams s;
  s.out.fill('*');
  s.out.width(7);
  s.out.precision(3);
  s.out.flags(duz::ios_base::hex | duz::ios_base::left);
  s.out.exceptions(duz::ios_base::badbit);
  s.in.exceptions(duz::ios_base::failbit);
  Diagnose::SysRC pre = -1;
  EXPECT_EQ(runScript("printf hello; echo; exit 3", s, &pre), 3);
  EXPECT_EQ(pre, Diagnose::SYSRC_OK);
  EXPECT_EQ(s.outText(), "hello\n");
  EXPECT_EQ(s.errText(), "");
  EXPECT_EQ(s.out.fill(), '*');
  EXPECT_EQ(s.out.width(), 7);
  EXPECT_EQ(s.out.precision(), 3);
  EXPECT_EQ(s.out.flags(), duz::ios_base::hex | duz::ios_base::left);
  EXPECT_EQ(s.out.exceptions(), duz::ios_base::badbit);
  // The input was at its end at once: with failbit in its mask it did not
  // throw during the call, and the mask is back.
  EXPECT_EQ(s.in.exceptions(), duz::ios_base::failbit);
}

TEST(ExecuteProcess, StandardErrorAndExitCodes) {
  struct Case {
    const char* script;
    int result;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"echo out; echo err >&2", 0, "out\n", "err\n"},
      {"exit 0", 0, "", ""},
      {"exit 255", 255, "", ""},
      {"kill -9 $$", 9, "", ""},
      {"kill -TERM $$", 15, "", ""},
      {"echo partial; kill -KILL $$", 9, "partial\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Streams s;
    Diagnose::SysRC pre = -1;
    EXPECT_EQ(runScript(c.script, s, &pre), c.result);
    EXPECT_EQ(pre, Diagnose::SYSRC_OK);
    EXPECT_EQ(s.outText(), c.out);
    EXPECT_EQ(s.errText(), c.err);
  }
}

TEST(ExecuteProcess, InputReachesTheChildAndEnds) {
  for (size_t size : {size_t(0), size_t(1), size_t(511), size_t(512), size_t(1000), size_t(300000)}) {
    SCOPED_TRACE(size);
    std::string input;
    for (size_t i = 0; i < size; ++i) input += char('a' + i % 26);
    Streams s(input);
    duz::vector<duz::string> args(A());
    args.push_back(duz::string("cat", A()));
    EXPECT_EQ(executeProcess(args, s.in, s.out, s.err), 0);
    EXPECT_EQ(s.outText(), input);  // cat ended: it saw the end of its input
    EXPECT_EQ(s.errText(), "");
  }
  // The child reads the input in pieces of at most 512 bytes as written:
  // wc counts all of them.
  Streams s(std::string(1000, 'x'));
  EXPECT_EQ(runScript("wc -c | tr -d ' '", s), 0);
  EXPECT_EQ(s.outText(), "1000\n");
}

TEST(ExecuteProcess, CommandTextSplitAtBlanksOnly) {
  struct Case {
    const char* cmd;
    const char* out;
  };
  const Case cases[] = {
      {"printf [%s] a b", "[a][b]"},
      {"printf [%s] a  b   ", "[a][b]"},
      {"printf [%s] a\tb", "[a\tb]"},
      {"printf [%s] 'a b'", "['a][b']"},
      {"printf [%s]", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    Streams s;
    EXPECT_EQ(executeProcess(duz::string(c.cmd, A()), s.in, s.out, s.err), 0);
    EXPECT_EQ(s.outText(), c.out);
  }
}

TEST(ExecuteProcess, SpawnFailuresAreResults) {
  if (veldra_test::running_emulated())
    VELDRA_SKIP_BY_DESIGN("user-mode emulation runs the spawn as a fork that cannot report the "
                          "program's absence; the child exits 127 instead");
  for (const char* cmd : {"", "  a  b  ", " printf x", "/nonexistent/program arg"}) {
    SCOPED_TRACE(cmd);
    Streams s;
    Diagnose::SysRC pre = -1;
    EXPECT_EQ(executeProcess(duz::string(cmd, A()), s.in, s.out, s.err, &pre), ENOENT);
    EXPECT_EQ(pre, ENOENT);
    EXPECT_EQ(s.errText(), "");
  }
  duz::vector<duz::string> none(A());
  Streams s;
  Diagnose::SysRC pre = -1;
  EXPECT_EQ(executeProcess(none, s.in, s.out, s.err, &pre), ENOENT);
  EXPECT_EQ(pre, ENOENT);
  // Without the optional result.
  EXPECT_EQ(executeProcess(none, s.in, s.out, s.err), ENOENT);
}

TEST(ExecuteProcess, ChildThatClosesItsInputEarly) {
  // The pump's writes fail with EPIPE; the process lives on.
  Streams s(std::string(1 << 20, 'z'));
  Diagnose::SysRC pre = -1;
  EXPECT_EQ(runScript("exec 0<&-; echo gone", s, &pre), 0);
  EXPECT_EQ(pre, Diagnose::SYSRC_OK);
  EXPECT_EQ(s.outText(), "gone\n");
  EXPECT_EQ(s.errText(), "IO error in input stream (rc:" + pointerText(EPIPE) + ")\n");
}

TEST(ExecuteProcess, FailedOutputStreamDoesNotStallTheChild) {
  // 200 kB through a stream that failed before the call: the pipe is still
  // read, so the child ends, and the failure is reported once.
  Streams s;
  s.out.setstate(duz::ios_base::badbit);
  EXPECT_EQ(runScript("head -c 200000 /dev/zero; echo done >&2", s), 0);
  EXPECT_EQ(s.outText(), "");
  EXPECT_EQ(s.errText(), "done\nOutput stream write error (sync) \"sh\" \"-c\" \"head -c 200000 "
                         "/dev/zero; echo done >&2\"\n");
  EXPECT_TRUE(s.out.bad());

  Streams e;
  e.err.setstate(duz::ios_base::failbit);
  EXPECT_EQ(runScript("head -c 100000 /dev/zero >&2; echo out", e), 0);
  EXPECT_EQ(e.outText(), "out\n");
  EXPECT_EQ(e.errText(), "");  // the error stream itself has failed
}

TEST(ExecuteProcess, OneStreamForOutputAndError) {
  Streams s;
  EXPECT_EQ(executeProcess(duz::string("sh -c", A()), s.in, s.out, s.out), 2);  // sh: -c needs an argument
  duz::vector<duz::string> args(A());
  args.push_back(duz::string("sh", A()));
  args.push_back(duz::string("-c", A()));
  args.push_back(duz::string("for i in 1 2 3 4 5 6 7 8; do head -c 20000 /dev/zero; "
                             "head -c 20000 /dev/zero >&2; done",
                             A()));
  Streams t;
  EXPECT_EQ(executeProcess(args, t.in, t.out, t.out), 0);
  EXPECT_EQ(t.outText(), std::string(320000, '\0'));
}

TEST(ExecuteProcess, ChildInheritsNoDescriptorOfOurs) {
  // Opened without close-on-exec, as a careless caller would leave them.
  const int leaky = ::open("/dev/null", O_RDONLY);
  int leakyPipe[2];
  ASSERT_EQ(::pipe(leakyPipe), 0);
  ASSERT_GE(leaky, 3);
  Streams s;
  // ls opens one descriptor of its own for the listing: the lowest free, 3.
  EXPECT_EQ(runScript("exec ls /proc/self/fd", s), 0);
  EXPECT_EQ(s.outText(), "0\n1\n2\n3\n");
  // The process-wide step: every descriptor is close-on-exec now.
  EXPECT_NE(::fcntl(leaky, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(leakyPipe[1], F_GETFD) & FD_CLOEXEC, 0);
  ::close(leaky);
  ::close(leakyPipe[0]);
  ::close(leakyPipe[1]);
}

TEST(ExecuteProcess, MarkDescriptorsCloseOnExec) {
  // Far above the others, within the descriptor limit.
  struct rlimit limit;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const int high = int(std::min<rlim_t>(900, limit.rlim_cur - 1));
  if (high < 20) VELDRA_SKIP_BY_DESIGN("descriptor limit too low: ") << limit.rlim_cur;
  const int fd = ::fcntl(0, F_DUPFD, high);
  ASSERT_GE(fd, high);
  ASSERT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  System::Process::impl::markDescriptorsCloseOnExec();
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(0, F_GETFD) & FD_CLOEXEC, 0);  // the standard ones stay
  ::close(fd);
}

TEST(ExecuteProcess, StandardDescriptorsClosedInTheCaller) {
  // With descriptor 0 closed the pipes land above 2 all the same.
  VELDRA_EXPECT_IN_CHILD({
    ::close(0);
    Streams s("abc");
    duz::vector<duz::string> args(A());
    args.push_back(duz::string("cat", A()));
    EXPECT_EQ(executeProcess(args, s.in, s.out, s.err), 0);
    EXPECT_EQ(s.outText(), "abc");
  });
}

TEST(ForkProcess, ChildAndParent) {
  System::ProcessID pid = -1;
  const System::Process::ForkResult r = System::Process::forkProcess(pid);
  if (r == System::Process::CHILD_PROCESS) ::_exit(pid == 0 ? 7 : 1);
  ASSERT_EQ(r, System::Process::PARENT_PROCESS);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  System::Process::ForkGuard guard;
}

// In a child of the test: as nobody, with no further process allowed, fork
// fails with EAGAIN.
void checkForkFailure() {
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
    std::fputs("cannot become nobody; nothing checked\n", stderr);
    return;
  }
  struct rlimit none;
  none.rlim_cur = none.rlim_max = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &none), 0);
  System::ProcessID pid = -1;
  try {
    System::Process::forkProcess(pid);
    if (pid == 0) ::_exit(0);
    ADD_FAILURE() << "fork did not fail";
  } catch (const duz::exception& e) {
    EXPECT_EQ(e.error_no(), 2050001);
    EXPECT_STREQ(e.get_msgarg_by_name("sysrc"), "11");
    EXPECT_EQ(pid, -1);
  }
}

TEST(ForkProcess, FailureRaisesSystemError) { VELDRA_EXPECT_IN_CHILD(checkForkFailure()); }

}  // namespace
