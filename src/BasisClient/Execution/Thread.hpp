// Execution::Thread: the runtime's thread object. A derived class supplies
// the body in run(); the object is at the same time the execution context
// of the system thread it starts. It is started normally, suspended,
// detached or with process scope; named (the name also goes to the
// operating system's thread, at most 31 characters); and either joined or
// forgotten by its owner, after which destroy() decides what happens to
// the object. An exception that escapes run() ends the process.
//
// System call failures of start() are traced on TRACE_BASIS and reported
// as false; misuse (joining a detached thread or oneself, detaching twice,
// destroying a running thread object, starting from a wrong state) is a
// fatal assertion.
#ifndef BASISCLIENT_EXECUTION_THREAD_HPP
#define BASISCLIENT_EXECUTION_THREAD_HPP

#include <pthread.h>

#include <cstdint>

#include "BasisClient/Execution/Context.hpp"
#include "BasisClient/Synchronization/SystemMutex.hpp"
#include "BasisClient/Synchronization/SystemSemaphore.hpp"

namespace Execution {

class Thread : public Context {
 public:
  enum CreationFlags { Normal = 0, Suspended = 1, Detached = 2, ProcessScope = 4 };
  enum { THREAD_NAME_SIZE = 32 };
  // The thread's result: 0 when run() returned true, else what run() left
  // (-1 unless it set one).
  typedef intptr_t ThreadRC;

  // A null name gives "unnamed-Thread"; longer names are cut to 31
  // characters.
  explicit Thread(const char* name);
  // Fatal while a system thread handle is still set.
  ~Thread() override;

  virtual bool run(ThreadRC& rc) = 0;
  // Called once the owner or the thread's end has let go of the object;
  // nothing by default (a derived class may delete itself here).
  virtual void destroyObject() {}
  virtual void destroy() { destroyObject(); }
  virtual void setExecutionContextName(const char* name);

  // True when the system thread was started; returns after the new thread
  // has stored its kernel id.
  bool start(CreationFlags flags);
  bool start() { return start(Normal); }
  // Waits for the thread's end; rc receives its result.
  bool join(ThreadRC& rc);
  // Detaches the system thread; the object is destroyed now when the thread
  // has already stopped, else by the thread's end.
  void forget();
  bool isAlive() const;

  ContextID getContextID() const override { return __atomic_load_n(&m_threadID, __ATOMIC_ACQUIRE); }
  const char* getThreadName() const { return m_threadName; }
  pthread_t threadHandle() const { return m_thrHnd; }
  ThreadID getThreadID() const { return __atomic_load_n(&m_threadID, __ATOMIC_ACQUIRE); }
  bool needJoin() const { return m_thrHnd != 0 && __atomic_load_n(&m_detached, __ATOMIC_ACQUIRE) == 0; }

  // The calling thread's kernel id (gettid) and pthread_self().
  static ThreadID getCurrentThreadID();
  static pthread_t getSystemThreadID();
  // The calling thread's context when it is a Thread, else null.
  static Thread* selfFast();
  // The same after giving a thread without context a system context.
  static Thread* selfPtr();
  static void doMilliSleep(uint64_t ms) { milliSleep(ms); }

  // Names the system thread when this object is the calling thread's
  // current context.
  void setThreadName();
  void initContext() { initializeExecutionContext(); }

  void suspendForSynchronization(bool) override { m_suspendSemaphore.wait(); }
  bool timedSuspendForSynchronization(uint64_t timeout, bool) override {
    return m_suspendSemaphore.timedWait(timeout);
  }
  void resumeForSynchronization(Context&) override { resume(); }
  void resumeForSynchronizationShared(Context&) override { resume(); }

 private:
  static void* staticMain(void* arg);
  ThreadRC staticMainImp();
  void endThread();
  void destroyObjectImpl(bool deferred);
  void setDetachedOnce();
  void resume() {
    impl::storeFence();
    m_suspendSemaphore.signal();
  }

  Synchronization::SystemMutex m_lock;
  pthread_t m_thrHnd;
  char m_threadName[THREAD_NAME_SIZE];
  bool m_stopped;
  bool m_startSuspended;
  bool m_isSuspended;
  uint32_t m_detached;
  ThreadID m_threadID;
  uint64_t m_pthreadID;
  Synchronization::SystemTimedSemaphore m_suspendSemaphore;
};

}  // namespace Execution

#endif
