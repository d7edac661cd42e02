// Execution::ForkGate: holds fork() off while threads are inside.
//
// A thread enters the gate (shared) around work that a child must never find
// half done: a call into a crypto library (Crypto/Provider/CallGuard.hpp),
// or a lock whose holder may be cut off by a fork (the lock table,
// Execution/ForkLocks.hpp). A fork waits in its prepare handler until no
// thread is inside, and threads that begin to enter meanwhile wait until the
// fork is made (writers first: a stream of entries never holds a fork off).
// Entries nest per thread; a nested entry takes nothing more.
//
// A thread inside a first initialisation (Execution::insideInitialisation)
// enters while a fork waits; it waits only while the fork is being made.
// Threads already inside may wait for its initialisation, so holding it back
// behind the waiting fork could close a circle. A thread that forks from
// inside the gate, or from inside a first initialisation, does not wait.
//
// The exit handler of the crypto libraries' guard holds the gate
// exclusively, as a fork does, while it marks the guard closed.
//
// Cost: while no writer (a fork, the exit close) waits or holds the gate, an
// outermost entry is one atomic add to the thread's slot and a load of the
// writer state, a leave one atomic subtract and that load, plus the
// thread's nesting depth and slot (one thread-local); a nested entry touches
// the depth only. Each thread has a slot of its own on cache lines of its
// own (threads share one only when more than 128 have entered at once), so
// threads that share no lock share no written line here; a waiting writer
// adds the slots up. A thread takes a slot at its first entry and gives it
// back when it ends. Threads meet the gate's mutex only while a writer
// waits or holds it.
#ifndef BASISCLIENT_EXECUTION_FORKGATE_HPP
#define BASISCLIENT_EXECUTION_FORKGATE_HPP

#include <cstdint>

namespace Execution {

class ForkGate {
 public:
  // Enters (the outermost entry of the thread waits as above) and leaves.
  static void enter();
  static void leave();
  // The calling thread is inside.
  static bool inside();
  // Waits until no thread is inside and holds new entries off, as a fork
  // does; a thread inside or inside a first initialisation does not wait
  // (the result: it did not take the gate, and must not unlock it).
  static bool lockExclusive();
  static void unlockExclusive();
  // Forks that waited for the gate since the process began (the child
  // counts its own fork).
  static uint32_t forksHeldOff();
};

class ForkGateScope {
 public:
  ForkGateScope() { ForkGate::enter(); }
  ~ForkGateScope() { ForkGate::leave(); }
  ForkGateScope(const ForkGateScope&) = delete;
  ForkGateScope& operator=(const ForkGateScope&) = delete;
};

namespace testing {
// Threads inside the gate now (outermost entries), read under the gate's
// lock, off every entry's path. While a writer waits or holds the gate, a
// thread that found it so is counted until it has turned back to wait.
uint32_t threadsInside();
// Slots of a thread's own; threads beyond them count themselves in one
// they share, slot kOwnSlots.
const uint32_t kOwnSlots = 128;
// The calling thread's slot, taken at its first entry (before it:
// kOwnSlots + 1).
uint32_t threadSlot();
}  // namespace testing

}  // namespace Execution

#endif
