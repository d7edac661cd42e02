// 16-bit front ends of the environment: getenvU16 and putenvU16 with the
// process-wide tables that keep their strings alive, and the 16-bit copies
// of the command line and the environment.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "flat/forkhold.h"
#include "flat/nlsui1.h"
#include "flat/nlsui1_sys.h"
#include "flat/nlsui5.h"
#include "i18n/qoru16/u16_aux.h"
#include "i18n/qoru16/u16_str.h"

extern char** environ;

namespace {

const size_t kMaxEnvName = 256;  // MAX_ENV_LN
const size_t kTableStep = 128;

// Guards both tables below.
pthread_mutex_t nls_mutex = PTHREAD_MUTEX_INITIALIZER;

// Held across a fork by its own handlers (flat/forkhold.h): its holders
// only read the environment, convert and allocate.
__attribute__((constructor(FORKHOLD_FLAT))) void holdNlsMutexAcrossForks() {
  ForkHold<&nls_mutex>::registerHandlers();
}

struct MutexScope {
  MutexScope() { pthread_mutex_lock(&nls_mutex); }
  ~MutexScope() { pthread_mutex_unlock(&nls_mutex); }
  MutexScope(const MutexScope&) = delete;
  MutexScope& operator=(const MutexScope&) = delete;
};

bool trace_high() { return static_cast<unsigned>(u16_trace_level) > 15; }

// Grows *table (of *cap elements of size `size`) by kTableStep; false when
// memory ran out (the table stays as it was).
bool grow(void** table, size_t* cap, size_t size) {
  void* t = realloc(*table, (*cap + kTableStep) * size);
  if (t == nullptr) return false;
  *table = t;
  *cap += kTableStep;
  return true;
}

// ---- getenvU16 --------------------------------------------------------------
// One converted result per name and value, handed out again whenever the
// variable has that value. A result handed out is never freed: a caller may
// hold it for as long as it likes, as with getenv, also after the variable
// changed. Memory grows with each new value a variable takes.

struct CachedValue {
  char* name;
  char* value;  // the 8-bit value the result came from
  QOR_UTF16* result;
};

CachedValue* cache = nullptr;
size_t cache_count = 0, cache_cap = 0;

CachedValue* find_cached(const char* name, const char* value) {
  for (size_t i = 0; i < cache_count; ++i)
    if (strcmp(cache[i].name, name) == 0 && strcmp(cache[i].value, value) == 0) return &cache[i];
  return nullptr;
}

// A new 16-bit copy of value, or null after the diagnostic.
QOR_UTF16* convert_value(const char* value) {
  const size_t len = strlen(value);
  QOR_UTF16* r = static_cast<QOR_UTF16*>(malloc((len + 1) * sizeof(QOR_UTF16)));
  if (r == nullptr) {
    u16_malloc_error("getenvU16", __FILE__, __LINE__);
    return nullptr;
  }
  if (Utf8sToU2s(r, value, len + 1) == static_cast<size_t>(-1)) {
    u16_utf8conv_error(r, value, len + 1, __FILE__, __LINE__, "getenvU16");
    free(r);
    return nullptr;
  }
  return r;
}

// Records result for name/value; false (nothing changed) when memory ran out.
bool remember(const char* name, const char* value, QOR_UTF16* result) {
  char* name_copy = strdup(name);
  char* value_copy = strdup(value);
  if (name_copy == nullptr || value_copy == nullptr ||
      (cache_count == cache_cap && !grow(reinterpret_cast<void**>(&cache), &cache_cap, sizeof *cache))) {
    free(name_copy);
    free(value_copy);
    return false;
  }
  cache[cache_count++] = CachedValue{name_copy, value_copy, result};
  return true;
}

// ---- putenvU16 ----------------------------------------------------------------
// The strings handed to putenv, freed once they have left the environment.

char** putenv_table = nullptr;
size_t putenv_count = 0, putenv_cap = 0;

void trace_table(const char* format, size_t n) {
  char line[128];
  snprintf_sRFB(line, sizeof line, format, static_cast<int>(n));
  u16_traceMsg(line, __FILE__, __LINE__, 1);
}

bool in_environment(const char* s) {
  for (char** e = environ; e && *e; ++e)
    if (*e == s) return true;
  return false;
}

// Frees what left the environment, compacts, and grows the table when 23 or
// fewer slots would stay free. False when growing failed.
bool cleanup_putenv_table() {
  if (trace_high()) trace_table("Entering cleanup_putenv_table(). \nAllocated table lines = %i\n", putenv_count);
  size_t kept = 0;
  for (size_t i = 0; i < putenv_count; ++i) {
    if (in_environment(putenv_table[i])) putenv_table[kept++] = putenv_table[i];
    else free(putenv_table[i]);
  }
  putenv_count = kept;
  if (trace_high()) trace_table("Entries after shrinking: %i\n", putenv_count);
  if (putenv_count + 23 >= putenv_cap) {
    if (!grow(reinterpret_cast<void**>(&putenv_table), &putenv_cap, sizeof *putenv_table)) return false;
    if (trace_high()) trace_table("Enlarging table to %i\n", putenv_cap);
  }
  return true;
}

// ---- command line and environment arrays ------------------------------------

enum class ArrayUse { command_line = 0, environment = 1 };

void free_array(QOR_UTF16** a, size_t n) {
  for (size_t i = 0; i < n; ++i) free(a[i]);
  free(a);
}

QOR_UTF16** nlsui_alloc_wcsarBase(size_t cnt, char** argv, int use) {
  if (use != static_cast<int>(ArrayUse::command_line) && use != static_cast<int>(ArrayUse::environment)) {
    u16_internalErrorMsg(__FILE__, __LINE__);
    exit(-1);
  }
  const bool env = use == static_cast<int>(ArrayUse::environment);
  const char* what = env ? "Environment Conversion" : "Command Line Conversion";
  QOR_UTF16** a = static_cast<QOR_UTF16**>(malloc((cnt + 1) * sizeof *a));
  if (a == nullptr) {
    u16_malloc_error(what, __FILE__, __LINE__);
    exit(-1);
  }
  size_t k = 0;
  for (size_t i = 0; i < cnt; ++i) {
    const size_t len = strlen(argv[i]);
    QOR_UTF16* s = static_cast<QOR_UTF16*>(malloc((len + 1) * sizeof *s));
    if (s == nullptr) {
      u16_malloc_error(what, __FILE__, __LINE__);
      free_array(a, k);
      exit(-1);
    }
    if (Utf8sToU2s(s, argv[i], len + 1) == static_cast<size_t>(-1)) {
      u16_utf8conv_error(s, argv[i], len + 1, __FILE__, __LINE__, what);
      free(s);
      if (env) continue;  // the entry is dropped
      free_array(a, k);
      exit(-1);
    }
    a[k++] = s;
  }
  a[k] = nullptr;
  return a;
}

}  // namespace

extern "C" {

QOR_UTF16* getenvU16(const QOR_UTF16* name) {
  static QOR_UTF16 empty[1] = {0};
  if (name == nullptr) return nullptr;
  char cname[kMaxEnvName];
  if (nlsui_U2sToUtf8s_checked(cname, name, sizeof cname, __FILE__, __LINE__, "getenvU16", "cname", "MAX_ENV_LN") ==
      sizeof cname)
    return nullptr;
  // Under the mutex, so that putenvU16 frees no string we are reading.
  MutexScope lock;
  const char* value = getenv(cname);
  if (value == nullptr) return nullptr;
  if (*value == 0) return empty;
  if (const CachedValue* entry = find_cached(cname, value)) return entry->result;
  QOR_UTF16* result = convert_value(value);
  if (result == nullptr) return nullptr;
  if (!remember(cname, value, result)) {
    u16_malloc_error("getenvU16", __FILE__, __LINE__);
    free(result);
    return nullptr;
  }
  return result;
}

int putenvU16(const QOR_UTF16* string) {
  // putenv would read through a null pointer.
  if (string == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const size_t cap = 3 * strlenU16(string) + 3;
  char* cptr = static_cast<char*>(malloc(cap));
  if (cptr == nullptr) {
    u16_malloc_error("putenvU16", __FILE__, __LINE__);
    return -1;
  }
  U2sToUtf8s(cptr, string, cap);
  MutexScope lock;
  if (putenv(cptr) != 0) {
    free(cptr);
    return -1;
  }
  // From here on cptr belongs to the environment: on failure it stays.
  if (putenv_count == putenv_cap && (putenv_cap == 0 ? !grow(reinterpret_cast<void**>(&putenv_table), &putenv_cap,
                                                             sizeof *putenv_table)
                                                     : !cleanup_putenv_table())) {
    u16_malloc_error("putenvU16", __FILE__, __LINE__);
    return -1;
  }
  putenv_table[putenv_count++] = cptr;
  return 0;
}

QOR_UTF16** nlsui_alloc_wcsar(int cnt, char** argv) {
  return nlsui_alloc_wcsarBase(cnt < 0 ? 0 : static_cast<size_t>(cnt), argv,
                               static_cast<int>(ArrayUse::command_line));
}

QOR_UTF16** nlsui_alloc_env(char** envp) {
  if (envp == nullptr) return nullptr;
  size_t n = 0;
  while (envp[n]) ++n;
  return nlsui_alloc_wcsarBase(n, envp, static_cast<int>(ArrayUse::environment));
}

QOR_UTF16** nlsui_getenvironU(void) { return nlsui_alloc_env(environ); }

int nlsui_freeenvironU(QOR_UTF16** ep) {
  if (ep == nullptr) return 1;
  for (QOR_UTF16** p = ep; *p; ++p) free(*p);
  free(ep);
  return 1;
}

}  // extern "C"
