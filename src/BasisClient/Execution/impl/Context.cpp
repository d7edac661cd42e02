// Execution contexts, the system contexts of foreign threads, milliSleep.
#include "BasisClient/Execution/Context.hpp"

#include <errno.h>
#include <time.h>

#include <new>

#include "BasisClient/Crash.hpp"
#include "BasisClient/Diagnose/AssertError.hpp"
#include "BasisClient/Execution/GatedScope.hpp"
#include "BasisClient/Execution/RunOnce.hpp"
#include "BasisClient/Execution/Thread.hpp"
#include "BasisClient/Execution/impl/SystemContext.hpp"
#include "duz/allocator"
#include "duz/stdexcept"

namespace Execution {

namespace impl {

// The calling thread's current context: null until it gets one, and invalidContextMarker() while
// createSelf is setting one up or while the current context is being destroyed.
__thread Context* TLSInstance = nullptr;

// The flag is set only by beginDestruction, when the context being destroyed was the thread's
// current one; only then is the thread's slot, which holds the marker, cleared to null.
ContextTLSresetter::~ContextTLSresetter() {
  if (m_ClearExecutionContextInDestructor) TLSInstance = nullptr;
}

namespace {

// The pool: four contexts in static storage, slots handed out by
// compare-and-swap on the count.
alignas(SystemContext) unsigned char s_ContextSpace[SystemContext::POOL_SIZE][sizeof(SystemContext)];
// Pool slots handed out so far; it only grows and stops at POOL_SIZE, after which contexts come
// from the heap.
uint32_t s_ContextIndex = 0;

// Filled by create_FreelistMutex under runOnceUnchecked; the flag below is that run-once flag.
Synchronization::SystemMutex* s_pFreelistMutexStorage = nullptr;
bool s_freelistMutexCreated = false;
alignas(Synchronization::SystemMutex) unsigned char
    s_freelistMutexSpace[sizeof(Synchronization::SystemMutex)];

// The free list is held inside the fork gate: its holders only link or
// unlink a context (and make the thread key once).
typedef GatedScope<Synchronization::SystemMutex> FreelistScope;
const char kFreelistLockName[] = "Execution/ContextFreelist";

// The mutex is built in static storage and its address is published last with a release store, so
// a reader that sees the pointer sees a finished mutex.
void create_FreelistMutex(void*) {
  auto* m = new (s_freelistMutexSpace) Synchronization::SystemMutex();
  __atomic_store_n(&s_pFreelistMutexStorage, m, __ATOMIC_RELEASE);
}

}  // namespace

SystemContext* SystemContext::s_pFreelist = nullptr;
Synchronization::SystemMutex* SystemContext::s_pFreelistMutex = nullptr;
pthread_key_t SystemContext::s_DestructorTLS = pthread_key_t(-1);

SystemContext::SystemContext()
    : Context("<SYSTEM>", Context_Unknown),
      m_pNextInFreelist(nullptr),
      m_lockSemaphore(0),
      m_hThread(0),
      m_SysContextID(0),
      m_threadID(Thread::getCurrentThreadID()) {}

// Fast path: the cached class pointer. Otherwise the mutex is created once, and its published
// address is copied into the cache.
Synchronization::SystemMutex& SystemContext::getFreelistMutex() {
  Synchronization::SystemMutex* m = __atomic_load_n(&s_pFreelistMutex, __ATOMIC_ACQUIRE);
  if (m != nullptr) return *m;
  Execution::runOnceUnchecked(&create_FreelistMutex, nullptr, s_freelistMutexCreated);
  m = __atomic_load_n(&s_pFreelistMutexStorage, __ATOMIC_ACQUIRE);
  __atomic_store_n(&s_pFreelistMutex, m, __ATOMIC_RELEASE);
  return *m;
}

// Both callers hold the free-list lock, so the key is created at most once; pthread_key_t(-1)
// means none yet, and a failed create is a fatal assertion.
void SystemContext::initializeDestructor() {
  if (s_DestructorTLS != pthread_key_t(-1)) return;
  pthread_key_t key;
  const int rc = ::pthread_key_create(&key, &SystemContext::destroyCallback);
  if (rc != 0) BASIS_ASSERT(rc == 0);
  s_DestructorTLS = key;
}

// Runs at thread exit with the value bindToCallingThread stored, and directly from
// recycleSystemContext.
void SystemContext::destroyCallback(void* context) {
  if (context != nullptr) static_cast<SystemContext*>(context)->destroySystemContext();
}

void SystemContext::bindToCallingThread() {
  ::pthread_setspecific(s_DestructorTLS, this);
  m_hThread = ::pthread_self();
}

// A context comes from the free list first, then from a pool slot, then from the heap. In the
// compare-and-swap loop, a failed swap reloads index. With four slots, two threads that both read
// 2 end up with slots 2 and 3; once index is 4, every later caller falls through to the heap.
SystemContext* SystemContext::allocate() {
  SystemContext* context = nullptr;
  {
    FreelistScope lock(getFreelistMutex(), kFreelistLockName);
    initializeDestructor();
    context = s_pFreelist;
    if (context != nullptr) s_pFreelist = context->m_pNextInFreelist;
  }
  if (context != nullptr) {
    // A reused context keeps the name it already had.
    context->resetSystemContext(context->getExecutionContextName(), Context_Unknown);
  } else {
    uint32_t index = __atomic_load_n(&s_ContextIndex, __ATOMIC_RELAXED);
    while (index < POOL_SIZE &&
           !__atomic_compare_exchange_n(&s_ContextIndex, &index, index + 1, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
    }
    void* space;
    if (index < POOL_SIZE) {
      space = s_ContextSpace[index];
    } else {
      space = duz::allocator::adaptor_allocator().allocateNoThrow(sizeof(SystemContext));
      BASIS_ASSERT(space);
    }
    context = new (space) SystemContext();
  }
  context->bindToCallingThread();
  return context;
}

// The semaphore is rebuilt with count 0, so a signal left over from the previous thread cannot
// wake the new one.
void SystemContext::resetSystemContext(const char* name, ContextType type) {
  Context::resetSystemContext(name, type);
  m_lockSemaphore.~SystemTimedSemaphore();
  new (&m_lockSemaphore) Synchronization::SystemTimedSemaphore(0);
}

// Terminating is set before the lock is waited for, and Terminated once it is held. Clearing the
// key value keeps the thread-exit destructor from pushing the context a second time.
void SystemContext::destroySystemContext() {
  setState(ContextState::Terminating);
  FreelistScope lock(getFreelistMutex(), kFreelistLockName);
  setState(ContextState::Terminated);
  ::pthread_setspecific(s_DestructorTLS, nullptr);
  m_hThread = 0;
  m_pNextInFreelist = s_pFreelist;
  s_pFreelist = this;
}

uint32_t SystemContext::poolSlotsHandedOut() {
  return __atomic_load_n(&s_ContextIndex, __ATOMIC_ACQUIRE);
}

// Membership is decided by address range alone; heap contexts fall outside it.
bool SystemContext::isPoolContext(const Context* c) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(c);
  return p >= s_ContextSpace[0] && p < s_ContextSpace[0] + sizeof s_ContextSpace;
}

size_t SystemContext::freeListLength() {
  FreelistScope lock(getFreelistMutex(), kFreelistLockName);
  size_t n = 0;
  for (SystemContext* c = s_pFreelist; c != nullptr; c = c->m_pNextInFreelist) ++n;
  return n;
}

namespace {
// The key exists before main, as does the free-list mutex.
struct SystemContextInitializer {
  // Runs as a static initialiser, so the mutex and the key exist before main.
  SystemContextInitializer() {
    FreelistScope lock(SystemContext::getFreelistMutex(), kFreelistLockName);
    SystemContext::initializeDestructor();
  }
} s_systemContextInitializer;
}  // namespace

}  // namespace impl

// A new context is its own link and parent and starts Initialized.
Context::Context(const char* name, ContextType type)
    : m_type(type),
      m_pLink(this),
      m_pParent(this),
      m_pState(&ContextState::Initialized),
      m_unknownExceptionTraceSize(0),
      m_unknownExceptionTrace(),
      m_pUnknownExceptionAddr(nullptr),
      m_pUnknownExceptionTypeInfo(nullptr),
      m_recentExceptionActive(false),
      m_recentExceptionIndex(0),
      m_pTempName(name) {}

Context::Context(ContextType type) : Context(nullptr, type) {}

Context::~Context() { beginDestruction(); }

// Finding the marker here means a context is being destroyed while another one is still being set
// up or torn down, which crashes the process.
void Context::beginDestruction() {
  if (impl::TLSInstance == impl::invalidContextMarker()) crashOnInvalidContext();
  if (impl::TLSInstance == this) {
    m_ClearExecutionContextInDestructor = true;
    impl::TLSInstance = impl::invalidContextMarker();
  }
}

void Context::resetSystemContext(const char* name, ContextType type) {
  m_pTempName = name;
  m_pParent = m_pLink = this;
  m_type = type;
  setState(ContextState::Initialized);
}

// The slot holds the marker while the context is allocated; the context is then made current and
// moved from Starting to Running.
Context& Context::createSelf() {
  impl::TLSInstance = impl::invalidContextMarker();
  impl::SystemContext* context = impl::SystemContext::allocate();
  BASIS_ASSERT(context);
  context->setState(ContextState::Starting);
  impl::TLSInstance = context;
  context->initializeExecutionContext();
  BASIS_ASSERT(context->isCurrentExecutionContext());
  context->setState(ContextState::Running);
  return *context;
}

// A context that is already current, or whose parent matches the current one's, leaves the slot
// alone. Any other real current context is handed to destroySystemContext before this one replaces
// it.
void Context::initializeExecutionContext() {
  BASIS_ASSERT(getState() == ContextState::Starting);
  Context* current = impl::TLSInstance;
  if (current == this) return;
  if (current != nullptr && current != impl::invalidContextMarker()) {
    if (current == m_pParent || current->m_pParent == m_pParent) return;
    current->destroySystemContext();
  }
  impl::TLSInstance = this;
}

// Only system contexts go back to the free list; the caller's pointer is cleared so it is not used
// again.
void Context::recycleSystemContext(Context*& ctx) {
  impl::SystemContext* system = dynamic_cast<impl::SystemContext*>(ctx);
  if (system == nullptr) return;
  impl::SystemContext::destroyCallback(system);
  ctx = nullptr;
}

void Context::crashOnInvalidContext() {
  impl::TLSInstance = nullptr;
  Basis::crashImpl(__FILE__, __LINE__, "accessing a destroyed Execution::Context");
}

// For example, 1500 ms becomes 1 s and 500000000 ns. nanosleep writes the time still remaining
// into ts, so after EINTR the sleep resumes with only what is left.
void milliSleep(uint64_t milliseconds) {
  struct timespec ts;
  ts.tv_sec = time_t(milliseconds / 1000);
  ts.tv_nsec = long(milliseconds % 1000) * 1000000L;
  while (::nanosleep(&ts, &ts) != 0) {
    if (errno == EINTR) continue;
    throw duz::runtime_error(__FILE__, __LINE__, "Error in Execution::milliSleep()");
  }
}

}  // namespace Execution
