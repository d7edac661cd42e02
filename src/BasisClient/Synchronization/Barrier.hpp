// Synchronization::Barrier: a one-shot rendezvous of exactly one waiting
// and one signalling thread, in either order. One atomic word: null
// (fresh), 1 (signalled before anybody waited), 2 (signalled and waited),
// or the waiting thread's execution context. The waiter sleeps through its
// context's suspend operation and the signaller wakes it through the resume
// operation, so the barrier owns no system object and may live on the
// waiter's stack. Every use outside the one-signal, one-wait pattern is
// fatal and names the contexts involved.
#ifndef BASISCLIENT_SYNCHRONIZATION_BARRIER_HPP
#define BASISCLIENT_SYNCHRONIZATION_BARRIER_HPP

#include <cstdint>

namespace Execution {
class Context;
}

namespace Synchronization {

class Barrier {
 public:
  Barrier() : m_pContext(nullptr) {}
  // Fatal unless fresh or completed: "not signaled and waited in
  // destructor".
  ~Barrier() {
    Execution::Context* c = getCurrentContextPtr();
    if (c != nullptr && c != signaledAndWaited())
      reportError("not signaled and waited in destructor", c);
  }
  Barrier(const Barrier&) = delete;
  Barrier& operator=(const Barrier&) = delete;

  // Returns once the barrier is signalled; self is the waiting context.
  void wait(Execution::Context& self);
  // With the calling thread's context.
  void wait();
  // by is handed to the waiter's resume operation.
  void signal(Execution::Context& by);
  void signal();
  // A fresh or completed barrier becomes fresh again.
  void resetForReuse();

 private:
  static Execution::Context* signaledBeforeWait() {
    return reinterpret_cast<Execution::Context*>(uintptr_t(1));
  }
  static Execution::Context* signaledAndWaited() {
    return reinterpret_cast<Execution::Context*>(uintptr_t(2));
  }
  Execution::Context* getCurrentContextPtr() const {
    return __atomic_load_n(&m_pContext, __ATOMIC_ACQUIRE);
  }
  bool exchange(Execution::Context*& expected, Execution::Context* desired) {
    return __atomic_compare_exchange_n(&m_pContext, &expected, desired, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
  }
  // "Invalid use of barrier: <msg>, context <ctx> (<name>)"; ends the
  // process.
  static void reportError(const char* msg, Execution::Context* ctx);

  Execution::Context* m_pContext;
};

}  // namespace Synchronization

#endif
