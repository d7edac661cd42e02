// Execution::ChildHandler: a child handler of the lock table (rule CHILD,
// Execution/ForkLocks.hpp), registered at load.
//
// The one way a file of ours repairs its state in the child of a fork: a
// function that runs in the child, where only the forking thread exists, and
// gives a lock that another thread of the parent held (or a count such a
// thread left) a fresh state, leaving the forking thread's own holds as they
// are. It takes no lock, waits for nothing and repairs only its own file's
// state, which may not be made yet (then it has nothing to do).
//
// Define one at namespace scope beside the state it repairs:
//
//   void forkedChild() { ... }
//   const Execution::ChildHandler s_childHandler EXECUTION_AT_LOAD(&forkedChild);
//
// EXECUTION_AT_LOAD registers it while the program (or the library) loads,
// before every static initialiser of ordinary priority: so before any lock
// of ours is first taken, never from inside the fork gate (where a fork
// holds the C library's handler lock while its prepare handler waits), and
// in an order fixed by the build. The prepare/parent/child trios of the
// floors below (flat/forkhold.h) are registered before these. Child handlers
// run in the order of their registration; none of these depends on another.
#ifndef BASISCLIENT_EXECUTION_CHILDHANDLER_HPP
#define BASISCLIENT_EXECUTION_CHILDHANDLER_HPP

#include "flat/atfork.h"

// After the floors' trios (flat/forkhold.h, 101 to 107), before the
// ordinary static initialisers.
#define EXECUTION_AT_LOAD __attribute__((init_priority(110)))
// The fork gate's trio, after every other handler of the library: its
// prepare handler runs first, its child handler last.
#define EXECUTION_GATE_AT_LOAD 111

namespace Execution {

class ChildHandler {
 public:
  explicit ChildHandler(void (*inChild)()) { flat::registerForkHandlers(nullptr, nullptr, inChild); }
  ChildHandler(const ChildHandler&) = delete;
  ChildHandler& operator=(const ChildHandler&) = delete;
};

}  // namespace Execution

#endif
