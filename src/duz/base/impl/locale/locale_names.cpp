// Default category names from the environment and the extraction of one
// category's part from a composite locale name.
#include <cstdlib>
#include <cstring>

#include "duz/base/impl/locale/locale_services.h"

namespace {

// The first non-empty value wins, in the order LC_ALL, the category's own variable, then LANG. A
// variable that is set but empty counts as unset, so LC_ALL="" with LANG=fr_FR gives fr_FR. The
// pointer returned is the environment's own storage or a literal, never a copy.
const char* envDefault(const char* category) {
  const char* v = std::getenv("LC_ALL");
  if (v != nullptr && *v != '\0') return v;
  v = std::getenv(category);
  if (v != nullptr && *v != '\0') return v;
  v = std::getenv("LANG");
  if (v != nullptr && *v != '\0') return v;
  return "C";
}

// A composite name carries at least one "CATEGORY=" part; the key is looked
// for at the start or right after a ';'.
const char* extractPart(const char* name, const char* key, char* buf) {
  // A name with no '=' is a plain name and comes back unchanged, null included. Only composite
  // names are scanned.
  if (name == nullptr || std::strchr(name, '=') == nullptr) return name;
  size_t key_len = std::strlen(key);
  for (const char* p = name; p != nullptr && *p != '\0';) {
    // The '=' must follow the key directly, so a part whose key only begins with the wanted key
    // does not match.
    if (std::strncmp(p, key, key_len) == 0 && p[key_len] == '=') {
      const char* v = p + key_len + 1;
      size_t n = std::strcspn(v, ";");
      // A longer value is cut to 255 characters so that it and its terminator fit in buf. For
      // "LC_CTYPE=de_DE;LC_TIME=C" with key LC_TIME, v points at "C", n is 1 and buf becomes "C".
      if (n > duz::impl::locale_name_buffer_size - 1) n = duz::impl::locale_name_buffer_size - 1;
      std::memcpy(buf, v, n);
      buf[n] = '\0';
      return buf;
    }
    // Moves to the start of the next part. With no further ';' the loop ends and the key counts as
    // missing.
    p = std::strchr(p, ';');
    if (p != nullptr) ++p;
  }
  return nullptr;
}

}  // namespace

extern "C" {

const char* DuzLocale_ctype_default(char*) { return envDefault("LC_CTYPE"); }
const char* DuzLocale_numeric_default(char*) { return envDefault("LC_NUMERIC"); }
const char* DuzLocale_time_default(char*) { return envDefault("LC_TIME"); }
const char* DuzLocale_collate_default(char*) { return envDefault("LC_COLLATE"); }
const char* DuzLocale_monetary_default(char*) { return envDefault("LC_MONETARY"); }
const char* DuzLocale_messages_default(char*) { return envDefault("LC_MESSAGES"); }

const char* DuzLocale_extract_ctype_name(const char* name, char* buf, DuzLocale_name_hint*, int*) {
  return extractPart(name, "LC_CTYPE", buf);
}
const char* DuzLocale_extract_time_name(const char* name, char* buf, DuzLocale_name_hint*, int*) {
  return extractPart(name, "LC_TIME", buf);
}
const char* DuzLocale_extract_numeric_name(const char* name, char* buf, DuzLocale_name_hint*,
                                           int*) {
  return extractPart(name, "LC_NUMERIC", buf);
}
const char* DuzLocale_extract_collate_name(const char* name, char* buf, DuzLocale_name_hint*,
                                           int*) {
  return extractPart(name, "LC_COLLATE", buf);
}
const char* DuzLocale_extract_monetary_name(const char* name, char* buf, DuzLocale_name_hint*,
                                            int*) {
  return extractPart(name, "LC_MONETARY", buf);
}
const char* DuzLocale_extract_messages_name(const char* name, char* buf, DuzLocale_name_hint*,
                                            int*) {
  return extractPart(name, "LC_MESSAGES", buf);
}

}  // extern "C"
