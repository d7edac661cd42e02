// VELDRA::ClientRuntime: the process-wide implementation of VELDRA::Runtime,
// made once per process in static storage by GetClientRuntime and never
// replaced until VELDRA_DetachDynamicLibrary (or the end of the process)
// destroys it; a later GetClientRuntime makes a new one.
//
// Construction attaches the trace control file "ODBC.shm" of the profile
// directory (a missing or unusable file is not an error: the runtime then
// runs without it), applies the trace settings stored for the component
// "ODBC", and registers the fork handler once per process.
//
// Threads. Every operation may be called from any thread. The flag word and
// the stop-on-error rule change without a lock; readers take what they
// see. checkTraceUpdate serialises pollers on the control file handle's spin
// lock; setTraceOptions(PropertyMap) holds the environment-list mutex.
//
// Fork. Two child handlers: the made locks' own (ClientRuntimeLocks.cpp,
// registered at load, so it runs first) frees every mutex and spin lock the
// runtime made (createMutex, createSpinlock) that a thread other than the
// forking one held; the runtime's raises GlobalProcessStamp, hands the
// environment lists to the client library's EnvironmentHandleFork and marks
// the fork pending. They take no lock and do no I/O, because a thread of the
// parent may have held any lock when it was copied. Those mutexes are freed
// there and not
// at the completion below: the client library holds them across anything,
// so no fork may wait for them, and locking them stays free of any check;
// in the handler no thread of the child can have taken one yet. The first
// call in
// the child that touches the trace (its file, its settings, the control
// file) or a session completes the fork (completeFork): it closes the trace
// file inherited from the parent, frees the trace writer's and the control
// file handle's locks, re-attaches the control file and re-reads the trace
// settings for the child's process. Calls that arrive meanwhile on other
// threads of the child wait for it. Sessions made before the fork stay
// usable, but every error they report carries " (unsupported use of
// connection in forked process)".
//
// Task trace contexts are per thread, made on first use and given back to
// the allocator when their thread ends (the one the single-threaded runtime
// shares is kept).
#ifndef INTERFACES_VELDRA_IMPL_CLIENTRUNTIME_HPP
#define INTERFACES_VELDRA_IMPL_CLIENTRUNTIME_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "BasisClient/StopWatch.hpp"
#include "BasisClient/Synchronization/SystemMutex.hpp"
#include "Interfaces/VELDRA/TraceWriter.hpp"
#include "Interfaces/VELDRA/impl/Runtime.hpp"
#include "Interfaces/VELDRA/impl/TraceSharedMemory.hpp"
#include "api/Communication/Protocol/Enumerations.hpp"
#include "duz/string"

namespace duz {
class exception;
}

namespace Communication {
namespace Protocol {
class Part;
}
}  // namespace Communication

namespace VELDRA {

class ConnectionURI;
class TraceVeldraWrapper;

// The data types a logon offers for columnar and for row-slot-image results.
extern const Communication::Protocol::DataTypeCodeSet SupportedColumnarResultTypesSet;
extern const Communication::Protocol::DataTypeCodeSet SupportedRowSlotImageResultTypesSet;

// Bits of the trace flag word.
enum TraceFlagBits : uint32_t {
  TRACE_SHORT = 0x01,  // set with TRACE_DEBUG by "d" and by LONG
  TRACE_DEBUG = 0x02,
  TRACE_PACKET = 0x04,
  TRACE_SQL = 0x10,
  TRACE_APPLICATION = 0x20,
  TRACE_API = 0x40,
  TRACE_DISTRIBUTION = 0x400
};

class ClientRuntime : public Runtime {
 public:
  // The entry of a mutex or spin lock the runtime made on the list of them
  // all, which the child of a fork walks (ClientRuntimeLocks.cpp).
  struct MadeLock {
    MadeLock* next;
    MadeLock* prev;
    Synchronization::SystemMutex* mutex;
  };

  // A spin lock of the runtime: a recursive mutex on the caller's allocator.
  class ClientRuntimeSpinlock : public Runtime::Spinlock {
   public:
    explicit ClientRuntimeSpinlock(duz::allocator& allocator);
    ~ClientRuntimeSpinlock() override;
    bool lock() override;
    bool unlock() override;
    bool deleteLock() override;

   private:
    Synchronization::SystemMutex m_mutex;
    duz::allocator& m_allocator;
    MadeLock m_made;
  };

  // Text of the fork note and of an exception without entries.
  static const char FORKED_PROCESS_NOTE[];
  static const char UNKNOWN_ERROR_TEXT[];
  enum { UNKNOWN_ERROR_CODE = 99999 };

  ClientRuntime();
  ~ClientRuntime() override;

  const char* getIdentifier() override;
  duz::allocator& global_allocator() override;

  bool openSession(const char* uri, Session& session, uint32_t& packetSize, ServerVersionInfo& versionInfo,
                   TraceContext* trace, Error& error, uint32_t timeout) override;
  void getNetworkAddress(const Session& session, duz::string& address) override;
  bool authenticate(const Session& session, const char* user, VELDRA_Length userLength,
                    VELDRA_StringEncoding userEncoding, const char* password, VELDRA_Length passwordLength,
                    VELDRA_StringEncoding passwordEncoding, char* cookie, VELDRA_Length cookieLength, void* packet,
                    void** reply, uint32_t timeout, duz::allocator& allocator, TraceContext* trace,
                    Error& error) override;
  void getUserName(const Session& session, const char*& name, VELDRA_Length& length,
                   VELDRA_StringEncoding& encoding) override;
  bool releaseSession(const Session& session, Error& error) override;
  bool request(const Session& session, const void* const* data, const size_t* lengths, size_t count, int64_t& sendtime,
               Error& error) override;
  bool receive(const Session& session, void** data, size_t& length, duz::allocator& allocator, int64_t& receivetime,
               Error& error) override;
  void abortCommunication(const Session& session) override;
  void breakCommunication(const Session& session) override;
  bool cancelCurrentCommand(const Session& session, Error& error) override;

  Spinlock* createSpinlock(duz::allocator& allocator) override;
  bool releaseSpinlock(duz::allocator& allocator, Spinlock* lock) override;
  bool createMutex(MutexHandle& handle, duz::allocator& allocator) override;
  bool lockMutex(MutexHandle handle) override;
  bool releaseMutex(MutexHandle handle) override;
  bool destroyMutex(MutexHandle& handle, duz::allocator& allocator) override;
  void lockSecureStore() override;
  void unlockSecureStore() override;
  bool createCounter(CounterHandle& handle, duz::allocator& allocator, Error& error) override;
  uint32_t nextCounter(CounterHandle handle) override;
  bool destroyCounter(CounterHandle handle, duz::allocator& allocator, Error& error) override;
  Execution::ThreadID getCurrentThreadID() override;
  bool createSemaphore(SemaphoreHandle& handle, int32_t initialValue, duz::allocator& allocator, Error& error) override;
  bool waitSemaphore(SemaphoreHandle handle) override;
  bool signalSemaphore(SemaphoreHandle handle) override;
  bool destroySemaphore(SemaphoreHandle& handle, duz::allocator& allocator, Error& error) override;

  TaskTraceContext* getTaskTraceContext() override;
  void setCurrentFlagsInTraceContext(TaskTraceContext* context) override;
  TraceContext* getTraceContext() override;
  void updateTraceFlags(bool& on) override;
  void stopTraceWriting() override;
  void setTraceOptions(const PropertyMap& traceOptions) override;
  void getTraceOptions(PropertyMap& traceOptions) override;
  void addTraceFlags(uint32_t bits) override;
  void removeTraceFlags(uint32_t bits) override;
  const char* getModuleFileName() override;
  const char* getVirtualHostName() override;
  void flushTrace() override;
  bool existsExternalTracewriter() override;
  void setExternalTracewriter(ExternalTraceWriter writer) override;
  void callExternalTracewriter(const char* text, size_t length) override;
  void setMemoryBarrier() override;
  bool incrementErrorCounter(int32_t code) override;
  duz::smart_ptr<TraceStreamHolderMap>& getTraceStreamHolderMap() override;

  // The trace writer: text, and text followed by "\n".
  virtual void write(const char* text, size_t length);
  virtual void writeln(const char* text, size_t length);
  // Applies a trace option string (tokens as the trace console writes them;
  // see ClientTraceOptions.hpp); null switches everything off.
  virtual void setTraceOptions(const char* optionstring);
  // The trace wants TCP time stamps: SQL or distribution tracing or an
  // external writer, unless KROSQL_TCPTIMESTAMPS_OFF is set (even empty).
  virtual bool getTCPTimestampSupport();
  // Applies what the trace console posted since the last check: the flags
  // posted for this process, or the stored settings (also when the posted
  // flags begin with 'R').
  virtual void checkTraceUpdate();
  // Applies the trace flag string stored for the component "ODBC"; a failed
  // read changes nothing.
  virtual void getTraceOptionsFromConfig();
  // "<pid>@<hostname in CESU-8>", or "<pid>@invalid hostname" when the host
  // name does not convert.
  virtual void getClientId(const char* hostname, VELDRA_Length length, VELDRA_StringEncoding encoding,
                           duz::string& clientid);

  // The connect options of a logon from the URI's arguments, in their fixed
  // order, each counted when it fits; nothing for a null session or one
  // without URI.
  static void setConnectOptions(const ConnectionURI& uri, Communication::Protocol::Part& part);
  static void setConnectOptions(const Session& session, Communication::Protocol::Part& part);

  // request and receive with a timeout in milliseconds (Runtime::NO_TIMEOUT:
  // none): each buffer of a request has the whole timeout, shared by the
  // writes it takes; a receive has it for the whole reply. A timeout's text
  // names it.
  bool request(const Session& session, const void* const* data, const size_t* lengths, size_t count, uint32_t timeout,
               int64_t& sendtime, Error& error);
  bool receive(const Session& session, void** data, size_t& length, duz::allocator& allocator, uint32_t timeout,
               int64_t& receivetime, Error& error);
  // The same within one deadline the caller started, which every buffer of
  // the request shares (a logon's); a timeout's text names its timeout.
  bool request(const Session& session, const void* const* data, const size_t* lengths, size_t count,
               const support::StopWatch& deadline, int64_t& sendtime, Error& error);
  bool receive(const Session& session, void** data, size_t& length, duz::allocator& allocator,
               const support::StopWatch& deadline, int64_t& receivetime, Error& error);
  // The error record of ex: the first entry's code and expanded message, or
  // 99999 "Unknown error (no message)" without entries. With
  // addMessageForForkedProcess the fork note follows the message; when both
  // do not fit, the message is cut and ends in "...", the note stays whole.
  static void setRuntimeError(Error& error, const duz::exception& ex, bool addMessageForForkedProcess);
  void setTraceFlags(uint32_t flags);
  // False for a null session; else whether it was made before a fork.
  static bool isSessionUsedInForkedProcess(const Session& session);
  void closeTraceWriter();
  void moduleAnchor() {}
  void initVirtualHost() {}

  // The flag word.
  uint32_t getTraceFlagWord() const { return __atomic_load_n(&m_traceoptions.flags, __ATOMIC_RELAXED); }
  TraceSharedMemory& getSharedMemory() { return m_sharedmem; }
  TraceWriter& getTraceWriter() { return m_tracewriter; }
  TraceVeldraWrapper* getTraceWrapper() { return m_trace_veldra_wrapper.get(); }

  // Completes a pending fork in the child (see above); nothing otherwise.
  static void completeForkIfPending() {
    if (__builtin_expect(__atomic_load_n(&s_forkState, __ATOMIC_ACQUIRE) != FORK_NONE, 0)) completeFork();
  }
  // Lets the calling thread's task trace context outlive the thread (the
  // single-threaded runtime shares it with every thread).
  static void keepTaskTraceContext(TaskTraceContext* context);

 private:
  friend void forkedChild();
  enum ForkState : int32_t { FORK_NONE = 0, FORK_PENDING = 1, FORK_COMPLETING = 2 };
  static int32_t s_forkState;
  static void completeFork();
  // In the child: a new mutex in place of one held by a thread of the
  // parent that the fork left behind; the forking thread's own hold stays.
  static void freeIfHeldByOther(Synchronization::SystemMutex& mutex);

  void storeFlags(uint32_t flags) { __atomic_store_n(&m_traceoptions.flags, flags, __ATOMIC_RELAXED); }
  void updateTCPTimestamps();
  // The posted flags of this process or the stored settings; the caller
  // holds the control file handle's spin lock.
  void applyPostedTraceSettings();
  // Records the update count now acknowledged; under the spin lock.
  void noteUpdateCountRead();
  TaskTraceContext* createTaskTraceContext();

  TraceSharedMemory m_sharedmem;
  TaskTraceContext m_traceoptions;
  MutexHandle m_lock;
  Synchronization::SystemMutex m_secure_store_mutex;
  TraceWriter m_tracewriter;
  ExternalTraceWriter m_external_tracewriter;
  duz::smart_ptr<TraceVeldraWrapper> m_trace_veldra_wrapper;
  duz::string m_virtualhost;
  int32_t m_errorcounter;
  duz::smart_ptr<TraceStreamHolderMap> m_tracestreamholders;
  // The control file's update count the settings were last brought to.
  int32_t m_seenUpdateCount;
};

// The process stamp: 0 at load, raised by one in every child of a fork.
// Changed only by the fork handler, where one thread runs.
extern int32_t GlobalProcessStamp;
// The singletons; null until made and after their destruction.
extern ClientRuntime* ClientRuntimeInstance;

// The process's client runtime, made on the first call (concurrent first
// calls wait for one construction). The arguments are not used.
ClientRuntime* GetClientRuntime(char* errorText, int errorTextSize);

// Reads file line by line and, at the first line that begins with
// "Hostname=", stores the text between it and the line's end into hostname.
// A line is at most 1023 characters; the rest of a longer one is skipped,
// never read as a line of its own. A matching line without a newline (the
// end of the file, or a longer line) ends the search and leaves hostname as
// it was; so does no match.
void readHostname(FILE* file, duz::string& hostname);

}  // namespace VELDRA

// Destroys the single-threaded runtime, then the client runtime (each when
// it exists); the next Get... call makes new ones. No other thread may use
// them meanwhile.
extern "C" void VELDRA_DetachDynamicLibrary();

#endif
