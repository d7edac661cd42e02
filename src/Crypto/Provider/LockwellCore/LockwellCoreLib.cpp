/*
 * Finds, opens and starts the crypto library as one lazily built, process-wide LockwellCoreLib,
 * and binds its exported functions into the table the header declares. getInstance publishes the
 * instance under the load mutex and, while it is not initialised and the call guard is open, calls
 * tryload again on each call. tryload tries the bare library name through the dynamic loader, then
 * the installer path once unsafeLibraryPath accepts it. load opens the file, sets FIPS mode,
 * starts the library, checks its version, binds the rest of the table and starts SSL, recording
 * each failure through fail for throwInitError and getErrorText. m_IsInitialized is stored with
 * release only at the end of a full start, and uninitialize undoes a load and clears the table.
 */
#include "Crypto/Provider/LockwellCore/LockwellCoreLib.hpp"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <new>

#include "BasisClient/Execution/InitMutex.hpp"
#include "BasisClient/System/Environment.hpp"
#include "Crypto/Allocator.hpp"
#include "Crypto/Common/Exception.hpp"
#include "Crypto/Configuration/DefaultConfiguration.hpp"
#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Provider/LockwellCore/LockwellCoreTrace.hpp"
#include "Crypto/Trace.hpp"
#include "duz/sstream"

namespace Crypto {
namespace Provider {

namespace {

// Used both as the bare name searched by the dynamic loader and as the file name at the end of the
// installer path.
const char kLibraryName[] = "libqorcrypto.so";
// Appended unchanged to the failure text when the library reports that FIPS mode is unavailable.
const char kFipsSupportNote[] = "3029231";

// Passed to each testing::reachLoadStep call so the load steps can be told apart by library.
const char kLibraryTag[] = "LockwellCore";

// Guards creation and every load attempt; taken only inside the call guard.
Execution::InitMutex s_loadMutex("Crypto/LockwellCore/load");

// The configuration's FIPS switch. The configuration is read as it stands
// (the library loads while it is being made); without one the switch is off,
// its initial value.
bool fipsEnabled() {
  Crypto::ConfigurationHndl configuration = Crypto::DefaultConfiguration::getConfigurationHndl();
  return configuration.is_valid() && configuration->lwlFipsEnabled();
}

// Why the file may not be loaded from the installer's place, or null: the
// path must be absolute, and neither the file it resolves to nor that
// file's folder may be writable by group or others.
const char* unsafeLibraryPath(const char* path) {
  // A relative path is refused before realpath, so it is never resolved against the current
  // directory.
  if (path[0] != '/') return "is not an absolute path";
  // realpath with a null buffer allocates the result, which is released with free before returning
  // on every later path.
  char* real = ::realpath(path, nullptr);
  if (real == nullptr) return "cannot be resolved";
  struct stat file, folder;
  const char* reason = nullptr;
  char* slash = std::strrchr(real, '/');
  // stat runs on the resolved path, so a symbolic link is judged by the file it points to.
  if (::stat(real, &file) != 0 || !S_ISREG(file.st_mode)) {
    reason = "is not a regular file";
  } else if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    reason = "is writable by group or others";
  } else {
    *(slash == real ? slash + 1 : slash) = '\0';
    if (::stat(real, &folder) != 0 || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      reason = "lies in a folder writable by group or others";
  }
  ::free(real);
  return reason;
}

// base + "/" + part, with one "/" between them.
void joinPath(duz::string& path, const char* part) {
  // A slash is added only when the base is non-empty and does not already end in one: "/opt" or
  // "/opt/" plus "SID" both give "/opt/SID", and an empty base gives "SID".
  if (!path.empty() && path.c_str()[path.size() - 1] != '/') path += '/';
  path += part;
}

}  // namespace

LockwellCoreLib* LockwellCoreLib::s_pCryptoLib = nullptr;

void* getProcAddress(void* lib, const char* name, bool& ok) {
  // Once a lookup has failed, later lookups are skipped, so the first missing name is the only one
  // traced.
  if (!ok) return nullptr;
  void* p = ::dlsym(lib, name);
  if (p == nullptr) {
    ok = false;
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, "Function " << name << " not found!");
  }
  return p;
}

LockwellCoreLib::LockwellCoreLib(duz::allocator& allocator)
    : cryptolib_f_list(nullptr),
      m_hLib(nullptr),
      m_IsInitialized(false),
      m_Allocator(allocator),
      m_LibraryName(allocator),
      m_FipsVersion(allocator),
      m_PsedirName(allocator),
      m_ErrorText(allocator),
      m_pVersionInfo(nullptr) {
  // Every R and O entry starts as null, so a table that was never loaded holds no stale function
  // pointers.
  clearTable();
}

void LockwellCoreLib::clearTable() {
#define LOCKWELLCORE_CLEAR(name, failure) name = nullptr;
  LOCKWELLCORE_FUNCTION_TABLE(LOCKWELLCORE_CLEAR, LOCKWELLCORE_CLEAR)
#undef LOCKWELLCORE_CLEAR
  cryptolib_f_list = nullptr;
}

LockwellCoreLib* LockwellCoreLib::getInstance() {
  // Fast path without the mutex: this acquire load pairs with the release stores in initialize and
  // at the end of load, so a caller that sees m_IsInitialized true also sees the whole table
  // bound.
  LockwellCoreLib* lib = __atomic_load_n(&s_pCryptoLib, __ATOMIC_ACQUIRE);
  if (lib != nullptr && __atomic_load_n(&lib->m_IsInitialized, __ATOMIC_ACQUIRE)) return lib;
  // A first load is a call (CallGuard.hpp): a fork waits for it.
  CallGuard loading;
  Execution::InitMutexScope hold(s_loadMutex);
  lib = s_pCryptoLib;
  if (lib == nullptr) {
    // When the guard is already closed, the instance is still built and published, but nothing is
    // opened.
    lib = initialize(loading.open());
  } else if (!lib->m_IsInitialized && loading.open()) {
    lib->tryload();
  }
  // The process is ending: no library is opened and started now.
  if (!loading.open() && !lib->m_IsInitialized) lib->m_ErrorText.assign("the process is ending");
  return lib;
}

LockwellCoreLib* LockwellCoreLib::initialize(bool load) {
  duz::allocator& a = Crypto::getAllocator();
  // Built with placement new in memory from the crypto allocator; the strings inside use the same
  // allocator.
  LockwellCoreLib* lib = new (a.allocate(sizeof(LockwellCoreLib))) LockwellCoreLib(a);
  // Published before loading, so a failed load still leaves an instance whose m_ErrorText
  // isInitialized and throwInitError can reach.
  __atomic_store_n(&s_pCryptoLib, lib, __ATOMIC_RELEASE);
  if (load) lib->tryload();
  return lib;
}

bool LockwellCoreLib::isInitialized() {
  LockwellCoreLib* lib = __atomic_load_n(&s_pCryptoLib, __ATOMIC_ACQUIRE);
  return lib != nullptr && __atomic_load_n(&lib->m_IsInitialized, __ATOMIC_ACQUIRE);
}

void LockwellCoreLib::throwInitError() {
  LockwellCoreLib* lib = __atomic_load_n(&s_pCryptoLib, __ATOMIC_ACQUIRE);
  // Falls back through a missing instance, then an empty error text, to the recorded failure.
  const char* text = lib == nullptr ? "not initialized"
                     : lib->m_ErrorText.empty() ? "unknown error"
                                                : lib->m_ErrorText.c_str();
  duz::exception e(__FILE__, __LINE__, Crypto__ErrorRIDAvidezLibNotAvailable());
  e << duz::msgarg_text("ErrorText", text, false);
  duz::tThrow(e);
}

bool LockwellCoreLib::tryload() {
  if (m_IsInitialized) return true;
  // Reset on every attempt, because an earlier installer-path attempt may have left the full path
  // here.
  m_LibraryName.assign(kLibraryName);
  // Called outside the try block, so an exception thrown by load propagates to the caller.
  if (load(nullptr)) return true;
  try {
    // A duz::exception from building the installer path ends the attempt with false and an info
    // trace.
    return tryInstallerPath();
  } catch (const duz::exception&) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "cannot load LWL via installer bypass");
    return false;
  }
}

// With "/inst", "ABC" and "00" the path becomes "/inst/ABC/KRO00/exe/libqorcrypto.so".
bool LockwellCoreLib::tryInstallerPath() {
  // secure_getenv: a set-user-id or set-group-id process takes no library
  // path from its caller's environment.
  const char* installation = ::secure_getenv("TAVO_INSTALLATION_PATH");
  const char* sid = ::secure_getenv("SID");
  const char* instance = ::secure_getenv("INSTANCE_NUMBER");
  // All three variables are needed; if any one is missing, the installer path is skipped without
  // recording an error text.
  if (installation == nullptr || sid == nullptr || instance == nullptr) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "not all environments variables are set for installer bypass");
    return false;
  }
  duz::string path(installation, m_Allocator);
  joinPath(path, sid);
  duz::string kro("KRO", m_Allocator);
  kro += instance;
  joinPath(path, kro.c_str());
  joinPath(path, "exe");
  joinPath(path, kLibraryName);
  // Set before the check so that the failure text and getLibraryName both show the refused path.
  m_LibraryName.assign(path.c_str());
  // The check runs only before a handle exists; once an earlier attempt has opened the file, load
  // reuses that handle.
  if (m_hLib == nullptr) {
    if (const char* reason = unsafeLibraryPath(path.c_str())) {
      duz::string text("Cannot load LockwellCoreLib: ", m_Allocator);
      text += path.c_str();
      text += " ";
      text += reason;
      return fail(text.c_str());
    }
  }
  return load(nullptr);
}

bool LockwellCoreLib::fail(const char* text) {
  m_ErrorText.assign(text);
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, text);
  return false;
}

bool LockwellCoreLib::load(const char* psedir) {
  if (m_IsInitialized) return true;
  // PSEDIR.
  const char* dir = psedir != nullptr ? psedir : System::Environment::getenv("PSEDIR", nullptr);
  if (dir == nullptr) return fail("PSEDIR unknown or default PSEDIR not found in environment");
  try {
    m_PsedirName.assign(dir);
  } catch (...) {
    return fail("Out of memory");
  }
  // Open, or reuse what an earlier attempt opened.
  if (m_hLib == nullptr) {
    // RTLD_NOW resolves every symbol at open time, so missing dependencies fail here rather than
    // at a later call.
    m_hLib = ::dlopen(m_LibraryName.c_str(), RTLD_NOW);
    if (m_hLib == nullptr) {
      duz::string text("Cannot load LockwellCoreLib", m_Allocator);
      if (const char* why = ::dlerror()) {
        text += ": ";
        text += why;
      }
      return fail(text.c_str());
    }
  }
  testing::reachLoadStep(kLibraryTag, testing::LOAD_OPENED);
  // The FIPS 140-2 kernel as the configuration asks, before the start.
  bool ok = true;
  // Looked up with plain dlsym rather than getProcAddress, so its absence leaves ok untouched; the
  // FIPS switch has to be set before qorcr_init.
  qorcr_set_property_int = reinterpret_cast<decltype(qorcr_set_property_int)::Function>(::dlsym(m_hLib, "qorcr_set_property_int"));
  if (qorcr_set_property_int != nullptr)
    qorcr_set_property_int(LWL_PROP_FIPS_ACTIVE, fipsEnabled() ? 1 : 0);
  // Chained through ok: if qorcr_get_version is missing, the two lookups after it return null as
  // well and the start below is skipped.
  qorcr_get_version = reinterpret_cast<decltype(qorcr_get_version)::Function>(getProcAddress(m_hLib, "qorcr_get_version", ok));
  qorcr_init = reinterpret_cast<decltype(qorcr_init)::Function>(getProcAddress(m_hLib, "qorcr_init", ok));
  qorcr_done = reinterpret_cast<decltype(qorcr_done)::Function>(getProcAddress(m_hLib, "qorcr_done", ok));
  // rc stays -1 when the three functions are not all present, so that case takes the generic
  // failure text.
  int32_t rc = -1;
  bool good = false;
  if (qorcr_get_version != nullptr && qorcr_init != nullptr && qorcr_done != nullptr) {
    testing::reachLoadStep(kLibraryTag, testing::LOAD_STARTING);
    rc = qorcr_init();
    if (rc == 0) good = qorcr_get_version(&m_pVersionInfo) == 0;
  }
  // A missing version block counts as a failed start; uninitialize then closes the handle and
  // clears the table, so the next attempt opens the file again.
  if (m_pVersionInfo == nullptr) {
    duz::string text(m_Allocator);
    if (rc == LWL_ERR_FIPS_UNAVAILABLE) {
      text.assign("FIPS 140-2 mode can not be enabled. Error during LockwellCoreLib initialization, see note ");
      text += kFipsSupportNote;
    } else {
      text.assign("Error during LockwellCoreLib initialization!");
    }
    fail(text.c_str());
    uninitialize();
    return false;
  }
  // Version check.
  const char* printable = m_pVersionInfo->printable_version != nullptr ? m_pVersionInfo->printable_version : "";
  // Only the first 12 characters, "LockwellCore", are compared; a missing printable version is
  // compared as "".
  if (std::strncmp(printable, "LockwellCoreLib", 12) != 0) {
    duz::string text("Outdated qorcryptolib version found. Your version ", m_Allocator);
    text += printable;
    text += " of qorcrypto lib is out-of-maintenance and no longer supported. Please install a current version of "
            "qorcrypto lib/LockwellCoreLib";
    fail(text.c_str());
    // Throws with the library still open and started and m_IsInitialized still false.
    duz::tThrow(Crypto::CryptoLibInvalidException(m_ErrorText.c_str(), __FILE__, __LINE__));
  }
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "Loaded LockwellCore version (" << printable << ")");
  // FIPS status.
  qorcr_set_property_string =
      reinterpret_cast<decltype(qorcr_set_property_string)::Function>(::dlsym(m_hLib, "qorcr_set_property_string"));
  qorcr_get_property_int = reinterpret_cast<decltype(qorcr_get_property_int)::Function>(::dlsym(m_hLib, "qorcr_get_property_int"));
  int32_t active = 0;
  // The status is queried only when all three property functions exist; otherwise active stays 0
  // and the kernel is reported as disabled. A failed query records an error text, but loading
  // continues.
  if (qorcr_set_property_int != nullptr && qorcr_get_property_int != nullptr && qorcr_set_property_string != nullptr &&
      qorcr_get_property_int(LWL_PROP_FIPS_ACTIVE, &active) != 0) {
    active = 0;
    fail("Error during query of FIPS 140-2 status in LockwellCoreLib");
  }
  qorcr_get_property_string =
      reinterpret_cast<decltype(qorcr_get_property_string)::Function>(::dlsym(m_hLib, "qorcr_get_property_string"));
  if (good && active == 1) {
    // The zero-filled buffer with length sizeof-1 keeps the last byte zero, so the text is always
    // terminated.
    char version[LockwellCoreRAW::LWL_PROP_TEXT_MAX] = {};
    if (qorcr_get_property_string != nullptr &&
        qorcr_get_property_string(LWL_PROP_FIPS_VERSION, version, sizeof version - 1) == 0) {
      m_FipsVersion.assign(version);
      DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info,
                "Enabled FIPS 140-2 crypto kernel in LockwellCoreLib version (" << version << ")");
    } else {
      DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, "Error during query of FIPS 140-2 version in LockwellCoreLib");
    }
  } else {
    // Clears any FIPS version left over from an earlier attempt.
    m_FipsVersion.assign("");
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "Disabled FIPS 140-2 crypto kernel in LockwellCoreLib");
  }
  // The remaining entries in table order.
#define LOCKWELLCORE_BIND_REQUIRED(name, failure)                                              \
  if (std::strcmp(#name, "qorcr_get_version") != 0 && std::strcmp(#name, "qorcr_init") != 0 && \
      std::strcmp(#name, "qorcr_done") != 0)                                                     \
    name = reinterpret_cast<decltype(name)::Function>(getProcAddress(m_hLib, #name, ok));
#define LOCKWELLCORE_BIND_OPTIONAL(name, failure)
  // Expands to one getProcAddress lookup per R entry except the three already bound; O entries
  // expand to nothing and are looked up with dlsym on their own.
  LOCKWELLCORE_FUNCTION_TABLE(LOCKWELLCORE_BIND_REQUIRED, LOCKWELLCORE_BIND_OPTIONAL)
#undef LOCKWELLCORE_BIND_REQUIRED
#undef LOCKWELLCORE_BIND_OPTIONAL
  qorcr_config = reinterpret_cast<decltype(qorcr_config)::Function>(::dlsym(m_hLib, "qorcr_config"));
  // The function list.
  if (cryptolib_get_f_list != nullptr) {
    char* error = nullptr;
    // A negative result is only traced, and the load goes on without the function list.
    int32_t listed = cryptolib_get_f_list(2, "en_US", &cryptolib_f_list, &error, "QOR TAVO DB", nullptr);
    if (listed < 0)
      DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error,
                "Failed to initialize LockwellCoreLib function list (rc=" << listed << ", err="
                                                                           << (error != nullptr ? error : "") << ")");
    // The error text from the library is released through the library's own free function when one
    // was returned.
    if (error != nullptr && aux_free_String != nullptr) aux_free_String(&error);
  }
  duz::string startupFailed("Cannot initialize LockwellCoreLib ", m_Allocator);
  startupFailed += m_LibraryName.c_str();
  startupFailed += ": SSL startup failed";
  // Any required entry that could not be found fails the load here, leaving the handle open for
  // the next attempt to reuse.
  if (!ok) return fail(startupFailed.c_str());
  // PSEDIR is handed to the library only when the optional qorcr_config entry exists.
  if (qorcr_config != nullptr && qorcr_set_psedir(m_PsedirName.c_str()) != 0) {
    duz::string text(m_Allocator);
    getLastErrorText(text);
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, text.c_str());
    return fail(startupFailed.c_str());
  }
  testing::reachLoadStep(kLibraryTag, testing::LOAD_BOUND);
  // SSL_API_startup reports success with 1, matching its kLwlNotDone failure value of 0 in the
  // table.
  if (SSL_API_startup() != 1) return fail(startupFailed.c_str());
  if (Ridavidezlib_RegisterTraceCallback(getTraceLevel, trace) != 0)
    return fail("Cannot register LockwellCoreLib TraceCallback");
  testing::reachLoadStep(kLibraryTag, testing::LOAD_STARTED);
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "LockwellCoreLib initialized successfully");
  // The library runs OpenSSL, whose exit handler its start has registered by
  // now: the guard closes before it.
  CallGuard::closeAtExit();
  testing::reachLoadStep(kLibraryTag, testing::LOAD_PUBLISHING);
  // Stored last with release, after every entry and the guard setup, for the acquire loads in
  // getInstance and isInitialized.
  __atomic_store_n(&m_IsInitialized, true, __ATOMIC_RELEASE);
  return true;
}

bool LockwellCoreLib::uninitialize() {
  {
    // The list's release is a call into the library as well.
    CallGuard inside;
    // The list is released only while the call guard is open, since releasing it is itself a call
    // into the library.
    if (inside.open() && cryptolib_f_list != nullptr && cryptolib_f_list->release != nullptr)
      cryptolib_f_list->release(cryptolib_f_list);
  }
  // Teardown runs in reverse order of load: trace callback, then qorcr_done, then dlclose.
  if (Ridavidezlib_UnregisterTraceCallback != nullptr) Ridavidezlib_UnregisterTraceCallback();
  if (qorcr_done != nullptr) qorcr_done();
  if (m_hLib != nullptr) ::dlclose(m_hLib);
  m_hLib = nullptr;
  // Nothing of the closed library stays reachable through the table.
  clearTable();
  m_pVersionInfo = nullptr;
  __atomic_store_n(&m_IsInitialized, false, __ATOMIC_RELEASE);
  return true;
}

// These getters return null for an empty text instead of "".
const char* LockwellCoreLib::getLibraryName() const { return m_LibraryName.empty() ? nullptr : m_LibraryName.c_str(); }
const char* LockwellCoreLib::getPsedirName() const { return m_PsedirName.empty() ? nullptr : m_PsedirName.c_str(); }
const char* LockwellCoreLib::getErrorText() const { return m_ErrorText.empty() ? nullptr : m_ErrorText.c_str(); }
const char* LockwellCoreLib::getFipsVersion() const { return m_FipsVersion.empty() ? nullptr : m_FipsVersion.c_str(); }

const char* LockwellCoreLib::getVersion() const {
  // Null until a full start has succeeded, even if a version block was read during a failed
  // attempt.
  return m_IsInitialized && m_pVersionInfo != nullptr ? m_pVersionInfo->printable_version : nullptr;
}

void LockwellCoreLib::getLastErrorText(duz::string& text) {
  text.assign("Unknown error");
  int32_t code = th_last_error != nullptr ? th_last_error() : 0;
  // A code of 0, or no th_last_error entry, leaves "Unknown error". Code 42 with text "bad" gives
  // "bad (ErrCode: 42)".
  if (code == 0) return;
  char* s = aux_sprint_error(nullptr, nullptr, 3);
  try {
    duz::ostringstream number(m_Allocator);
    number << code;
    text.assign(s != nullptr ? s : "");
    text += " (ErrCode: ";
    text += number.c_str();
    text += ")";
  } catch (...) {
    // If building the text throws, the library's string and error are still freed before the
    // exception is rethrown.
    aux_free_String(&s);
    aux_free_error();
    throw;
  }
  aux_free_String(&s);
  aux_free_error();
}

void LockwellCoreLib::setLWLTraceLevel(Diagnose::TraceLevel level) {
  if (Ridavidezlib_SetTraceLevel != nullptr) Ridavidezlib_SetTraceLevel(convertTraceLevel(level));
}

int32_t LockwellCoreLib::convertTraceLevel(Diagnose::TraceLevel level) {
  switch (level) {
    case Diagnose::Trace_Default:
    case Diagnose::Trace_None:
    case Diagnose::Trace_Undefined:
    case Diagnose::Trace_Fatal:
    case Diagnose::Trace_Error:
      // Library levels are 1, 2, 3 and 5; no Diagnose level maps to 4.
      return 1;
    case Diagnose::Trace_Warning:
      return 2;
    case Diagnose::Trace_Info:
      return 3;
    case Diagnose::Trace_Interface:
    case Diagnose::Trace_Debug:
    case Diagnose::Trace_InterfaceFull:
    case Diagnose::Trace_FullDebug:
      return 5;
  }
  // Reached only for values outside the enumerators listed in the switch.
  DIAGNOSE_TRACE(TRACE_LWL, Diagnose::Trace_Error, "wrong trace level: " << static_cast<int>(level));
  return 1;
}

int32_t LockwellCoreLib::getTraceLevel() {
  // The library polls this callback, so it always gets the current active level of the TRACE_LWL
  // topic.
  return convertTraceLevel(static_cast<Diagnose::TraceLevel>(TRACE_LWL.m_Topic.getActiveLevel()));
}

int32_t LockwellCoreLib::trace(int32_t type, const char* a, const char* b, const char* c) {
  Diagnose::TraceLevel level;
  switch (type) {
    case 1: level = Diagnose::Trace_Error; break;
    case 2: level = Diagnose::Trace_Warning; break;
    case 3: level = Diagnose::Trace_Info; break;
    case 4:
    // The library's types 4 and 5 are both traced at Debug.
    case 5: level = Diagnose::Trace_Debug; break;
    // Unknown types are not traced but are still returned unchanged, just as known ones are.
    default: return type;
  }
  DIAGNOSE_TRACE(TRACE_LWL, level, "[" << (a != nullptr ? a : "") << "|" << (b != nullptr ? b : "") << "] "
                                  << (c != nullptr ? c : ""));
  return type;
}

}  // namespace Provider
}  // namespace Crypto
