/*
 * Wraps another runtime and offers the single-threaded model on top of it. Spin locks are real
 * objects on the caller's allocator whose lock and unlock do nothing, the secure-store lock is
 * empty, and the thread id is 0. Sessions, mutexes, counters, semaphores and trace settings are
 * passed to the wrapped runtime unchanged, so m_runtime must point to a live runtime before any of
 * them is called. The task trace context is fetched from the wrapped runtime on first use and then
 * kept, with its flags refreshed on each fetch.
 */
#include "Interfaces/VELDRA/impl/SingleThreadClientRuntime.hpp"

#include <new>

namespace VELDRA {

// The allocator reference is copied first because m_allocator is gone once the destructor has run;
// after this call no member may be touched, and the lock must have come from createSpinlock so
// that its memory belongs to that allocator.
bool SingleThreadClientRuntime::NoOpSpinlock::deleteLock() {
  duz::allocator& allocator = m_allocator;
  this->~NoOpSpinlock();
  allocator.deallocate(this);
  return true;
}

// m_runtime is stored unchecked; the task trace context starts null and is filled in lazily by
// getTaskTraceContext.
SingleThreadClientRuntime::SingleThreadClientRuntime(Runtime* runtime)
    : m_runtime(runtime), m_taskTraceContext(nullptr) {}

// Destroys neither the wrapped runtime nor the kept task trace context; it only clears the
// process-wide pointer to this object.
SingleThreadClientRuntime::~SingleThreadClientRuntime() { clearSingleThreadRuntime(); }

// A fixed text of its own, not the wrapped runtime's identifier.
const char* SingleThreadClientRuntime::getIdentifier() { return "VELDRA::SingleThreadClientRuntime"; }

// Single-threaded whatever the wrapped runtime's own model is.
Runtime::ConcurrencyModel SingleThreadClientRuntime::getConcurrencyModel() { return CONCURRENCY_SINGLE_THREADED; }

// The lock records the allocator it lives in, so that deleteLock can give the memory back without
// being told which allocator it was.
Runtime::Spinlock* SingleThreadClientRuntime::createSpinlock(duz::allocator& allocator) {
  void* memory = allocator.allocate(sizeof(NoOpSpinlock));
  return new (memory) NoOpSpinlock(allocator);
}

// The allocator argument is ignored, since the lock frees itself into the allocator it was made
// with; a null lock counts as released.
bool SingleThreadClientRuntime::releaseSpinlock(duz::allocator&, Spinlock* lock) {
  return lock == nullptr || lock->deleteLock();
}

// Empty under the promise that only one thread calls the library, so no second caller can be
// inside the secure store at the same time.
void SingleThreadClientRuntime::lockSecureStore() {}

void SingleThreadClientRuntime::unlockSecureStore() {}

// Every caller gets 0, so anything keyed by thread id sees exactly one thread.
Execution::ThreadID SingleThreadClientRuntime::getCurrentThreadID() { return 0; }

// While the wrapped runtime has no context to give, this returns null and the next call asks
// again, because m_taskTraceContext stays null.
Runtime::TaskTraceContext* SingleThreadClientRuntime::getTaskTraceContext() {
  if (m_taskTraceContext == nullptr) {
    m_taskTraceContext = m_runtime->getTaskTraceContext();
    if (m_taskTraceContext == nullptr) return nullptr;
    // Shared with every thread from now on: it must outlive the thread it
    // was made for.
    ClientRuntime::keepTaskTraceContext(m_taskTraceContext);
  }
  // Runs on every call and not only the first, so flag changes made since the last call reach the
  // shared context.
  m_runtime->setCurrentFlagsInTraceContext(m_taskTraceContext);
  return m_taskTraceContext;
}

// The answer is decided by the wrapped runtime from its own state, not from m_taskTraceContext.
void SingleThreadClientRuntime::updateTraceFlags(bool& on) { m_runtime->updateTraceFlags(on); }

// Everything else goes to the wrapped runtime as it is.
bool SingleThreadClientRuntime::openSession(const char* uri, Session& session, uint32_t& packetSize,
                                            ServerVersionInfo& versionInfo, TraceContext* trace, Error& error,
                                            uint32_t timeout) {
  // Error filling, timeouts and the session handle are handled entirely by the wrapped runtime;
  // this class adds no checks of its own.
  return m_runtime->openSession(uri, session, packetSize, versionInfo, trace, error, timeout);
}
void SingleThreadClientRuntime::getNetworkAddress(const Session& session, duz::string& address) {
  m_runtime->getNetworkAddress(session, address);
}
bool SingleThreadClientRuntime::authenticate(const Session& session, const char* user, VELDRA_Length userLength,
                                             VELDRA_StringEncoding userEncoding, const char* password,
                                             VELDRA_Length passwordLength, VELDRA_StringEncoding passwordEncoding,
                                             char* cookie, VELDRA_Length cookieLength, void* packet, void** reply,
                                             uint32_t timeout, duz::allocator& allocator, TraceContext* trace,
                                             Error& error) {
  return m_runtime->authenticate(session, user, userLength, userEncoding, password, passwordLength, passwordEncoding,
                                 cookie, cookieLength, packet, reply, timeout, allocator, trace, error);
}
void SingleThreadClientRuntime::getUserName(const Session& session, const char*& name, VELDRA_Length& length,
                                            VELDRA_StringEncoding& encoding) {
  m_runtime->getUserName(session, name, length, encoding);
}
bool SingleThreadClientRuntime::releaseSession(const Session& session, Error& error) {
  return m_runtime->releaseSession(session, error);
}
bool SingleThreadClientRuntime::request(const Session& session, const void* const* data, const size_t* lengths,
                                        size_t count, int64_t& sendtime, Error& error) {
  return m_runtime->request(session, data, lengths, count, sendtime, error);
}
bool SingleThreadClientRuntime::receive(const Session& session, void** data, size_t& length, duz::allocator& allocator,
                                        int64_t& receivetime, Error& error) {
  return m_runtime->receive(session, data, length, allocator, receivetime, error);
}
void SingleThreadClientRuntime::abortCommunication(const Session& session) { m_runtime->abortCommunication(session); }
void SingleThreadClientRuntime::breakCommunication(const Session& session) { m_runtime->breakCommunication(session); }
bool SingleThreadClientRuntime::cancelCurrentCommand(const Session& session, Error& error) {
  return m_runtime->cancelCurrentCommand(session, error);
}
// Unlike spin locks, mutexes are real: a handle made here is the wrapped runtime's handle and may
// be passed straight to it.
bool SingleThreadClientRuntime::createMutex(MutexHandle& handle, duz::allocator& allocator) {
  return m_runtime->createMutex(handle, allocator);
}
bool SingleThreadClientRuntime::lockMutex(MutexHandle handle) { return m_runtime->lockMutex(handle); }
bool SingleThreadClientRuntime::releaseMutex(MutexHandle handle) { return m_runtime->releaseMutex(handle); }
bool SingleThreadClientRuntime::destroyMutex(MutexHandle& handle, duz::allocator& allocator) {
  return m_runtime->destroyMutex(handle, allocator);
}
// Counter values come from the wrapped runtime's counter, so they follow whatever sequence it
// keeps.
bool SingleThreadClientRuntime::createCounter(CounterHandle& handle, duz::allocator& allocator, Error& error) {
  return m_runtime->createCounter(handle, allocator, error);
}
uint32_t SingleThreadClientRuntime::nextCounter(CounterHandle handle) { return m_runtime->nextCounter(handle); }
bool SingleThreadClientRuntime::destroyCounter(CounterHandle handle, duz::allocator& allocator, Error& error) {
  return m_runtime->destroyCounter(handle, allocator, error);
}
bool SingleThreadClientRuntime::createSemaphore(SemaphoreHandle& handle, int32_t initialValue,
                                                duz::allocator& allocator, Error& error) {
  return m_runtime->createSemaphore(handle, initialValue, allocator, error);
}
bool SingleThreadClientRuntime::waitSemaphore(SemaphoreHandle handle) { return m_runtime->waitSemaphore(handle); }
bool SingleThreadClientRuntime::signalSemaphore(SemaphoreHandle handle) { return m_runtime->signalSemaphore(handle); }
bool SingleThreadClientRuntime::destroySemaphore(SemaphoreHandle& handle, duz::allocator& allocator, Error& error) {
  return m_runtime->destroySemaphore(handle, allocator, error);
}
void SingleThreadClientRuntime::setCurrentFlagsInTraceContext(TaskTraceContext* context) {
  m_runtime->setCurrentFlagsInTraceContext(context);
}
Runtime::TraceContext* SingleThreadClientRuntime::getTraceContext() { return m_runtime->getTraceContext(); }
void SingleThreadClientRuntime::stopTraceWriting() { m_runtime->stopTraceWriting(); }
void SingleThreadClientRuntime::setTraceOptions(const PropertyMap& traceOptions) {
  m_runtime->setTraceOptions(traceOptions);
}
void SingleThreadClientRuntime::getTraceOptions(PropertyMap& traceOptions) { m_runtime->getTraceOptions(traceOptions); }
void SingleThreadClientRuntime::addTraceFlags(uint32_t bits) { m_runtime->addTraceFlags(bits); }
void SingleThreadClientRuntime::removeTraceFlags(uint32_t bits) { m_runtime->removeTraceFlags(bits); }
const char* SingleThreadClientRuntime::getModuleFileName() { return m_runtime->getModuleFileName(); }
const char* SingleThreadClientRuntime::getVirtualHostName() { return m_runtime->getVirtualHostName(); }
void SingleThreadClientRuntime::flushTrace() { m_runtime->flushTrace(); }
bool SingleThreadClientRuntime::existsExternalTracewriter() { return m_runtime->existsExternalTracewriter(); }
void SingleThreadClientRuntime::setExternalTracewriter(ExternalTraceWriter writer) {
  m_runtime->setExternalTracewriter(writer);
}
void SingleThreadClientRuntime::callExternalTracewriter(const char* text, size_t length) {
  m_runtime->callExternalTracewriter(text, length);
}
void SingleThreadClientRuntime::setMemoryBarrier() { m_runtime->setMemoryBarrier(); }
bool SingleThreadClientRuntime::incrementErrorCounter(int32_t code) { return m_runtime->incrementErrorCounter(code); }
// A reference to the wrapped runtime's own map, so any change made through it changes that
// runtime's trace streams as well.
duz::smart_ptr<Runtime::TraceStreamHolderMap>& SingleThreadClientRuntime::getTraceStreamHolderMap() {
  return m_runtime->getTraceStreamHolderMap();
}
// Memory taken from here and from the wrapped runtime comes out of the same allocator.
duz::allocator& SingleThreadClientRuntime::global_allocator() { return m_runtime->global_allocator(); }

}  // namespace VELDRA
