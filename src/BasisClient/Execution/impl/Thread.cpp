// Threads: start, the new thread's run, join, forget.
#include "BasisClient/Execution/Thread.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <exception>

#include "BasisClient/Crash.hpp"
#include "BasisClient/Diagnose/AssertError.hpp"
#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/Diagnose/SystemError.hpp"
#include "BasisClient/Diagnose/TraceStream.hpp"
#include "BasisClient/Execution/RunOnce.hpp"
#include "duz/bad_alloc"
#include "duz/exception"

namespace Execution {

namespace {

// Name stored when the constructor is given a null name.
const char kUnnamed[] = "unnamed-Thread";

// "Thread: <name> <what>: <rc as a system error>" on TRACE_BASIS.
void traceFailure(Diagnose::TraceLevel level, int line, const char* name, const char* what,
                  int rc) {
  Diagnose::TraceStream ts(TRACE_BASIS, level, __FILE__, line);
  ts << "Thread: " << name << " " << what << ": " << duz::msgarg_sysrc(rc);
}

// Reached when setDetachedOnce finds m_detached already 1, for example when forget runs twice or
// after a failed join has already detached the thread.
[[noreturn]] void alreadyDetached(const char* file, int line, const char* name) {
  Diagnose::AssertError e(file, line, "Thread $name$ was already detached, probably parallel forget calls",
                          "rc", nullptr);
  e << duz::msgarg_text("name", name, false);
  duz::tThrow(e);
}

[[noreturn]] void joinError(const char* file, int line, const char* condition, const char* reason) {
  Diagnose::AssertError e(file, line, Execution::ERR_EXEC_THREAD_JOIN_ERR, condition, nullptr);
  e << duz::msgarg_text("reason", reason, false);
  duz::tThrow(e);
}

}  // namespace

// m_suspendSemaphore starts at 0, so a thread started with Suspended blocks in staticMainImp until
// the semaphore is signalled.
Thread::Thread(const char* name)
    : Context(Context_Thread),
      m_thrHnd(0),
      m_stopped(false),
      m_startSuspended(false),
      m_isSuspended(false),
      m_detached(0),
      m_threadID(0),
      m_pthreadID(0),
      m_suspendSemaphore(0) {
  // strncpy leaves no terminator when the name has THREAD_NAME_SIZE characters or more, so the
  // next line forces one; longer names are cut to THREAD_NAME_SIZE - 1 characters.
  std::strncpy(m_threadName, name != nullptr ? name : kUnnamed, THREAD_NAME_SIZE);
  m_threadName[THREAD_NAME_SIZE - 1] = '\0';
  m_pTempName = m_threadName;
}

// A set handle means the thread was neither joined nor forgotten; destroyObjectImpl clears it
// before destroy, so that path passes this check.
Thread::~Thread() {
  const pthread_t handle = __atomic_load_n(&m_thrHnd, __ATOMIC_ACQUIRE);
  if (handle != 0) {
    Diagnose::AssertError e(__FILE__, __LINE__, "Thread handle is not null $(hnd)", "m_thrHnd == 0",
                            nullptr);
    e << duz::msgarg_ptr("hnd", reinterpret_cast<const void*>(handle));
    duz::tThrow(e);
  }
  contextTerminates();
}

void Thread::setExecutionContextName(const char* name) {
  // Copies only when the name differs; a null name keeps the old one but still points m_pTempName
  // back at m_threadName.
  if (name != nullptr && std::strncmp(name, m_threadName, THREAD_NAME_SIZE) != 0) {
    std::strncpy(m_threadName, name, THREAD_NAME_SIZE);
    m_threadName[THREAD_NAME_SIZE - 1] = '\0';
  }
  m_pTempName = m_threadName;
}

// The kernel's thread id from gettid, not the pthread_t that getSystemThreadID returns.
ThreadID Thread::getCurrentThreadID() { return ThreadID(::syscall(SYS_gettid)); }

pthread_t Thread::getSystemThreadID() { return ::pthread_self(); }

Thread* Thread::selfFast() {
  Context* c = impl::TLSInstance;
  // Unlike selfPtr, which goes through Context::self(), this never creates a context: no context,
  // or one that is not a Thread, gives null.
  if (c == impl::invalidContextMarker()) crashOnInvalidContext();
  if (c == nullptr || c->getContextType() != Context_Thread) return nullptr;
  return static_cast<Thread*>(c);
}

Thread* Thread::selfPtr() {
  Context& c = Context::self();
  return c.getContextType() == Context_Thread ? static_cast<Thread*>(&c) : nullptr;
}

void Thread::setThreadName() {
  // PR_SET_NAME names only the calling thread, so the name is applied only when this object is the
  // caller's context.
  if (impl::TLSInstance == this) ::prctl(PR_SET_NAME, m_threadName, 0, 0, 0);
}

bool Thread::isAlive() const {
  const pthread_t handle = __atomic_load_n(&m_thrHnd, __ATOMIC_ACQUIRE);
  // pthread_kill with signal 0 checks that the thread exists without signalling it; a thread that
  // ran endThread while attached also counts as dead through m_stopped.
  return handle != 0 && ::pthread_kill(handle, 0) == 0 &&
         !__atomic_load_n(&m_stopped, __ATOMIC_ACQUIRE);
}

bool Thread::start(CreationFlags flags) {
  // A nonzero handle means the thread runs or has not been joined yet.
  if (__atomic_load_n(&m_thrHnd, __ATOMIC_ACQUIRE) != 0) {
    Diagnose::TraceStream ts(TRACE_BASIS, Diagnose::Trace_Error, __FILE__, __LINE__);
    ts << "Thread '" << m_threadName << "' already running";
    return false;
  }
  if (!prepareExecutionContext()) {
    Diagnose::TraceStream ts(TRACE_BASIS, Diagnose::Trace_Error, __FILE__, __LINE__);
    ts << "Thread '" << m_threadName << "' cannot prepare context for execution";
    return false;
  }
  // Written before pthread_create so the new thread reads the right flag in staticMainImp.
  m_startSuspended = m_isSuspended = (flags & Suspended) != 0;
  __atomic_store_n(&m_detached, (flags & Detached) != 0 ? 1u : 0u, __ATOMIC_RELEASE);
  __atomic_store_n(&m_stopped, false, __ATOMIC_RELEASE);

  const ContextState& state = getState();
  // A context left Suspended makes start fail quietly, without a trace.
  if (state == ContextState::Suspended) return false;
  if (state != ContextState::Initialized) {
    Diagnose::AssertError e(__FILE__, __LINE__,
                            "Context state should be initialized or terminated but is $state$.",
                            "state == ContextState::Initialized", nullptr);
    e << duz::msgarg_text("state", state.getStateName(), false);
    duz::tThrow(e);
  }
  // staticMainImp expects Starting (or Suspended); every failure below moves the state to
  // Terminated so the context does not stay Starting.
  setState(ContextState::Starting);

  pthread_attr_t attr;
  int rc = ::pthread_attr_init(&attr);
  if (rc != 0) {
    setState(ContextState::Terminated);
    traceFailure(Diagnose::Trace_Error, __LINE__, m_threadName, "creation error", rc);
    return false;
  }
  if ((flags & ProcessScope) != 0) {
    rc = ::pthread_attr_setscope(&attr, PTHREAD_SCOPE_PROCESS);
    if (rc != 0)
      traceFailure(Diagnose::Trace_Warning, __LINE__, m_threadName, "pthread_attr_setscope error", rc);
  }
  if ((flags & Detached) != 0) {
    rc = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc != 0) {
      ::pthread_attr_destroy(&attr);
      setState(ContextState::Terminated);
      traceFailure(Diagnose::Trace_Warning, __LINE__, m_threadName, "cannot set detached state", rc);
      return false;
    }
    __atomic_store_n(&m_detached, 1u, __ATOMIC_RELEASE);
  }

  // Cleared before the thread exists because the wait below ends on the first nonzero id; an id
  // left from an earlier run would end it at once.
  __atomic_store_n(&m_threadID, ThreadID(0), __ATOMIC_RELEASE);
  __atomic_store_n(&m_pthreadID, uint64_t(0), __ATOMIC_RELEASE);
  pthread_t handle;
  rc = ::pthread_create(&handle, &attr, &Thread::staticMain, this);
  if (rc != 0) {
    // Leaves the handle clear so a later start is not refused as already running.
    __atomic_store_n(&m_thrHnd, pthread_t(0), __ATOMIC_RELEASE);
    ::pthread_attr_destroy(&attr);
    setState(ContextState::Terminated);
    traceFailure(Diagnose::Trace_Error, __LINE__, m_threadName, "thread creation error", rc);
    return false;
  }
  rc = ::pthread_attr_destroy(&attr);
  if (rc != 0) traceFailure(Diagnose::Trace_Warning, __LINE__, m_threadName, "attr_destroy error", rc);

  // The new thread stores its id first thing; until then it must not be
  // told apart from a thread that has not begun.
  while (__atomic_load_n(&m_threadID, __ATOMIC_ACQUIRE) == 0) Execution::yield();
  // Does nothing on this thread unless this object is its context; the new thread names itself in
  // staticMainImp.
  setThreadName();
  return true;
}

void* Thread::staticMain(void* arg) {
  // A null argument ends the thread with exit value -1.
  if (arg == nullptr) return reinterpret_cast<void*>(intptr_t(-1));
  return reinterpret_cast<void*>(static_cast<Thread*>(arg)->staticMainImp());
}

Thread::ThreadRC Thread::staticMainImp() {
  // The handle is ours to keep until the owner joins or the end of a
  // detached thread clears it; pthread_create may not have stored it yet.
  __atomic_store_n(&m_thrHnd, ::pthread_self(), __ATOMIC_RELEASE);
  __atomic_store_n(&m_pthreadID, uint64_t(::pthread_self()), __ATOMIC_RELEASE);
  __atomic_store_n(&m_threadID, getCurrentThreadID(), __ATOMIC_RELEASE);
  setThreadName();

  Context* me = impl::TLSInstance;
  if (me == impl::invalidContextMarker()) crashOnInvalidContext();
  const ContextState& prevState = getState();
  // The new thread must have no context bound yet, and the object must be Starting or, when the
  // context was left Suspended, Suspended.
  if (!(me == nullptr &&
        (prevState == ContextState::Starting || prevState == ContextState::Suspended))) {
    Diagnose::AssertError e(__FILE__, __LINE__,
                            "Context self should be NULL but is $self$ for thread $thread$ state: $state$ ",
                            "me == NULL && (prevState == &ContextState::Starting || prevState == "
                            "&ContextState::Suspended)",
                            nullptr);
    e << duz::msgarg_ptr("self", me) << duz::msgarg_ptr("thread", this)
      << duz::msgarg_text("state", prevState.getStateName(), false);
    duz::tThrow(e);
  }
  // From here Context::self() and selfFast on this thread return this object.
  impl::TLSInstance = this;
  initializeExecutionContext();
  setThreadName();

  if (m_startSuspended) {
    m_suspendSemaphore.wait();
    m_isSuspended = false;
  }
  if (!isCurrentExecutionContext())
    Diagnose::AssertError::triggerAssert("pThis->isCurrentExecutionContext() == true", __FILE__,
                                         __LINE__);
  // Only a caller that breaks the rules changes the state meanwhile; its
  // state is then kept.
  changeState(prevState, ContextState::Running);

  ThreadRC rc = -1;
  try {
    // run may set rc through its reference; a true result still makes the exit value 0, and false
    // keeps whatever run left, -1 if it set nothing.
    if (run(rc)) rc = 0;
  } catch (const duz::bad_alloc& e) {
    // Every exception escaping run ends in crashImpl, so none leaves the thread's start routine.
    duz::uncaught_exception_check(true);
    Basis::crashImpl(__FILE__, __LINE__, "Unhandled bad_alloc", e);
  } catch (const duz::exception& e) {
    duz::uncaught_exception_check(true);
    Basis::crashImpl(__FILE__, __LINE__, e);
  } catch (const std::exception& e) {
    duz::uncaught_exception_check(true);
    Basis::crashImpl(__FILE__, __LINE__, e);
  } catch (...) {
    duz::uncaught_exception_check(true);
    Basis::crashImpl(__FILE__, __LINE__, "Unhandled unknown exception");
  }
  {
    Synchronization::SystemMutexScope lock(m_lock);
    setState(ContextState::Terminating);
  }
  endThread();
  return rc;
}

void Thread::endThread() {
  bool detached;
  {
    Synchronization::SystemMutexScope lock(m_lock);
    // Read under m_lock, which forget and a failed join also hold while they set the detached
    // flag, so either they see m_stopped set here or this sees detached and destroys the object
    // itself.
    detached = __atomic_load_n(&m_detached, __ATOMIC_ACQUIRE) != 0;
    if (!detached) __atomic_store_n(&m_stopped, true, __ATOMIC_RELEASE);
    setState(ContextState::Terminated);
  }
  // After this the object may be gone; staticMainImp returns its local rc and touches no member.
  if (detached) destroyObjectImpl(true);
}

void Thread::destroyObjectImpl(bool deferred) {
  // Only a detached thread may destroy its own object at its end.
  if (deferred && __atomic_load_n(&m_detached, __ATOMIC_ACQUIRE) != 1)
    Diagnose::AssertError::triggerAssert("!deferred || m_detached == 1", __FILE__, __LINE__);
  // Cleared before destroy so the destructor's handle check passes.
  __atomic_store_n(&m_thrHnd, pthread_t(0), __ATOMIC_RELEASE);
  destroy();
}

void Thread::setDetachedOnce() {
  uint32_t expected = 0;
  // The exchange from 0 to 1 succeeds once; any second caller throws through alreadyDetached.
  if (!__atomic_compare_exchange_n(&m_detached, &expected, 1u, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE))
    alreadyDetached(__FILE__, __LINE__, m_threadName);
}

bool Thread::join(ThreadRC& rc) {
  // Without a handle (never started, or already joined) the object is destroyed at once and join
  // reports success with rc 0.
  rc = 0;
  const pthread_t handle = __atomic_load_n(&m_thrHnd, __ATOMIC_ACQUIRE);
  if (handle != 0) {
    if (__atomic_load_n(&m_detached, __ATOMIC_ACQUIRE) != 0)
      joinError(__FILE__, __LINE__, "m_detached == 0", "thread is detached");
    // A thread joining itself would wait forever in pthread_join.
    if (getCurrentThreadID() == getThreadID())
      joinError(__FILE__, __LINE__, "getCurrentThreadID() != m_threadID", "possible deadlock");
    void* result = nullptr;
    const int err = ::pthread_join(handle, &result);
    if (err == 0) {
      // The value staticMain returned: the rc of staticMainImp, or -1 for a null argument.
      rc = reinterpret_cast<ThreadRC>(result);
      __atomic_store_n(&m_thrHnd, pthread_t(0), __ATOMIC_RELEASE);
    } else {
      traceFailure(Diagnose::Trace_Error, __LINE__, m_threadName, "pthread_join error", err);
      __atomic_store_n(&m_thrHnd, pthread_t(0), __ATOMIC_RELEASE);
      {
        Diagnose::TraceStream ts(TRACE_BASIS, Diagnose::Trace_Error, __FILE__, __LINE__);
        ts << "Thread: " << m_threadName << " error terminating thread - make it detached";
      }
      // The thread is made detached; if it has already stopped the object is destroyed here,
      // otherwise endThread will find it detached and destroy it.
      bool stopped;
      {
        Synchronization::SystemMutexScope lock(m_lock);
        setDetachedOnce();
        stopped = __atomic_load_n(&m_stopped, __ATOMIC_ACQUIRE);
      }
      if (stopped) destroyObjectImpl(false);
      return false;
    }
  }
  destroyObjectImpl(false);
  return true;
}

void Thread::forget() {
  // An already detached thread, including one created with Detached, needs nothing more.
  if (__atomic_load_n(&m_detached, __ATOMIC_ACQUIRE) != 0) return;
  bool destroyNow;
  {
    Synchronization::SystemMutexScope lock(m_lock);
    setDetachedOnce();
    // Destroys now if the thread has ended while attached or is not alive (no handle, or no such
    // thread); otherwise the thread's endThread destroys the object.
    destroyNow = __atomic_load_n(&m_stopped, __ATOMIC_ACQUIRE) || !isAlive();
    const pthread_t handle = __atomic_load_n(&m_thrHnd, __ATOMIC_ACQUIRE);
    if (handle != 0) {
      // Lets the system free the thread's resources when it ends, since nobody will join it.
      const int rc = ::pthread_detach(handle);
      if (rc != 0) traceFailure(Diagnose::Trace_Error, __LINE__, m_threadName, "pthread_detach error", rc);
    }
  }
  if (destroyNow) destroyObjectImpl(false);
}

}  // namespace Execution
