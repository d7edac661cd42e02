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

extern char** environ;

namespace veldra_test {

// A folder under TMPDIR (or /tmp), removed with its contents at the end.
class TempDir {
 public:
  TempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/veldra-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~TempDir() {
    if (!path_.empty())
      nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); },
           16, FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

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

// Runs program with args (argv[0] is the program path). The child gets the
// caller's environment with HOME replaced by home (when not empty) and the
// NAME=value entries of extraEnv in place of the caller's, an empty standard input, and its
// standard output and error in files under scratch.
inline ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& scratch, const std::string& home = std::string(),
                                const std::vector<std::string>& extraEnv = {}) {
  ProgramResult r;
  const std::string outPath = scratch + "/stdout", errPath = scratch + "/stderr";
  std::vector<std::string> env, replaced(extraEnv);
  if (!home.empty()) replaced.push_back("HOME=" + home);
  auto isReplaced = [&](const char* entry) {
    for (const std::string& r : replaced) {
      size_t name = r.find('=') + 1;
      if (strncmp(entry, r.c_str(), name) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e)
    if (!isReplaced(*e)) env.push_back(*e);
  env.insert(env.end(), replaced.begin(), replaced.end());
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
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    r.err = std::string("spawn failed: ") + strerror(rc);
    return r;
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

}  // namespace veldra_test
