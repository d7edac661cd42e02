// Environment variables and temporary folders for tests: whatever a test
// changes comes back when its scope ends, so tests pass alike in any order,
// repeated, and whatever the caller's environment holds.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace veldra_test {

// Every variable that decides a default locale name or the messages'
// language.
inline const std::vector<const char*>& locale_variables() {
  static const std::vector<const char*> names = {
      "LC_ALL",     "LC_CTYPE",          "LC_NUMERIC",    "LC_TIME",     "LC_COLLATE",
      "LC_MONETARY", "LC_MESSAGES",      "LC_PAPER",      "LC_NAME",     "LC_ADDRESS",
      "LC_TELEPHONE", "LC_MEASUREMENT",  "LC_IDENTIFICATION", "LANG",    "LANGUAGE"};
  return names;
}

// Sets (value non-null) or unsets variables; the old values come back, in
// reverse order, when the scope ends.
class EnvScope {
 public:
  EnvScope() {}
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;
  ~EnvScope() { restore(); }
  // Puts back what the scope changed so far.
  void restore() {
    for (size_t i = saved_.size(); i-- > 0;) {
      if (saved_[i].had)
        ::setenv(saved_[i].name.c_str(), saved_[i].value.c_str(), 1);
      else
        ::unsetenv(saved_[i].name.c_str());
    }
    saved_.clear();
  }
  void set(const char* name, const char* value) {
    const char* old = ::getenv(name);
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  void unset(const char* name) { set(name, nullptr); }
  // Clears every locale variable (locale_variables()).
  void clearLocaleVars() {
    for (const char* v : locale_variables()) unset(v);
  }

 private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// A folder of its own under $TEST_TMPDIR (or $TMPDIR, or /tmp), removed with
// everything in it when the object goes; path() is empty when mkdtemp failed.
// The names in a folder but "." and "..", sorted; none when it cannot be read.
inline std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class TempDir {
 public:
  explicit TempDir(const char* prefix = "veldra") {
    const char* base = ::getenv("TEST_TMPDIR");
    if (base == nullptr || *base == '\0') base = ::getenv("TMPDIR");
    if (base == nullptr || *base == '\0') base = "/tmp";
    std::string tmpl = std::string(base) + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(&tmpl[0]) != nullptr) path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (path_.empty()) return;
    ::nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) {
          std::remove(p);  // what cannot go stays; the walk goes on
          return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace veldra_test
