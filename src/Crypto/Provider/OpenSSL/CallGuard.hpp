// Crypto::Provider::CallGuard: keeps fork() out of the TLS library's calls.
//
// The library's own locks (its random generators', its provider store's,
// its name maps') are plain mutexes: a child forked while another thread
// held one waits for it for good at its first handshake or random number.
// Every call through the OpenSSL table holds the guard shared; a fork waits
// in its prepare handler until no thread is inside the library, and calls
// that begin meanwhile wait until the fork is made. The TLS engine feeds the
// library through memory BIOs, so no call waits for a peer and a fork waits
// at most for the calls under way. A call made from inside the library (a
// callback calling back) takes nothing more, and a thread that forks from
// inside the library does not wait for itself.
#ifndef CRYPTO_PROVIDER_OPENSSL_CALLGUARD_HPP
#define CRYPTO_PROVIDER_OPENSSL_CALLGUARD_HPP

#include <cstddef>
#include <cstdint>

namespace Crypto {
namespace Provider {

class CallGuard {
 public:
  CallGuard() { enter(); }
  ~CallGuard() { leave(); }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

  // Forks that waited for the library to be left, since the process began
  // (the child counts its own fork).
  static uint32_t forksHeldOff();

 private:
  static void enter();
  static void leave();
};

// A bound library function: called like the function, under a CallGuard.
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
