// Execution::testing: the fork-step seam, not for production use.
//
// reachForkStep is called at the end of every guarded call into a crypto
// library (after the guard is left) and right after every lock of the lock
// table is taken (Execution/ForkLocks.hpp). A test installs a hook that lets
// a thread which never entered the library fork right there; the child then
// runs the same path and must finish. Without a hook the seam is one load
// and a branch.
#ifndef BASISCLIENT_EXECUTION_FORKSTEPS_HPP
#define BASISCLIENT_EXECUTION_FORKSTEPS_HPP

namespace Execution {
namespace testing {

// step names the call or the lock ("OpenSSL", "LockwellCore", a lock's name).
typedef void (*ForkStepHook)(const char* step);

extern ForkStepHook g_forkStepHook;

// Null: none. Called on the thread that reached the step.
void setForkStepHook(ForkStepHook hook);

inline void reachForkStep(const char* step) {
  if (ForkStepHook hook = __atomic_load_n(&g_forkStepHook, __ATOMIC_ACQUIRE)) hook(step);
}

}  // namespace testing
}  // namespace Execution

#endif
