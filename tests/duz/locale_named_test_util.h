// Helpers of the named-locale tests: which glibc locales this machine has,
// and a scope that sets or clears environment variables and restores them.
#ifndef TESTS_DUZ_LOCALE_NAMED_TEST_UTIL_H
#define TESTS_DUZ_LOCALE_NAMED_TEST_UTIL_H

#include <locale.h>

#include <cstdlib>
#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#endif
#include <string>
#include <utility>
#include <vector>

namespace duz_test {

inline bool haveLocale(const char* name) {
  locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (l == static_cast<locale_t>(nullptr)) return false;
  freelocale(l);
  return true;
}

#define DUZ_REQUIRE_LOCALE(name)                                                   \
  do {                                                                             \
    if (!::duz_test::haveLocale(name))                                             \
      GTEST_SKIP() << "glibc locale " << (name) << " is not generated on this machine"; \
  } while (0)

// glibc leaks its copy of LOCPATH on every newlocale made while it is set;
// the leak checker is told to look away meanwhile.
class LeakCheckPause {
 public:
#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
  LeakCheckPause() { __lsan_disable(); }
  ~LeakCheckPause() { __lsan_enable(); }
#else
  LeakCheckPause() {}
#endif
  LeakCheckPause(const LeakCheckPause&) = delete;
  LeakCheckPause& operator=(const LeakCheckPause&) = delete;
};

// Sets (value non-null) or unsets variables; the old values come back when
// the scope ends.
class EnvScope {
 public:
  EnvScope() {}
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;
  ~EnvScope() {
    for (size_t i = saved_.size(); i-- > 0;) {
      if (saved_[i].second.first)
        setenv(saved_[i].first.c_str(), saved_[i].second.second.c_str(), 1);
      else
        unsetenv(saved_[i].first.c_str());
    }
  }
  void set(const char* name, const char* value) {
    const char* old = getenv(name);
    saved_.push_back({name, {old != nullptr, old != nullptr ? old : ""}});
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Clears every variable that decides a default locale name.
  void clearLocaleVars() {
    for (const char* v : {"LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE",
                          "LC_MONETARY", "LC_MESSAGES", "LANG"})
      set(v, nullptr);
  }

 private:
  std::vector<std::pair<std::string, std::pair<bool, std::string> > > saved_;
};

// A directory holding de_DE.ISO-8859-1, a single-byte locale with classes
// above 127, made once per process with localedef; empty when that fails.
// glibc finds it only while LOCPATH names the directory (and then finds no
// locale of the system archive).
inline const std::string& latin1LocaleDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/duz-latin1-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return std::string();
    std::string d = tmpl;
    std::string cmd = "localedef -i de_DE -f ISO-8859-1 " + d + "/de_DE.ISO-8859-1 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return std::string();
    return d;
  }();
  // Removed when the process ends.
  static const struct Remover {
    ~Remover() {
      if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
    }
  } remover;
  (void)remover;
  return dir;
}

}  // namespace duz_test

#endif
