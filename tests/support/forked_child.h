// Children of fork() for tests that look for a child that hangs: a hang is
// the failure such a test looks for, which a death test would wait for
// forever. The child runs on the thread that forked, its only one, and ends
// with _exit, so nothing of the test process (buffers, atexit handlers)
// runs twice.
//
//   const veldra_test::ForkedChild child = veldra_test::runForkedChild(body, std::chrono::seconds(20));
//   if (child.hung() && veldra_test::stuckInSanitizer(child)) ...report, do not fail...
//   EXPECT_EQ(veldra_test::runWithDeadline([&] { return store() ? 0 : 1; }).describe(), "exit 1");
//   for (const ForkedChild& c : veldra_test::runAtOnce(4, [&](int i) { return write(i) ? 0 : 1; }))
//     EXPECT_EQ(c.describe(), "exit 0");
//
// A child forked while other threads allocate can hang inside the
// sanitizer's own allocator, whatever the code under test does; the test
// then reports it instead of failing (DECISIONS.md, "Forks during threaded
// work"). Where the child waits is read from /proc before it is killed: the
// file mapped at the instruction where its thread waits in a system call,
// the sanitizer runtime's own file when it waits for one of its locks
// (threads a sanitizer may start in the child are not looked at).
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace veldra_test {

struct ForkedChild {
  // The exit status, 128 + the signal that ended it, -1 when it did not
  // end within the limit (it is killed then), -2 when fork failed.
  int status = -2;
  // The signal that ended it; 0 when it exited (or hung, or never ran).
  int signal = 0;
  // For a child that hung: the files its thread (the one that forked) was
  // seen waiting in, one a look ("?": not waiting in a system call).
  std::vector<std::string> waitingIn;
  bool hung() const { return status == -1; }
  // "exit N", "signal N", "hung" or "not started": one text to compare.
  std::string describe() const {
    if (status == -2) return "not started";
    if (hung()) return "hung";
    if (signal != 0) return "signal " + std::to_string(signal);
    return "exit " + std::to_string(status);
  }
};

// The file mapped at address in process pid ("" when none is).
inline std::string mappedFileAt(pid_t pid, unsigned long long address) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx", &from, &to) != 2 || address < from || address >= to) continue;
    const size_t path = line.find('/');
    return path == std::string::npos ? std::string() : line.substr(path);
  }
  return std::string();
}

// The file mapped at the instruction where the first thread of pid waits
// in a system call (the last field of /proc/<pid>/syscall); "?" when it
// does not wait in one.
inline std::string waitingFile(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line);
  std::vector<std::string> words;
  for (std::string word; fields >> word;) words.push_back(word);
  // "running", or a number alone: not in a system call.
  if (words.size() < 3) return "?";
  const std::string file = mappedFileAt(pid, std::strtoull(words.back().c_str(), nullptr, 16));
  return file.empty() ? "?" : file;
}

// Records how the child pid ended; a child that has not ended by end is
// looked at (see waitingIn), killed and reported as hung.
inline void awaitChild(pid_t pid, std::chrono::steady_clock::time_point end, ForkedChild& child) {
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      child.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + child.signal;
      return;
    }
    if (std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A few looks, as a thread that spins between its waits may be seen
  // running.
  for (int i = 0; i < 20; ++i) {
    child.waitingIn.push_back(waitingFile(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  child.status = -1;
}

// Runs body in a child of fork() (its result: exit status 0 or 1, also 1
// after a failed expectation) and waits at most limit for it.
inline ForkedChild runForkedChild(const std::function<bool()>& body, std::chrono::milliseconds limit) {
  ForkedChild child;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const bool ok = body();
    std::fflush(nullptr);
    _exit(ok && !::testing::Test::HasFailure() ? 0 : 1);
  }
  if (pid < 0) return child;
  awaitChild(pid, std::chrono::steady_clock::now() + limit, child);
  return child;
}

// Runs body in a child whose exit status is body's result; one that has not
// ended after seconds (room for slow emulation) is killed and reported as
// hung.
inline ForkedChild runWithDeadline(const std::function<int()>& body, int seconds = 10) {
  ForkedChild child;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  if (pid < 0) return child;
  awaitChild(pid, std::chrono::steady_clock::now() + std::chrono::seconds(seconds), child);
  return child;
}

// Runs body(0) to body(count - 1) in children that are all started before
// any begins (they wait on a pipe that the parent then closes), and waits
// for each, killing those that have not ended after seconds. The results in
// order.
inline std::vector<ForkedChild> runAtOnce(int count, const std::function<int(int)>& body, int seconds = 60) {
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
      _exit(body(i));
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

// A sanitizer runtime's library.
inline bool isSanitizerRuntime(const std::string& file) {
  const std::string name = file.substr(file.rfind('/') + 1);
  for (const char* runtime : {"libasan", "libtsan", "liblsan", "libubsan", "libclang_rt"})
    if (name.compare(0, std::string(runtime).size(), runtime) == 0) return true;
  return false;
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

// "waiting in: <file> ..." of a hung child, for the test's message.
inline std::string describeWait(const ForkedChild& child) {
  std::string text = "waiting in:";
  std::string last;
  for (const std::string& file : child.waitingIn) {
    if (file == last) continue;
    text += " " + file;
    last = file;
  }
  return child.waitingIn.empty() ? "waiting in: nothing seen" : text;
}

}  // namespace veldra_test
