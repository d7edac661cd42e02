// Helpers of the named-locale tests: which glibc locales this machine has,
// and a locale of our own made with localedef.
#ifndef TESTS_DUZ_LOCALE_NAMED_TEST_UTIL_H
#define TESTS_DUZ_LOCALE_NAMED_TEST_UTIL_H

#include <locale.h>

#include <cstdlib>
#include <cstring>
#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#endif
#include <string>
#include <utility>
#include <vector>

#include "support/environment.h"
#include "support/skip.h"

namespace duz_test {

inline bool haveLocale(const char* name) {
  locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (l == static_cast<locale_t>(nullptr)) return false;
  freelocale(l);
  return true;
}

#define DUZ_REQUIRE_LOCALE(name) \
  VELDRA_REQUIRE(::duz_test::haveLocale(name), std::string("the glibc locale ") + (name) + " (scripts/setup.sh generates it)")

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

// Environment changes that come back when the scope ends.
using ::veldra_test::EnvScope;

// The folder of a locale made with localedef from glibc's sources, or empty
// when that fails. glibc finds it only while LOCPATH names the folder (and
// then finds no locale of the system archive).
inline std::string localedefInto(const veldra_test::TempDir& folder, const char* source,
                                 const char* charmap, const char* name) {
  if (folder.path().empty()) return std::string();
  std::string cmd = std::string("localedef -i ") + source + " -f " + charmap + " " +
                    folder.path() + "/" + name + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::string();
  return folder.path();
}

// de_DE.ISO-8859-1, a single-byte locale with classes above 127, made once
// per process.
inline const std::string& latin1LocaleDir() {
  static const veldra_test::TempDir folder("duz-latin1");  // removed at exit
  static const std::string dir = localedefInto(folder, "de_DE", "ISO-8859-1", "de_DE.ISO-8859-1");
  return dir;
}

// de_DE.ISO-8859-15, a single-byte locale whose bytes are not their code
// points: the euro sign is the byte 0xA4. Made once per process.
inline const std::string& latin9LocaleDir() {
  static const veldra_test::TempDir folder("duz-latin9");  // removed at exit
  static const std::string dir =
      localedefInto(folder, "de_DE@euro", "ISO-8859-15", "de_DE.ISO-8859-15");
  return dir;
}

// A text of the locale as glibc itself decodes it: mbstowcs under the whole
// locale. Empty for text glibc cannot decode.
inline std::wstring glibcWide(const char* name, const char* text) {
  locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (l == static_cast<locale_t>(nullptr)) return std::wstring();
  locale_t old = uselocale(l);
  std::wstring w(std::strlen(text) + 1, L'\0');
  size_t n = std::mbstowcs(&w[0], text, w.size());
  uselocale(old);
  freelocale(l);
  w.resize(n == size_t(-1) ? 0 : n);
  return w;
}

// The yes and no words of glibc's locales that scripts/setup.sh generates:
// the bytes nl_langinfo gives (YESSTR, NOSTR) and, written from the code
// points, the wide words they stand for. "C" has none: "true" and "false".
struct YesNoWords {
  const char* name;
  const char* yes;
  const char* no;
  const wchar_t* wide_yes;
  const wchar_t* wide_no;
};

inline const std::vector<YesNoWords>& yesNoWords() {
  static const std::vector<YesNoWords> words = {
      {"C", "", "", L"true", L"false"},
      {"de_DE.UTF-8", "ja", "nein", L"ja", L"nein"},
      {"fr_FR.UTF-8", "oui", "non", L"oui", L"non"},
      {"en_US.UTF-8", "yes", "no", L"yes", L"no"},
      // HIRAGANA LETTER HA, I; I, I, E.
      {"ja_JP.UTF-8", "\xE3\x81\xAF\xE3\x81\x84", "\xE3\x81\x84\xE3\x81\x84\xE3\x81\x88",
       L"\u306F\u3044", L"\u3044\u3044\u3048"},
  };
  return words;
}

}  // namespace duz_test

#endif
