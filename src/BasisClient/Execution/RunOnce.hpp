// Run-once initialisation under one process-wide recursive mutex, and the
// processor yield.
//
// The process-wide objects of the runtime are lazy singletons: a static
// pointer, a getter that calls runOnceUnchecked with a create function, and
// a create function that builds the object in static storage and publishes
// its address with a release store. Readers load the pointer (or the flag)
// with acquire, so whoever sees it set sees the finished object.
//
// The run-once mutex is an InitMutex: a fork never waits for it, and a
// child forked while another thread ran an initialisation runs that
// initialisation again when it first asks for it (InitMutex.hpp; the lock
// table, ForkLocks.hpp). So a
// create function builds its object whole and publishes it last, and what
// it does besides (a handler it registers, say) may happen twice.
#ifndef BASISCLIENT_EXECUTION_RUNONCE_HPP
#define BASISCLIENT_EXECUTION_RUNONCE_HPP

namespace Execution {

// Run function(arg) once per process for the caller's flag, which must
// start false and live as long as the process. The first caller runs it
// under the run-once mutex while others wait; later calls return at once
// without a lock. When function throws, the flag stays false, the mutex is
// released, the exception reaches the caller and the next call tries
// again. Initialisers may run other initialisations (the mutex is
// recursive) but must not ask for their own flag.
void runOnce(void (*function)(void*), void* arg, bool& hasBeenRun);
// The same with a guard that does not check for exceptions started inside.
void runOnceUnchecked(void (*function)(void*), void* arg, bool& hasBeenRun);

// True once the flag's initialisation has finished (acquire load).
inline bool hasRun(const bool& hasBeenRun) { return __atomic_load_n(&hasBeenRun, __ATOMIC_ACQUIRE); }

// Gives up the processor once.
void yield();

}  // namespace Execution

#endif
