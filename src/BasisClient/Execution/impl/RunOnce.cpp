// Run-once initialisation and yield.
#include "BasisClient/Execution/RunOnce.hpp"

#include <sched.h>

#include "BasisClient/Execution/InitMutex.hpp"

namespace Execution {

namespace {

// Taken by every first initialisation; a fork never waits for it
// (InitMutex.hpp).
InitMutex s_runOnceMutex("Execution/runOnce");

template <class Scope>
void runOnceImpl(void (*function)(void*), void* arg, bool& hasBeenRun) {
  Scope guard(s_runOnceMutex);
  if (!__atomic_load_n(&hasBeenRun, __ATOMIC_RELAXED)) {
    function(arg);
    __atomic_store_n(&hasBeenRun, true, __ATOMIC_RELEASE);
  }
}

}  // namespace

void runOnce(void (*function)(void*), void* arg, bool& hasBeenRun) {
  if (hasRun(hasBeenRun)) return;
  runOnceImpl<CheckedInitMutexScope>(function, arg, hasBeenRun);
}

void runOnceUnchecked(void (*function)(void*), void* arg, bool& hasBeenRun) {
  if (hasRun(hasBeenRun)) return;
  runOnceImpl<InitMutexScope>(function, arg, hasBeenRun);
}

void yield() { (void)::sched_yield(); }

}  // namespace Execution
