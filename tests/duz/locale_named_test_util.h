// Helpers of the named-locale tests: which glibc locales this machine has,
// and a scope that sets or clears environment variables and restores them.
#ifndef TESTS_DUZ_LOCALE_NAMED_TEST_UTIL_H
#define TESTS_DUZ_LOCALE_NAMED_TEST_UTIL_H

#include <locale.h>

#include <cstdlib>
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

}  // namespace duz_test

#endif
