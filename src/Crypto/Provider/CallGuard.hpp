// Crypto::Provider::CallGuard: keeps fork() and the process's end out of the
// crypto libraries' calls: OpenSSL's (OpenSSL/OpenSSL.hpp) and the maker
// library's (LockwellCore/LockwellCoreLib.hpp), which runs OpenSSL itself.
//
// The libraries' own locks (the random generators', the provider store's,
// the name maps', the thread registry's) are plain mutexes: a child forked
// while another thread held one waits for it for good at its first handshake
// or random number. Every call through either library's table is inside the
// process's fork gate (Execution/ForkGate.hpp, which holds the lock and the
// fork handlers): a fork waits in its prepare handler until no thread is
// inside a library, and ordinary calls that begin meanwhile wait until the
// fork is made (writers first: a stream of calls never holds a fork off). A
// call made from inside a call (a callback calling back) takes nothing more.
//
// The cost of a call: while no fork waits, one atomic add to enter the gate
// and one to leave it, a look at the closed flag before and after the entry
// and a few fields of one thread-local object (the nesting depth, the
// arming); a Bound adds the fork-step seam's load and branch. Nothing a test
// needs alone is on that path. bench/Crypto/callguard_bench.cpp holds it
// against a pthread_rwlock read lock and unlock.
//
// A first load is a call: OpenSSL::getInstance and LockwellCoreLib::
// getInstance hold the guard from before they take their load lock until the
// library is initialised and published (dlopen, binding, the library's own
// initialisation, our registrations). So a fork waits for a load under way,
// never leaves a child with a half-made dlopen, and no child inherits a load
// lock held (it is held only by a thread that holds the guard; it is an
// Execution::InitMutex as well, should that ever change).
//
// The fork rule.
// - A fork waits for the calls and loads under way. They wait on nothing
//   outside the process: the TLS engine feeds the library through memory
//   BIOs, the store files are read before the library sees their bytes
//   (OpenSSL/StoreFile.hpp), a load lets the library read its configuration
//   file only when it is a regular file (OpenSSL.hpp; the .include lines of
//   one are the library's own), and the maker library's
//   stand-in reads its PSE files only when they are regular files.
// - A fork never waits for a lock of a first initialisation (the run-once
//   mutex, the default configuration's, the load locks): the child makes its
//   own (Execution/InitMutex.hpp).
// - A thread inside a first initialisation (Execution::insideInitialisation)
//   enters a call while a fork waits; it waits only while the fork is being
//   made. Calls under way may wait for its initialisation (a callback that
//   traces for the first time, say), so holding it back behind the waiting
//   fork could close a circle.
// - A thread that forks from inside a call, or from inside a first
//   initialisation, does not wait: the calls under way may wait for it (its
//   child may then find a lock of the library held by another thread's
//   call). No code of ours forks so.
//
// The fork handlers of the process (pthread_atfork), and their order:
// prepare handlers run in the reverse order of their registration, child
// handlers in it, and glibc takes its own locks (malloc's arenas, the stdio
// list, the loader's) after every prepare handler and makes them free in the
// child before the first child handler.
// - the fork gate: prepare (waits, as above, and holds calls off), parent
//   (lets them go), child (a gate of its own); registered at load, after
//   all others;
// - Execution::InitMutex: child only (frees the initialisation locks other
//   threads held);
// - Authentication::GSS::CallCount and the GSS manager's creation lock:
//   child only (a count and a lock reset);
// - those two and the other child handlers of our files are
//   Execution::ChildHandler objects, registered at load;
// - the client runtime: child only (marks the fork for the runtime), an
//   Execution::ChildHandler too.
// Only the gate's prepare handler waits for anything, and no child handler
// takes a lock, so their order does not matter.
//
// Why nothing waits in a circle:
// - A callback from inside a library (a verify callback, the maker library's
//   trace callback) takes no guard, and takes no lock but the locks of first
//   initialisations and the trace output's own.
// - A run-once initialisation that calls a library (the run-once mutex R,
//   then the guard) while a fork waits is let in (it is inside an
//   initialisation), so the calls under way that wait for R (a callback that
//   starts an initialisation: the guard, then R) end, and the fork follows.
// - A loader holds the guard, then its load lock L, and may trace (then R).
//   A second loader, or a callback that asks for the instance during a load,
//   holds the guard shared as well and simply waits for L: the first loader
//   needs nothing of theirs (R's holders enter past a waiting fork, and no
//   run-once initialisation loads a library, so none waits for L).
// - The default configuration's initialisation holds its lock D while it
//   loads the maker library (D, then the guard, then its load lock); no
//   loader and no callback takes D.
// - The exit handler below waits like a fork, passes the same threads, and
//   holds calls off only while it marks the guard closed.
//
// The libraries also work outside the calls made to them:
// - When a thread that used OpenSSL ends, its thread-key destructor frees the
//   thread's state under the library's global lock. A thread's first call
//   arms a thread-local object instead, whose destructor runs the library's
//   thread stop as a call (C++ thread-local destructors run before
//   thread-key destructors, so the library's own finds nothing left); calls
//   made later by other thread-local destructors of the ending thread are
//   followed by the thread stop again. Once the guard is closed the thread
//   stop is left to the library.
// - At the process's end the library's own exit handler cleans it up, as it
//   would without us: we never tear down a library's process-wide state (a
//   host program may use the library before, beside and after us). Our exit
//   handler (closeAtExit) runs first: it waits for the calls under way, holds
//   forks off while it marks the guard closed, and from then on no call of
//   ours enters either library. A call refused so returns the failure value
//   its table declares for it (Bound), never one that reads as success,
//   equality or "no error".
#ifndef CRYPTO_PROVIDER_CALLGUARD_HPP
#define CRYPTO_PROVIDER_CALLGUARD_HPP

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "BasisClient/Execution/ForkSteps.hpp"

namespace Crypto {
namespace Provider {

class CallGuard {
 public:
  CallGuard() : m_open(enter()) {}
  ~CallGuard() { leave(); }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

  // False once the guard is closed at exit: the call must not enter the
  // library. A nested call has its outer call's answer.
  bool open() const { return m_open; }

  // Forks that waited for the libraries to be left, since the process began
  // (the child counts its own fork).
  static uint32_t forksHeldOff();

  // OpenSSL's thread stop (OPENSSL_thread_stop), from the process-wide
  // binding once the library is initialised; null when it is unloaded.
  static void setThreadStop(void (*threadStop)());
  // Registers the exit handler that closes the guard (atexit). The
  // process-wide bindings call it right after their library's first
  // initialisation, so that it runs before any exit handler the library
  // registered then or earlier; closing twice does nothing more.
  static void closeAtExit();
  // The guard is closed: calls no longer enter the libraries.
  static bool libraryClosed();

 private:
  static bool enter();
  static void leave();

  bool m_open;
};

// The failure value of a function without a result.
enum NoResult { nothing };

// A bound library function: called like the function, under a CallGuard;
// once the guard is closed, Failure (converted to the result type) without
// entering the library. Failure is nothing for a function without a result.
template <typename Fn, auto Failure>
class Bound;

template <typename R, typename... A, auto Failure>
class Bound<R (*)(A...), Failure> {
  static_assert(std::is_void<R>::value == std::is_same<decltype(Failure), NoResult>::value,
                "a function without a result fails with nothing, any other with a value");

 public:
  typedef R (*Function)(A...);
  Bound& operator=(Function f) {
    function_ = f;
    return *this;
  }
  R operator()(A... a) const {
    if constexpr (std::is_void<R>::value) {
      {
        CallGuard inside;
        if (inside.open()) function_(a...);
      }
      Execution::testing::reachForkStep("call");
    } else {
      R result;
      {
        CallGuard inside;
        result = inside.open() ? function_(a...) : refused();
      }
      Execution::testing::reachForkStep("call");
      return result;
    }
  }
  // What a refused call returns.
  static R refused() {
    if constexpr (std::is_void<R>::value)
      return;
    else
      return static_cast<R>(Failure);
  }
  // The address itself, for a caller that passes it on to the library.
  Function get() const { return function_; }
  bool operator==(std::nullptr_t) const { return function_ == nullptr; }
  bool operator!=(std::nullptr_t) const { return function_ != nullptr; }

 private:
  Function function_ = nullptr;
};

// Test seams, not for production use.
namespace testing {
// The steps of a load (of any instance of either binding), in the order
// OpenSSL's binding reaches them; the maker library's binding starts its
// library before it binds the rest of the table (STARTING before BOUND).
enum LoadStep {
  LOAD_OPENED,      // dlopen has returned the library
  LOAD_BOUND,       // the table is bound
  LOAD_STARTING,    // just before the library's own initialisation
  LOAD_STARTED,     // the library is initialised
  LOAD_PUBLISHING   // just before the binding is marked initialised
};
typedef void (*LoadHook)(const char* library, LoadStep step);
// Called in the loading thread at each step ("OpenSSL", "LockwellCore");
// null: none.
void setLoadHook(LoadHook hook);
// Called by the bindings.
void reachLoadStep(const char* library, LoadStep step);
// The calling thread's call state, for callOpen in other threads while this
// one lives.
const void* threadCalls();
// The thread that gave calls (threadCalls) is inside a call that found the
// guard open: from before it calls the library until it leaves the gate.
// A call refused at the gate, or while it turns back, is not.
bool callOpen(const void* calls);
}  // namespace testing

}  // namespace Provider
}  // namespace Crypto

#endif
