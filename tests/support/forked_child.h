// Children of fork() for tests that look for a child that hangs: a hang is
// the failure such a test looks for, which a death test would wait for
// forever. The child runs on the thread that forked, its only one, and ends
// with _exit, so nothing of the test process (buffers, atexit handlers)
// runs twice; an exception out of its body ends it as an uncaught one does
// (SIGABRT), and it is killed when the thread that made it ends.
//
//   const veldra_test::ForkedChild child = veldra_test::runForkedChild(body);
//   EXPECT_EQ(veldra_test::runWithDeadline([&] { return store() ? 0 : 1; }).describe(), "exit 1");
//   for (const ForkedChild& c : veldra_test::runAtOnce(4, [&](int i) { return write(i) ? 0 : 1; }))
//     EXPECT_EQ(c.describe(), "exit 0");
//
// Hung means for good, never slow: a child is hung as soon as every thread
// of it waits on a futex, without a time limit, that only a thread of its
// own could wake (the same on two looks in a row: nothing is left to wake
// them), or once it has spun through kSpinLimit of processor time without
// a read, a write or a wait, and otherwise only after kHangLimit. Neither
// of the first two depends on how busy the machine is. A child that hangs
// is stopped, looked at, and killed with every process it made that is
// still its descendant; it is reaped before the call returns.
//
// A child forked while other threads allocate can hang inside the
// sanitizer's own allocator, and one forked under a user-mode emulator
// inside the emulator, whatever the code under test does (DECISIONS.md,
// "Forks during threaded work"; hangExcuse). Such a hang does not repeat,
// where a deadlock of the code does: the runners below run a child that hung
// so once more, the same body forked anew from the same state, and return
// that run (hungBefore says why). A hang of that run is the code's: it has
// no excuse, and the test fails. Where the child waits is read from /proc
// once it is stopped, before it is killed: the file mapped at the
// instruction where its first thread waits in a system call or spins, the
// sanitizer runtime's own file when it waits for one of its locks, the
// emulator when it runs emulated; and the same for each of its other
// threads, one of which may be the one stuck in the sanitizer's runtime
// while the first waits to join it.
//
// A child stuck on a lock of the sanitizer's runtime while another thread of
// it polls with timed waits is hung only at kHangLimit: the runtime's locks
// record no holder, so nothing /proc shows tells a holder that did not
// survive the fork from a thread of the child about to let go.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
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
  // is killed then), -2 when fork failed (or the child was reaped where
  // this process ignores SIGCHLD).
  int status = -2;
  // The signal that ended it; 0 when it exited (or hung, or never ran).
  int signal = 0;
  // For a child that hung: the files its thread (the one that forked) was
  // seen stopped in, one a look: where it made its system call or, outside
  // one, ran ("?": no file there).
  std::vector<std::string> waitingIn;
  // For a child that hung: the file each of its other threads was seen
  // stopped in, one look, but for a sanitizer's own background thread.
  std::vector<std::string> othersIn;
  // It hung before the limit: all its threads waited for good (deadlocked),
  // or it spun.
  bool deadlocked = false;
  bool spinning = false;
  // This is the second run of its body, made because the first hung where
  // the code under test has no part: that hang's excuse and where it waited
  // ("" for a first run). A hang now has no excuse.
  std::string hungBefore;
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

// The file mapped (maps: a /proc/<pid>/maps text) at the instruction of a
// syscall line ("<number> <arguments>... <sp> <pc>", or "-1 <sp> <pc>" for
// a thread stopped outside a call); "?" for "running" or no file there.
inline std::string fileAtCall(const std::string& line, const std::string& maps) {
  std::istringstream fields(line);
  std::vector<std::string> words;
  for (std::string word; fields >> word;) words.push_back(word);
  if (words.size() < 3) return "?";
  const std::string mapping = mappingAt(maps, std::strtoull(words.back().c_str(), nullptr, 16));
  const size_t path = mapping.find('/');
  return path == std::string::npos ? "?" : mapping.substr(path);
}

// The file mapped at the instruction where the first thread of pid waits
// in a system call, or is stopped outside one (the last field of
// /proc/<pid>/syscall); "?" when it runs or no file is mapped there.
inline std::string waitingFile(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string line;
  std::getline(in, line);
  return fileAtCall(line, readMaps(pid));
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

// The sched_yield call's number beside the futex call's (futexCallOf).
inline long yieldCallBeside(long futex) { return futex == 240 ? 158 : futex == 202 ? 24 : -2; }

// Where each thread of the stopped process pid but its first was seen
// (fileAtCall), but for a sanitizer's own background threads: one that
// yields or runs in the runtime spins on a lock of it instead. futex: see
// futexCallOf.
inline std::vector<std::string> otherThreadsIn(pid_t pid, long futex) {
  std::vector<std::string> files;
  const std::string maps = readMaps(pid);
  for (const std::string& call : threadCalls(pid)) {
    const size_t line = call.find(' ');
    if (line == std::string::npos || call.compare(0, line, std::to_string(pid)) == 0) continue;
    const std::string tail = call.substr(line + 1);
    const long number = std::strtol(tail.c_str(), nullptr, 10);
    const bool spins = number == -1 || number == yieldCallBeside(futex);
    if (spins || !sanitizerThread(tail, futex, maps)) files.push_back(fileAtCall(tail, maps));
  }
  return files;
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

// The state of process pid, as /proc/<pid>/stat shows it ('R', 'S', 'T',
// 'Z', ...); 'X' when it is gone.
inline char processState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  const size_t name = text.rfind(')');
  return name != std::string::npos && name + 2 < text.size() ? text[name + 2] : 'X';
}

// Waits until process pid has stopped (or ended); a process that waits in
// the kernel where no signal reaches it is given up on after a minute.
inline void waitStopped(pid_t pid) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    const char state = processState(pid);
    if (state == 'T' || state == 't' || state == 'Z' || state == 'X') return;
    if (std::chrono::steady_clock::now() > guard) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The processes whose parent is one of parents (the parent's id in
// /proc/<pid>/stat).
inline std::vector<pid_t> childrenOf(const std::vector<pid_t>& parents) {
  std::vector<pid_t> found;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return found;
  while (const struct dirent* entry = ::readdir(dir)) {
    char* rest = nullptr;
    const long pid = std::strtol(entry->d_name, &rest, 10);
    if (pid <= 0 || *rest != '\0') continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
    std::string text;
    std::getline(in, text);
    const size_t name = text.rfind(')');
    if (name == std::string::npos) continue;
    std::istringstream fields(text.substr(name + 1));
    std::string state;
    long parent = 0;
    if (fields >> state >> parent && std::find(parents.begin(), parents.end(), pid_t(parent)) != parents.end())
      found.push_back(pid_t(pid));
  }
  ::closedir(dir);
  return found;
}

// Kills the stopped child pid with every process descended from it, reaps
// the child and waits until each of the others has ended (it is then a
// zombie until its new parent reaps it). A process is listed once it has
// stopped: it forks no child that the list misses. Nothing of the tree is
// left running, also where the child waited for children of its own.
inline void killTree(pid_t pid) {
  std::vector<pid_t> tree{pid}, level{pid};
  while (!level.empty()) {
    std::vector<pid_t> next;
    for (pid_t p : childrenOf(level))
      if (std::find(tree.begin(), tree.end(), p) == tree.end()) {
        ::kill(p, SIGSTOP);
        next.push_back(p);
      }
    for (pid_t p : next) waitStopped(p);
    tree.insert(tree.end(), next.begin(), next.end());
    level.swap(next);
  }
  for (pid_t p : tree) ::kill(p, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (size_t i = 1; i < tree.size(); ++i)
    while (processState(tree[i]) != 'Z' && processState(tree[i]) != 'X' && std::chrono::steady_clock::now() < guard)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Records how the child pid ended; a child that has not ended by end, or
// whose threads all wait for good on two looks in a row, or that spins (see
// kSpinLimit), is looked at (see waitingIn), killed with its descendants
// (killTree) and reported as hung.
inline void awaitChild(pid_t pid, std::chrono::steady_clock::time_point end, ForkedChild& child) {
  const long futex = futexCallOf(pid);
  SpinWatch spin(static_cast<unsigned long long>(kSpinLimit) * ::sysconf(_SC_CLK_TCK));
  std::vector<std::string> previous;
  int status = 0;
  for (int round = 1;; ++round) {
    const pid_t waited = waitpid(pid, &status, WNOHANG);
    if (waited == pid) {
      child.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + child.signal;
      return;
    }
    // Reaped elsewhere (SIGCHLD ignored): its id may be another process's.
    if (waited < 0 && errno == ECHILD) return;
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
  child.othersIn = otherThreadsIn(pid, futex);
  killTree(pid);
  child.status = -1;
}

// The hung child was seen waiting inside a sanitizer runtime, in a build
// with a sanitizer: its first thread, or another while the first waits
// for it (a lock of the runtime's allocator that a thread of the parent
// held at the fork stops whichever thread asks for it first). Always false
// in a build without one.
inline bool stuckInSanitizer(const ForkedChild& child) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  for (const std::vector<std::string>* files : {&child.waitingIn, &child.othersIn})
    for (const std::string& file : *files)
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

// For the support's own tests: when set, it gives the excuse of a first hang
// in place of where the child was seen (an emulated or sanitized run
// played on one that is neither).
inline std::string (*excuseSeam)(const ForkedChild& child) = nullptr;

// Why the hang of child is none of the code under test's doing: "" when it
// may be. Under emulation every system call is made by the emulator and a
// spinning child runs its translated code, so a child stuck on one of the
// emulator's locks cannot be told from one stuck in the program: there any
// first hang is excused. A hang of a second run (hungBefore) never is: a
// deadlock repeats, a stall of the emulator or the sanitizer does not. The
// runners below run a child again on an excuse, so a child they return
// never has one; a test that awaits a fork of its own (awaitChild) gets it.
inline std::string hangExcuse(const ForkedChild& child) {
  if (!child.hung() || !child.hungBefore.empty()) return std::string();
  if (excuseSeam != nullptr) return excuseSeam(child);
  if (stuckInSanitizer(child)) return "inside the sanitizer's runtime";
  if (stuckInEmulator(child)) return "inside the emulator";
  if (running_emulated()) return "under emulation";
  return std::string();
}

// "waiting in: <file> ..." of a hung child, for the test's message, and
// after a second run, how the first hung.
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
  if (child.waitingIn.empty()) text = "waiting in: nothing seen";
  std::vector<std::string> others(child.othersIn);
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  if (!others.empty()) text += "; its other threads in:";
  for (const std::string& file : others) text += " " + file;
  return child.hungBefore.empty() ? text : text + "; it hung in the run before too: " + child.hungBefore;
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

// Runs body in a child made here, made by parent, and ends the child with
// its result. The child is killed when the thread that made it ends (the
// test process died before it reaped the child); an exception out of body
// ends it as an uncaught one (std::terminate: SIGABRT), never in the test
// program's own code.
[[noreturn]] inline void runInChild(pid_t parent, const std::function<int()>& body) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) _exit(1);
  struct Body {
    static int run(const std::function<int()>& body) noexcept { return body(); }
  };
  endChild(Body::run(body));
}

// One child that runs body (its result the exit status), awaited until
// limit has passed (see awaitChild).
inline ForkedChild forkOnce(const std::function<int()>& body, std::chrono::milliseconds limit) {
  ForkedChild child;
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = fork();
  if (pid == 0) runInChild(parent, body);
  if (pid < 0) return child;
  awaitChild(pid, std::chrono::steady_clock::now() + limit, child);
  return child;
}

// The runs of a child that hangs on a lock of the sanitizer's allocator each
// time: such a lock is held in a child when another thread of the parent was
// inside the allocator at the fork, which a busy machine makes likely enough
// to repeat a few times; a deadlock of the code under test waits elsewhere.
constexpr int kSanitizerRuns = 4;

// Makes a child with run (which forks it and awaits it) and, when it hung
// where the code under test has no part (hangExcuse), once more: the second
// run is returned, with the first hang in hungBefore. A run that hangs
// inside the sanitizer's runtime again is run again up to kSanitizerRuns in
// all; hungBefore then tells the last hang before the returned run.
inline ForkedChild runAgainAfterExcusedHang(const std::function<ForkedChild()>& run) {
  const ForkedChild first = run();
  const std::string excuse = hangExcuse(first);
  if (excuse.empty()) return first;
  std::string why = excuse + ", " + describeWait(first);
  for (int runs = 2;; ++runs) {
    std::printf("the child hung %s: run again\n", why.c_str());
    std::fflush(stdout);
    ForkedChild again = run();
    again.hungBefore = why;
    if (runs >= kSanitizerRuns || excuseSeam != nullptr || !again.hung() || !stuckInSanitizer(again)) return again;
    again.hungBefore.clear();
    why = "inside the sanitizer's runtime again (run " + std::to_string(runs) + "), " + describeWait(again);
  }
}

// Runs body in a child of fork() (its result: exit status 0 or 1, also 1
// after an expectation that failed in the child, not before it) and waits
// for it (see kHangLimit); a child that hung where the code under test has
// no part is run once more.
inline ForkedChild runForkedChild(const std::function<bool()>& body,
                                  std::chrono::milliseconds limit = std::chrono::seconds(kHangLimit)) {
  return runAgainAfterExcusedHang([&] {
    const int failedBefore = failedParts();
    return forkOnce(
        [&] {
          const bool ok = body();
          std::fflush(nullptr);
          return ok && failedParts() == failedBefore ? 0 : 1;
        },
        limit);
  });
}

// Runs body in a child whose exit status is body's result; one that hangs
// (see kHangLimit) is killed and reported as hung, after a second run when
// the first hung where the code under test has no part.
inline ForkedChild runWithDeadline(const std::function<int()>& body, int seconds = kHangLimit) {
  return runAgainAfterExcusedHang([&] { return forkOnce(body, std::chrono::seconds(seconds)); });
}

// Forks while another thread holds a lock: hold runs on a thread of its
// own and keeps the lock a while once held() is true (long enough for the
// fork to begin meanwhile; the outcome does not depend on it); body runs in
// the child under the deadline. The thread is joined before the child is
// returned; a holder never seen holding the lock fails the test (the child
// is then one that never ran). A child that hung where the code under test
// has no part is made again the same way, hold and all: unheld makes
// held() false again for it (a test without one fails then, since a second
// run could not wait for the hold).
inline ForkedChild forkWhileAnotherThreadHolds(const std::function<void()>& hold,
                                               const std::function<bool()>& held,
                                               const std::function<int()>& body,
                                               const std::function<void()>& unheld = nullptr) {
  bool again = false;
  return runAgainAfterExcusedHang([&] {
    ForkedChild child;
    if (again && unheld) unheld();
    if (again && held()) {
      ADD_FAILURE() << "the child hung and cannot be made again: held() stays true after the hold "
                       "(give forkWhileAnotherThreadHolds an unheld)";
      return child;
    }
    again = true;
    std::thread holder(hold);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(kHangLimit);
    while (!held() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    if (held())
      child = forkOnce(body, std::chrono::seconds(kHangLimit));
    else
      ADD_FAILURE() << "the holder never took the lock";
    holder.join();
    return child;
  });
}

// Makes count children of runAtOnce once: all started before any begins.
inline std::vector<ForkedChild> startAllAtOnce(int count, const std::function<int(int)>& body, int seconds) {
  std::vector<ForkedChild> children(static_cast<size_t>(count));
  int start[2];
  if (pipe(start) != 0) return children;
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      runInChild(parent, [&] {
        close(start[1]);
        char go;
        (void)!read(start[0], &go, 1);  // returns when the parent closes its end
        return body(i);
      });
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

// Runs body(0) to body(count - 1) in children that are all started before
// any begins (they wait on a pipe that the parent then closes), and waits
// for each, killing those that hang (see kHangLimit; the limit counts from
// the start of all). The results in order. When a child hung where the
// code under test has no part, all are run again, since they ran against
// each other, and the second run's results are returned (hungBefore).
inline std::vector<ForkedChild> runAtOnce(int count, const std::function<int(int)>& body, int seconds = kHangLimit) {
  std::vector<ForkedChild> children = startAllAtOnce(count, body, seconds);
  std::string why;
  for (size_t i = 0; i < children.size(); ++i) {
    const std::string excuse = hangExcuse(children[i]);
    if (!excuse.empty())
      why += (why.empty() ? "child " : "; child ") + std::to_string(i) + " " + excuse + ", " + describeWait(children[i]);
  }
  if (why.empty()) return children;
  std::printf("the children hung, %s: all run again\n", why.c_str());
  std::fflush(stdout);
  children = startAllAtOnce(count, body, seconds);
  for (ForkedChild& child : children) child.hungBefore = why;
  return children;
}

// Expects child to have exited with 0. The runners above run a child again
// after a hang that is none of the code's doing, so a hang of the child
// they return fails; only a test's own fork (awaitChild) may still have an
// excuse (hangExcuse), which is printed instead. True when it exited with 0.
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
