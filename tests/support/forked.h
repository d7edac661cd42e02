// Steps run in forked children: one that might block for ever, with a
// deadline, so that a regression fails the test instead of hanging it; and
// several that must begin at the same moment (writers racing for a file).
//
//   const Ended e = veldra_test::runWithDeadline([&] { return store() ? 0 : 1; });
//   EXPECT_EQ(e.describe(), "exit 1");
//   for (const Ended& e : veldra_test::runAtOnce(4, [&](int i) { return write(i) ? 0 : 1; }))
//     EXPECT_EQ(e.describe(), "exit 0");
//
// The body's result is the child's exit status; the child ends with _exit,
// so nothing of the test process (buffers, atexit handlers) runs twice.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace veldra_test {

struct Ended {
  enum How { EXITED, SIGNALLED, HUNG, NOT_STARTED } how;
  int code;  // exit status, or signal number
  // "exit N", "signal N", "hung" or "not started": one text to compare.
  std::string describe() const {
    switch (how) {
      case EXITED: return "exit " + std::to_string(code);
      case SIGNALLED: return "signal " + std::to_string(code);
      case HUNG: return "hung";
      case NOT_STARTED: break;
    }
    return "not started";
  }
};

// Runs body in a child; one that has not ended after seconds is killed and
// reported as hung (the deadline leaves room for slow emulation).
inline Ended runWithDeadline(const std::function<int()>& body, int seconds = 10) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  if (child < 0) return {Ended::NOT_STARTED, 0};
  int status = 0;
  for (int waited = 0; waited < seconds * 100; ++waited) {
    if (::waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? Ended{Ended::EXITED, WEXITSTATUS(status)} : Ended{Ended::SIGNALLED, WTERMSIG(status)};
    ::usleep(10000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return {Ended::HUNG, 0};
}

// Runs body(0) to body(count - 1) in children that are all started before
// any begins (they wait on a pipe that the parent then closes), and waits for
// each, killing one that has not ended after seconds. The results in order.
inline std::vector<Ended> runAtOnce(int count, const std::function<int(int)>& body, int seconds = 60) {
  std::vector<Ended> ended(size_t(count), Ended{Ended::NOT_STARTED, 0});
  int start[2];
  if (::pipe(start) != 0) return ended;
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(start[1]);
      char go;
      (void)!::read(start[0], &go, 1);  // returns when the parent closes its end
      ::_exit(body(i));
    }
    children.push_back(child);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (int waited = 0; waited < seconds * 100; ++waited) {
    bool running = false;
    for (size_t i = 0; i < children.size(); ++i) {
      if (children[i] <= 0 || ended[i].how != Ended::NOT_STARTED) continue;
      int status = 0;
      if (::waitpid(children[i], &status, WNOHANG) == children[i])
        ended[i] =
            WIFEXITED(status) ? Ended{Ended::EXITED, WEXITSTATUS(status)} : Ended{Ended::SIGNALLED, WTERMSIG(status)};
      else
        running = true;
    }
    if (!running) return ended;
    ::usleep(10000);
  }
  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i] <= 0 || ended[i].how != Ended::NOT_STARTED) continue;
    int status = 0;
    ::kill(children[i], SIGKILL);
    ::waitpid(children[i], &status, 0);
    ended[i] = {Ended::HUNG, 0};
  }
  return ended;
}

}  // namespace veldra_test
