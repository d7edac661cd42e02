// The client runtime object: its singletons, construction and destruction,
// the fork handling, the error record and the session operations that
// forward to the session's communication object.
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "BasisClient/Execution/ChildHandler.hpp"
#include "BasisClient/Execution/Context.hpp"
#include "BasisClient/Execution/ForkGate.hpp"
#include "BasisClient/Execution/ForkSteps.hpp"
#include "BasisClient/Execution/RunOnce.hpp"
#include "BasisClient/System/ProcessExecution.hpp"
#include "Interfaces/VELDRA/ClientCommunication.hpp"
#include "Interfaces/VELDRA/EnvironmentHandleFork.hpp"
#include "Interfaces/VELDRA/TraceStreamHolder.hpp"
#include "Interfaces/VELDRA/TraceVeldraWrapper.hpp"
#include "Interfaces/VELDRA/impl/ErrorDefinitions.hpp"
#include "Interfaces/VELDRA/impl/PendingFork.hpp"
#include "Interfaces/VELDRA/impl/SingleThreadClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/SocketCommunication.hpp"
#include "Interfaces/VELDRA/impl/support/stringconversion.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "duz/exception"
#include "krn/thr/thrxx.h"

namespace VELDRA {

int32_t GlobalProcessStamp = 0;
ClientRuntime* ClientRuntimeInstance = nullptr;
SingleThreadClientRuntime* SingleThreadRuntimeInstance = nullptr;
int32_t ClientRuntime::s_forkState = ClientRuntime::FORK_NONE;

const char ClientRuntime::FORKED_PROCESS_NOTE[] = " (unsupported use of connection in forked process)";
const char ClientRuntime::UNKNOWN_ERROR_TEXT[] = "Unknown error (no message)";

void forkedChild();

namespace {

bool ClientRuntimeInitialized = false;
bool SingleThreadRuntimeInitialized = false;
// Set once the registration has succeeded, under the run-once mutex.
bool s_processEndRegistered = false;

// The two singletons live here; they are never allocated.
alignas(ClientRuntime) unsigned char s_clientRuntimeSpace[sizeof(ClientRuntime)];
alignas(SingleThreadClientRuntime) unsigned char s_singleThreadRuntimeSpace[sizeof(SingleThreadClientRuntime)];

// Destroys what is left of the runtimes when the process ends. Registered
// right after the first construction, so it runs before the exit handlers
// of what the runtime made or used until then. An exit handler, not a
// static local: a local's guard held by a thread that a fork cut off would
// stop the child's rerun of this initialisation for good. A child forked
// between the registration and its flag registers it again, which is
// harmless: the second call finds nothing left to destroy.
void endProcess() { VELDRA_DetachDynamicLibrary(); }

void ClientRuntimeInitialize(void*) {
  ThrSharedLibraryAware();
  // Sessions are socket communications unless the client library installed
  // its own maker. Installed here, as the runtime is made: every session is
  // opened through the runtime, so this runs before the first one, whatever
  // order the static objects of the program ran in, and a maker the
  // program installed before stays.
  SocketCommunication::installMaker();
  ClientRuntime* runtime = new (s_clientRuntimeSpace) ClientRuntime();
  __atomic_store_n(&ClientRuntimeInstance, runtime, __ATOMIC_RELEASE);
  // After the construction: what it made first ends after the runtime.
  // Inside the fork gate: atexit holds the C library's exit-handler lock,
  // which a child would find held for good.
  if (!s_processEndRegistered) {
    Execution::ForkGateScope gate;
    if (std::atexit(endProcess) == 0) s_processEndRegistered = true;
  }
  Execution::testing::reachForkStep("VELDRA/ClientRuntime/exit handler");
}

void SingleThreadRuntimeInitialize(void*) {
  ClientRuntime* runtime = GetClientRuntime(nullptr, 0);
  SingleThreadClientRuntime* single = new (s_singleThreadRuntimeSpace) SingleThreadClientRuntime(runtime);
  __atomic_store_n(&SingleThreadRuntimeInstance, single, __ATOMIC_RELEASE);
}

[[noreturn]] void raiseNotConnected() {
  duz::tThrow(duz::exception(__FILE__, __LINE__, ERR_VELDRA_SESSION_NOT_CONNECTED));
}

ClientCommunication& communicationOf(const Runtime::Session& session) {
  ClientCommunication* communication = ClientCommunication::of(session);
  if (communication == nullptr) raiseNotConnected();
  return *communication;
}

// Runs call on the session's communication object (after a pending fork
// is completed); a raised error becomes the error record, with the fork
// note when the session is the parent's. False then.
template <class Call>
bool onSession(const Runtime::Session& session, Runtime::Error& error, Call call) {
  ClientRuntime::completeForkIfPending();
  try {
    call(communicationOf(session));
    return true;
  } catch (const duz::exception& e) {
    ClientRuntime::setRuntimeError(error, e, ClientRuntime::isSessionUsedInForkedProcess(session));
    return false;
  }
}

}  // namespace

// Runs in the child after every fork, where only the forking thread exists:
// no lock, no I/O, no allocation (see the header).
void forkedChild() {
  System::Process::ForkGuard guard;
  ClientRuntime* runtime = __atomic_load_n(&ClientRuntimeInstance, __ATOMIC_RELAXED);
  SingleThreadClientRuntime* single = __atomic_load_n(&SingleThreadRuntimeInstance, __ATOMIC_RELAXED);
  if (runtime != nullptr) EnvironmentHandleFork(runtime->getEnvironmentList());
  if (single != nullptr) EnvironmentHandleFork(single->getEnvironmentList());
  ++GlobalProcessStamp;
  __atomic_store_n(&ClientRuntime::s_forkState, int32_t(ClientRuntime::FORK_PENDING), __ATOMIC_RELEASE);
}

namespace {
// In every child, also of a fork before the runtime is made.
const Execution::ChildHandler s_childHandler EXECUTION_AT_LOAD(&forkedChild);
}  // namespace

void ClientRuntime::completeFork() {
  int32_t state = FORK_PENDING;
  if (!__atomic_compare_exchange_n(&s_forkState, &state, int32_t(FORK_COMPLETING), false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    // Another thread of the child completes it.
    while (__atomic_load_n(&s_forkState, __ATOMIC_ACQUIRE) != FORK_NONE) Execution::yield();
    return;
  }
  ClientRuntime* runtime = __atomic_load_n(&ClientRuntimeInstance, __ATOMIC_ACQUIRE);
  if (runtime != nullptr) {
    // Every other caller waits above, so the locks a parent thread may have
    // held can be freed here: the writer's, and the handle's spin lock by
    // detaching (which also forgets the parent's slot in the file).
    runtime->m_tracewriter.afterFork();
    freeIfHeldByOther(runtime->m_secure_store_mutex);
    runtime->m_sharedmem.detach();
    try {
      runtime->m_sharedmem.attach("ODBC", nullptr);
    } catch (const duz::exception& e) {
      e.mark_processed();
    }
  }
  __atomic_store_n(&s_forkState, int32_t(FORK_NONE), __ATOMIC_RELEASE);
  if (runtime == nullptr) return;
  // The child's settings: its own posted flags, else the stored ones.
  TraceSharedMemory::LockedScope lock(runtime->m_sharedmem);
  runtime->applyPostedTraceSettings();
  runtime->m_sharedmem.updateMyReadCount();
  runtime->noteUpdateCountRead();
}

void completePendingFork() { ClientRuntime::completeForkIfPending(); }

ClientRuntime* GetClientRuntime(char*, int) {
  Execution::runOnce(ClientRuntimeInitialize, nullptr, ClientRuntimeInitialized);
  return __atomic_load_n(&ClientRuntimeInstance, __ATOMIC_ACQUIRE);
}

SingleThreadClientRuntime* GetSingleThreadClientRuntime(char*, int) {
  Execution::runOnce(SingleThreadRuntimeInitialize, nullptr, SingleThreadRuntimeInitialized);
  return __atomic_load_n(&SingleThreadRuntimeInstance, __ATOMIC_ACQUIRE);
}

void clearSingleThreadRuntime() {
  __atomic_store_n(&SingleThreadRuntimeInstance, static_cast<SingleThreadClientRuntime*>(nullptr), __ATOMIC_RELEASE);
  __atomic_store_n(&SingleThreadRuntimeInitialized, false, __ATOMIC_RELEASE);
}

ClientRuntime::ClientRuntime()
    : m_lock(nullptr),
      m_tracewriter(*this),
      m_external_tracewriter(nullptr),
      m_virtualhost(clientlib_allocator()),
      m_errorcounter(0),
      m_seenUpdateCount(0) {
  memset(&m_traceoptions, 0, sizeof(m_traceoptions));
  Execution::Context::self();
  createMutex(m_lock, clientlib_allocator());
  m_environmentlist.lock = m_lock;
  m_traceoptions.currentEntry = nullptr;
  m_traceoptions.hex = false;
  m_traceoptions.inputlength = 0;
  m_traceoptions.encoding = VELDRA_StringEncodingType::Ascii;
  m_traceoptions.indent = 0;
  m_traceoptions.flags = 0;
  m_traceoptions.traceableLimit = 1000;
  m_traceoptions.pos = 0;
  new (m_tracestreamholders.mem_ref(), clientlib_allocator()) TraceStreamHolderMap(clientlib_allocator());
  try {
    m_sharedmem.attach("ODBC", nullptr);
  } catch (const duz::exception& e) {
    e.mark_processed();  // the runtime works without the control file
  }
  getTraceOptionsFromConfig();
  new (m_trace_veldra_wrapper.mem_ref(), clientlib_allocator())
      TraceVeldraWrapper(m_tracewriter, m_traceoptions, clientlib_allocator());
  m_trace_veldra_wrapper->setTraceLevel((getTraceFlagWord() & TRACE_DEBUG) != 0);
}

ClientRuntime::~ClientRuntime() {
  duz::allocator& allocator = clientlib_allocator();
  if (m_tracestreamholders.is_valid()) {
    for (TraceStreamHolderMap::iterator i = m_tracestreamholders->begin(); i != m_tracestreamholders->end(); ++i) {
      TraceStreamHolder* holder = i->second;
      i->second = nullptr;
      if (holder == nullptr) continue;
      holder->~TraceStreamHolder();
      allocator.deallocate(holder);
    }
  }
  destroyMutex(m_lock, allocator);
  m_environmentlist.lock = nullptr;
  __atomic_store_n(&ClientRuntimeInstance, static_cast<ClientRuntime*>(nullptr), __ATOMIC_RELEASE);
  __atomic_store_n(&ClientRuntimeInitialized, false, __ATOMIC_RELEASE);
}

const char* ClientRuntime::getIdentifier() { return "VELDRA::ClientRuntime"; }

duz::allocator& ClientRuntime::global_allocator() { return clientlib_allocator(); }

const char* ClientRuntime::getModuleFileName() { return ""; }

const char* ClientRuntime::getVirtualHostName() { return m_virtualhost.c_str(); }

duz::smart_ptr<Runtime::TraceStreamHolderMap>& ClientRuntime::getTraceStreamHolderMap() { return m_tracestreamholders; }

// ---- error record ----------------------------------------------------------------

void ClientRuntime::setRuntimeError(Error& error, const duz::exception& ex, bool addMessageForForkedProcess) {
  duz::message_iterator first = ex.begin();
  if (first == ex.end()) {
    error.setError(UNKNOWN_ERROR_CODE, UNKNOWN_ERROR_TEXT);
    return;
  }
  error.errorcode = first.error_no();
  memset(error.errortext, 0, sizeof(error.errortext));
  first.expand(error.errortext, sizeof(error.errortext));
  error.errortext[Error::TEXT_SIZE - 1] = '\0';
  if (!addMessageForForkedProcess) return;
  const size_t note = sizeof(FORKED_PROCESS_NOTE) - 1;
  const size_t room = Error::TEXT_SIZE - 1;  // characters the text holds
  size_t length = strlen(error.errortext);
  if (length + note > room) {
    // The note stays whole; the message gives way and shows that it was cut.
    length = room - note - 3;
    memcpy(error.errortext + length, "...", 3);
    length += 3;
  }
  memcpy(error.errortext + length, FORKED_PROCESS_NOTE, note + 1);
}

bool ClientRuntime::isSessionUsedInForkedProcess(const Session& session) {
  const ClientCommunication* communication = ClientCommunication::of(session);
  return communication != nullptr && communication->getProcessStamp() != GlobalProcessStamp;
}

// ---- sessions ------------------------------------------------------------------------

bool ClientRuntime::openSession(const char* uri, Session& session, uint32_t& packetSize, ServerVersionInfo& versionInfo,
                                TraceContext*, Error& error, uint32_t timeout) {
  completeForkIfPending();
  try {
    Session fresh = ClientCommunication::create(uri, *this, global_allocator(), GlobalProcessStamp);
    ClientCommunication& communication = communicationOf(fresh);
    communication.open(timeout);
    communication.getVersionInfo(versionInfo);
    packetSize = communication.getPacketSize();
    session = fresh;
    return true;
  } catch (const duz::exception& e) {
    setRuntimeError(error, e, false);
    return false;
  }
}

void ClientRuntime::getNetworkAddress(const Session& session, duz::string& address) {
  ClientCommunication* communication = ClientCommunication::of(session);
  if (communication == nullptr) {
    address.clear();
    return;
  }
  try {
    communication->getRemoteAddress(address);
  } catch (const duz::exception& e) {
    e.mark_processed();
    address.clear();
  }
}

void ClientRuntime::getUserName(const Session& session, const char*& name, VELDRA_Length& length,
                                VELDRA_StringEncoding& encoding) {
  const ClientCommunication* communication = ClientCommunication::of(session);
  if (communication == nullptr) {
    // A precondition of the interface; an empty name instead of a crash.
    name = "";
    length = 0;
    encoding = VELDRA_StringEncodingType::Ascii;
    return;
  }
  communication->getUserName(name, length, encoding);
}

bool ClientRuntime::releaseSession(const Session& session, Error& error) {
  return onSession(session, error, [](ClientCommunication& communication) { communication.close(); });
}

bool ClientRuntime::request(const Session& session, const void* const* data, const size_t* lengths, size_t count,
                            int64_t& sendtime, Error& error) {
  return request(session, data, lengths, count, uint32_t(NO_TIMEOUT), sendtime, error);
}

bool ClientRuntime::request(const Session& session, const void* const* data, const size_t* lengths, size_t count,
                            uint32_t timeout, int64_t& sendtime, Error& error) {
  return onSession(session, error, [&](ClientCommunication& communication) {
    communication.request(data, lengths, count, timeout, sendtime);
  });
}

bool ClientRuntime::request(const Session& session, const void* const* data, const size_t* lengths, size_t count,
                            const support::StopWatch& deadline, int64_t& sendtime, Error& error) {
  return onSession(session, error, [&](ClientCommunication& communication) {
    communication.request(data, lengths, count, deadline, sendtime);
  });
}

bool ClientRuntime::receive(const Session& session, void** data, size_t& length, duz::allocator& allocator,
                            int64_t& receivetime, Error& error) {
  return receive(session, data, length, allocator, uint32_t(NO_TIMEOUT), receivetime, error);
}

bool ClientRuntime::receive(const Session& session, void** data, size_t& length, duz::allocator& allocator,
                            uint32_t timeout, int64_t& receivetime, Error& error) {
  return onSession(session, error, [&](ClientCommunication& communication) {
    size_t received = 0;
    communication.receive(data, length, received, timeout, receivetime, allocator);
    length = received;
  });
}

bool ClientRuntime::receive(const Session& session, void** data, size_t& length, duz::allocator& allocator,
                            const support::StopWatch& deadline, int64_t& receivetime, Error& error) {
  return onSession(session, error, [&](ClientCommunication& communication) {
    size_t received = 0;
    communication.receive(data, length, received, deadline, receivetime, allocator);
    length = received;
  });
}

void ClientRuntime::abortCommunication(const Session& session) {
  ClientCommunication* communication = ClientCommunication::of(session);
  if (communication == nullptr) return;
  try {
    communication->abort();
  } catch (const duz::exception& e) {
    e.mark_processed();
  }
}

void ClientRuntime::breakCommunication(const Session& session) {
  ClientCommunication* communication = ClientCommunication::of(session);
  if (communication == nullptr) return;
  try {
    communication->breakChannel();
  } catch (const duz::exception& e) {
    e.mark_processed();
  }
}

bool ClientRuntime::cancelCurrentCommand(const Session&, Error&) { return false; }

void ClientRuntime::getClientId(const char* hostname, VELDRA_Length length, VELDRA_StringEncoding encoding,
                                duz::string& clientid) {
  char pid[24];
  const int n = snprintf(pid, sizeof pid, "%d@", int(getpid()));
  clientid.assign(pid, size_t(n));
  if (hostname != nullptr && length < 0) length = VELDRA_Length(strlen(hostname));
  const size_t bytes = hostname != nullptr ? size_t(length) : 0;
  // CESU-8 takes at most 3 bytes for every 2 of UTF-16 or UCS-2 and 6 for
  // every 4 of the other encodings.
  const size_t room = bytes * 2 + 8;
  duz::allocator& allocator = global_allocator();
  char* converted = static_cast<char*>(allocator.allocate(room));
  size_t written = 0;
  const support::UC::ConversionResult rc =
      support::UC::convertString(support::UC::char_encoding(VELDRA_StringEncodingType::CESU8), converted, room,
                                 &written, false, make_char_encoding(encoding), hostname, bytes, nullptr);
  if (rc == duz::UC::Success)
    clientid.append(converted, written);
  else
    clientid.append("invalid hostname");
  allocator.deallocate(converted);
}

void readHostname(FILE* file, duz::string& hostname) {
  static const char kKey[] = "Hostname=";
  const size_t keyLength = sizeof kKey - 1;
  char line[1023];
  size_t length = 0;
  bool overlong = false;  // the line had more than 1023 characters
  for (int c = getc(file); c != EOF; c = getc(file)) {
    if (c != '\n') {
      if (length < sizeof line) {
        line[length++] = char(c);
      } else if (!overlong) {
        overlong = true;
        // Read as far as a line can be: a match without its end.
        if (memcmp(line, kKey, keyLength) == 0) return;
      }
      continue;
    }
    if (!overlong && length >= keyLength && memcmp(line, kKey, keyLength) == 0) {
      // The text, up to a zero byte as a C text would end there.
      hostname.assign(line + keyLength, strnlen(line + keyLength, length - keyLength));
      return;
    }
    length = 0;
    overlong = false;
  }
}

}  // namespace VELDRA

extern "C" void VELDRA_DetachDynamicLibrary() {
  using namespace VELDRA;
  if (SingleThreadClientRuntime* single = __atomic_load_n(&SingleThreadRuntimeInstance, __ATOMIC_ACQUIRE))
    single->~SingleThreadClientRuntime();
  if (ClientRuntime* runtime = __atomic_load_n(&ClientRuntimeInstance, __ATOMIC_ACQUIRE)) runtime->~ClientRuntime();
}
