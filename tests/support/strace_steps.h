// A writer seen at each of its steps.
//
// Killed there, with strace: one dry run logs the calls, then each run kills
// the program at one of them ("-e inject=<call>:when=<n>:signal=KILL").
//
//   run(straceOptions(paths, log, ""));
//   for (const auto& step : changingSteps(tracedCalls(readFile(log))))
//     run(straceOptions(paths, "/dev/null", injectAt(step)));  // then check the files
//
// The modes of the files it made, from one strace log: madeFiles.
//
// Forked there by another thread: a child that shares every descriptor, and
// with it every flock, and does nothing (no exec) until it is ended.
//
//   HoldingChildren children;
//   ...at the step: children.fork();
//   EXPECT_TRUE(endsWithin(60, [&] { next(); }, [&] { children.end(); }));
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child.h"
#include "support/run_program.h"

namespace veldra_test {

struct TracedCall {
  std::string name, args, result;  // args and result empty for an unfinished call
};

// The calls of an strace log written with -f ("PID name(args) = result"),
// in order. A call another process interrupted ("<unfinished ...>") counts
// where it starts, as strace counts it for inject; "<... resumed>" lines,
// signals and exits are not calls.
inline std::vector<TracedCall> tracedCalls(const std::string& log) {
  std::vector<TracedCall> calls;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    // The process id is padded with blanks to a width of its own.
    const size_t start = line.find_first_not_of(" 0123456789");
    if (start == std::string::npos || line.compare(start, 3, "---") == 0 || line.compare(start, 3, "+++") == 0 ||
        line.compare(start, 4, "<...") == 0)
      continue;
    const size_t open = line.find('(', start);
    if (open == std::string::npos) continue;
    TracedCall call{line.substr(start, open - start), std::string(), std::string()};
    // The result may stand behind blanks that align it: "flock(3, LOCK_EX)    = 0".
    const size_t equals = line.rfind(" = ");
    const size_t close = equals == std::string::npos ? equals : line.rfind(')', equals);
    if (close != std::string::npos && close > open) {
      call.args = line.substr(open + 1, close - open - 1);
      call.result = line.substr(equals + 3, line.find(' ', equals + 3) - equals - 3);
    }
    calls.push_back(call);
  }
  return calls;
}

// strace's options: follow forks, log to output, trace only the calls on
// paths; with inject ("openat:when=3"), kill the program at that call.
inline std::vector<std::string> straceOptions(const std::vector<std::string>& paths, const std::string& output,
                                              const std::string& inject) {
  std::vector<std::string> options = {"-f", "-qq", "-o", output};
  for (const std::string& path : paths) {
    options.push_back("-P");
    options.push_back(path);
  }
  if (!inject.empty()) {
    options.push_back("-e");
    options.push_back("inject=" + inject + ":signal=KILL");
  }
  return options;
}

// The calls that may change what is on the disk, each with its number
// among the calls of its name. Reads, stats and closes change nothing: a
// kill there is a kill after the call before.
inline std::vector<std::pair<std::string, int>> changingSteps(const std::vector<TracedCall>& calls) {
  static const std::set<std::string> changing = {"openat",    "open",   "flock",    "write",  "pwrite64", "ftruncate",
                                                 "fdatasync", "fsync",  "link",     "linkat", "rename",   "renameat",
                                                 "renameat2", "unlink", "unlinkat", "fchmod", "chmod"};
  std::vector<std::pair<std::string, int>> steps;
  std::map<std::string, int> seen;
  for (const TracedCall& call : calls) {
    const int nth = ++seen[call.name];
    if (changing.count(call.name) != 0) steps.push_back({call.name, nth});
  }
  return steps;
}

// The inject option's text of a step: "<call>:when=<n>".
inline std::string injectAt(const std::pair<std::string, int>& step) {
  return step.first + ":when=" + std::to_string(step.second);
}

// Runs the child test "Suite.Name" of this program (see child.h) under
// /usr/bin/strace with its options, the environment entries env added.
inline ProgramResult runChildTraced(const std::string& test, const std::vector<std::string>& straceOptions,
                                    const std::vector<std::string>& env = {}) {
  TempDir scratch("child");
  std::vector<std::string> childEnv = {std::string(kChildSwitch) + "=" + test};
  // The leak check cannot run under ptrace.
  const char* asan = std::getenv("ASAN_OPTIONS");
  childEnv.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0");
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "GTEST_", 6) == 0) childEnv.push_back(std::string(*e, std::strcspn(*e, "=")));
  childEnv.insert(childEnv.end(), env.begin(), env.end());
  std::vector<std::string> args = straceOptions;
  args.push_back(ownProgram());
  args.push_back("--gtest_filter=" + test);
  return runProgram("/usr/bin/strace", args, scratch.path(), std::string(), childEnv);
}

// ---- the modes of the files made --------------------------------------------------------

// The calls madeFiles reads: strace's "-e trace=" + kModeCalls.
const char kModeCalls[] = "open,openat,creat,close,chmod,fchmod,fchmodat,write,pwrite64,writev,pwritev";

// A file the program made (an open with O_CREAT, or creat, that gave a
// descriptor) and the modes it had before its first write: the one its open
// asked for, then that of each chmod or fchmod of it (before the umask).
struct MadeFile {
  std::string path;
  std::vector<unsigned> modes;
  bool written = false;
};

// The files made in the log of one process traced with kModeCalls, in
// order (a name made twice is listed twice).
inline std::vector<MadeFile> madeFiles(const std::vector<TracedCall>& calls) {
  std::vector<MadeFile> made;
  std::map<long, size_t> byFd;  // the open descriptors of made files
  auto quoted = [](const std::string& args, size_t* end) {
    const size_t from = args.find('"');
    const size_t to = from == std::string::npos ? from : args.find('"', from + 1);
    if (to == std::string::npos) return std::string();
    *end = to + 1;
    return args.substr(from + 1, to - from - 1);
  };
  auto octalAfter = [](const std::string& args, size_t at) {
    const size_t comma = args.find(", ", at);
    return comma == std::string::npos ? 0u : unsigned(std::strtoul(args.c_str() + comma + 2, nullptr, 8));
  };
  auto fdOf = [](const std::string& args) { return std::strtol(args.c_str(), nullptr, 10); };
  auto beforeWrite = [&](size_t index) -> MadeFile* { return made[index].written ? nullptr : &made[index]; };
  for (const TracedCall& call : calls) {
    if (call.args.empty()) continue;  // interrupted: not counted
    const std::string& n = call.name;
    if (n == "open" || n == "openat" || n == "creat") {
      if (call.result.empty() || call.result[0] == '-') continue;
      const long fd = std::strtol(call.result.c_str(), nullptr, 10);
      byFd.erase(fd);
      if (n != "creat" && call.args.find("O_CREAT") == std::string::npos) continue;
      size_t end = 0;
      MadeFile file;
      file.path = quoted(call.args, &end);
      // The mode is the last argument of each.
      file.modes.push_back(unsigned(std::strtoul(call.args.c_str() + call.args.rfind(", ") + 2, nullptr, 8)));
      made.push_back(file);
      byFd[fd] = made.size() - 1;
    } else if (n == "close") {
      byFd.erase(fdOf(call.args));
    } else if (n == "fchmod") {
      const auto found = byFd.find(fdOf(call.args));
      if (found != byFd.end())
        if (MadeFile* file = beforeWrite(found->second)) file->modes.push_back(octalAfter(call.args, 0));
    } else if (n == "chmod" || n == "fchmodat") {
      size_t end = 0;
      const std::string path = quoted(call.args, &end);
      for (size_t i = 0; i < made.size(); ++i)
        if (made[i].path == path)
          if (MadeFile* file = beforeWrite(i)) file->modes.push_back(octalAfter(call.args, end));
    } else if (n == "write" || n == "pwrite64" || n == "writev" || n == "pwritev") {
      const auto found = byFd.find(fdOf(call.args));
      if (found != byFd.end()) made[found->second].written = true;
    }
  }
  return made;
}

// ---- children that share a writer's descriptors -----------------------------------------

// Children forked each by a thread of its own, as another thread of a
// program may fork while a writer there holds its locks. A child shares
// every descriptor of the process and, with it, every flock; it calls
// nothing but pause until end() kills it.
class HoldingChildren {
 public:
  HoldingChildren() = default;
  ~HoldingChildren() { end(); }
  HoldingChildren(const HoldingChildren&) = delete;
  HoldingChildren& operator=(const HoldingChildren&) = delete;

  // Forks one; false when fork failed.
  bool fork() {
    pid_t pid = -1;
    std::thread forker([&pid] {
      pid = ::fork();
      if (pid == 0)
        for (;;) ::pause();
    });
    forker.join();
    if (pid > 0) pids_.push_back(pid);
    return pid > 0;
  }
  size_t count() const { return pids_.size(); }
  // Kills and reaps every child forked so far.
  void end() {
    for (const pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    pids_.clear();
  }

 private:
  std::vector<pid_t> pids_;
};

// Runs body on a thread of its own and waits for it at most seconds, a limit
// that only tells a hang. A body still running then is handed to unblock,
// which must end its wait (say, end the children that hold its lock), and
// is joined. True when body ended within the limit.
inline bool endsWithin(int seconds, const std::function<void()>& body, const std::function<void()>& unblock) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread runner([&] {
    body();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    ended.notify_all();
  });
  bool inTime;
  {
    std::unique_lock<std::mutex> lock(mutex);
    inTime = ended.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; });
  }
  if (!inTime) unblock();
  runner.join();
  return inTime;
}

}  // namespace veldra_test
