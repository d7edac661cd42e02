// Runs a built program as a user does and collects what it wrote.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/environment.h"  // TempDir

extern char** environ;

namespace veldra_test {

struct ProgramResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A program started by startProgram: its process id (-1 when the start
// failed) and where its output goes.
struct StartedProgram {
  pid_t pid = -1;
  std::string outPath, errPath;
  std::string failure;  // why the start failed
};

// Starts program with args (argv[0] is the program path) and returns at
// once. The child gets the caller's environment with HOME replaced by home
// (when not empty), the NAME=value entries of extraEnv in place of the
// caller's and the variables named by entries without '=' removed, an empty
// standard input, and its standard output and error in the files scratch +
// "/" + prefix + "stdout" and "stderr".
inline StartedProgram startProgram(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& scratch, const std::string& home = std::string(),
                                   const std::vector<std::string>& extraEnv = {},
                                   const std::string& prefix = std::string()) {
  StartedProgram started;
  started.outPath = scratch + "/" + prefix + "stdout";
  started.errPath = scratch + "/" + prefix + "stderr";
  std::vector<std::string> env, replaced(extraEnv);
  if (!home.empty()) replaced.push_back("HOME=" + home);
  auto isReplaced = [&](const char* entry) {
    const size_t nameLength = strcspn(entry, "=");
    for (const std::string& r : replaced)
      if (r.compare(0, r.find('='), entry, nameLength) == 0) return true;
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e)
    if (!isReplaced(*e)) env.push_back(*e);
  for (const std::string& r : replaced)
    if (r.find('=') != std::string::npos) env.push_back(r);
  std::vector<char*> envp, argv;
  for (std::string& s : env) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::vector<std::string> words(1, program);
  words.insert(words.end(), args.begin(), args.end());
  for (std::string& s : words) argv.push_back(&s[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, started.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, started.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int rc = posix_spawn(&started.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    started.pid = -1;
    started.failure = std::string("spawn failed: ") + strerror(rc);
  }
  return started;
}

// Waits for a started program and collects what it wrote.
inline ProgramResult finishProgram(const StartedProgram& started) {
  ProgramResult r;
  if (started.pid < 0) {
    r.err = started.failure;
    return r;
  }
  int wstatus = 0;
  while (waitpid(started.pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  r.out = readFile(started.outPath);
  r.err = readFile(started.errPath);
  return r;
}

// Runs program as startProgram starts it and waits for it.
inline ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& scratch, const std::string& home = std::string(),
                                const std::vector<std::string>& extraEnv = {}) {
  return finishProgram(startProgram(program, args, scratch, home, extraEnv));
}

}  // namespace veldra_test
