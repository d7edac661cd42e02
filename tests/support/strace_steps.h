// Killing a program at each step that changes the disk, with strace: one
// dry run logs the calls, then each run kills the program at one of them
// ("-e inject=<call>:when=<n>:signal=KILL").
//
//   run(straceOptions(paths, log, ""));
//   for (const auto& step : changingSteps(tracedCalls(readFile(log))))
//     run(straceOptions(paths, "/dev/null", injectAt(step)));  // then check the files
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace veldra_test
