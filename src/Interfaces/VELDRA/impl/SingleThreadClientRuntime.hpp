// VELDRA::SingleThreadClientRuntime: the runtime for an application that
// promises to call the client library from one thread only. It wraps the
// client runtime and forwards every operation to it, except that spin locks
// and the secure-store lock cost nothing, the thread id is always 0, and one
// task trace context serves the whole process.
//
// It protects nothing: with more than one thread calling, its spin locks,
// its secure-store lock and its shared task trace context are races.
// Made once per process in static storage by GetSingleThreadClientRuntime,
// after the client runtime; destroyed by VELDRA_DetachDynamicLibrary.
#ifndef INTERFACES_VELDRA_IMPL_SINGLETHREADCLIENTRUNTIME_HPP
#define INTERFACES_VELDRA_IMPL_SINGLETHREADCLIENTRUNTIME_HPP

#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/Runtime.hpp"

namespace VELDRA {

class SingleThreadClientRuntime : public Runtime {
 public:
  class NoOpSpinlock : public Runtime::Spinlock {
   public:
    explicit NoOpSpinlock(duz::allocator& allocator) : m_allocator(allocator) {}
    bool lock() override { return true; }
    bool unlock() override { return true; }
    bool deleteLock() override;

   private:
    duz::allocator& m_allocator;
  };

  explicit SingleThreadClientRuntime(Runtime* runtime);
  ~SingleThreadClientRuntime() override;

  Runtime* getWrappedRuntime() const { return m_runtime; }

  const char* getIdentifier() override;
  ConcurrencyModel getConcurrencyModel() override;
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

 private:
  Runtime* m_runtime;
  TaskTraceContext* m_taskTraceContext;  // taken once from m_runtime
};

// Null until made and after its destruction.
extern SingleThreadClientRuntime* SingleThreadRuntimeInstance;

// The process's single-threaded runtime (made on the first call, after the
// client runtime). The arguments are not used.
SingleThreadClientRuntime* GetSingleThreadClientRuntime(char* errorText, int errorTextSize);

// Forgets the single-threaded runtime (its destructor's last step).
void clearSingleThreadRuntime();

}  // namespace VELDRA

#endif
