// Leaf locks of the floors below the runtime, held across a fork by a
// prepare/parent/child trio of their own.
//
// The prepare handler takes the lock, so a fork waits until no other thread
// holds it; the parent and child handlers give it back (in the child the
// forking thread is the one that took it). Sound only for a lock whose
// holders wait for nothing: no condition wait, no I/O on a peer, a pipe or a
// terminal, and no lock of a higher floor.
//
// Order. The handlers are registered by a constructor that runs before any
// static initialiser of ordinary priority, so before the runtime's fork gate
// registers its own at its first entry: prepare handlers run in reverse
// order of registration, so the gate's runs first, and the threads inside
// it, which may take these locks, are out before one is taken. Among these
// locks, a floor registers before the floors above it (its priority is
// lower): a holder of a higher floor's lock may call down and take a lower
// one, never the reverse, and the higher one's prepare runs first.
#ifndef FLAT_FORKHOLD_H
#define FLAT_FORKHOLD_H

#include <pthread.h>

// Constructor priorities, lowest floor first: the lock around the C
// library's own locking calls (flat/clibcall.h), which every other holder
// may make, first of all; the kernel's thread layer, which the rest of the
// kernel calls, before the rest, and the developer trace, which the random
// generator writes to while it holds its lock, before the generator. The
// template library's handlers come last.
#define FORKHOLD_CLIB 101
#define FORKHOLD_FLAT 102
#define FORKHOLD_KERNEL_THREADS 103
#define FORKHOLD_KERNEL_TRACE 104
#define FORKHOLD_KERNEL 105
#define FORKHOLD_TEMPLATES 106

// Only for a mutex of the default kind: a recursive one records the id of
// the thread that holds it, which the child's thread does not have, so the
// child could not give it back (krn/thr ThrRecMtxForkChild can).
template <pthread_mutex_t* Lock>
struct ForkHold {
  static void take() { pthread_mutex_lock(Lock); }
  static void give() { pthread_mutex_unlock(Lock); }
  // Once, from a constructor of the lock's file (see above).
  static void registerHandlers() { pthread_atfork(take, give, give); }
};

#endif
