// Execution::GatedScope: holds a brief lock inside the fork gate.
//
// The gate is entered before the lock is taken and left after it is given
// back, so a fork waits in its prepare handler until no thread holds the
// lock, and no child meets it held (Execution/ForkLocks.hpp, rule GATE).
// The lock's name reaches the fork-step seam right after it is taken.
//
// Only for a lock whose holder waits for nothing outside the gate: no
// condition wait, no I/O that may block on a peer, a pipe or a terminal,
// no other lock but gated ones. A thread that holds a lock of another kind
// must not take one of these: it would wait at the gate while a fork waits
// for threads inside, which may wait for what it holds.
#ifndef BASISCLIENT_EXECUTION_GATEDSCOPE_HPP
#define BASISCLIENT_EXECUTION_GATEDSCOPE_HPP

#include "BasisClient/Execution/ForkGate.hpp"
#include "BasisClient/Execution/ForkSteps.hpp"

namespace Execution {

// Lock: any type with lock() and unlock() (SystemMutex, a spin lock).
template <class Lock>
class GatedScope {
 public:
  GatedScope(Lock& lock, const char* name) : m_Lock(lock) {
    ForkGate::enter();
    m_Lock.lock();
    testing::reachForkStep(name);
  }
  ~GatedScope() {
    m_Lock.unlock();
    ForkGate::leave();
  }
  GatedScope(const GatedScope&) = delete;
  GatedScope& operator=(const GatedScope&) = delete;

 private:
  Lock& m_Lock;
};

}  // namespace Execution

#endif
