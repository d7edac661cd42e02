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
forkhold::Mutex nls_mutex;

// Held across a fork by its own handlers (flat/forkhold.h): its holders
// only read and change the environment, compare and allocate. Whatever
// they have to report (the trace, which may write to standard error or
// call the host) is written once they have let go.
__attribute__((constructor(FORKHOLD_FLAT))) void holdNlsMutexAcrossForks() {
  ForkHold<&nls_mutex>::registerHandlers();
}

struct MutexScope {
  MutexScope() { nls_mutex.lock(); }
  ~MutexScope() { nls_mutex.unlock(); }
  MutexScope(const MutexScope&) = delete;
  MutexScope& operator=(const MutexScope&) = delete;
};

// What a holder of nls_mutex has to report, kept until it has let go.
struct Report {
  char lines[3][128];
  int count = 0;
  bool outOfMemory = false;
  void trace(const char* format, size_t n) {
    if (count < 3) snprintf_sRFB(lines[count++], sizeof lines[0], format, static_cast<int>(n));
  }
  // Called without nls_mutex.
  void write(const char* function) const {
    for (int i = 0; i < count; ++i) u16_traceMsg(lines[i], __FILE__, __LINE__, 1);
    if (outOfMemory) u16_malloc_error(function, __FILE__, __LINE__);
  }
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

// Records result for name/value (a copy that it then owns); false (nothing
// changed, value freed) when memory ran out.
bool remember(const char* name, char* value_copy, QOR_UTF16* result) {
  char* name_copy = strdup(name);
  if (name_copy == nullptr ||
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

bool in_environment(const char* s) {
  for (char** e = environ; e && *e; ++e)
    if (*e == s) return true;
  return false;
}

// Frees what left the environment, compacts, and grows the table when 23 or
// fewer slots would stay free. False when growing failed.
bool cleanup_putenv_table(Report& report) {
  if (trace_high()) report.trace("Entering cleanup_putenv_table(). \nAllocated table lines = %i\n", putenv_count);
  size_t kept = 0;
  for (size_t i = 0; i < putenv_count; ++i) {
    if (in_environment(putenv_table[i])) putenv_table[kept++] = putenv_table[i];
    else free(putenv_table[i]);
  }
  putenv_count = kept;
  if (trace_high()) report.trace("Entries after shrinking: %i\n", putenv_count);
  if (putenv_count + 23 >= putenv_cap) {
    if (!grow(reinterpret_cast<void**>(&putenv_table), &putenv_cap, sizeof *putenv_table)) return false;
    if (trace_high()) report.trace("Enlarging table to %i\n", putenv_cap);
  }
  return true;
}

// putenv and the table, with nls_mutex held: 0, or -1 (errno set).
int put_locked(char* cptr, Report& report) {
  if (putenv(cptr) != 0) {
    free(cptr);
    return -1;
  }
  // From here on cptr belongs to the environment: on failure it stays.
  if (putenv_count == putenv_cap && (putenv_cap == 0 ? !grow(reinterpret_cast<void**>(&putenv_table), &putenv_cap,
                                                             sizeof *putenv_table)
                                                     : !cleanup_putenv_table(report))) {
    report.outOfMemory = true;
    return -1;
  }
  putenv_table[putenv_count++] = cptr;
  return 0;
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

forkhold::Mutex* nlsui_env_lock(void) { return &nls_mutex; }

extern "C" {

QOR_UTF16* getenvU16(const QOR_UTF16* name) {
  static QOR_UTF16 empty[1] = {0};
  if (name == nullptr) return nullptr;
  char cname[kMaxEnvName];
  if (nlsui_U2sToUtf8s_checked(cname, name, sizeof cname, __FILE__, __LINE__, "getenvU16", "cname", "MAX_ENV_LN") ==
      sizeof cname)
    return nullptr;
  // The value is copied under the mutex, so that putenvU16 frees no string
  // we are reading; it is converted, and a failure reported, without it.
  char* value;
  {
    MutexScope lock;
    const char* current = getenv(cname);
    if (current == nullptr) return nullptr;
    if (*current == 0) return empty;
    if (const CachedValue* entry = find_cached(cname, current)) return entry->result;
    value = strdup(current);
  }
  QOR_UTF16* result = value != nullptr ? convert_value(value) : nullptr;
  if (result == nullptr) {
    if (value == nullptr) u16_malloc_error("getenvU16", __FILE__, __LINE__);
    free(value);
    return nullptr;
  }
  bool remembered;
  {
    MutexScope lock;
    // Another thread may have converted the same value meanwhile.
    if (const CachedValue* entry = find_cached(cname, value)) {
      free(value);
      free(result);
      return entry->result;
    }
    remembered = remember(cname, value, result);
  }
  if (!remembered) {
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
  Report report;
  int rc;
  {
    MutexScope lock;
    rc = put_locked(cptr, report);
  }
  const int error = errno;
  report.write("putenvU16");
  errno = report.outOfMemory ? ENOMEM : error;
  return rc;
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
