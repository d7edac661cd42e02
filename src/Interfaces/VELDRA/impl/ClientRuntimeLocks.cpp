// The client runtime's locks, counters and semaphores: recursive system
// mutexes and counting semaphores on the caller's allocator, and a counter
// raised by one atomic add.
//
// Every mutex and spin lock made here is on one list, so that the child of
// a fork can free those another thread of the parent held (rule CHILD,
// Execution/ForkLocks.hpp). The list's lock is held only to link or unlink
// an entry, and each link or unlink changes the chain of next pointers by
// one store: the chain is whole at every moment, also in a child whose
// parent was cut off in the middle. The child handler, registered at load
// (before the runtime's, which runs after it), walks it, makes the lock anew
// and sets the back pointers from the chain.
#include <pthread.h>

#include <cstddef>
#include <new>

#include "BasisClient/Execution/ChildHandler.hpp"
#include "BasisClient/Execution/ForkSteps.hpp"
#include "BasisClient/Execution/Thread.hpp"
#include "BasisClient/Synchronization/SystemSemaphore.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"

namespace VELDRA {

namespace {

template <class T>
void unmake(T* object, duz::allocator& allocator) {
  object->~T();
  allocator.deallocate(object);
}

// The runtime's mutex: a Synchronization::SystemMutex (same layout, same
// owner value, so that SystemMutex's own lock and unlock may be used on it
// as well), locked and unlocked here with the calling thread's identity
// taken from a per-thread copy instead of a call of pthread_self per
// operation: lockMutex and releaseMutex are the client library's most
// frequent calls.
class RuntimeMutex : public Synchronization::SystemMutex {
 public:
  void lockFast() {
    void* const self = thisThread();
    if (owner() == self) {
      ++m_lockCount;
      return;
    }
    const int rc = pthread_mutex_lock(posix());
    if (rc != 0) lockFailed(rc);
    if (owner() != nullptr || m_lockCount != 0) acquiredInUse();
    setOwner(self);
    m_lockCount = 1;
  }
  void unlockFast() {
    if (owner() != thisThread()) unlockedByOther();
    if (--m_lockCount > 0) return;
    setOwner(nullptr);
    m_lockCount = 0;
    const int rc = pthread_mutex_unlock(posix());
    if (rc != 0) unlockFailed(rc);
  }

 private:
  static void* thisThread() {
    static thread_local void* self = nullptr;
    if (__builtin_expect(self == nullptr, 0)) self = Synchronization::impl::currentThread();
    return self;
  }
};
static_assert(sizeof(RuntimeMutex) == sizeof(Synchronization::SystemMutex), "a runtime mutex is a system mutex");

RuntimeMutex* mutexOf(Runtime::MutexHandle handle) { return static_cast<RuntimeMutex*>(handle); }

typedef ClientRuntime::MadeLock MadeLock;

// The list of made locks; its links are read and written as atomics, which
// the child reads without the lock.
pthread_mutex_t s_madeLock = PTHREAD_MUTEX_INITIALIZER;
MadeLock* s_made = nullptr;

MadeLock* load(MadeLock* const& link) { return __atomic_load_n(&link, __ATOMIC_ACQUIRE); }
void store(MadeLock*& link, MadeLock* value) { __atomic_store_n(&link, value, __ATOMIC_RELEASE); }

void enlist(MadeLock& made, Synchronization::SystemMutex& mutex) {
  made.mutex = &mutex;
  pthread_mutex_lock(&s_madeLock);
  MadeLock* const head = load(s_made);
  store(made.next, head);
  store(made.prev, nullptr);
  if (head != nullptr) store(head->prev, &made);
  store(s_made, &made);  // the one store that puts it on the chain
  pthread_mutex_unlock(&s_madeLock);
}

void delist(MadeLock& made) {
  pthread_mutex_lock(&s_madeLock);
  MadeLock* const next = load(made.next);
  MadeLock* const prev = load(made.prev);
  store(prev != nullptr ? prev->next : s_made, next);  // the one store that takes it off
  if (next != nullptr) store(next->prev, prev);
  pthread_mutex_unlock(&s_madeLock);
}

// A runtime mutex with its entry in front of it.
struct MadeMutex {
  MadeLock made;
  RuntimeMutex mutex;
};

MadeMutex* madeOf(RuntimeMutex* mutex) {
  return reinterpret_cast<MadeMutex*>(reinterpret_cast<char*>(mutex) - offsetof(MadeMutex, mutex));
}

Synchronization::SystemSemaphore* semaphoreOf(Runtime::SemaphoreHandle handle) {
  return static_cast<Synchronization::SystemSemaphore*>(handle);
}

void freeIfHeldByOtherThread(Synchronization::SystemMutex& mutex) {
  // Free, or held by this thread: tryLock takes it (once more) at once.
  if (mutex.tryLock())
    mutex.unlock();
  else
    new (&mutex) Synchronization::SystemMutex();
}

// In the child: frees every mutex and spin lock on the list that a thread
// other than the forking one held.
void freeMadeLocksInChild() {
  pthread_mutex_init(&s_madeLock, nullptr);
  MadeLock* prev = nullptr;
  for (MadeLock* made = load(s_made); made != nullptr; made = load(made->next)) {
    store(made->prev, prev);
    freeIfHeldByOtherThread(*made->mutex);
    prev = made;
  }
}
const Execution::ChildHandler s_childHandler EXECUTION_AT_LOAD(&freeMadeLocksInChild);

}  // namespace

void ClientRuntime::freeIfHeldByOther(Synchronization::SystemMutex& mutex) { freeIfHeldByOtherThread(mutex); }

ClientRuntime::ClientRuntimeSpinlock::ClientRuntimeSpinlock(duz::allocator& allocator) : m_allocator(allocator) {
  enlist(m_made, m_mutex);
}

ClientRuntime::ClientRuntimeSpinlock::~ClientRuntimeSpinlock() { delist(m_made); }

bool ClientRuntime::ClientRuntimeSpinlock::lock() {
  m_mutex.lock();
  return true;
}

bool ClientRuntime::ClientRuntimeSpinlock::unlock() {
  m_mutex.unlock();
  return true;
}

bool ClientRuntime::ClientRuntimeSpinlock::deleteLock() {
  duz::allocator& allocator = m_allocator;
  this->~ClientRuntimeSpinlock();
  allocator.deallocate(this);
  return true;
}

Runtime::Spinlock* ClientRuntime::createSpinlock(duz::allocator& allocator) {
  void* memory = allocator.allocate(sizeof(ClientRuntimeSpinlock));
  return new (memory) ClientRuntimeSpinlock(allocator);
}

bool ClientRuntime::releaseSpinlock(duz::allocator&, Spinlock* lock) {
  // The lock gives its memory back to the allocator it came from.
  return lock == nullptr || lock->deleteLock();
}

bool ClientRuntime::createMutex(MutexHandle& handle, duz::allocator& allocator) {
  MadeMutex* made = duz::new_object<MadeMutex>(allocator);
  enlist(made->made, made->mutex);
  handle = static_cast<Synchronization::SystemMutex*>(&made->mutex);
  return true;
}

bool ClientRuntime::lockMutex(MutexHandle handle) {
  if (handle == nullptr) return false;
  mutexOf(handle)->lockFast();
  return true;
}

bool ClientRuntime::releaseMutex(MutexHandle handle) {
  if (handle == nullptr) return false;
  mutexOf(handle)->unlockFast();
  return true;
}

bool ClientRuntime::destroyMutex(MutexHandle& handle, duz::allocator& allocator) {
  if (handle == nullptr) return true;
  MadeMutex* made = madeOf(mutexOf(handle));
  delist(made->made);
  unmake(made, allocator);
  handle = nullptr;
  return true;
}

// Made free in a child by the completion of its fork, which therefore comes
// first (Execution/ForkLocks.hpp).
void ClientRuntime::lockSecureStore() {
  completeForkIfPending();
  m_secure_store_mutex.lock();
  Execution::testing::reachForkStep("VELDRA/ClientRuntime/SecureStore");
}

void ClientRuntime::unlockSecureStore() { m_secure_store_mutex.unlock(); }

bool ClientRuntime::createCounter(CounterHandle& handle, duz::allocator& allocator, Error&) {
  uint32_t* counter = static_cast<uint32_t*>(allocator.allocate(sizeof(uint32_t)));
  *counter = 0;
  handle = counter;
  return true;
}

uint32_t ClientRuntime::nextCounter(CounterHandle handle) {
  if (handle == nullptr) return 0;
  // The counter is one 32-bit word; it wraps from 0xFFFFFFFF to 0.
  return __atomic_add_fetch(static_cast<uint32_t*>(handle), 1u, __ATOMIC_SEQ_CST);
}

bool ClientRuntime::destroyCounter(CounterHandle handle, duz::allocator& allocator, Error& error) {
  if (handle == nullptr) {
    error.setError(-1, "Invalid counter handle");
    return false;
  }
  allocator.deallocate(handle);
  return true;
}

Execution::ThreadID ClientRuntime::getCurrentThreadID() { return Execution::Thread::getCurrentThreadID(); }

bool ClientRuntime::createSemaphore(SemaphoreHandle& handle, int32_t initialValue, duz::allocator& allocator,
                                    Error& error) {
  if (initialValue != 0) {
    error.setError(-1, "Invalid initial semaphore value (only 0 supported)");
    return false;
  }
  handle = duz::new_object<Synchronization::SystemSemaphore>(allocator);
  return true;
}

bool ClientRuntime::waitSemaphore(SemaphoreHandle handle) {
  if (handle == nullptr) return false;
  semaphoreOf(handle)->wait();
  return true;
}

bool ClientRuntime::signalSemaphore(SemaphoreHandle handle) {
  if (handle == nullptr) return false;
  semaphoreOf(handle)->signal();
  return true;
}

bool ClientRuntime::destroySemaphore(SemaphoreHandle& handle, duz::allocator& allocator, Error& error) {
  if (handle == nullptr) {
    error.setError(-1, "Invalid semaphore handle");
    return false;
  }
  // The handle keeps its value; the caller must not use it again.
  unmake(semaphoreOf(handle), allocator);
  return true;
}

void ClientRuntime::setMemoryBarrier() {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer refuses fences; a sequentially consistent
  // read-modify-write orders as much and is what it models.
  static uint32_t s_barrier = 0;
  __atomic_fetch_add(&s_barrier, 0, __ATOMIC_SEQ_CST);
#else
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
#endif
}

}  // namespace VELDRA
