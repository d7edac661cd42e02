// Crypto::Provider::CallGuard: keeps fork() out of the TLS library's calls.
//
// The library's own locks (its random generators', its provider store's,
// its name maps', its thread registry's) are plain mutexes: a child forked
// while another thread held one waits for it for good at its first
// handshake or random number. Every call through the OpenSSL table holds the
// guard shared; a fork waits in its prepare handler until no thread is
// inside the library, and calls that begin meanwhile wait until the fork is
// made. The TLS engine feeds the library through memory BIOs and the store
// files are read before the library sees their bytes (StoreFile.hpp), so no
// call waits for a peer, a file or a terminal, and a fork waits at most for
// the calls under way. A call made from inside the library (a callback
// calling back) takes nothing more, and a thread that forks from inside the
// library does not wait for itself.
//
// The library also works outside the calls made to it, and that work is
// brought under the guard as well:
// - When a thread that used it ends, its thread-key destructor frees the
//   thread's state under the library's global lock. A thread's first call
//   arms a thread-local object instead, whose destructor runs the library's
//   thread stop as a call (C++ thread-local destructors run before
//   thread-key destructors, so the library's own finds nothing left); calls
//   made later by other thread-local destructors of the ending thread are
//   followed by the thread stop again.
// - Its exit-time cleanup runs from an exit handler of ours with every call
//   and fork held off (the library is initialised without an exit handler of
//   its own; one registered earlier by another user of the library runs
//   after ours and finds nothing to do). From then on no call enters the
//   library: each returns a zero of its type (a null pointer, 0, nothing)
//   at once, which callers take as the library's failure.
#ifndef CRYPTO_PROVIDER_OPENSSL_CALLGUARD_HPP
#define CRYPTO_PROVIDER_OPENSSL_CALLGUARD_HPP

#include <cstddef>
#include <cstdint>

namespace Crypto {
namespace Provider {

class CallGuard {
 public:
  CallGuard() : m_open(enter()) {}
  ~CallGuard() { leave(); }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

  // False once the library was cleaned up at exit: the call must not enter
  // it.
  bool open() const { return m_open; }

  // Forks that waited for the library to be left, since the process began
  // (the child counts its own fork).
  static uint32_t forksHeldOff();

  // The library's thread stop (OPENSSL_thread_stop) and exit-time cleanup
  // (OPENSSL_cleanup), from the process-wide binding once it has loaded the
  // library; nulls when it is unloaded. The first cleanup given registers
  // the exit handler that runs it (atexit): call this after the library's
  // own initialisation, so that an exit handler the library registered then
  // runs after ours.
  static void setLibrary(void (*threadStop)(), void (*cleanup)());
  // The exit-time cleanup has run: calls no longer enter the library.
  static bool libraryClosed();

 private:
  static bool enter();
  static void leave();

  bool m_open;
};

// A bound library function: called like the function, under a CallGuard;
// once the library is closed (CallGuard::open), a zero of its result type.
template <typename Fn>
class Bound;

template <typename R, typename... A>
class Bound<R (*)(A...)> {
 public:
  typedef R (*Function)(A...);
  Bound& operator=(Function f) {
    function_ = f;
    return *this;
  }
  R operator()(A... a) const {
    CallGuard inside;
    if (!inside.open()) return R();
    return function_(a...);
  }
  // The address itself, for a caller that passes it on to the library.
  Function get() const { return function_; }
  bool operator==(std::nullptr_t) const { return function_ == nullptr; }
  bool operator!=(std::nullptr_t) const { return function_ != nullptr; }

 private:
  Function function_ = nullptr;
};

}  // namespace Provider
}  // namespace Crypto

#endif
