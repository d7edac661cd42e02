// A fork made by a thread from a signal handler, inside whatever section it
// was in when the signal came, as a host's handler may fork:
//
//   const veldra_test::ForkedChild c = veldra_test::runWithDeadline([] {
//     veldra_test::SignalFork fork;          // the handler, for this scope
//     hold(); fork.raiseHere(); letGo();     // the handler forks in the section
//     if (fork.inChild()) fork.endChild(useTheLockAgain() ? 0 : 1);
//     return fork.childStatus();             // the child's exit status
//   });
//   veldra_test::expectFinished(c);
//
// Both processes return from the handler and go on from where the signal
// came. Run it in a child under a deadline (runWithDeadline): a fork that
// waits on the forking thread's own lock never returns.
#pragma once

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/forked_child.h"

namespace veldra_test {

class SignalFork {
 public:
  SignalFork() {
    struct sigaction act = {};
    act.sa_handler = handle;
    sigemptyset(&act.sa_mask);
    sigaction(kSignal, &act, &previous_);
    pid() = -2;
  }
  ~SignalFork() { sigaction(kSignal, &previous_, nullptr); }
  SignalFork(const SignalFork&) = delete;
  SignalFork& operator=(const SignalFork&) = delete;

  // The handler forks on the calling thread before this returns; only the
  // first call forks.
  static void raiseHere() {
    if (pid() == -2) raise(kSignal);
  }
  static bool forked() { return pid() >= 0; }
  static pid_t childPid() { return pid(); }
  static bool inChild() { return pid() == 0; }
  [[noreturn]] static void endChild(int status) { veldra_test::endChild(status); }
  // In the parent: the child's exit status; -1 when no fork was made, -2
  // when the child has not ended within seconds (it is killed).
  static int childStatus(int seconds = kHangLimit / 2) {
    if (pid() <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid(), &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid(), SIGKILL);
        waitpid(pid(), &status, 0);
        return -2;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  static constexpr int kSignal = SIGUSR2;
  static pid_t& pid() {
    static pid_t value = -2;
    return value;
  }
  static void handle(int) {
    const int saved = errno;
    pid() = fork();
    errno = saved;
  }
  struct sigaction previous_;
};

}  // namespace veldra_test
