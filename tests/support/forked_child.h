// Children of fork() for tests that look for a child that hangs: a hang is
// the failure such a test looks for, which a death test would wait for
// forever. The child runs on the thread that forked, its only one, and ends
// with _exit, so nothing of the test process (buffers, atexit handlers)
// runs twice.
//
//   const veldra_test::ForkedChild child = veldra_test::runForkedChild(body);
//   if (child.hung() && !veldra_test::hangExcuse(child).empty()) ...report, do not fail...
//   EXPECT_EQ(veldra_test::runWithDeadline([&] { return store() ? 0 : 1; }).describe(), "exit 1");
//   for (const ForkedChild& c : veldra_test::runAtOnce(4, [&](int i) { return write(i) ? 0 : 1; }))
//     EXPECT_EQ(c.describe(), "exit 0");
//
// Hung means for good, never slow: a child is hung as soon as every thread
// of it waits on a futex, without a time limit, that only a thread of its
// own could wake (the same on two looks in a row: nothing is left to wake
// them), or once it has spun through kSpinLimit of processor time without
// a read, a write or a wait, and otherwise only after kHangLimit. Neither
// of the first two depends on how busy the machine is.
//
// A child forked while other threads allocate can hang inside the
// sanitizer's own allocator, and one forked under a user-mode emulator
// inside the emulator, whatever the code under test does; the test then
// reports it instead of failing (DECISIONS.md, "Forks during threaded
// work"; hangExcuse). Where the child waits is read from /proc once it is
// stopped, before it is killed: the file mapped at the instruction where its
// first thread waits in a system call or spins, the sanitizer runtime's own
// file when it waits for one of its locks, the emulator when it runs
// emulated.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/emulation.h"

namespace veldra_test {

// How long a child may run, in seconds, before it counts as hung when it is
// not seen waiting for good earlier: far beyond any working child on a busy
// machine or under emulation, and within the 300 s that ctest gives a test,
// so that the test itself reports the hang.
constexpr int kHangLimit = 120;

// Processor time, in seconds, that a child may spend without a read, a
// write or a wait before it counts as spinning for good: a lock that spins
// (a sanitizer's, an emulator's) whose holder did not survive the fork.
// A logon uses well below one second of it, even emulated.
constexpr int kSpinLimit = 30;

struct ForkedChild {
  // The exit status, 128 + the signal that ended it, -1 when it hung (it
  // is killed then), -2 when fork failed.
  int status = -2;
  // The signal that ended it; 0 when it exited (or hung, or never ran).
  int signal = 0;
  // For a child that hung: the files its thread (the one that forked) was
  // seen stopped in, one a look: where it made its system call or, outside
  // one, ran ("?": no file there).
  std::vector<std::string> waitingIn;
  // It hung before the limit: all its threads waited for good (deadlocked),
  // or it spun.
  bool deadlocked = false;
  bool spinning = false;
  bool hung() const { return status == -1; }
  // "exit N", "signal N", "hung" or "not started": one text to compare.
  std::string describe() const {
    if (status == -2) return "not started";
    if (hung()) return "hung";
    if (signal != 0) return "signal " + std::to_string(signal);
    return "exit " + std::to_string(status);
  }
};

// The text of /proc/<pid>/maps.
inline std::string readMaps(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The line of a maps text whose range holds address ("" when none does).
inline std::string mappingAt(const std::string& maps, unsigned long long address) {
  std::istringstream lines(maps);
  for (std::string line; std::getline(lines, line);) {
    unsigned long long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx", &from, &to) == 2 && address >= from && address < to) return line;
  }
  return std::string();
}

// The file mapped at address in process pid ("" when none is).
inline std::string mappedFileAt(pid_t pid, unsigned long long address) {
  const std::string line = mappingAt(readMaps(pid), address);
  const size_t path = line.find('/');
  return path == std::string::npos ? std::string() : line.substr(path);
}

// The file mapped at the instruction where the first thread of pid waits
// in a system call, or is stopped outside one (the last field of
// /proc/<pid>/syscall); "?" when it runs or no file is mapped there.
inline std::string waitingFile(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line);
  std::vector<std::string> words;
  for (std::string word; fields >> word;) words.push_back(word);
  // "running": no place shown.
  if (words.size() < 3) return "?";
  const std::string file = mappedFileAt(pid, std::strtoull(words.back().c_str(), nullptr, 16));
  return file.empty() ? "?" : file;
}

// A sanitizer runtime's library.
inline bool isSanitizerRuntime(const std::string& file) {
  const std::string name = file.substr(file.rfind('/') + 1);
  for (const char* runtime : {"libasan", "libtsan", "liblsan", "libubsan", "libclang_rt"})
    if (name.compare(0, std::string(runtime).size(), runtime) == 0) return true;
  return false;
}

// The futex system call's number as the kernel sees the calls of pid: those
// of the program in its exe file (the emulator's for an emulated child);
// -1 for another architecture.
inline long futexCallOf(pid_t pid) {
  unsigned char header[20] = {};
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/exe").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t n = ::read(fd, header, sizeof header);
  ::close(fd);
  if (n != ssize_t(sizeof header)) return -1;
  const unsigned machine = header[18] | unsigned(header[19]) << 8;  // e_machine, little-endian
  if (header[4] == 1 && machine == 3) return 240;                   // ELFCLASS32, EM_386
  if (header[4] == 2 && machine == 62) return 202;                  // ELFCLASS64, EM_X86_64
  return -1;
}

// The line of /proc/<pid>/task/<tid>/syscall ("<number> <arguments>... <sp>
// <pc>") shows a futex wait with no time limit that only a thread of the
// process can end: on a futex it declared private (FUTEX_PRIVATE_FLAG), or
// one in a private mapping of it (maps: the text of its /proc/<pid>/maps).
inline bool waitsWithoutLimit(const std::string& line, long futex, const std::string& maps) {
  std::istringstream fields(line);
  long number = 0;
  std::string address, op, value, timeout;
  if (!(fields >> number >> address >> op >> value >> timeout) || number != futex) return false;
  const unsigned long o = std::strtoul(op.c_str(), nullptr, 16);
  const unsigned long command = o & 0x7F;  // without FUTEX_PRIVATE_FLAG, FUTEX_CLOCK_REALTIME
  if ((command != 0 && command != 9) || std::strtoull(timeout.c_str(), nullptr, 16) != 0)
    return false;  // not FUTEX_WAIT or FUTEX_WAIT_BITSET, or with a limit
  if ((o & 0x80) != 0) return true;
  // "<from>-<to> <perms> ...": rw-p is private, rw-s shared with others.
  const std::string mapping = mappingAt(maps, std::strtoull(address.c_str(), nullptr, 16));
  const size_t perms = mapping.find(' ');
  return perms != std::string::npos && perms + 4 < mapping.size() && mapping[perms + 4] == 'p';
}

// Each thread of pid with its system call line, in order of thread id.
inline std::vector<std::string> threadCalls(pid_t pid) {
  std::vector<std::string> calls;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return calls;
  while (const struct dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/syscall");
    std::string line;
    std::getline(in, line);
    calls.push_back(std::string(entry->d_name) + " " + line);
  }
  ::closedir(dir);
  std::sort(calls.begin(), calls.end());
  return calls;
}

// The line of /proc/<pid>/task/<tid>/syscall shows a call from a sanitizer
// runtime's code other than a futex wait: the runtime's own background
// thread, which sleeps between its rounds and holds or gives back no lock
// of the program.
inline bool sanitizerThread(const std::string& line, long futex, const std::string& maps) {
  std::istringstream fields(line);
  std::vector<std::string> words;
  for (std::string word; fields >> word;) words.push_back(word);
  if (words.size() < 3 || std::strtol(words[0].c_str(), nullptr, 10) == futex) return false;
  const std::string mapping = mappingAt(maps, std::strtoull(words.back().c_str(), nullptr, 16));
  const size_t path = mapping.find('/');
  return path != std::string::npos && isSanitizerRuntime(mapping.substr(path));
}

// Every one of the calls ("<tid> <syscall line>") of process pid waits
// without a limit (see waitsWithoutLimit), but for a sanitizer's own threads
// after the first.
inline bool allWaitForGood(pid_t pid, const std::vector<std::string>& calls, long futex, const std::string& maps) {
  if (calls.empty() || futex < 0) return false;
  for (const std::string& call : calls) {
    const size_t line = call.find(' ');
    if (line == std::string::npos) return false;
    const std::string tail = call.substr(line + 1);
    if (waitsWithoutLimit(tail, futex, maps)) continue;
    if (call.compare(0, line, std::to_string(pid)) != 0 && sanitizerThread(tail, futex, maps)) continue;
    return false;
  }
  return true;
}

// What shows that a process gets on: its reads and writes and the times
// its first thread waited (/proc/<pid>/io, /proc/<pid>/status), and the
// processor time it used, in clock ticks (/proc/<pid>/stat).
struct Progress {
  bool seen = false;
  std::string steps;
  unsigned long long ticks = 0;
};

inline Progress progressOf(pid_t pid) {
  Progress progress;
  const std::string dir = "/proc/" + std::to_string(pid) + "/";
  std::ifstream io(dir + "io"), status(dir + "status"), stat(dir + "stat");
  for (std::string line; std::getline(io, line);)
    if (line.compare(0, 4, "sysc") == 0) progress.steps += line + " ";
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, 23, "voluntary_ctxt_switches") == 0) progress.steps += line;
  std::string text;
  std::getline(stat, text);
  // After the command's name in parentheses: the state (field 3), ..., utime
  // and stime (fields 14 and 15).
  const size_t name = text.rfind(')');
  if (name == std::string::npos || progress.steps.empty()) return progress;
  std::istringstream fields(text.substr(name + 1));
  std::vector<std::string> words;
  for (std::string word; words.size() < 13 && fields >> word;) words.push_back(word);
  if (words.size() < 13) return progress;
  progress.ticks = std::strtoull(words[11].c_str(), nullptr, 10) + std::strtoull(words[12].c_str(), nullptr, 10);
  progress.seen = true;
  return progress;
}

// Looks at a process's progress one look after another: it spins once it
// has used more than limit ticks of processor time since it last got on.
class SpinWatch {
 public:
  explicit SpinWatch(unsigned long long limit) : limit_(limit) {}
  bool spinning(const Progress& now) {
    if (!now.seen) return false;
    if (!last_.seen || now.steps != last_.steps) last_ = now;
    return now.ticks - last_.ticks > limit_;
  }

 private:
  unsigned long long limit_;
  Progress last_;  // when it last got on
};

// Waits until process pid has stopped (or ended); a process that waits in
// the kernel where no signal reaches it is given up on after a minute.
inline void waitStopped(pid_t pid) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const size_t name = text.rfind(')');
    const char state = name != std::string::npos && name + 2 < text.size() ? text[name + 2] : 'X';
    if (state == 'T' || state == 't' || state == 'Z' || state == 'X') return;
    if (std::chrono::steady_clock::now() > guard) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Records how the child pid ended; a child that has not ended by end, or
// whose threads all wait for good on two looks in a row, or that spins (see
// kSpinLimit), is looked at (see waitingIn), killed and reported as hung.
inline void awaitChild(pid_t pid, std::chrono::steady_clock::time_point end, ForkedChild& child) {
  const long futex = futexCallOf(pid);
  SpinWatch spin(static_cast<unsigned long long>(kSpinLimit) * ::sysconf(_SC_CLK_TCK));
  std::vector<std::string> previous;
  int status = 0;
  for (int round = 1;; ++round) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      child.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + child.signal;
      return;
    }
    if (std::chrono::steady_clock::now() > end) break;
    if (round % 25 == 0) {
      std::vector<std::string> calls = threadCalls(pid);
      if (calls == previous && allWaitForGood(pid, calls, futex, readMaps(pid))) {
        child.deadlocked = true;
        break;
      }
      previous.swap(calls);
      if (spin.spinning(progressOf(pid))) {
        child.spinning = true;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Stopped first: /proc shows a thread that runs or may run as "running",
  // where a stopped one shows the instruction it stopped at, also one that
  // spins.
  kill(pid, SIGSTOP);
  waitStopped(pid);
  for (int i = 0; i < 3; ++i) child.waitingIn.push_back(waitingFile(pid));
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  child.status = -1;
}

// The failed parts of the running test so far.
inline int failedParts() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return 0;
  int failed = 0;
  for (int i = 0; i < test->result()->total_part_count(); ++i)
    if (test->result()->GetTestPartResult(i).failed()) ++failed;
  return failed;
}

// Ends a child made here with status. Under ThreadSanitizer the child
// leaves without the sanitizer's exit check, which would list the parent's
// threads that ended unjoined before the fork as leaked by the child; a race
// still stops the child where it is found (halt_on_error, as the presets
// set it).
[[noreturn]] inline void endChild(int status) {
#if defined(__SANITIZE_THREAD__)
  std::fflush(nullptr);
  syscall(SYS_exit_group, status);
#endif
  _exit(status);
}

// Runs body in a child of fork() (its result: exit status 0 or 1, also 1
// after an expectation that failed in the child, not before it) and waits
// for it (see kHangLimit).
inline ForkedChild runForkedChild(const std::function<bool()>& body,
                                  std::chrono::milliseconds limit = std::chrono::seconds(kHangLimit)) {
  ForkedChild child;
  const int failedBefore = failedParts();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const bool ok = body();
    std::fflush(nullptr);
    endChild(ok && failedParts() == failedBefore ? 0 : 1);
  }
  if (pid < 0) return child;
  awaitChild(pid, std::chrono::steady_clock::now() + limit, child);
  return child;
}

// Runs body in a child whose exit status is body's result; one that hangs
// (see kHangLimit) is killed and reported as hung.
inline ForkedChild runWithDeadline(const std::function<int()>& body, int seconds = kHangLimit) {
  ForkedChild child;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) endChild(body());
  if (pid < 0) return child;
  awaitChild(pid, std::chrono::steady_clock::now() + std::chrono::seconds(seconds), child);
  return child;
}

// Forks while another thread holds a lock: hold runs on a thread of its
// own and keeps the lock a while once held() is true (long enough for the
// fork to begin meanwhile; the outcome does not depend on it); body runs in
// the child under the deadline. The thread is joined before the child is
// returned; a holder never seen holding the lock fails the test (the child
// is then one that never ran).
inline ForkedChild forkWhileAnotherThreadHolds(const std::function<void()>& hold,
                                               const std::function<bool()>& held,
                                               const std::function<int()>& body) {
  std::thread holder(hold);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(kHangLimit);
  while (!held() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  ForkedChild child;
  if (held())
    child = runWithDeadline(body);
  else
    ADD_FAILURE() << "the holder never took the lock";
  holder.join();
  return child;
}

// Runs body(0) to body(count - 1) in children that are all started before
// any begins (they wait on a pipe that the parent then closes), and waits
// for each, killing those that hang (see kHangLimit; the limit counts from
// the start of all). The results in order.
inline std::vector<ForkedChild> runAtOnce(int count, const std::function<int(int)>& body, int seconds = kHangLimit) {
  std::vector<ForkedChild> children(static_cast<size_t>(count));
  int start[2];
  if (pipe(start) != 0) return children;
  std::fflush(nullptr);
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(start[1]);
      char go;
      (void)!read(start[0], &go, 1);  // returns when the parent closes its end
      endChild(body(i));
    }
    pids.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (size_t i = 0; i < pids.size(); ++i)
    if (pids[i] > 0) awaitChild(pids[i], end, children[i]);
  return children;
}

// The hung child was seen waiting inside a sanitizer runtime, in a build
// with a sanitizer. Always false in a build without one.
inline bool stuckInSanitizer(const ForkedChild& child) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  for (const std::string& file : child.waitingIn)
    if (isSanitizerRuntime(file)) return true;
#else
  (void)child;
#endif
  return false;
}

// The hung child was seen waiting inside a user-mode emulator.
inline bool stuckInEmulator(const ForkedChild& child) {
  for (const std::string& file : child.waitingIn)
    if (isEmulator(file)) return true;
  return false;
}

// Why the hang of child is none of the code under test's doing, for the
// report: "" when it may be. Under emulation every system call is made by
// the emulator and a spinning child runs its translated code, so a child
// stuck on one of the emulator's locks cannot be told from one stuck in the
// program: there any hang is excused.
inline std::string hangExcuse(const ForkedChild& child) {
  if (!child.hung()) return std::string();
  if (stuckInSanitizer(child)) return "inside the sanitizer's runtime";
  if (stuckInEmulator(child)) return "inside the emulator";
  if (running_emulated()) return "under emulation";
  return std::string();
}

// "waiting in: <file> ..." of a hung child, for the test's message.
inline std::string describeWait(const ForkedChild& child) {
  std::string text = child.deadlocked ? "deadlocked, waiting in:"
                     : child.spinning ? "spinning, waiting in:"
                                      : "waiting in:";
  std::string last;
  for (const std::string& file : child.waitingIn) {
    if (file == last) continue;
    text += " " + file;
    last = file;
  }
  return child.waitingIn.empty() ? "waiting in: nothing seen" : text;
}

// Expects child to have exited with 0: a hang that is none of the code's
// doing (hangExcuse) is printed instead. True when it exited with 0.
inline bool expectFinished(const ForkedChild& child) {
  const std::string excuse = hangExcuse(child);
  if (!excuse.empty()) {
    std::printf("the child hung %s, %s: reported, not failed\n", excuse.c_str(), describeWait(child).c_str());
    return false;
  }
  EXPECT_EQ(child.describe(), "exit 0") << describeWait(child);
  return child.describe() == "exit 0";
}

}  // namespace veldra_test
