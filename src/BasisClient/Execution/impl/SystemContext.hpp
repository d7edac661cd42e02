// Execution::impl::SystemContext: the context of a thread that was not
// started through Execution::Thread. Handed out by Context::self() from a
// pool of four in static storage, then from the heap; recycled through a
// free list (last in, first out) when its thread ends, never freed.
#ifndef BASISCLIENT_EXECUTION_IMPL_SYSTEMCONTEXT_HPP
#define BASISCLIENT_EXECUTION_IMPL_SYSTEMCONTEXT_HPP

#include <pthread.h>

#include "BasisClient/Execution/Context.hpp"
#include "BasisClient/Synchronization/SystemMutex.hpp"
#include "BasisClient/Synchronization/SystemSemaphore.hpp"

namespace Execution {
namespace impl {

class SystemContext : public Context {
 public:
  enum { POOL_SIZE = 4 };

  // A context bound to the calling thread: the free list's head (keeping
  // its name), else a pool slot, else a heap object named "<SYSTEM>".
  static SystemContext* allocate();
  // The thread-specific key's destructor: recycles the ending thread's
  // context.
  static void destroyCallback(void* context);
  static Synchronization::SystemMutex& getFreelistMutex();
  static void initializeDestructor();
  void initialize() {}

  ContextID getContextID() const override { return m_SysContextID; }
  void resetSystemContext(const char* name, ContextType type) override;
  void destroySystemContext() override;
  void suspendForSynchronization(bool) override { m_lockSemaphore.wait(); }
  bool timedSuspendForSynchronization(uint64_t timeout, bool) override {
    return m_lockSemaphore.timedWait(timeout);
  }
  void resumeForSynchronization(Context&) override { resume(); }
  void resumeForSynchronizationShared(Context&) override { resume(); }

  ThreadID getThreadID() const { return m_threadID; }
  pthread_t getThreadHandle() const { return m_hThread; }

  // For tests: pool slots handed out so far (0 to 4), whether a context
  // lives in the pool, and how many contexts wait in the free list.
  static uint32_t poolSlotsHandedOut();
  static bool isPoolContext(const Context* c);
  static size_t freeListLength();

 private:
  SystemContext();
  ~SystemContext() override {}
  void resume() {
    impl::storeFence();
    m_lockSemaphore.signal();
  }
  void bindToCallingThread();

  SystemContext* m_pNextInFreelist;
  Synchronization::SystemTimedSemaphore m_lockSemaphore;
  pthread_t m_hThread;
  ContextID m_SysContextID;
  ThreadID m_threadID;

  static SystemContext* s_pFreelist;
  static Synchronization::SystemMutex* s_pFreelistMutex;
  static pthread_key_t s_DestructorTLS;
};

}  // namespace impl
}  // namespace Execution

#endif
