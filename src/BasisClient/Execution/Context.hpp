// Execution::Context: the per-thread object that carries a thread's name,
// kind and state, and through which the thread is suspended and resumed
// when it waits on a barrier or a lock.
//
// Threads started through Execution::Thread are their own context. Any
// other thread receives a system context the first time it asks: the first
// four come from a static pool, later ones from the heap; a thread's system
// context goes back to a free list when the thread ends and is handed out
// again before any new one is made. Contexts are never freed.
//
// The calling thread's context is one thread-local pointer,
// Execution::impl::TLSInstance, read inline: self() on a thread that has a
// context costs one thread-local read and one load.
#ifndef BASISCLIENT_EXECUTION_CONTEXT_HPP
#define BASISCLIENT_EXECUTION_CONTEXT_HPP

#include <cstddef>
#include <cstdint>

#include "BasisClient/Container/SafePointerHolder.hpp"
#include "BasisClient/Execution/ContextState.hpp"
#include "duz/auto_object"
#include "duz/exception"

namespace Execution {

typedef uint64_t ContextID;
typedef uint64_t ThreadID;

class Context;

namespace impl {

// The calling thread's context: null before first use; the all-ones marker
// while its current context is being destroyed and while a system context
// is being obtained for it; else the context. A plain thread-local word (no
// dynamic initialisation), so inline readers touch it directly.
extern __thread Context* TLSInstance;

// A store fence: the waker's writes are visible to the thread it wakes.
// ThreadSanitizer refuses fences; it sees the semaphore's own ordering.
inline void storeFence() {
#if !defined(__SANITIZE_THREAD__)
  __atomic_thread_fence(__ATOMIC_RELEASE);
#endif
}

inline Context* invalidContextMarker() { return reinterpret_cast<Context*>(intptr_t(-1)); }

// Clears the calling thread's context pointer when the context is destroyed
// as that thread's current one (the last step of its destruction).
class ContextTLSresetter {
 public:
  ContextTLSresetter() : m_ClearExecutionContextInDestructor(false) {}
  ~ContextTLSresetter();

 protected:
  bool m_ClearExecutionContextInDestructor;
};

class SystemContext;

}  // namespace impl

class Context : public impl::ContextTLSresetter {
 public:
  enum ContextType : int32_t { Context_Unknown = 0, Context_Thread = 1, Context_Task = 2 };
  enum { UNKNOWNEXCEPTION_TRACESIZE = 32, RECENT_EXCEPTION_SIZE = 5 };

  struct RecentException {
    RecentException() : m_Timestamp(0) {}
    duz::auto_object<duz::exception> m_Exc;
    uint64_t m_Timestamp;
  };

  Context(const char* name, ContextType type);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  virtual ContextID getContextID() const = 0;
  virtual void enterWait(void*) {}
  virtual void returnFromWait() {}
  // Destroying the calling thread's current context leaves the thread
  // without one; destroying a context while the thread's pointer holds the
  // marker ends the process.
  virtual ~Context();
  // Gives a system context back to the free list; nothing for others.
  virtual void destroySystemContext() {}
  // Name, type, links to itself, state Initialized.
  virtual void resetSystemContext(const char* name, ContextType type);
  virtual void suspendForSynchronization(bool) = 0;
  // Time-out in microseconds, 0 without limit; true when the time ran out.
  virtual bool timedSuspendForSynchronization(uint64_t timeout, bool) = 0;
  // Wake the suspended owner; any thread may call these.
  virtual void resumeForSynchronization(Context& by) = 0;
  virtual void resumeForSynchronizationShared(Context& by) = 0;
  virtual void rescheduleForSynchronization() {}

  // The calling thread's context; a thread without one gets a system
  // context. Ends the process while the thread's context is being
  // destroyed.
  static Context& self() {
    Context* c = impl::TLSInstance;
    if (__builtin_expect(c == nullptr, 0)) return createSelf();
    if (__builtin_expect(c == impl::invalidContextMarker(), 0)) crashOnInvalidContext();
    return *c->m_pLink;
  }
  bool isCurrentExecutionContext() const {
    const Context* c = impl::TLSInstance;
    return c == this || (c != nullptr && c != impl::invalidContextMarker() && c->m_pLink == this);
  }

  // Makes this context the calling thread's current one; its state must be
  // Starting. A system context that was current goes back to the free list.
  void initializeExecutionContext();
  bool prepareExecutionContext() { return true; }
  void contextTerminates() {}

  const char* getExecutionContextName() const { return m_pTempName; }
  // Stores the pointer; the text is not copied.
  void setExecutionContextName(const char* name) { m_pTempName = name; }
  ContextType getContextType() const { return m_type; }
  const ContextState& getState() const { return *__atomic_load_n(&m_pState, __ATOMIC_ACQUIRE); }
  void setState(const ContextState& state) { __atomic_store_n(&m_pState, &state, __ATOMIC_RELEASE); }
  // Replaces expected by state; false (nothing changed) when another state
  // was found.
  bool changeState(const ContextState& expected, const ContextState& state) {
    const ContextState* e = &expected;
    return __atomic_compare_exchange_n(&m_pState, &e, &state, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
  }

  // A system context goes back to the free list and ctx becomes null;
  // other contexts are left alone.
  static void recycleSystemContext(Context*& ctx);
  // Clears the thread's pointer and crashes: "accessing a destroyed
  // Execution::Context".
  [[noreturn]] static void crashOnInvalidContext();

 protected:
  explicit Context(ContextType type);

  ContextType m_type;
  Context* m_pLink;
  Context* m_pParent;
  const ContextState* m_pState;
  size_t m_unknownExceptionTraceSize;
  const void* m_unknownExceptionTrace[UNKNOWNEXCEPTION_TRACESIZE];
  const void* m_pUnknownExceptionAddr;
  const void* m_pUnknownExceptionTypeInfo;
  RecentException m_recentException[RECENT_EXCEPTION_SIZE];
  Container::SafePointerHolder<RecentException> m_recentExceptionSafePointer[RECENT_EXCEPTION_SIZE];
  bool m_recentExceptionActive;
  size_t m_recentExceptionIndex;
  const char* m_pTempName;

 private:
  static Context& createSelf();
  void beginDestruction();
};

// Sleeps the calling thread; an interrupted sleep goes on with the time
// left. Any other failure raises duz::runtime_error "Error in
// Execution::milliSleep()".
void milliSleep(uint64_t milliseconds);

}  // namespace Execution

#endif
