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

// The steps of a gated hold, for a lock class that offers its own lock()
// and unlock(). Lock: any type with lock(), tryLock() and unlock()
// (SystemMutex, a spin lock).
template <class Lock>
void lockGated(Lock& lock, const char* name) {
  ForkGate::enter();
  lock.lock();
  testing::reachForkStep(name);
}

// May wait while a fork is being made, never for another holder.
template <class Lock>
bool tryLockGated(Lock& lock, const char* name) {
  ForkGate::enter();
  if (!lock.tryLock()) {
    ForkGate::leave();
    return false;
  }
  testing::reachForkStep(name);
  return true;
}

template <class Lock>
void unlockGated(Lock& lock) {
  lock.unlock();
  ForkGate::leave();
}

template <class Lock>
class GatedScope {
 public:
  GatedScope(Lock& lock, const char* name) : m_Lock(lock) { lockGated(m_Lock, name); }
  ~GatedScope() { unlockGated(m_Lock); }
  GatedScope(const GatedScope&) = delete;
  GatedScope& operator=(const GatedScope&) = delete;

 private:
  Lock& m_Lock;
};

}  // namespace Execution

#endif
