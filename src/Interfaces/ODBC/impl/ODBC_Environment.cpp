/*
 * Manages ODBC environment handles and answers the environment-level ODBC calls. A constructed
 * ODBC_Environment builds a VELDRA_Environment and a one-slot diagnostic record from the shared
 * client runtime; only when both succeed does it join a process-wide live list. Handles given out
 * come from toHandle, and each entry point turns a handle back with fromHandle, which accepts only
 * an address found in that list. ODBC_Runtime obtains the client runtime on first use and makes
 * the trace object that the CallTrace and ApiTrace helpers read. SQLSetEnvAttr, SQLGetEnvAttr,
 * SQLDrivers and SQLDataSources check the handle first, may write an API trace block, and end
 * through ApiTrace::end.
 */
#include "Interfaces/ODBC/impl/ODBC_Environment.hpp"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "BasisClient/Execution/GatedScope.hpp"
#include "Interfaces/ODBC/ODBCUtil.hpp"
#include "Interfaces/ODBC/ODBC_Connection.hpp"
#include "Interfaces/ODBC/ODBC_DiagRec.hpp"
#include "Interfaces/VELDRA/CallStackInfo.hpp"
#include "Interfaces/VELDRA/TraceSwitches.hpp"
#include "Interfaces/VELDRA/VELDRA_Environment.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/support/stringconversion.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "duz/bad_alloc"
#include "duz/ostream"
#include "flat/clibcall.h"

VELDRA_UInt4 ODBC_Environment::m_envcnt = 0;
// getRuntime sets this on first use and deleteRuntime clears it; a failed attempt stores null, so
// the next call tries again.
VELDRA::Runtime* ODBC_Runtime::m_runtime = nullptr;
// Made once under static_lock by the first getRuntime that finds it null; it stays null if
// allocation fails, and traceStream then treats every ODBC trace as off.
VELDRA_ClientTrace* ODBC_Runtime::m_clienttrace = nullptr;

namespace {

typedef VELDRA::Runtime Runtime;
typedef VELDRA_StringEncodingType E;

// The locks of this file are brief and wait for nothing: each is held
// inside the fork gate (Execution::GatedScope), so a fork waits until it is
// given back and no child finds it held (Execution/ForkLocks.hpp).

// Guards the making and release of the trace object; taken through the
// runtime.
Synchronization::SystemMutex static_lock;

// Lets GatedScope lock and unlock static_lock through the runtime's own mutex functions, so it
// needs a live runtime.
struct StaticLock {
  Runtime& runtime;
  void lock() { runtime.lockMutex(&static_lock); }
  void unlock() { runtime.releaseMutex(&static_lock); }
};

// The live environments: a list under a lock that never goes away, so that
// a handle can be checked at any time, also while the process ends.
pthread_mutex_t s_liveLock = PTHREAD_MUTEX_INITIALIZER;
// Head of a doubly linked list through m_liveNext and m_livePrev; new environments are pushed at
// the front, and the list is only read or changed inside a LiveScope.
ODBC_Environment* s_liveHead = nullptr;

struct LiveLock {
  void lock() { pthread_mutex_lock(&s_liveLock); }
  void unlock() { pthread_mutex_unlock(&s_liveLock); }
};

// Holds s_liveLock inside the fork gate for its lifetime; m_lock is declared before m_scope, so it
// exists when the scope is built on it.
class LiveScope {
 public:
  LiveScope() : m_scope(m_lock, "ODBC/LiveList") {}

 private:
  LiveLock m_lock;
  Execution::GatedScope<LiveLock> m_scope;
};

// The lock that add and remove take around an environment's connection list.
typedef Execution::GatedScope<ODBC_Environment::RuntimeMutex> EnvironmentScope;

// The trace flag bits the ODBC layer looks at.
enum : uint32_t { FLAG_SHORT = 0x01, FLAG_CALL = 0x20, FLAG_API = 0x40 };

// The driver description that SQLDrivers reports; the Unicode text is chosen only for UCS2Swapped,
// the encoding SQLDriversW passes.
const char kDriver[] = "ZIDEZUZ32";
const char kDriverUnicode[] = "ZIDEZUZ32 (Unicode)";

// ---- trace -------------------------------------------------------------------

// The stream of flag when that trace of the ODBC layer is on, else null;
// context is the calling thread's task trace context while any trace of the
// ODBC layer can be on, else null.
duz::ostream* traceStream(uint32_t flag, Runtime::TaskTraceContext*& context) {
  // Cleared first, so every early return leaves context null.
  context = nullptr;
  // A cheap relaxed check of the global switch, made before the acquire load and the runtime
  // calls.
  if (!VELDRA::AnyTraceEnabled.load(std::memory_order_relaxed)) return nullptr;
  const VELDRA_ClientTrace* trace = __atomic_load_n(&ODBC_Runtime::m_clienttrace, __ATOMIC_ACQUIRE);
  if (trace == nullptr || trace->runtime == nullptr) return nullptr;
  context = trace->runtime->getTaskTraceContext();
  // Example: with task flags 0x21 and flag FLAG_API (0x40) the bit test gives 0, so the result is
  // null while context stays set for the caller.
  if (context == nullptr || (context->flags & flag) == 0) return nullptr;
  return trace->runtime->getTraceContext()->getTraceStream(int(flag));
}

duz::ostream* traceStream(uint32_t flag) {
  Runtime::TaskTraceContext* context;
  return traceStream(flag, context);
}

const char* returnName(SQLRETURN rc) {
  switch (rc) {
    case sql_success: return "SQL_SUCCESS";
    case sql_success_with_info: return "SQL_SUCCESS_WITH_INFO";
    case sql_still_executing: return "SQL_STILL_EXECUTING";
    case sql_need_data: return "SQL_NEED_DATA";
    case sql_no_data: return "SQL_NO_DATA";
    case sql_error: return "SQL_ERROR";
    case sql_invalid_handle: return "SQL_INVALID_HANDLE";
    default: return "SQL_?";
  }
}

const char* attributeName(SQLINTEGER attribute) {
  switch (attribute) {
    case sql_attr_odbc_version: return "SQL_ATTR_ODBC_VERSION";
    case sql_attr_connection_pooling: return "SQL_ATTR_CONNECTION_POOLING";
    case sql_attr_cp_match: return "SQL_ATTR_CP_MATCH";
    case sql_attr_output_nts: return "SQL_ATTR_OUTPUT_NTS";
    default: return nullptr;
  }
}

const char* directionName(SQLUSMALLINT direction) {
  switch (direction) {
    case sql_fetch_next: return "SQL_FETCH_NEXT";
    case sql_fetch_first: return "SQL_FETCH_FIRST";
    case sql_fetch_last: return "SQL_FETCH_LAST";
    case sql_fetch_prior: return "SQL_FETCH_PRIOR";
    case sql_fetch_absolute: return "SQL_FETCH_ABSOLUTE";
    case sql_fetch_relative: return "SQL_FETCH_RELATIVE";
    case sql_fetch_bookmark: return "SQL_FETCH_BOOKMARK";
    default: return nullptr;
  }
}

const char* bufferLengthName(SQLINTEGER length) {
  switch (length) {
    case sql_nts: return "SQL_NTS";
    case sql_is_pointer: return "SQL_IS_POINTER";
    case sql_is_uinteger: return "SQL_IS_UINTEGER";
    case sql_is_integer: return "SQL_IS_INTEGER";
    case sql_is_usmallint: return "SQL_IS_USMALLINT";
    case sql_is_smallint: return "SQL_IS_SMALLINT";
    default: return nullptr;
  }
}

// The name of a known value of an attribute, else null.
const char* valueName(SQLINTEGER attribute, uint32_t value) {
  switch (attribute) {
    case sql_attr_odbc_version: return value == 2 ? "SQL_OV_ODBC2" : value == 3 ? "SQL_OV_ODBC3" : nullptr;
    case sql_attr_connection_pooling:
      return value == 0   ? "SQL_CP_OFF"
             : value == 1 ? "SQL_CP_ONE_PER_DRIVER"
             : value == 2 ? "SQL_CP_ONE_PER_HENV"
                          : nullptr;
    case sql_attr_cp_match: return value == 0 ? "SQL_CP_STRICT_MATCH" : value == 1 ? "SQL_CP_RELAXED_MATCH" : nullptr;
    case sql_attr_output_nts: return value == 0 ? "SQL_FALSE" : value == 1 ? "SQL_TRUE" : nullptr;
    default: return nullptr;
  }
}

void printName(duz::ostream& out, const char* name, long long number) {
  if (name != nullptr)
    out << name;
  else
    out << number;
}

void printPointer(duz::ostream& out, const void* p) {
  if (p == nullptr) {
    out << "<null>";
    return;
  }
  char text[32];
  snprintf(text, sizeof text, "%p", p);
  out << text;
}

// The local time as "YYYY-MM-DD HH:MM:SS.mmm".
void printNow(duz::ostream& out) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  const time_t seconds = now.tv_sec;
  clib_localtime_r(&seconds, &local);
  char text[48];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(now.tv_nsec / 1000000));
  out << text;
}

// count characters of a text in enc, ASCII shown as it is, the rest as '?'.
void printText(duz::ostream& out, const void* text, size_t count, VELDRA_StringEncoding enc) {
  const unsigned char* p = static_cast<const unsigned char*>(text);
  const bool wide = enc == E::UCS2 || enc == E::UCS2Swapped;
  for (size_t i = 0; i < count; ++i) {
    unsigned code = p[i];
    // In wide text each character takes two bytes: UCS2Swapped puts the low byte first, UCS2 the
    // high byte first. So bytes 0x41 0x00 print 'A' when swapped, but as UCS2 they give 0x4100,
    // printed '?'.
    if (wide) code = enc == E::UCS2Swapped ? p[2 * i] | (p[2 * i + 1] << 8) : (p[2 * i] << 8) | p[2 * i + 1];
    out << (code >= 0x20 && code < 0x7F ? char(code) : '?');
  }
}

// The call trace of one operation: ">" and its scope on entry, "<=" and the
// result when one is given, "<" on leaving without one when the short trace
// is on. Its frame is the top of the thread's call stack meanwhile.
class CallTrace {
 public:
  // traceStream writes m_context through the reference while m_out is being initialised; m_frame
  // is declared after both, so it is built once both hold their values.
  explicit CallTrace(const char* scope) : m_out(traceStream(FLAG_CALL, m_context)), m_frame(m_out, m_context, scope) {}
  ~CallTrace() {
    // Unless the short trace flag is set, a frame that leaves without a result writes no bare '<'
    // line; a null context counts as flag off.
    if (m_context == nullptr || (m_context->flags & FLAG_SHORT) == 0) m_frame.omitBareReturn();
  }
  CallTrace(const CallTrace&) = delete;
  CallTrace& operator=(const CallTrace&) = delete;

  VELDRA_Retcode result(VELDRA_Retcode rc) {
    m_frame.setResult(rc);
    return rc;
  }

 private:
  Runtime::TaskTraceContext* m_context;
  duz::ostream* m_out;
  VELDRA::CallStackInfo m_frame;
};

// The API trace block of one entry point (null stream: off).
class ApiTrace {
 public:
  // The stream is looked up once, here, so begin and end of one call write to the same stream even
  // if the trace switches change in between.
  ApiTrace() : m_out(traceStream(FLAG_API)) {}
  duz::ostream* operator->() const { return m_out; }
  explicit operator bool() const { return m_out != nullptr; }
  duz::ostream& out() const { return *m_out; }

  void begin(const char* header, SQLHENV handle) {
    if (m_out == nullptr) return;
    *m_out << "\n" << header;
    printNow(*m_out);
    *m_out << "\n"
           << "EnvironmentHandle[in]    : ";
    printPointer(*m_out, handle);
    *m_out << "\n";
  }
  SQLRETURN end(SQLRETURN rc) {
    if (m_out != nullptr) *m_out << "SQLRETURN                : " << returnName(rc) << duz::endl;
    return rc;
  }

 private:
  duz::ostream* m_out;
};

// The answer to a handle that names no live environment: only the return
// line, and that only for a handle that is not null.
SQLRETURN invalidHandle(SQLHENV handle) {
  if (handle != nullptr) ApiTrace().end(sql_invalid_handle);
  return sql_invalid_handle;
}

void addDiagnostic(ODBC_Environment& env, int16_t key) {
  // The constructor links an environment into the live list only when its diagnostic record
  // exists, so this test passes for any environment that fromHandle returns.
  if (env.m_diagRec != nullptr) env.m_diagRec->add(key, nullptr, -2);
}

// The process's SQLDrivers flag: a driver is reported by the first
// sql_fetch_next of the process, by every sql_fetch_first, and by no
// sql_fetch_next after either.
// The allocator of an environment's connection list: the runtime's (the
// client library's own when there is no runtime; the list then stays empty).
duz::allocator& listAllocator() {
  // This runs from the constructor's initializer list, before the constructor body asks for the
  // runtime again; a failed first attempt is retried there.
  Runtime* runtime = ODBC_Runtime::getRuntime();
  return runtime != nullptr ? runtime->global_allocator() : VELDRA::clientlib_allocator();
}

std::atomic<bool>& driversFirst() {
  // A function-local static made on first use; its atomic operations let concurrent SQLDrivers
  // calls share it.
  static std::atomic<bool> first(true);
  return first;
}

}  // namespace

// ---- the environment ---------------------------------------------------------------

ODBC_Environment::ODBC_Environment()
    : m_valid(VALID_ENV),
      m_connection_pooling(0),
      m_cp_match(0),
      m_odbc_version(2),
      m_output_nts(1),
      m_diagRec(nullptr),
      m_env(nullptr),
      m_allocator(nullptr),
      m_connection(listAllocator()),
      m_liveNext(nullptr),
      m_livePrev(nullptr) {
  // Without a runtime the environment stays invalid and is never linked, so fromHandle cannot find
  // it and the destructor has only an empty list to free.
  Runtime* runtime = ODBC_Runtime::getRuntime();
  if (runtime == nullptr) {
    m_valid = INVALID_ENV;
    return;
  }
  duz::allocator& global = runtime->global_allocator();
  void* memory = nullptr;
  // A bad_alloc and a null result both leave an invalid environment with nothing allocated.
  try {
    memory = global.allocate(sizeof(VELDRA_Environment));
  } catch (const duz::bad_alloc&) {
    memory = nullptr;
  }
  if (memory == nullptr) {
    m_valid = INVALID_ENV;
    return;
  }
  // m_allocator comes from the new environment; the diagnostic record and the connections are
  // freed through it.
  m_env = new (memory) VELDRA_Environment(runtime);
  m_allocator = m_env->getAllocator();
  // Tracing starts only here, after getRuntime has had the chance to make m_clienttrace, which
  // traceStream reads.
  CallTrace trace("ODBC_Environment::ODBC_Environment");
  try {
    m_diagRec = new (m_allocator->allocate(sizeof(ODBC_DiagRec))) ODBC_DiagRec();
  } catch (const duz::bad_alloc&) {
    m_diagRec = nullptr;
  }
  if (m_diagRec == nullptr) {
    m_valid = INVALID_ENV;
  } else if (m_diagRec->setSize(1) == VELDRA_NOT_OK) {
    m_diagRec->~ODBC_DiagRec();
    m_allocator->deallocate(m_diagRec);
    m_diagRec = nullptr;
    m_valid = INVALID_ENV;
  }
  if (m_valid != VALID_ENV) return;
  // Only a fully made environment joins the list; it goes in at the head, so its m_livePrev stays
  // null.
  LiveScope live;
  m_liveNext = s_liveHead;
  if (s_liveHead != nullptr) s_liveHead->m_livePrev = this;
  s_liveHead = this;
}

void ODBC_Environment::unlinkFromLive() {
  LiveScope live;
  // From here on no check finds the environment, and none reads it.
  m_valid = INVALID_ENV;
  // A null m_livePrev means this is the head or was never linked; the s_liveHead test keeps an
  // environment that was never linked from cutting the list.
  if (m_livePrev != nullptr)
    m_livePrev->m_liveNext = m_liveNext;
  else if (s_liveHead == this)
    s_liveHead = m_liveNext;
  if (m_liveNext != nullptr) m_liveNext->m_livePrev = m_livePrev;
  // With both links cleared, a second call changes nothing.
  m_liveNext = m_livePrev = nullptr;
}

ODBC_Environment::~ODBC_Environment() {
  // Unlinked first, so no handle lookup can reach this environment while its parts are freed.
  unlinkFromLive();
  // Teardown order is the connections, then the diagnostic record, then the VELDRA environment
  // that m_allocator was taken from; each connection is destroyed in place and freed through
  // m_allocator.
  for (size_t i = 0; i < m_connection.size(); ++i) {
    ODBC_Connection* connection = m_connection[i];
    if (connection == nullptr) continue;
    connection->~ODBC_Connection();
    m_allocator->deallocate(connection);
    m_connection[i] = nullptr;
  }
  if (m_diagRec != nullptr) {
    m_diagRec->~ODBC_DiagRec();
    m_allocator->deallocate(m_diagRec);
    m_diagRec = nullptr;
  }
  if (m_env != nullptr) {
    duz::allocator* allocator = m_allocator;
    m_env->~VELDRA_Environment();
    allocator->deallocate(m_env);
    m_env = nullptr;
  }
}

// Passes the call through to the VELDRA environment; m_env is non-null for every environment that
// fromHandle returns.
VELDRA_Connection* ODBC_Environment::createConnection() { return m_env->createConnection(); }

VELDRA_Retcode ODBC_Environment::add(ODBC_Connection* connection) {
  CallTrace trace("ODBC_Environment::add");
  EnvironmentScope lock(m_lock, "ODBC/Environment");
  // Room grows 20 slots at a time and is reserved before push_back, so an allocation failure
  // arrives here as bad_alloc and becomes VELDRA_NOT_OK with the list unchanged; e.g. size 20 at
  // capacity 20 reserves 40.
  if (m_connection.size() == m_connection.capacity()) {
    try {
      m_connection.reserve(m_connection.size() + 20);
    } catch (const duz::bad_alloc&) {
      return trace.result(VELDRA_NOT_OK);
    }
  }
  m_connection.push_back(connection);
  return trace.result(VELDRA_OK);
}

VELDRA_Retcode ODBC_Environment::remove(ODBC_Connection* connection) {
  CallTrace trace("ODBC_Environment::remove");
  EnvironmentScope lock(m_lock, "ODBC/Environment");
  // Only the first matching entry is erased and the rest keep their order; a connection not in the
  // list gives VELDRA_NOT_OK.
  for (size_t i = 0; i < m_connection.size(); ++i) {
    if (m_connection[i] != connection) continue;
    m_connection.erase(m_connection.begin() + i);
    return trace.result(VELDRA_OK);
  }
  return trace.result(VELDRA_NOT_OK);
}

// Commits or rolls back each listed connection in turn, clearing its incomplete-transaction mark
// before the call. A failure does not stop the loop, and the result is VELDRA_NOT_OK if any call
// returned it.
VELDRA_Retcode ODBC_Environment::endTransactions(bool commit, const char* scope) {
  CallTrace trace(scope);
  VELDRA_Retcode result = VELDRA_OK;
  for (size_t i = 0; i < m_connection.size(); ++i) {
    ODBC_Connection* connection = m_connection[i];
    connection->m_incompleteTransaction = 0;
    const VELDRA_Retcode rc = commit ? connection->m_connection->commit() : connection->m_connection->rollback();
    if (rc == VELDRA_NOT_OK) result = VELDRA_NOT_OK;
  }
  return trace.result(result);
}

VELDRA_Retcode ODBC_Environment::commit() { return endTransactions(true, "ODBC_Environment::commit"); }

VELDRA_Retcode ODBC_Environment::rollback() { return endTransactions(false, "ODBC_Environment::rollback"); }

// A handle given to the application is the environment's address passed through exchangeNibbles;
// fromHandle applies the same function to the handle to get an address to look for.
SQLHENV ODBC_Environment::toHandle(const ODBC_Environment* environment) {
  return reinterpret_cast<SQLHENV>(exchangeNibbles(reinterpret_cast<uintptr_t>(environment)));
}

ODBC_Environment* ODBC_Environment::fromHandle(SQLHENV handle) {
  // A null handle gives null without taking the lock.
  if (handle == nullptr) return nullptr;
  const uintptr_t address = exchangeNibbles(reinterpret_cast<uintptr_t>(handle));
  // Compared as numbers: nothing is read through the handle before a live
  // environment is found at its address.
  LiveScope live;
  for (ODBC_Environment* e = s_liveHead; e != nullptr; e = e->m_liveNext) {
    if (reinterpret_cast<uintptr_t>(e) != address) continue;
    // The valid flag is read under the live lock, the same lock unlinkFromLive holds when it
    // clears the flag.
    return e->m_valid == VALID_ENV ? e : nullptr;
  }
  return nullptr;
}

// ---- the runtime -------------------------------------------------------------------

VELDRA::Runtime* ODBC_Runtime::getRuntime() {
  // Once the runtime is published, later calls return it at once, without the lock.
  Runtime* runtime = __atomic_load_n(&m_runtime, __ATOMIC_ACQUIRE);
  if (runtime != nullptr) return runtime;
  char errortext[512];
  // On failure null is stored, so a later call asks again.
  runtime = VELDRA::GetClientRuntime(errortext, int(sizeof errortext));
  __atomic_store_n(&m_runtime, runtime, __ATOMIC_RELEASE);
  if (runtime == nullptr) return nullptr;
  StaticLock lock{*runtime};
  Execution::GatedScope<StaticLock> held(lock, "ODBC/static_lock");
  // Checked again under static_lock, so only one trace object is made however many threads reach
  // this point.
  if (__atomic_load_n(&m_clienttrace, __ATOMIC_ACQUIRE) == nullptr) {
    VELDRA_ClientTrace* trace = nullptr;
    try {
      // The storage is raw; only its runtime field is set.
      trace = static_cast<VELDRA_ClientTrace*>(runtime->global_allocator().allocate(sizeof(VELDRA_ClientTrace)));
      trace->runtime = runtime;
    } catch (const duz::bad_alloc&) {
      trace = nullptr;  // the ODBC layer runs without its trace
    }
    __atomic_store_n(&m_clienttrace, trace, __ATOMIC_RELEASE);
  }
  return runtime;
}

void ODBC_Runtime::deleteRuntime() {
  // The trace pointer is set to null under static_lock before its memory goes back. The runtime
  // pointer is cleared before the runtime is destroyed, so a later getRuntime asks for a new one.
  Runtime* runtime = __atomic_load_n(&m_runtime, __ATOMIC_ACQUIRE);
  VELDRA_ClientTrace* trace = __atomic_load_n(&m_clienttrace, __ATOMIC_ACQUIRE);
  if (trace != nullptr && runtime != nullptr) {
    StaticLock lock{*runtime};
    Execution::GatedScope<StaticLock> held(lock, "ODBC/static_lock");
    __atomic_store_n(&m_clienttrace, static_cast<VELDRA_ClientTrace*>(nullptr), __ATOMIC_RELEASE);
    runtime->global_allocator().deallocate(trace);
  }
  if (runtime != nullptr) {
    __atomic_store_n(&m_runtime, static_cast<Runtime*>(nullptr), __ATOMIC_RELEASE);
    runtime->~Runtime();  // in place: the storage is the runtime's own
  }
}

// ---- entry points ------------------------------------------------------------------

SQLRETURN SQLSetEnvAttr(SQLHENV environmentHandle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  // The handle is checked before anything else, tracing included.
  ODBC_Environment* env = ODBC_Environment::fromHandle(environmentHandle);
  if (env == nullptr) return invalidHandle(environmentHandle);
  // The value travels in the pointer; its low 32 bits count on every build.
  const uint32_t v = uint32_t(reinterpret_cast<uintptr_t>(value));
  ApiTrace api;
  if (api) {
    api.begin("SQLSetEnvAttr ", environmentHandle);
    api.out() << "Attribute        [in]    : ";
    printName(api.out(), attributeName(attribute), attribute);
    api.out() << "\nValuePtr         [in]    : ";
    if (value == nullptr)
      printPointer(api.out(), value);
    else
      printName(api.out(), valueName(attribute, v), v);
    api.out() << "\nStringLength     [in]    : ";
    printName(api.out(), bufferLengthName(stringLength), stringLength);
    api.out() << "\n";
  }
  // Each call starts with an empty diagnostic record, so errors from an earlier call are gone.
  if (env->m_diagRec != nullptr) env->m_diagRec->reset();
  bool ok = true;
  // A nonzero value must be one the attribute accepts: version 2 or 3, pooling 1 or 2, and only 1
  // for cp_match and output_nts. E.g. version 3 sets m_odbc_version to 3, while version 4 adds
  // KEY_INVALID_ATTRIBUTE_VALUE, returns SQL_ERROR and leaves the stored value as it was.
  if (v != 0) {
    switch (attribute) {
      case sql_attr_odbc_version:
        ok = v == 2 || v == 3;
        if (ok) env->m_odbc_version = SQLINTEGER(v);
        break;
      case sql_attr_connection_pooling:
        ok = v == 1 || v == 2;
        if (ok) env->m_connection_pooling = v;
        break;
      case sql_attr_cp_match:
        ok = v == 1;
        if (ok) env->m_cp_match = 1;
        break;
      case sql_attr_output_nts:
        ok = v == 1;
        if (ok) env->m_output_nts = 1;
        break;
      default: ok = false;
    }
  } else {
    ok = attributeName(attribute) != nullptr;  // 0 changes nothing of a known attribute
  }
  // An unknown attribute fails whatever its value: a nonzero one reaches the default case, and
  // zero finds no attribute name.
  if (!ok) {
    addDiagnostic(*env, ODBC_DiagRec::KEY_INVALID_ATTRIBUTE_VALUE);
    return api.end(sql_error);
  }
  return api.end(sql_success);
}

SQLRETURN SQLGetEnvAttr(SQLHENV environmentHandle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                        SQLINTEGER* stringLength) {
  CallTrace trace("SQLGetEnvAttr::SQLGetEnvAttr");
  ODBC_Environment* env = ODBC_Environment::fromHandle(environmentHandle);
  if (env == nullptr) return invalidHandle(environmentHandle);
  ApiTrace api;
  if (api) {
    api.begin("SQLGetEnvAttr ", environmentHandle);
    api.out() << "Attribute        [in]    : ";
    printName(api.out(), attributeName(attribute), attribute);
    api.out() << "\nBufferLength     [in]    : ";
    printName(api.out(), bufferLengthName(bufferLength), bufferLength);
    api.out() << "\n";
  }
  if (env->m_diagRec != nullptr) env->m_diagRec->reset();
  // SQL_ATTR_OUTPUT_NTS always reads as 1, whatever was set; each result is copied out as a 4-byte
  // SQLINTEGER, and bufferLength is used only for the trace.
  SQLINTEGER result;
  switch (attribute) {
    case sql_attr_odbc_version: result = env->m_odbc_version; break;
    case sql_attr_connection_pooling: result = SQLINTEGER(env->m_connection_pooling); break;
    case sql_attr_cp_match: result = SQLINTEGER(env->m_cp_match); break;
    case sql_attr_output_nts: result = 1; break;
    // An unknown attribute returns SQL_ERROR without writing value.
    default: return api.end(sql_error);
  }
  // A null value pointer is accepted: nothing is stored, and SQL_SUCCESS is still returned.
  if (value != nullptr) memcpy(value, &result, sizeof result);
  if (api) {
    api.out() << "ValuePtr         [out]   : ";
    if (value == nullptr)
      printPointer(api.out(), value);
    else
      printName(api.out(), valueName(attribute, uint32_t(result)), result);
    api.out() << "\nStringLengthPtr  [out]   : ";
    if (stringLength == nullptr)
      printPointer(api.out(), stringLength);
    else
      api.out() << *stringLength;
    api.out() << "\n";
  }
  return api.end(sql_success);
}

SQLRETURN SQLDrivers_Enc(SQLHENV henv, SQLUSMALLINT fDirection, void* szDriverDesc, SQLSMALLINT cbDriverDescMax,
                         SQLSMALLINT* pcbDriverDesc, void* szDriverAttributes, SQLSMALLINT cbDrvrAttrMax,
                         SQLSMALLINT* pcbDrvrAttr, VELDRA_StringEncodingType::Encoding enc) {
  ODBC_Environment* env = ODBC_Environment::fromHandle(henv);
  if (env == nullptr) return invalidHandle(henv);
  ApiTrace api;
  if (api) {
    api.begin("SQLDrivers ", henv);
    api.out() << "Direction        [in]    : ";
    printName(api.out(), directionName(fDirection), fDirection);
    api.out() << "\nBufferLength1    [in]    : " << cbDriverDescMax << "\nBufferLength2    [in]    : " << cbDrvrAttrMax
              << "\nenc                      : " << enc << "\n";
  }
  std::atomic<bool>& first = driversFirst();
  // wanted is true exactly when this call may report, so the buffer lengths are checked only then;
  // a call that will return SQL_NO_DATA accepts any lengths.
  const bool wanted = fDirection == sql_fetch_first || (fDirection == sql_fetch_next && first.load());
  // A negative length would reach the conversion as a huge one.
  if (wanted && (cbDriverDescMax < 0 || cbDrvrAttrMax < 0)) {
    addDiagnostic(*env, ODBC_DiagRec::KEY_INVALID_BUFFER_LENGTH);
    return api.end(sql_error);
  }
  bool report = false;
  // Example: the first SQL_FETCH_NEXT of the process reports and the next one returns SQL_NO_DATA;
  // an SQL_FETCH_FIRST reports again, and the SQL_FETCH_NEXT after it returns SQL_NO_DATA. Other
  // directions never report.
  if (fDirection == sql_fetch_first) {
    first.store(false);
    report = true;
  } else if (fDirection == sql_fetch_next) {
    report = first.exchange(false);  // of two first calls at once, one reports
  }
  if (!report) return api.end(sql_no_data);

  // The description is converted from ASCII into the caller's encoding; length receives the length
  // the conversion reports, and it is passed on even when the text was cut.
  const char* text = enc == E::UCS2Swapped ? kDriverUnicode : kDriver;
  int32_t length = 0;
  const VELDRA_Retcode converted =
      ODBCUtil_convertString(enc, szDriverDesc, cbDriverDescMax, &length, E::Ascii, text, int32_t(strlen(text)));
  if (pcbDriverDesc != nullptr) *pcbDriverDesc = SQLSMALLINT(length);
  // The driver attributes are always empty: a terminator when there is room, and a length of 0.
  if (szDriverAttributes != nullptr && cbDrvrAttrMax > 0)
    support::UC::terminateString(VELDRA::make_char_encoding(enc), szDriverAttributes);
  if (pcbDrvrAttr != nullptr) *pcbDrvrAttr = 0;
  if (api) {
    api.out() << "DriverDescription   [out]: '";
    if (szDriverDesc != nullptr && cbDriverDescMax > 0 && converted != VELDRA_NOT_OK)
      printText(api.out(), szDriverDesc, size_t(length < cbDriverDescMax ? length : cbDriverDescMax - 1), enc);
    api.out() << "'\nDescriptionLengthPtr[out]: ";
    if (pcbDriverDesc == nullptr)
      printPointer(api.out(), pcbDriverDesc);
    else
      api.out() << *pcbDriverDesc;
    api.out() << "\nDriverAttributes    [out]: ''\nAttributesLengthPtr [out]: ";
    if (pcbDrvrAttr == nullptr)
      printPointer(api.out(), pcbDrvrAttr);
    else
      api.out() << *pcbDrvrAttr;
    api.out() << "\n";
  }
  // A cut description adds KEY_STRING_TRUNCATED and returns SQL_SUCCESS_WITH_INFO.
  if (converted == VELDRA_DATA_TRUNC) {
    addDiagnostic(*env, ODBC_DiagRec::KEY_STRING_TRUNCATED);
    return api.end(sql_success_with_info);
  }
  // An encoding the conversion does not know is no success.
  return api.end(converted == VELDRA_NOT_OK ? sql_error : sql_success);
}

// Lets the next SQL_FETCH_NEXT report again, as at process start.
void ODBC_DriversTesting::resetFirst() { driversFirst().store(true); }

// No data source is listed: after the handle check and the trace, every direction returns
// SQL_NO_DATA and no output argument is touched.
SQLRETURN SQLDataSources_Enc(SQLHENV henv, SQLUSMALLINT fDirection, void*, SQLSMALLINT cbDSNMax, SQLSMALLINT*, void*,
                             SQLSMALLINT cbDescriptionMax, SQLSMALLINT*, VELDRA_StringEncodingType::Encoding enc) {
  ODBC_Environment* env = ODBC_Environment::fromHandle(henv);
  if (env == nullptr) return invalidHandle(henv);
  ApiTrace api;
  if (api) {
    api.begin("SQLDataSources ", henv);
    api.out() << "Direction        [in]    : ";
    printName(api.out(), directionName(fDirection), fDirection);
    api.out() << "\nBufferLength1    [in]    : " << cbDSNMax << "\nBufferLength2    [in]    : " << cbDescriptionMax
              << "\nenc                      : " << enc << "\n"
              << "ServerName       [out]   : <unmodified>\nNameLength1Ptr   [out]   : <unmodified>\n"
              << "Description      [out]   : <unmodified>\nNameLength2Ptr   [out]   : <unmodified>\n";
  }
  return api.end(sql_no_data);
}

SQLRETURN SQLDrivers(SQLHENV henv, SQLUSMALLINT fDirection, SQLCHAR* szDriverDesc, SQLSMALLINT cbDriverDescMax,
                     SQLSMALLINT* pcbDriverDesc, SQLCHAR* szDriverAttributes, SQLSMALLINT cbDrvrAttrMax,
                     SQLSMALLINT* pcbDrvrAttr) {
  return SQLDrivers_Enc(henv, fDirection, szDriverDesc, cbDriverDescMax, pcbDriverDesc, szDriverAttributes,
                        cbDrvrAttrMax, pcbDrvrAttr, E::Ascii);
}

// The wide variant passes UCS2Swapped, which also selects the Unicode driver description.
SQLRETURN SQLDriversW(SQLHENV henv, SQLUSMALLINT fDirection, SQLWCHAR* szDriverDesc, SQLSMALLINT cbDriverDescMax,
                      SQLSMALLINT* pcbDriverDesc, SQLWCHAR* szDriverAttributes, SQLSMALLINT cbDrvrAttrMax,
                      SQLSMALLINT* pcbDrvrAttr) {
  return SQLDrivers_Enc(henv, fDirection, szDriverDesc, cbDriverDescMax, pcbDriverDesc, szDriverAttributes,
                        cbDrvrAttrMax, pcbDrvrAttr, E::UCS2Swapped);
}

SQLRETURN SQLDataSources(SQLHENV henv, SQLUSMALLINT fDirection, SQLCHAR* szDSN, SQLSMALLINT cbDSNMax,
                         SQLSMALLINT* pcbDSN, SQLCHAR* szDescription, SQLSMALLINT cbDescriptionMax,
                         SQLSMALLINT* pcbDescription) {
  return SQLDataSources_Enc(henv, fDirection, szDSN, cbDSNMax, pcbDSN, szDescription, cbDescriptionMax, pcbDescription,
                            E::Ascii);
}

// The wide variant differs only in passing UCS2Swapped, which affects nothing but the trace.
SQLRETURN SQLDataSourcesW(SQLHENV henv, SQLUSMALLINT fDirection, SQLWCHAR* szDSN, SQLSMALLINT cbDSNMax,
                          SQLSMALLINT* pcbDSN, SQLWCHAR* szDescription, SQLSMALLINT cbDescriptionMax,
                          SQLSMALLINT* pcbDescription) {
  return SQLDataSources_Enc(henv, fDirection, szDSN, cbDSNMax, pcbDSN, szDescription, cbDescriptionMax, pcbDescription,
                            E::UCS2Swapped);
}
