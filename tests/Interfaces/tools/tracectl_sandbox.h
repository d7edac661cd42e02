// tracectl run as a user runs it, under nss_wrapper: the password entry of
// the effective user names a home directory in a temporary folder, so the
// profile directory (home/.kro/<node name>) and everything in it are the
// sandbox's. Nothing touches the real home directory.
#pragma once

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/run_program.h"

namespace tracectl_test {

using veldra_test::ProgramResult;
using veldra_test::StartedProgram;
using veldra_test::TempDir;

#if defined(VELDRA_TEST_TRACECTL)
// The tracectl of this build.
inline std::string ownTracectl() { return VELDRA_TEST_TRACECTL; }

// The other build's tracectl beside this one (build/<preset>/src), or "".
inline std::string peerTracectl() {
  std::string path = VELDRA_TEST_TRACECTL;
  const std::string mine = sizeof(void*) == 8 ? "/x86-64/" : "/i386/";
  const std::string theirs = sizeof(void*) == 8 ? "/i386/" : "/x86-64/";
  size_t at = path.rfind(mine);
  if (at == std::string::npos) return "";
  path.replace(at, mine.size(), theirs);
  return access(path.c_str(), X_OK) == 0 ? path : "";
}

#endif

// True for a 32-bit ELF program.
inline bool is32Bit(const std::string& program) {
  FILE* f = fopen(program.c_str(), "rb");
  if (f == nullptr) return false;
  unsigned char ident[5] = {0, 0, 0, 0, 0};
  size_t n = fread(ident, 1, sizeof(ident), f);
  fclose(f);
  return n == sizeof(ident) && ident[4] == 1;
}

// nss_wrapper for the program's architecture, or "" when not installed.
inline std::string nssWrapperFor(const std::string& program) {
  const char* library = is32Bit(program) ? "/usr/lib/i386-linux-gnu/libnss_wrapper.so"
                                         : "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";
  return access(library, R_OK) == 0 ? library : "";
}

inline std::string nodeName() {
  struct utsname u;
  return uname(&u) == 0 ? u.nodename : "";
}

inline std::string readFileBytes(const std::string& path) { return veldra_test::readFile(path); }

// Native 32-bit value at offset of a byte string (both builds little-endian).
inline int32_t int32At(const std::string& bytes, size_t offset) {
  int32_t v = 0;
  if (offset + 4 <= bytes.size()) memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// The trace control file as this test reads it: offsets written down here,
// not taken from the code under test.
struct ControlFile {
  enum { SIZE = 26656, HEADER = 256, PART = 264, PARTS = 100, FLAGS = 256 };
  std::string bytes;
  bool valid() const { return bytes.size() == SIZE; }
  int32_t updateCount() const { return int32At(bytes, 0); }
  int32_t totalSize() const { return int32At(bytes, 4); }
  int32_t version() const { return int32At(bytes, 8); }
  int32_t globalReRead() const { return int32At(bytes, 12); }
  int32_t initialized() const { return int32At(bytes, 16); }
  int32_t spinLock() const { return int32At(bytes, 20); }
  int32_t pid(int part) const { return int32At(bytes, HEADER + PART * part); }
  int32_t readCount(int part) const { return int32At(bytes, HEADER + PART * part + 4); }
  std::string flags(int part) const {
    const char* p = bytes.data() + HEADER + PART * part + 8;
    return std::string(p, strnlen(p, FLAGS));
  }
  // pid -> flags of every owned part.
  std::map<int32_t, std::string> owned() const {
    std::map<int32_t, std::string> m;
    for (int i = 0; i < PARTS; ++i)
      if (pid(i) != 0) m[pid(i)] = flags(i);
    return m;
  }
};

// The active records of the secure storage's data file: key -> value of
// the plain-text records. Layout: records of a 24-byte header (12-byte
// preamble, big-endian 32-bit whole length, type, spare), a 152-byte data
// header (64-byte blank-padded key, stamp, deleted flag at 120, plain-text
// flag at 121) and the value.
inline std::map<std::string, std::string> storedRecords(const std::string& dataFile, bool* wellFormed = nullptr) {
  std::map<std::string, std::string> records;
  const std::string b = readFileBytes(dataFile);
  size_t at = 0;
  bool ok = true;
  while (at < b.size()) {
    if (b.size() - at < 176 || b.compare(at, 12, "VUzoZORiData") != 0) {
      ok = false;
      break;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(b.data() + at);
    const size_t length = (size_t(p[12]) << 24) | (size_t(p[13]) << 16) | (size_t(p[14]) << 8) | p[15];
    if (length < 176 || length > b.size() - at) {
      ok = false;
      break;
    }
    std::string key = b.substr(at + 24, 64);
    key.erase(key.find_last_not_of(' ') + 1);
    const bool deleted = p[24 + 120] != 0, plain = p[24 + 121] != 0;
    if (!deleted && plain) records[key] = b.substr(at + 176, length - 176);
    at += length;
  }
  if (wellFormed != nullptr) *wellFormed = ok;
  return records;
}

// One line of the history file, split at the fixed offsets.
struct HistoryLine {
  std::string stamp, user, pid, command;
  char last = 0;
};

inline std::vector<HistoryLine> historyLines(const std::string& bytes) {
  std::vector<HistoryLine> lines;
  for (size_t at = 0; at + 120 <= bytes.size(); at += 120) {
    HistoryLine l;
    l.stamp = bytes.substr(at, 26);
    l.user = bytes.substr(at + 27, 20);
    l.pid = bytes.substr(at + 48, 10);
    l.command = bytes.substr(at + 59, 60);
    l.last = bytes[at + 119];
    lines.push_back(l);
  }
  return lines;
}

inline std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

#if defined(VELDRA_TEST_TRACECTL)
class Sandbox {
 public:
  Sandbox() {
    if (tmp_.path().empty()) return;
    home_ = tmp_.path() + "/home";
    scratch_ = tmp_.path() + "/scratch";
    if (mkdir(home_.c_str(), 0755) != 0 || mkdir(scratch_.c_str(), 0700) != 0) return;
    FILE* f = fopen((tmp_.path() + "/passwd").c_str(), "w");
    if (f == nullptr) return;
    fprintf(f, "me:x:%u:%u:me:%s:/bin/sh\n", unsigned(geteuid()), unsigned(getegid()), home_.c_str());
    fclose(f);
    f = fopen((tmp_.path() + "/group").c_str(), "w");
    if (f == nullptr) return;
    fprintf(f, "grp:x:%u:\n", unsigned(getegid()));
    fclose(f);
    ready_ = true;
  }

  // Why the sandbox cannot run tracectl, or "".
  std::string unavailable(const std::string& program = ownTracectl()) const {
#if defined(__SANITIZE_THREAD__)
    (void)program;
    return "nss_wrapper's own locks are not seen by ThreadSanitizer";
#else
    if (!ready_) return "no temporary folder";
    if (nssWrapperFor(program).empty()) return "libnss-wrapper is not installed for " + program;
    if (nodeName().empty()) return "no node name";
    return "";
#endif
  }

  std::vector<std::string> environment(const std::string& program) const {
    std::vector<std::string> entries = {
        "LD_PRELOAD=" + nssWrapperFor(program), "NSS_WRAPPER_PASSWD=" + tmp_.path() + "/passwd",
        "NSS_WRAPPER_GROUP=" + tmp_.path() + "/group", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
        // HOME is not where the files go: the password entry decides.
        "HOME=" + tmp_.path() + "/not-the-home"};
    entries.insert(entries.end(), extra_.begin(), extra_.end());
    return entries;
  }
  // A NAME=value entry for every later run (a test seam of the program).
  void addEnvironment(const std::string& entry) { extra_.push_back(entry); }

  StartedProgram start(const std::vector<std::string>& args, const std::string& program = ownTracectl(),
                       const std::string& slot = std::string()) const {
    // The program runs in the test's working directory.
    return veldra_test::startProgram(program, args, scratch_, std::string(), environment(program), slot);
  }

  ProgramResult run(const std::vector<std::string>& args, const std::string& program = ownTracectl()) const {
    return veldra_test::finishProgram(start(args, program));
  }

  // Runs the program under strace with its options; the sandbox's
  // environment reaches the program alone, not strace.
  ProgramResult runTraced(const std::vector<std::string>& straceOptions, const std::vector<std::string>& args,
                          const std::string& program = ownTracectl()) const {
    std::vector<std::string> words = straceOptions;
    for (const std::string& e : environment(program)) {
      words.push_back("-E");
      words.push_back(e);
    }
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    return veldra_test::finishProgram(veldra_test::startProgram(kStrace, words, scratch_));
  }
  static constexpr const char* kStrace = "/usr/bin/strace";

  std::string profileDir() const { return home_ + "/.kro/" + nodeName(); }
  std::string controlFile() const { return profileDir() + "/ODBC.shm"; }
  std::string historyFile() const { return profileDir() + "/odbc.his"; }
  std::string dataFile() const { return profileDir() + "/ZORI_KRO.DAT"; }
  ControlFile control() const { return ControlFile{readFileBytes(controlFile())}; }
  std::map<std::string, std::string> records() const { return storedRecords(dataFile()); }
  // The commands of the history's recorded lines in file order, each with
  // its process field when not blank ("4711 TRACE DEBUG ON").
  std::vector<std::string> history() const {
    std::vector<std::string> commands;
    for (const HistoryLine& l : historyLines(readFileBytes(historyFile()))) {
      if (l.user[0] == '-') continue;
      const std::string pid = trim(l.pid);
      commands.push_back((pid.empty() ? "" : pid + " ") + trim(l.command));
    }
    return commands;
  }
  const std::string& home() const { return home_; }

 private:
  TempDir tmp_;
  std::string home_, scratch_;
  std::vector<std::string> extra_;
  bool ready_ = false;
};

#endif

}  // namespace tracectl_test
