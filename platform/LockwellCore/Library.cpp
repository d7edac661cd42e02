// Library control, settings, trace callbacks, the thread's errors and the
// function list.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "LockwellCore/Internal.hpp"

using namespace LockwellCoreRAW;

namespace lwl {
namespace {

// One thread's error state: code and text of the last failure, up to kMaxLines lines "function:
// text" with the oldest first, and a separate TLS code; t_errors gives each thread its own copy.
struct ThreadErrors {
  int32_t code = 0;
  std::string text;
  std::vector<std::string> lines;
  int32_t tls = 0;
};
thread_local ThreadErrors t_errors;
constexpr size_t kMaxLines = 32;

// Counts qorcr_init calls not yet matched by qorcr_done; the library counts as initialized while
// the count is above zero.
std::atomic<int32_t> g_initCount{0};
// Set through the FIPS property and read only by qorcr_init.
std::atomic<int32_t> g_fipsRequested{0};
std::atomic<LWL_TraceLevelCallback> g_levelCallback{nullptr};
std::atomic<LWL_TraceCallback> g_traceCallback{nullptr};
// A level above zero overrides the level callback; zero means the callback is asked on each trace.
std::atomic<int32_t> g_traceLevel{0};
std::mutex g_settingsMutex;
std::string g_psedir;

#if defined(LWL_VARIANT_WRONG_VERSION)
const char kPrintableVersion[] = "CryptoKernel 8.5.17 (stand-in)";
#else
const char kPrintableVersion[] = "LockwellCoreLib 1.0.0 (stand-in over OpenSSL)";
#endif
#if defined(LWL_VARIANT_FIPS)
const bool kFipsKernel = true;
#else
const bool kFipsKernel = false;
#endif
const char kFipsVersion[] = "LockwellCore FIPS 140-2 kernel 1.0 (stand-in)";

// qorcr_get_version hands out a pointer to this record, so every caller reads the same
// process-wide copy.
qorcr_version_info g_version = {
    1, 0, 0, 0, "stand-in", "release", __DATE__, static_cast<int32_t>(sizeof(qorcr_version_info)),
    1, 0, kPrintableVersion, 0, "linux", 0, 0, 0, "", "", ""};

}  // namespace

int32_t fail(int32_t code, const char* function, const std::string& text) {
  ThreadErrors& e = t_errors;
  // A memory shortage is stored as LWL_ERR_LAST_NOMEMORY, while the caller still gets
  // LWL_ERR_NOMEMORY back.
  e.code = code == LWL_ERR_NOMEMORY ? LWL_ERR_LAST_NOMEMORY : code;
  e.text = text;
  // Once 32 lines are held the oldest is dropped, so the stack keeps the latest 32 failures.
  if (e.lines.size() == kMaxLines) e.lines.erase(e.lines.begin());
  e.lines.push_back(std::string(function) + ": " + text);
  trace(TraceError, function, text);
  return code;
}

int32_t notSupported(const char* function) {
  return fail(LWL_ERR_NOT_SUPPORTED, function, "not supported by this library");
}

void clearErrors() {
  t_errors.code = 0;
  t_errors.text.clear();
  t_errors.lines.clear();
  t_errors.tls = 0;
}
int32_t lastError() { return t_errors.code; }
const std::string& lastErrorText() { return t_errors.text; }
const std::vector<std::string>& errorLines() { return t_errors.lines; }
void setTlsError(int32_t code) { t_errors.tls = code; }
int32_t tlsError() { return t_errors.tls; }

void trace(TraceType type, const char* function, const std::string& text) {
  LWL_TraceCallback out = g_traceCallback.load();
  if (out == nullptr) return;
  int32_t level = g_traceLevel.load();
  // A level set through Ridavidezlib_SetTraceLevel wins; otherwise the level callback is asked,
  // and without one the level is zero and nothing is written.
  if (level == 0) {
    LWL_TraceLevelCallback ask = g_levelCallback.load();
    level = ask != nullptr ? ask() : 0;
  }
  // Example: at level 3, errors (1), warnings (2) and info lines (3) pass, while debug lines (5)
  // are dropped.
  if (type <= level) out(type, "qorcrypto", function, text.c_str());
}

bool initialized() { return g_initCount.load() > 0; }

std::string text(const char* s, uint32_t length) {
  if (s == nullptr) return std::string();
  // With a length, the text ends at the first NUL inside it or after length bytes, so the buffer
  // need not be terminated.
  return length == 0 ? std::string(s) : std::string(s, strnlen(s, length));
}

std::string psePath(const char* name, uint32_t length) {
  std::string n = text(name, length);
  // Names starting with '/' skip the directory; an empty name stays empty.
  if (n.empty() || n[0] == '/') return n;
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  if (g_psedir.empty()) return std::string();
  // Example: directory "/pse" and name "a.pse" give "/pse/a.pse"; a directory ending in '/' gets
  // no second slash.
  return g_psedir + (g_psedir.back() == '/' ? "" : "/") + n;
}

bool Options::has(const char* flag) const {
  for (const std::string& f : flags)
    if (f == flag) return true;
  return false;
}

const std::string* Options::value(const char* option) const {
  for (const auto& v : values)
    if (v.first == option) return &v.second;
  return nullptr;
}

bool parseOptions(int32_t argc, char** argv, const std::vector<std::string>& withValue, Options& out) {
  // A negative count, or a positive one without an array, is refused.
  if (argc < 0 || (argc > 0 && argv == nullptr)) return false;
  for (int32_t i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) return false;
    std::string word(argv[i]);
    bool takesValue = false;
    // A word listed in withValue takes the next entry as its value even when that entry starts
    // with '-'.
    for (const std::string& w : withValue) takesValue = takesValue || w == word;
    if (takesValue) {
      if (i + 1 >= argc || argv[i + 1] == nullptr) return false;
      out.values.emplace_back(word, argv[++i]);
    } else if (word.size() > 1 && word[0] == '-') {
      out.flags.push_back(word);
    } else {
      out.positional.push_back(word);
    }
  }
  return true;
}

char* dupString(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  // Copies the terminator as well.
  if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace lwl

using lwl::fail;

// ---- library control ---------------------------------------------------------

LWL_API int32_t qorcr_get_version(qorcr_version_info** info) {
  if (info == nullptr) return fail(LWL_ERR_ARGUMENT, "qorcr_get_version", "no output address");
  *info = &lwl::g_version;
  return LWL_OK;
}

LWL_API int32_t qorcr_init(void) {
  // A FIPS request set earlier through the property makes init fail unless the build has the FIPS
  // kernel; the count is not raised then.
  if (lwl::g_fipsRequested.load() != 0 && !lwl::kFipsKernel)
    return fail(LWL_ERR_FIPS_UNAVAILABLE, "qorcr_init", "the FIPS 140-2 crypto kernel is not available");
  lwl::g_initCount.fetch_add(1);
  lwl::trace(lwl::TraceInfo, "qorcr_init", std::string("initialized ") + lwl::kPrintableVersion);
  return LWL_OK;
}

LWL_API int32_t qorcr_done(void) {
  int32_t n = lwl::g_initCount.load();
  // Decrements without going below zero: compare_exchange_weak reloads n on failure, so a race or
  // a spurious failure just retries. Calls past zero change nothing; two inits followed by three
  // dones leave zero.
  while (n > 0 && !lwl::g_initCount.compare_exchange_weak(n, n - 1)) {
  }
  return LWL_OK;
}

LWL_API int32_t qorcr_config(int32_t, char**) { return lwl::notSupported("qorcr_config"); }

LWL_API int32_t qorcr_set_psedir(const char* dir) {
  // psePath places relative PSE names below this directory.
  if (dir == nullptr || *dir == '\0') return fail(LWL_ERR_ARGUMENT, "qorcr_set_psedir", "no PSE directory");
  std::lock_guard<std::mutex> lock(lwl::g_settingsMutex);
  lwl::g_psedir = dir;
  return LWL_OK;
}

#if !defined(LWL_VARIANT_NO_PROPERTIES)
LWL_API int32_t qorcr_set_property_int(const char* name, int32_t value) {
  if (name == nullptr || std::strcmp(name, LWL_PROP_FIPS_ACTIVE) != 0)
    return fail(LWL_ERR_ARGUMENT, "qorcr_set_property_int", "unknown property");
  // Only records the request; it takes effect at the next qorcr_init.
  lwl::g_fipsRequested.store(value != 0 ? 1 : 0);
  return LWL_OK;
}

LWL_API int32_t qorcr_get_property_int(const char* name, int32_t* value) {
  if (name == nullptr || value == nullptr || std::strcmp(name, LWL_PROP_FIPS_ACTIVE) != 0)
    return fail(LWL_ERR_ARGUMENT, "qorcr_get_property_int", "unknown property");
  *value = lwl::kFipsKernel ? 1 : 0;
  return LWL_OK;
}

LWL_API int32_t qorcr_set_property_string(const char*, const char*) {
  return lwl::notSupported("qorcr_set_property_string");
}

LWL_API int32_t qorcr_get_property_string(const char* name, char* buffer, uint32_t size) {
  if (name == nullptr || buffer == nullptr || std::strcmp(name, LWL_PROP_FIPS_VERSION) != 0)
    return fail(LWL_ERR_ARGUMENT, "qorcr_get_property_string", "unknown property");
  if (!lwl::kFipsKernel)
    return fail(LWL_ERR_NOT_SUPPORTED, "qorcr_get_property_string", "no FIPS 140-2 crypto kernel");
  size_t n = strnlen(lwl::kFipsVersion, size);
  std::memcpy(buffer, lwl::kFipsVersion, n);
  buffer[n] = '\0';
  return LWL_OK;
}
#endif

// ---- trace callbacks -----------------------------------------------------------

LWL_API int32_t Ridavidezlib_RegisterTraceCallback(LWL_TraceLevelCallback level, LWL_TraceCallback trace) {
  // Both callbacks are required: trace needs the output one and, at level zero, the level one.
  if (level == nullptr || trace == nullptr)
    return fail(LWL_ERR_ARGUMENT, "Ridavidezlib_RegisterTraceCallback", "missing callback");
  lwl::g_levelCallback.store(level);
  lwl::g_traceCallback.store(trace);
  return LWL_OK;
}

LWL_API int32_t Ridavidezlib_UnregisterTraceCallback(void) {
  // The output callback is cleared first, so trace returns before it would read the level
  // callback.
  lwl::g_traceCallback.store(nullptr);
  lwl::g_levelCallback.store(nullptr);
  return LWL_OK;
}

LWL_API int32_t Ridavidezlib_SetTraceLevel(int32_t level) {
  // Negative levels clamp to zero, which hands the choice back to the level callback.
  lwl::g_traceLevel.store(level < 0 ? 0 : level);
  return LWL_OK;
}

// ---- errors and library memory ---------------------------------------------------

LWL_API void aux_free_error(void) { lwl::clearErrors(); }

LWL_API int32_t th_last_error(void) { return lwl::lastError(); }

LWL_API char* aux_sprint_error(char*, const char* prefix, int32_t) {
  // Null when the thread has no recorded error; the buffer and level arguments are not used, and
  // the result is freed with aux_free_String.
  if (lwl::lastError() == 0) return nullptr;
  return lwl::dupString(std::string(prefix != nullptr ? prefix : "") + lwl::lastErrorText());
}

LWL_API void aux_free_String(char** text) {
  if (text == nullptr) return;
  std::free(*text);
  *text = nullptr;
}

// ---- function list ---------------------------------------------------------------

namespace lwl {
namespace {
int32_t listRelease(CRYPTOLIB_F_LIST*) { return LWL_OK; }
int32_t listGetVersion(qorcr_version_info** info) { return qorcr_get_version(info); }
int32_t listGetApi(int32_t, void**) { return notSupported("get_API"); }
int32_t listReleaseApi(void*) { return notSupported("release_API"); }
// The pointer refers to the calling thread's error text and holds only until that thread's next
// failure or clear; the code argument is ignored.
const char* listErrorText(int32_t) { return lastErrorText().c_str(); }
const char* listDll(void) { return "libqorcrypto.so"; }
// Zero-size requests are raised to one byte, so a successful allocation is never null.
void* listMalloc(uint32_t n) { return std::malloc(n == 0 ? 1 : n); }
void* listCalloc(uint32_t n, uint32_t size) { return std::calloc(n == 0 ? 1 : n, size == 0 ? 1 : size); }
void* listRealloc(void* p, uint32_t n) { return std::realloc(p, n == 0 ? 1 : n); }
void listFree(void* p) { std::free(p); }
CRYPTOLIB_F_LIST g_functionList = {listRelease, listGetVersion, listGetApi,  listReleaseApi, listErrorText,
                                   listDll,     listMalloc,     listCalloc, listRealloc,    listFree};
}  // namespace
}  // namespace lwl

LWL_API int32_t cryptolib_get_f_list(int32_t version, const char*, CRYPTOLIB_F_LIST** list, char** errorText,
                                     const char*, void*) {
  if (errorText != nullptr) *errorText = nullptr;
  // Only version 2 is offered; the failure answer is -1, not the recorded error code, and the
  // reason is also handed out as malloc'd text when errorText is given.
  if (list == nullptr || version != 2) {
    if (errorText != nullptr) *errorText = lwl::dupString("only version 2 of the function list exists");
    fail(LWL_ERR_ARGUMENT, "cryptolib_get_f_list", "only version 2 of the function list exists");
    return -1;
  }
  *list = &lwl::g_functionList;
  return LWL_OK;
}
