// Facts about how the test process runs that a few tests must allow for.
#pragma once

#include <limits.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace veldra_test {

// The file at path is a user-mode emulator's (qemu-user: qemu-i386,
// qemu-i386-static, ...).
inline bool isEmulator(const std::string& path) { return path.compare(path.rfind('/') + 1, 5, "qemu-") == 0; }

// What the kernel shows of a process.
struct ProcessImage {
  std::string exe;           // the file it runs (the target of its exe link)
  bool exeIsProgram = true;  // ... is the program it was started as (AT_EXECFN)
  std::string maps;          // its mappings, as /proc/<pid>/maps lists them
};

// The image is that of a program run by an emulator: the kernel runs
// another file than the program, or an emulator's, or maps one.
inline bool runsEmulated(const ProcessImage& image) {
  if (!image.exeIsProgram || isEmulator(image.exe)) return true;
  std::istringstream lines(image.maps);
  for (std::string line; std::getline(lines, line);) {
    const size_t path = line.find('/');
    if (path != std::string::npos && isEmulator(line.substr(path))) return true;
  }
  return false;
}

// The image of a process from its entries in dir: "/proc/<pid>", or a
// thread's "/proc/<pid>/task/<tid>". AT_EXECFN is this process's: a
// forked child runs the same program.
inline ProcessImage imageAt(const std::string& dir) {
  ProcessImage image;
  char target[PATH_MAX];
  const ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) image.exe.assign(target, size_t(n));
  // A program replaced on disk since it started is no evidence.
  const char* program = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  struct stat running, started;
  if (program != nullptr && image.exe.find(" (deleted)") == std::string::npos &&
      ::stat((dir + "/exe").c_str(), &running) == 0 && ::stat(program, &started) == 0)
    image.exeIsProgram = running.st_dev == started.st_dev && running.st_ino == started.st_ino;
  std::ifstream maps(dir + "/maps");
  image.maps.assign(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>());
  return image;
}

// This process's image, from the calling thread's entries under
// /proc/self/task/: qemu-user answers reads of /proc/self/exe and
// /proc/self/maps with the emulated program's view, and uname with the
// emulated machine, but passes these through.
inline ProcessImage ownImage() { return imageAt("/proc/self/task/" + std::to_string(::gettid())); }

// True when this process runs in a user-mode emulator: an i386 program on
// a kernel that runs it through qemu-user registered with binfmt_misc, say.
// Neither uname's machine (a native i386 kernel says "i686", qemu-user may
// say either) nor the auxiliary vector (the emulator writes it) tells it
// reliably.
inline bool running_emulated() {
  static const bool emulated = runsEmulated(ownImage());
  return emulated;
}

// Settled at start-up: AT_EXECFN may be relative to the working directory
// that a test changes later.
[[maybe_unused]] inline const bool kEmulationSettled = running_emulated();

}  // namespace veldra_test

// End of a death test's expected output. The emulator reports the signal
// that ended the child on a line of its own after whatever the child wrote.
#define VELDRA_DEATH_END "(qemu: [^\n]*\n)?$"
