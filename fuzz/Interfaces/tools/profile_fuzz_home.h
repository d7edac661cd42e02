// The profile directory of the console's fuzz targets: a temporary home set
// through the profile directory's test seam, made once per process.
#ifndef FUZZ_INTERFACES_TOOLS_PROFILE_FUZZ_HOME_H
#define FUZZ_INTERFACES_TOOLS_PROFILE_FUZZ_HOME_H

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "Interfaces/VELDRA/impl/Retcode.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "Interfaces/tools/Console.hpp"
#include "support/check.h"

namespace fuzzprofile {

// The profile directory, made on the first call.
inline const std::string& directory() {
  static std::string dir = [] {
    // The seam keeps the pointer: the folder's text lives as long as the process.
    SecureStore::UserProfile::testing::overrideHomeDirectory(fuzzcheck::temporaryFolder());
    duz::string path(VELDRA::clientlib_allocator());
    SecureStore::UserProfile::getUserProfilePath(path, duz::string(VELDRA::clientlib_allocator()), false, false);
    return std::string(path.c_str());
  }();
  return dir;
}

inline std::string file(const char* name) { return directory() + "/" + name; }

inline void writeFile(const std::string& path, const std::string& bytes) {
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  fuzzcheck::require(fd >= 0, "the profile directory takes a file");
  fuzzcheck::require(::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()), "the file takes the bytes");
  ::close(fd);
}

inline std::string readFile(const std::string& path) {
  std::string s;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  ::close(fd);
  return s;
}

struct Run {
  VELDRA_Retcode rc;
  std::string out, err;
};

// Runs tracectl's console on the words, its output captured.
inline Run console(std::vector<std::string> words) {
  words.insert(words.begin(), "tracectl");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  Run r;
  fuzzcheck::CapturedOutput captured;
  {
    VELDRA::Console c;
    r.rc = c.parseArguments(int(argv.size()), argv.data());
    if (r.rc == VELDRA_OK) r.rc = c.run();
  }
  r.out = captured.text(1);
  r.err = captured.text(2);
  return r;
}

}  // namespace fuzzprofile

#endif
