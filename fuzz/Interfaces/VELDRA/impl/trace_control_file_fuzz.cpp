// Maps arbitrary bytes as the trace control file "ODBC.shm" of the profile
// directory and works on it as the console and a client process do: SHOW
// TRACESETTINGS, the -p commands that change one process's part, and the
// handle's own operations. Oracles: after every attach the file has its
// size (a file of another size is replaced whole); a part's flags read back
// as the bytes of the part up to its terminator or the 255th byte; flags
// set are read back; SHOW TRACESETTINGS lists every owned part; a process
// switched on with -p finds the setting in its part; clearing dead parts
// frees exactly the parts whose owner is no process.
//
// Input: a command byte, a byte choosing the process (a part's owner or this
// process), a size byte (0: the file has its size, else the rest of the
// input is the whole file), then the bytes of the file.
#include <signal.h>

#include <cerrno>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/VELDRA/impl/TraceFlags.hpp"
#include "Interfaces/VELDRA/impl/TraceSharedMemory.hpp"
#include "Interfaces/tools/profile_fuzz_home.h"

using fuzzcheck::require;
using VELDRA::TraceSharedMemory;

namespace {

const size_t kSize = 26656, kHeader = 256, kPart = 264;

int32_t ownerOf(const std::string& file, size_t i) {
  int32_t v;
  std::memcpy(&v, file.data() + kHeader + i * kPart, 4);
  return v;
}

std::string flagsOf(const std::string& file, size_t i) {
  const char* f = file.data() + kHeader + i * kPart + 8;
  return std::string(f, strnlen(f, 255));
}

bool dead(int32_t pid) {
  if (pid == 0 || pid == INT32_MIN) return false;
  return pid < 0 || (::kill(pid, 0) != 0 && errno == ESRCH);
}

void directUse(const std::string& path, const std::string& text) {
  TraceSharedMemory shm;
  shm.attach("ODBC", nullptr);
  const std::string file = fuzzprofile::readFile(path);
  require(file.size() == kSize, "an attached file has its size");
  for (size_t i = 0; i < 100; ++i) {
    const int32_t pid = ownerOf(file, i);
    size_t first = 0;
    while (ownerOf(file, first) != pid) ++first;
    duz::string got(VELDRA::clientlib_allocator());
    require(shm.getFlags(pid, got) == (pid != 0), "a part's owner has flags");
    if (pid != 0) require(std::string(got.c_str()) == flagsOf(file, first), "flags as the part holds them");
  }
  const char* mine = shm.getMyFlags();
  if (mine != nullptr) require(strnlen(mine, 256) < 256, "the own flags are terminated");

  const int32_t self = int32_t(::getpid());
  const std::string flags = text.substr(0, std::min(text.find('\0'), size_t(255)));
  if (shm.setFlags(self, flags.c_str())) {
    duz::string got(VELDRA::clientlib_allocator());
    require(shm.getFlags(self, got) && std::string(got.c_str()) == flags, "flags set are read back");
  }
  const std::string before = fuzzprofile::readFile(path);
  std::vector<bool> wasDead(100);
  for (size_t i = 0; i < 100; ++i) wasDead[i] = dead(ownerOf(before, i));
  shm.clearDeadParts();
  const std::string cleared = fuzzprofile::readFile(path);
  for (size_t i = 0; i < 100; ++i) {
    if (wasDead[i])
      require(cleared.compare(kHeader + i * kPart, kPart, std::string(kPart, '\0')) == 0, "a dead part is emptied");
    else
      require(cleared.compare(kHeader + i * kPart, kPart, before, kHeader + i * kPart, kPart) == 0,
              "a live part stays");
  }
  shm.detach();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 2 * kSize) return 0;
  fuzzcheck::Input in(data, size);
  const std::uint8_t command = in.byte();
  const std::uint8_t who = in.byte();
  const bool whole = in.byte() == 0;
  std::string file = in.rest();
  if (whole) file.resize(kSize, '\0');
  const std::string path = fuzzprofile::file("ODBC.shm");
  fuzzprofile::writeFile(path, file);

  int32_t pid = int32_t(::getpid());
  if (whole && who % 101 < 100 && ownerOf(file, who % 101) != 0) pid = ownerOf(file, who % 101);
  const std::string p = std::to_string(pid);

  switch (command % 7) {
    case 0: {
      const fuzzprofile::Run r = fuzzprofile::console({"show", "tracesettings"});
      require(r.rc == VELDRA_OK, "SHOW TRACESETTINGS over any file");
      const std::string now = fuzzprofile::readFile(path);
      require(now.size() == kSize, "an attached file has its size");
      size_t lines = 10;
      for (size_t i = 0; i < 100; ++i)
        if (ownerOf(now, i) != 0) {
          const std::string f = flagsOf(now, i);
          lines += 1 + size_t(std::count(f.begin(), f.end(), '\n'));
        }
      require(size_t(std::count(r.out.begin(), r.out.end(), '\n')) == lines, "every owned part is listed");
      break;
    }
    case 1: {
      const fuzzprofile::Run r = fuzzprofile::console({"-p", p, "trace", "sql", "on"});
      require(fuzzprofile::readFile(path).size() == kSize, "an attached file has its size");
      if (r.rc == VELDRA_OK && pid > 0) {
        TraceSharedMemory shm;
        shm.attach("ODBC", nullptr);
        duz::string got(VELDRA::clientlib_allocator());
        require(shm.getFlags(pid, got), "the process has its part");
        require(VELDRA::TraceFlags(got.c_str()).m_sql, "the process's part has the switch");
      }
      break;
    }
    case 2: fuzzprofile::console({"-p", p, "trace", "refresh"}); break;
    case 3: fuzzprofile::console({"-p", p, "trace", "off"}); break;
    case 4: fuzzprofile::console({"-p", p, "trace", "packet", "2000"}); break;
    case 5: fuzzprofile::console({"-p", p, "trace", "stop", "on", "error", "-10", "count", "2"}); break;
    default: directUse(path, file.substr(std::min(file.size(), size_t(who)))); break;
  }
  require(fuzzprofile::readFile(path).size() == kSize, "the file keeps its size");
  return 0;
}
