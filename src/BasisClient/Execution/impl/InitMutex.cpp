// Locks of first initialisations, and their repair in a forked child.
#include "BasisClient/Execution/InitMutex.hpp"

#include "BasisClient/Diagnose/AssertError.hpp"
#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/Diagnose/SystemError.hpp"
#include "BasisClient/Execution/ChildHandler.hpp"
#include "BasisClient/Execution/ForkSteps.hpp"

namespace Execution {

namespace {

// Initialisation locks this thread holds.
thread_local uint32_t t_held = 0;

testing::TakenHook s_takenHook = nullptr;

}  // namespace

// The registered locks, and the child handler that repairs them.
struct InitMutexList {
  // Held while a lock is put on the list; nobody waits for anything while
  // holding it.
  static pthread_mutex_t s_registering;
  static InitMutex* s_first;
  // The lock being put on the list, under s_registering.
  static InitMutex* s_pending;

  static void add(InitMutex& m) {
    pthread_mutex_lock(&s_registering);
    if (!__atomic_load_n(&m.m_registered, __ATOMIC_RELAXED)) {
      __atomic_store_n(&s_pending, &m, __ATOMIC_SEQ_CST);
      link(m);
      __atomic_store_n(&m.m_registered, true, __ATOMIC_RELEASE);
      __atomic_store_n(&s_pending, static_cast<InitMutex*>(nullptr), __ATOMIC_SEQ_CST);
    }
    pthread_mutex_unlock(&s_registering);
  }

  static void link(InitMutex& m) {
    m.m_next = __atomic_load_n(&s_first, __ATOMIC_SEQ_CST);
    __atomic_store_n(&s_first, &m, __ATOMIC_SEQ_CST);
  }

  static bool listed(const InitMutex* m) {
    for (const InitMutex* p = s_first; p != nullptr; p = p->m_next)
      if (p == m) return true;
    return false;
  }

  // In the child, its only thread: the forking one.
  static void forkedChild() {
    // A registration the fork cut short in another thread: finished here.
    if (InitMutex* pending = s_pending) {
      if (!listed(pending)) link(*pending);
      pending->m_registered = true;
      s_pending = nullptr;
    }
    pthread_mutex_init(&s_registering, nullptr);
    const pthread_t self = pthread_self();
    for (InitMutex* m = s_first; m != nullptr; m = m->m_next) {
      // Also a lock whose holder had taken the POSIX mutex but not yet
      // written its name: only the forking thread's holds survive.
      if (m->m_owner == self) continue;
      pthread_mutex_init(&m->m_mutex, nullptr);
      m->m_owner = 0;
      m->m_count = 0;
    }
  }
};

pthread_mutex_t InitMutexList::s_registering = PTHREAD_MUTEX_INITIALIZER;
InitMutex* InitMutexList::s_first = nullptr;
InitMutex* InitMutexList::s_pending = nullptr;

namespace {
// Registered before any static initialiser of ordinary priority can take
// a lock.
const ChildHandler s_childHandler EXECUTION_AT_LOAD(&InitMutexList::forkedChild);
}  // namespace

void InitMutex::lock() {
  const pthread_t self = pthread_self();
  if (__atomic_load_n(&m_owner, __ATOMIC_RELAXED) == self) {
    ++m_count;
    return;
  }
  if (!__atomic_load_n(&m_registered, __ATOMIC_ACQUIRE)) InitMutexList::add(*this);
  const int rc = pthread_mutex_lock(&m_mutex);
  if (rc != 0) BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_MTX_LOCK, "!rc", rc);
  __atomic_store_n(&m_owner, self, __ATOMIC_RELAXED);
  m_count = 1;
  ++t_held;
  if (testing::TakenHook hook = __atomic_load_n(&s_takenHook, __ATOMIC_ACQUIRE)) hook(*this);
  testing::reachForkStep(m_name);
}

void InitMutex::unlock() {
  if (!heldByCaller())
    duz::tThrow(Diagnose::AssertError(__FILE__, __LINE__, Synchronization::ERR_SYS_MTX_LOCKED_BY_OTHER, "false",
                                      nullptr)
                << duz::msgarg_ptr("m_pOwner", reinterpret_cast<void*>(__atomic_load_n(&m_owner, __ATOMIC_RELAXED)))
                << duz::message_argument<int>("m_lockCount", static_cast<int>(m_count)));
  if (--m_count > 0) return;
  __atomic_store_n(&m_owner, pthread_t(0), __ATOMIC_RELAXED);
  --t_held;
  const int rc = pthread_mutex_unlock(&m_mutex);
  if (rc != 0) BASIS_ASSERT_SYSRC(Synchronization::ERR_SYS_MTX_UNLOCK, "!rc", rc);
}

bool InitMutex::heldByCaller() const { return __atomic_load_n(&m_owner, __ATOMIC_RELAXED) == pthread_self(); }

bool insideInitialisation() { return t_held != 0; }

namespace testing {

void setTakenHook(TakenHook hook) { __atomic_store_n(&s_takenHook, hook, __ATOMIC_RELEASE); }

}  // namespace testing

}  // namespace Execution
