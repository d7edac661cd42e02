#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "BasisClient/Execution/InitMutex.hpp"
#include "BasisClient/Execution/Thread.hpp"
#include "BasisClient/System/UX.hpp"
#include "Crypto/Allocator.hpp"
#include "Crypto/Common/Exception.hpp"
#include "Crypto/Trace.hpp"
#include "duz/bad_alloc"
#include "duz/ostream"
#include "duz/stdexcept"

namespace Crypto {
namespace Provider {

namespace {

const char kNoLibrary[] = "Cannot load libssl.so.0.9.8 or libssl.so.*.*.* or libssl.so";
const char kUnresolved[] = "Unresolved symbol";
const char kOutOfMemory[] = "Out of memory";
const char kDefaultName[] = "libssl.so";
const char kClosed[] = "The process is ending: the TLS library is closed";
const char kLibraryTag[] = "OpenSSL";
// Versions as OpenSSL_version_num reports them.
const unsigned long kVersion111 = 0x10101000UL;
const unsigned long kVersion300 = 0x30000000UL;
// OPENSSL_init_ssl: load the TLS and the crypto error strings. The library
// keeps its own exit-time cleanup (no OPENSSL_INIT_NO_ATEXIT).
const uint64_t kInitLoadStrings = 0x00200000ULL | 0x00000002ULL;
// OPENSSL_INIT_NO_LOAD_CONFIG: the library starts without reading its
// configuration file, and no later initialisation reads it.
const uint64_t kInitNoLoadConfig = 0x00000080ULL;
// The library and reason of an error code, from 3.0 on and before
// (ERR_GET_LIB, ERR_GET_REASON); a system error (3.0) is of no library.
const unsigned long kErrSystemFlag300 = 0x80000000UL;
// ERR_LIB_PEM, PEM_R_NO_START_LINE.
const unsigned long kErrLibPem = 9;
const unsigned long kPemNoStartLine = 108;
// SSL_CTRL_OPTIONS of libraries before 1.1.0.
const int kCtrlOptions = 32;
// X509_LU_X509.
const int kLookupX509 = 1;

// The load lock: the instance is created and loaded under it, so threads
// asking at once load the library once. Taken only inside the call guard
// (CallGuard.hpp), but for the two error getters, which hold it for a read.
Execution::InitMutex s_loadMutex("Crypto/OpenSSL/load");
alignas(OpenSSL) unsigned char s_instanceStorage[sizeof(OpenSSL)];

void openssl_crypto_locking_callback(int mode, int n, const char* file, int line) {
  OpenSSL::getInstance().crypto_locking_callback(mode, n, file, line);
}

unsigned long openssl_crypto_id_callback() {
  return static_cast<unsigned long>(Execution::Thread::getCurrentThreadID());
}

bool traceOn(Diagnose::TraceLevel level) { return TRACE_CRYPTO.m_Topic.getActiveLevel() >= level; }

}  // namespace

const char* const OpenSSL::s_LibraryNames[] = {
    "libssl.so.3",     "libssl.so.1.1",   "libssl.so.10",    "libssl.so.0.9.8", "libssl.so.1.0.1",
    "libssl.so.1.0.0", "libssl.so.0.9.9", "libssl.so.0.9.7", nullptr};

OpenSSL* OpenSSL::s_pCryptoLib = nullptr;

OpenSSL::OpenSSL(duz::allocator& allocator, const char* const* libraryNames)
    : m_hSSL(nullptr),
      m_hEAY(nullptr),
      m_IsInitialized(false),
      m_Allocator(allocator),
      m_SSLLibName(allocator),
      m_EAYLibName(allocator),
      m_LoadError(nullptr),
      m_DlError(nullptr),
      m_CryptoLocks(allocator),
      m_pLibraryNames(libraryNames),
      m_VersionNumber(0) {
  clearTable();
}

OpenSSL::~OpenSSL() {
  // The callbacks a library keeps reach the process-wide instance only.
  destroyCryptoLocks();
  if (m_hSSL != nullptr) dlclose(m_hSSL);
}

// A first load is a call: the guard is held from before the load lock is
// taken until the instance is published, so a fork waits for the load
// instead of leaving a child with the lock held or the library half-opened.
// A second loader (also one called back from inside a library) holds the
// guard shared as well and waits for the first.
OpenSSL& OpenSSL::loadProcessInstance() {
  CallGuard loading;
  Execution::InitMutexScope hold(s_loadMutex);
  OpenSSL* p = __atomic_load_n(&s_pCryptoLib, __ATOMIC_ACQUIRE);
  if (p == nullptr) {
    p = new (s_instanceStorage) OpenSSL(Crypto::getAllocator());
    __atomic_store_n(&s_pCryptoLib, p, __ATOMIC_RELEASE);
  }
  if (!loading.open()) {
    // The process is ending: no library is opened and initialised now.
    if (!p->isInitialized()) p->m_LoadError = kClosed;
    return *p;
  }
  p->tryLoad();
  return *p;
}

OpenSSL& OpenSSL::initialize() { return loadProcessInstance(); }

OpenSSL& OpenSSL::getInstance() {
  OpenSSL* p = __atomic_load_n(&s_pCryptoLib, __ATOMIC_ACQUIRE);
  if (p != nullptr && p->isInitialized()) return *p;
  return loadProcessInstance();
}

const char* OpenSSL::getLoadError() {
  OpenSSL* p = __atomic_load_n(&s_pCryptoLib, __ATOMIC_ACQUIRE);
  if (p == nullptr) return nullptr;
  Execution::InitMutexScope hold(s_loadMutex);
  return p->m_LoadError;
}

const char* OpenSSL::getDlError() {
  OpenSSL* p = __atomic_load_n(&s_pCryptoLib, __ATOMIC_ACQUIRE);
  if (p == nullptr) return nullptr;
  Execution::InitMutexScope hold(s_loadMutex);
  return p->m_DlError;
}

void OpenSSL::clearTable() {
#define F(LIB, KIND, RET, MEMBER, PARAMS, FAIL, NAME1, NAME2) MEMBER = nullptr;
#include "Crypto/Provider/OpenSSL/Functions.def"
#undef F
}

bool OpenSSL::tryLoad() {
  if (isInitialized()) return false;
  bool loaded = false;
  for (size_t i = 0;; ++i) {
    const char* name = m_pLibraryNames != nullptr ? m_pLibraryNames[i] : nullptr;
    loaded = load(name, nullptr);
    if (traceOn(Diagnose::Trace_Info)) {
      Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Info, __FILE__, __LINE__);
      t << "Tried to load OpenSSL from: " << (name != nullptr ? name : kDefaultName) << " ("
                 << (loaded ? 1 : 0) << ")";
    }
    if (loaded || name == nullptr) break;
  }
  return loaded;
}

void* OpenSSL::getProcAddress(void* handle, const char* name, bool& ok, bool trace_error) {
  if (!ok) return nullptr;
  void* address = dlsym(handle, name);
  if (address == nullptr) {
    m_LoadError = kUnresolved;
    ok = false;
    if (trace_error && traceOn(Diagnose::Trace_Error)) {
      Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Error, __FILE__, __LINE__);
      t << "Function " << name << " not found!";
    }
  }
  return address;
}

// Binds one entry: the first of its names that resolves, the current name
// first for 1.1.1 and later, the old one first before. Entries of the other
// generation stay null.
void* OpenSSL::bind(void* handle, Kind kind, bool modern, const char* name1, const char* name2,
                    bool& ok) {
  if (!ok) return nullptr;
  if ((kind == MODERN && !modern) || (kind == LEGACY && modern)) return nullptr;
  if (kind == METHOD) {
    void* method = getProcAddress(handle, name1, ok, false);
    if (method != nullptr) return method;
    ok = true;
    m_LoadError = nullptr;
    if (traceOn(Diagnose::Trace_Warning)) {
      Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Warning, __FILE__, __LINE__);
      t << "Using fallback to TLS10 - TLS12 is only supported in openssl version 1.1.0 and above";
    }
    return getProcAddress(handle, name2, ok, true);
  }
  if (*name2 != '\0') {
    // A renamed function: the name of the library's own generation first.
    const char* first = modern ? name1 : name2;
    const char* second = modern ? name2 : name1;
    void* address = dlsym(handle, first);
    if (address == nullptr) address = dlsym(handle, second);
    if (address != nullptr) return address;
    return getProcAddress(handle, first, ok, true);
  }
  return getProcAddress(handle, name1, ok, true);
}

bool OpenSSL::load(const char* sslLibName, const char* /*eayLibName*/) {
  if (isInitialized()) return true;
  // A load is a call (CallGuard.hpp): a fork waits for it.
  CallGuard loading;
  // The library reads its configuration file in its own frames, which have
  // no unwind information: a cancel acting there would end the process.
  const System::UX::CancelHold hold;
  uninitialize();
  if (!loading.open()) {
    m_LoadError = kClosed;
    return false;
  }
  const char* name = sslLibName != nullptr ? sslLibName : kDefaultName;
  try {
    m_SSLLibName = name;
    m_EAYLibName = name;
  } catch (duz::bad_alloc&) {
    m_LoadError = kOutOfMemory;
    return false;
  }
  void* handle = dlopen(name, RTLD_NOW);
  m_hSSL = handle;
  m_hEAY = handle;
  if (handle == nullptr) {
    m_LoadError = kNoLibrary;
    m_DlError = dlerror();
    return false;
  }
  m_LoadError = nullptr;
  m_DlError = nullptr;
  clearTable();
  testing::reachLoadStep(kLibraryTag, testing::LOAD_OPENED);

  // The generation: 1.1.0 and later report their version number.
  typedef unsigned long (*VersionNum)();
  VersionNum versionNum = reinterpret_cast<VersionNum>(dlsym(handle, "OpenSSL_version_num"));
  m_VersionNumber = versionNum != nullptr ? versionNum() : 0;
  const bool modern = m_VersionNumber >= kVersion111;

  bool ok = true;
  enum { SSL = 0, EAY = 1 };
#define F(LIB, KIND, RET, MEMBER, PARAMS, FAIL, NAME1, NAME2) \
  MEMBER = reinterpret_cast<RET(*) PARAMS>(bind(LIB == SSL ? m_hSSL : m_hEAY, KIND, modern, NAME1, NAME2, ok));
#include "Crypto/Provider/OpenSSL/Functions.def"
#undef F
  if (!ok) {
    m_LoadError = kUnresolved;
    return false;
  }
  testing::reachLoadStep(kLibraryTag, testing::LOAD_BOUND);

  if (modern) {
    // Before 1.1.0 the library reads no configuration unless asked to.
    const bool readConfiguration = configurationReadable();
    testing::reachLoadStep(kLibraryTag, testing::LOAD_STARTING);
    OPENSSL_init_ssl(kInitLoadStrings | (readConfiguration ? 0 : kInitNoLoadConfig), nullptr);
  } else {
    testing::reachLoadStep(kLibraryTag, testing::LOAD_STARTING);
    SSL_library_init();
    SSL_load_error_strings();
  }
  PKCS12_PBE_add();
  if (!modern) {
    if (!createCryptoLocks()) return false;
    CRYPTO_set_locking_callback(&openssl_crypto_locking_callback);
    CRYPTO_set_id_callback(&openssl_crypto_id_callback);
  }
  testing::reachLoadStep(kLibraryTag, testing::LOAD_STARTED);
  // The process's library: its thread stop runs under the call guard (before
  // 1.1.0 the library keeps no state of a thread), and the guard closes at
  // exit before the library's own cleanup, registered by now.
  if (this == __atomic_load_n(&s_pCryptoLib, __ATOMIC_ACQUIRE)) {
    if (modern) CallGuard::setThreadStop(OPENSSL_thread_stop.get());
    CallGuard::closeAtExit();
  }
  testing::reachLoadStep(kLibraryTag, testing::LOAD_PUBLISHING);
  __atomic_store_n(&m_IsInitialized, true, __ATOMIC_RELEASE);
  return true;
}

OpenSSL::ConfigurationFile OpenSSL::judgeConfigurationFile(const char* path) {
  if (path == nullptr) return CONFIG_NO_NAME;
  struct stat file;
  if (::stat(path, &file) != 0) return errno == ENOENT || errno == ENOTDIR ? CONFIG_ABSENT : CONFIG_UNREADABLE;
  if (S_ISREG(file.st_mode)) return CONFIG_REGULAR;
  if (S_ISFIFO(file.st_mode)) return CONFIG_FIFO;
  if (S_ISDIR(file.st_mode)) return CONFIG_DIRECTORY;
  if (S_ISCHR(file.st_mode) || S_ISBLK(file.st_mode)) return CONFIG_DEVICE;
  return CONFIG_OTHER;
}

namespace {

// What the trace says of a configuration file, and whether the library
// reads it.
struct ConfigurationVerdict {
  const char* text;
  bool read;
};

ConfigurationVerdict verdictOf(OpenSSL::ConfigurationFile kind) {
  switch (kind) {
    case OpenSSL::CONFIG_NO_NAME:
      return {"", false};
    case OpenSSL::CONFIG_REGULAR:
      return {"is a regular file: the library reads it", true};
    case OpenSSL::CONFIG_ABSENT:
      return {"is not there: the library does without it", true};
    case OpenSSL::CONFIG_UNREADABLE:
      return {"cannot be looked at: left to the library", true};
    case OpenSSL::CONFIG_FIFO:
      return {"is not a regular file (a FIFO): the library starts without it", false};
    case OpenSSL::CONFIG_DIRECTORY:
      return {"is not a regular file (a directory): the library starts without it", false};
    case OpenSSL::CONFIG_DEVICE:
      return {"is not a regular file (a device): the library starts without it", false};
    case OpenSSL::CONFIG_OTHER:
      break;
  }
  return {"is not a regular file: the library starts without it", false};
}

}  // namespace

// Whether the library may read the configuration file it would read now
// (its own choice of name: OPENSSL_CONF, else its built-in default). The
// verdict is traced: a file skipped as a warning, any other at debug level.
bool OpenSSL::configurationReadable() {
  char* path = CONF_get1_default_config_file();
  const ConfigurationVerdict verdict = verdictOf(judgeConfigurationFile(path));
  const Diagnose::TraceLevel level = verdict.read ? Diagnose::Trace_Debug : Diagnose::Trace_Warning;
  if (path != nullptr && traceOn(level)) {
    Diagnose::TraceStream t(TRACE_CRYPTO, level, __FILE__, __LINE__);
    t << "The OpenSSL configuration file \"" << path << "\" " << verdict.text;
  }
  CRYPTO_free(path, __FILE__, __LINE__);
  return verdict.read;
}

bool OpenSSL::createCryptoLocks() {
  if (m_CryptoLocks.size() != 0) return true;  // kept from an earlier load
  const int count = CRYPTO_num_locks();
  for (int i = 0; i < count; ++i) {
    Synchronization::SystemMutex* lock = nullptr;
    try {
      void* block = m_Allocator.allocate(sizeof(Synchronization::SystemMutex));
      lock = new (block) Synchronization::SystemMutex();
      m_CryptoLocks.push_back(lock);
    } catch (duz::bad_alloc&) {
      if (lock != nullptr) {
        lock->~SystemMutex();
        m_Allocator.deallocate(lock);
      }
      destroyCryptoLocks();
      if (traceOn(Diagnose::Trace_Warning)) {
        Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Warning, __FILE__, __LINE__);
        t << "Out of memory while creating OpenSSL Crypto lock";
      }
      return false;
    }
  }
  if (traceOn(Diagnose::Trace_Debug)) {
    Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Debug, __FILE__, __LINE__);
    t << "Created " << count << " read-write locks for OpenSSL Crypto library";
  }
  return true;
}

void OpenSSL::destroyCryptoLocks() {
  for (size_t i = 0; i < m_CryptoLocks.size(); ++i) {
    m_CryptoLocks[i]->~SystemMutex();
    m_Allocator.deallocate(m_CryptoLocks[i]);
  }
  m_CryptoLocks.clear();
}

bool OpenSSL::uninitialize() {
  if (this == __atomic_load_n(&s_pCryptoLib, __ATOMIC_ACQUIRE)) CallGuard::setThreadStop(nullptr);
  if (m_hSSL != nullptr) {
    dlclose(m_hSSL);
    m_hSSL = nullptr;
    m_hEAY = nullptr;
  }
  m_LoadError = nullptr;
  m_DlError = nullptr;
  __atomic_store_n(&m_IsInitialized, false, __ATOMIC_RELEASE);
  return true;
}

const char* OpenSSL::getVersion() const {
  if (!isInitialized()) return nullptr;
  return SSLeay_version(0);
}

void OpenSSL::throwInitError() const {
  if (m_LoadError != nullptr) {
    duz::string text(m_LoadError, m_Allocator);
    if (m_DlError != nullptr) {
      text += " [";
      text += m_DlError;
      text += "]";
    }
    duz::runtime_error e(__FILE__, __LINE__, Crypto__ErrorOpenSSLNotAvailable());
    e << duz::msgarg_text("ErrorText", text.c_str(), false);
    duz::tThrow(e);
  }
  duz::tThrow(duz::runtime_error(__FILE__, __LINE__, Crypto__ErrorOpenSSLNotAvailableGeneric()));
}

void OpenSSL::traceError() const {
  if (!traceOn(Diagnose::Trace_Warning)) return;
  Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Warning, __FILE__, __LINE__);
  t << "Loading of OpenSSL failed! (";
  if (m_LoadError != nullptr) t << m_LoadError;
  if (m_DlError != nullptr) t << " [" << m_DlError << "]";
  t << ")";
}

unsigned long OpenSSL::getErrorDescription(duz::string& text) {
  text.clear();
  if (!isInitialized()) return 0;
  const char* file = nullptr;
  const char* data = nullptr;
  int line = 0;
  int flags = 0;
  unsigned long code = ERR_get_error_line_data(&file, &line, &data, &flags);
  const unsigned long first = code;
  while (code != 0) {
    char detail[256];
    const char* shown = data;
    if (data == nullptr || (flags & ErrTxtString) == 0) {
      detail[0] = '\0';
      ERR_error_string_n(code, detail, sizeof(detail));
      shown = detail;
    }
    char number[24];
    char lineText[16];
    snprintf(number, sizeof(number), "%lu", code);
    snprintf(lineText, sizeof(lineText), "%d", line);
    text = "error code: ";
    text += number;
    text += ", file:";
    text += file != nullptr ? file : "";
    text += ", line:";
    text += lineText;
    text += " - ";
    text += shown;
    text += "\n";
    file = nullptr;
    data = nullptr;
    line = 0;
    flags = 0;
    code = ERR_get_error_line_data(&file, &line, &data, &flags);
  }
  return first;
}

uint64_t OpenSSL::setContextOptions(ossl::SSL_CTX* context, uint64_t options) const {
  if (SSL_CTX_set_options == nullptr)
    return static_cast<unsigned long>(
        SSL_CTX_ctrl(context, kCtrlOptions, static_cast<long>(options), nullptr));
  // The option word is an unsigned long before 3.0 and 64 bits from 3.0 on.
  CallGuard inside;
  if (!inside.open()) return 0;
  if (m_VersionNumber >= kVersion300) {
    typedef uint64_t (*SetOptions64)(ossl::SSL_CTX*, uint64_t);
    return reinterpret_cast<SetOptions64>(SSL_CTX_set_options.get())(context, options);
  }
  typedef unsigned long (*SetOptionsLong)(ossl::SSL_CTX*, unsigned long);
  return reinterpret_cast<SetOptionsLong>(SSL_CTX_set_options.get())(context, static_cast<unsigned long>(options));
}

bool OpenSSL::isPemEnd(unsigned long code) const {
  unsigned long library = 0, reason = 0;
  if (m_VersionNumber >= kVersion300) {
    if ((code & kErrSystemFlag300) != 0) return false;
    library = (code >> 23) & 0xFFUL;
    reason = code & 0x7FFFFFUL;
  } else {
    library = (code >> 24) & 0xFFUL;
    reason = code & 0xFFFUL;
  }
  return library == kErrLibPem && reason == kPemNoStartLine;
}

ossl::X509* OpenSSL::getCertificateBySubject(ossl::X509_STORE_CTX* context,
                                             const ossl::X509_NAME* name) const {
  if (X509_OBJECT_new != nullptr) {
    ossl::X509_OBJECT* object = X509_OBJECT_new();
    if (object == nullptr) return nullptr;
    ossl::X509* certificate = nullptr;
    if (X509_STORE_get_by_subject(context, kLookupX509, name, object) == 1) {
      certificate = X509_OBJECT_get0_X509(object);
      if (certificate != nullptr) X509_up_ref(certificate);
    }
    X509_OBJECT_free(object);
    return certificate;
  }
  // Before 1.1.0 the object is the caller's (a type and a pointer) and the
  // lookup hands over a reference.
  struct LegacyObject {
    int type;
    void* data;
  } object = {0, nullptr};
  if (X509_STORE_get_by_subject(context, kLookupX509, name,
                                reinterpret_cast<ossl::X509_OBJECT*>(&object)) != 1)
    return nullptr;
  return static_cast<ossl::X509*>(object.data);
}

void OpenSSL::crypto_locking_callback(int mode, int n, const char* /*file*/, int /*line*/) {
  if (!isInitialized()) return;
  if (n < 0 || static_cast<size_t>(n) >= m_CryptoLocks.size()) return;
  if ((mode & (CryptoRead | CryptoWrite)) == 0) return;
  if ((mode & CryptoLock) != 0)
    m_CryptoLocks[n]->lock();
  else
    m_CryptoLocks[n]->unlock();
}

}  // namespace Provider
}  // namespace Crypto
