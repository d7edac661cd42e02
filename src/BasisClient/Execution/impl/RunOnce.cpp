// Run-once initialisation and yield.
#include "BasisClient/Execution/RunOnce.hpp"

#include <sched.h>

#include <new>

#include "BasisClient/Synchronization/SystemMutex.hpp"

namespace Execution {

namespace {

Synchronization::SystemMutex* s_pRunOnceMutex = nullptr;
alignas(Synchronization::SystemMutex) unsigned char s_runOnceMutexStorage[sizeof(
    Synchronization::SystemMutex)];

// Never destroyed: initialisations may run until the process ends.
Synchronization::SystemMutex& runOnceMutex() {
  Synchronization::SystemMutex* m = __atomic_load_n(&s_pRunOnceMutex, __ATOMIC_ACQUIRE);
  if (m != nullptr) return *m;
  // Reached from static initialisers only, before any thread can race.
  m = new (s_runOnceMutexStorage) Synchronization::SystemMutex();
  __atomic_store_n(&s_pRunOnceMutex, m, __ATOMIC_RELEASE);
  return *m;
}

template <class Scope>
void runOnceImpl(void (*function)(void*), void* arg, bool& hasBeenRun) {
  Scope guard(runOnceMutex());
  if (!__atomic_load_n(&hasBeenRun, __ATOMIC_RELAXED)) {
    function(arg);
    __atomic_store_n(&hasBeenRun, true, __ATOMIC_RELEASE);
  }
}

void dummy(void*) {}

// Creates the run-once mutex before main.
struct Initializer {
  Initializer() {
    static bool done = false;
    runOnceUnchecked(&dummy, nullptr, done);
  }
} s_initializer;

}  // namespace

void runOnce(void (*function)(void*), void* arg, bool& hasBeenRun) {
  if (hasRun(hasBeenRun)) return;
  runOnceImpl<Synchronization::SystemMutexScope>(function, arg, hasBeenRun);
}

void runOnceUnchecked(void (*function)(void*), void* arg, bool& hasBeenRun) {
  if (hasRun(hasBeenRun)) return;
  runOnceImpl<Synchronization::UncheckedSystemMutexScope>(function, arg, hasBeenRun);
}

void yield() { (void)::sched_yield(); }

}  // namespace Execution
