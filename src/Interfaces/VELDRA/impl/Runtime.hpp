// VELDRA::Runtime: the one interface through which the rest of the client
// library reaches the operating system and the database server. It opens,
// drives and releases sessions, hands out locks, counters and semaphores,
// and carries the client trace settings.
//
// Conventions of every operation:
// - Nothing is raised: an operation that fails fills the caller's Error and
//   returns false.
// - Timeouts are unsigned milliseconds; NO_TIMEOUT (all bits set) is none.
// - Handles of mutexes, counters and semaphores are opaque addresses made on
//   the caller's allocator and given back to the same allocator.
//
// The virtual operations are declared in their slot order, which the rest of
// the client library relies on; new operations go after the existing ones.
#ifndef INTERFACES_VELDRA_IMPL_RUNTIME_HPP
#define INTERFACES_VELDRA_IMPL_RUNTIME_HPP

#include <cstddef>
#include <cstdint>

#include "BasisClient/Execution/Context.hpp"
#include "Interfaces/VELDRA/impl/EncodedString.hpp"
#include "duz/allocator"
#include "duz/iosfwd"
#include "duz/map"
#include "duz/smart_ptr"

namespace VELDRA {

class TraceStreamHolder;

class Runtime {
 public:
  enum : uint32_t { NO_TIMEOUT = 0xFFFFFFFFu };

  // The outcome of a failed operation: a code and a NUL-terminated text of
  // at most 1023 characters.
  struct Error {
    enum { TEXT_SIZE = 1024, CUT_LENGTH = 1020 };
    Error() : errorcode(0) { errortext[0] = '\0'; }
    // Stores code and a copy of text (null: empty). A text of 1024
    // characters or more keeps its first 1020, followed by "...".
    void setError(int32_t code, const char* text);
    void clear() { setError(0, ""); }

    int32_t errorcode;
    char errortext[TEXT_SIZE];
  };

  struct ServerVersionInfo {
    int32_t server_major;
    int32_t server_minor;
    int32_t response_major;  // protocol version of the connection handshake
    int32_t response_minor;
  };

  // Trace state of one thread; the runtime's own instance holds the
  // process-wide flag word and the stop-on-error rule.
  struct TaskTraceContext {
    void* currentEntry;
    bool hex;
    uint32_t inputlength;
    VELDRA_StringEncoding encoding;
    uint32_t indent;
    uint32_t flags;
    uint32_t traceableLimit;
    uint32_t pos;
    bool stopOnError;
    int32_t stopOnErrorCode;
    int32_t stopOnErrorCount;
  };

  class Spinlock {
   public:
    virtual ~Spinlock() {}
    virtual bool lock() = 0;
    virtual bool unlock() = 0;
    // Destroys the lock and gives its memory back; the object is gone.
    virtual bool deleteLock() = 0;
  };

  // String properties (trace options).
  class PropertyMap {
   public:
    virtual ~PropertyMap() {}
    // The value of key, or defaultValue when absent.
    virtual const char* get(const char* key, const char* defaultValue) const = 0;
    virtual void put(const char* key, const char* value) = 0;
    virtual void erase(const char* key) = 0;
    // True for "1", "YES" or "TRUE" in any case; defaultValue when absent.
    bool get_bool(const char* key, bool defaultValue) const;
  };

  class TraceContext {
   public:
    virtual ~TraceContext() {}
    virtual Runtime* getRuntime() = 0;
    // The trace stream for the flag bits of category, null while none of
    // them is on.
    virtual duz::ostream* getTraceStream(int category) = 0;
    // The trace stream, null while tracing is off.
    virtual duz::ostream* getTraceStream() = 0;
  };

  // Base of a session's communication object.
  class CommunicationHandle {
   public:
    virtual ~CommunicationHandle() {}
  };
  typedef duz::smart_ptr<CommunicationHandle> Session;

  // Node of the doubly linked, circular list of a runtime's environments.
  struct EnvironmentList {
    EnvironmentList* next;
    EnvironmentList* prev;
    Runtime* runtime;
    void* lock;  // mutex handle of the list, null for none
  };

  struct Profile {
    enum { COUNTERS = 36 };
    uint64_t counters[COUNTERS];
    EnvironmentList* environments;
  };

  enum ConcurrencyModel : int32_t { CONCURRENCY_SINGLE_THREADED = 0, CONCURRENCY_MULTI_THREADED = 1 };

  typedef void* MutexHandle;
  typedef void* CounterHandle;
  typedef void* SemaphoreHandle;
  // The application's trace callback: text and its length in bytes.
  typedef void (*ExternalTraceWriter)(const char* text, size_t length);
  typedef duz::map<uint64_t, TraceStreamHolder*> TraceStreamHolderMap;

  Runtime();
  virtual ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  virtual const char* getIdentifier();
  virtual ConcurrencyModel getConcurrencyModel();
  // A key of the application's own connection store: none here (false,
  // nothing filled).
  virtual bool checkKeyOption(const char* keyoption, char* servernode, VELDRA_Length& servernodelength, char* serverdb,
                              VELDRA_Length& serverdblength, int32_t& isolationlevel, int32_t& sqlmode,
                              int32_t& timeout, char* username, VELDRA_Length& usernamelength,
                              VELDRA_StringEncoding& usernameEncoding, Error& error);
  virtual duz::allocator& global_allocator() = 0;

  // Sessions. The session handle holds the communication object; a null
  // handle fails with "Session not connected" (200102).
  virtual bool openSession(const char* uri, Session& session, uint32_t& packetSize, ServerVersionInfo& versionInfo,
                           TraceContext* trace, Error& error, uint32_t timeout) = 0;
  // The remote address text, emptied without a session or on failure.
  virtual void getNetworkAddress(const Session& session, duz::string& address) = 0;
  virtual bool authenticate(const Session& session, const char* user, VELDRA_Length userLength,
                            VELDRA_StringEncoding userEncoding, const char* password, VELDRA_Length passwordLength,
                            VELDRA_StringEncoding passwordEncoding, char* cookie, VELDRA_Length cookieLength,
                            void* packet, void** reply, uint32_t timeout, duz::allocator& allocator,
                            TraceContext* trace, Error& error) = 0;
  // The user name the session keeps (set at logon); the session must not be
  // null.
  virtual void getUserName(const Session& session, const char*& name, VELDRA_Length& length,
                           VELDRA_StringEncoding& encoding) = 0;
  virtual bool releaseSession(const Session& session, Error& error) = 0;
  // Sends count buffers in order; sendtime receives the time the sends took.
  virtual bool request(const Session& session, const void* const* data, const size_t* lengths, size_t count,
                       int64_t& sendtime, Error& error) = 0;
  // On entry *data is a buffer of length bytes; on return *data holds the
  // reply (possibly a new buffer from allocator) and length its size.
  virtual bool receive(const Session& session, void** data, size_t& length, duz::allocator& allocator,
                       int64_t& receivetime, Error& error) = 0;
  virtual void abortCommunication(const Session& session);
  virtual void breakCommunication(const Session& session);
  virtual bool isReplyAvailable(const Session& session);
  virtual bool cancelCurrentCommand(const Session& session, Error& error) = 0;

  // Locks, counters and semaphores.
  virtual Spinlock* createSpinlock(duz::allocator& allocator) = 0;
  virtual bool releaseSpinlock(duz::allocator& allocator, Spinlock* lock) = 0;
  virtual bool createMutex(MutexHandle& handle, duz::allocator& allocator) = 0;
  virtual bool lockMutex(MutexHandle handle) = 0;
  virtual bool releaseMutex(MutexHandle handle) = 0;
  virtual bool destroyMutex(MutexHandle& handle, duz::allocator& allocator) = 0;
  virtual void lockSecureStore() = 0;
  virtual void unlockSecureStore() = 0;
  virtual bool createCounter(CounterHandle& handle, duz::allocator& allocator, Error& error) = 0;
  virtual uint32_t nextCounter(CounterHandle handle) = 0;
  virtual bool destroyCounter(CounterHandle handle, duz::allocator& allocator, Error& error) = 0;
  virtual Execution::ThreadID getCurrentThreadID() = 0;
  virtual bool createSemaphore(SemaphoreHandle& handle, int32_t initialValue, duz::allocator& allocator,
                               Error& error) = 0;
  virtual bool waitSemaphore(SemaphoreHandle handle) = 0;
  virtual bool signalSemaphore(SemaphoreHandle handle) = 0;
  virtual bool destroySemaphore(SemaphoreHandle& handle, duz::allocator& allocator, Error& error) = 0;

  // Trace settings.
  virtual TaskTraceContext* getTaskTraceContext() = 0;
  virtual void setCurrentFlagsInTraceContext(TaskTraceContext* context) = 0;
  virtual TraceContext* getTraceContext() = 0;
  // on: a task trace context exists and its flags are not 0.
  virtual void updateTraceFlags(bool& on);
  virtual bool traceError(int32_t code);
  virtual void stopTraceWriting() = 0;
  virtual void setTraceOptions(const PropertyMap& traceOptions) = 0;
  virtual void getTraceOptions(PropertyMap& traceOptions) = 0;
  virtual void addTraceFlags(uint32_t bits) = 0;
  virtual void removeTraceFlags(uint32_t bits) = 0;
  virtual const char* getModuleFileName() = 0;
  virtual const char* getVirtualHostName() = 0;
  virtual uint32_t getTraceFlags();
  virtual void flushTrace() = 0;
  virtual bool existsExternalTracewriter() = 0;
  virtual void setExternalTracewriter(ExternalTraceWriter writer) = 0;
  virtual void callExternalTracewriter(const char* text, size_t length) = 0;
  virtual void setMemoryBarrier() = 0;
  // True when a stop-on-error rule matches code and its count is reached.
  virtual bool incrementErrorCounter(int32_t code) = 0;
  virtual duz::smart_ptr<TraceStreamHolderMap>& getTraceStreamHolderMap() = 0;

  EnvironmentList* getEnvironmentList() { return &m_environmentlist; }
  Profile* getProfile() { return &m_profile; }

 protected:
  EnvironmentList m_environmentlist;
  Profile m_profile;
};

}  // namespace VELDRA

#endif
