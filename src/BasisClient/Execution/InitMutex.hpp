// Execution::InitMutex: the lock of a first initialisation, which a fork
// never waits for.
//
// A first initialisation (a run-once function, the making of a process-wide
// object, the first load of a library) holds one of these while it runs, and
// a thread that asks for the same thing meanwhile waits for it. The lock is
// recursive; an initialisation may run others.
//
// At a fork (the lock table, Execution/ForkLocks.hpp: CHILD). No fork
// handler takes these locks; a fork may be made while
// another thread holds one. The child makes its own: one child handler
// (an Execution::ChildHandler, registered at load before any static
// initialiser of ordinary priority can take a lock) makes every
// lock held by a thread other than the forking one free again in the child,
// where that thread and its hold are gone. An initialisation cut short so
// runs again in the child when it is next asked for: its flag was not set
// yet, and what it makes is built in static storage and published with a
// release store at its end (RunOnce.hpp), so a child never takes a half-made
// object for a made one. A lock the forking thread holds stays held by it in
// the child, which releases it as the parent does.
//
// A lock is registered (put on the list the child handler walks) before it
// is first taken, under a registration lock that no thread holds while it
// waits for anything; a registration cut short by a fork is completed by the
// child handler, which also makes the registration lock free again. So every
// lock a thread of the parent held is on the list the child walks.
//
// A thread that holds one of these locks is inside a first initialisation
// (insideInitialisation): the crypto libraries' call guard lets such a
// thread into a call while a fork waits, because the calls under way that
// the fork waits for may themselves wait for this initialisation
// (Crypto/Provider/CallGuard.hpp).
//
// The child handler takes no lock and only resets these locks, so its place
// among the process's other child handlers does not matter.
#ifndef BASISCLIENT_EXECUTION_INITMUTEX_HPP
#define BASISCLIENT_EXECUTION_INITMUTEX_HPP

#include <pthread.h>

#include <cstdint>

#include "BasisClient/Synchronization/SystemMutex.hpp"

namespace Execution {

class InitMutex {
 public:
  // Constant-initialised: usable from any static initialiser, and never
  // destroyed before the program's last initialisation (it has no
  // destructor to run). Define it with static storage duration only: once
  // taken it stays on the list the child handler walks. name is shown by the
  // test seam below.
  explicit constexpr InitMutex(const char* name) : m_name(name) {}
  InitMutex(const InitMutex&) = delete;
  InitMutex& operator=(const InitMutex&) = delete;

  // Failing POSIX calls and an unlock by a thread that does not hold the
  // lock raise Diagnose::AssertError, which ends the process.
  void lock();
  void unlock();
  // The calling thread holds the lock.
  bool heldByCaller() const;
  const char* name() const { return m_name; }

 private:
  friend struct InitMutexList;

  pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_t m_owner = 0;  // pthread_self() of the holder; 0 while free
  uint32_t m_count = 0;   // the holder's locks
  bool m_registered = false;
  InitMutex* m_next = nullptr;  // the next registered lock
  const char* m_name;
};

typedef Synchronization::LockedScope<InitMutex, false> InitMutexScope;
typedef Synchronization::LockedScope<InitMutex, true> CheckedInitMutexScope;

// The calling thread holds at least one InitMutex.
bool insideInitialisation();

// Test seams, not for production use.
namespace testing {
// Called in the taking thread each time a thread takes a lock it did not
// hold (null: none).
typedef void (*TakenHook)(const InitMutex& mutex);
void setTakenHook(TakenHook hook);
}  // namespace testing

}  // namespace Execution

#endif
