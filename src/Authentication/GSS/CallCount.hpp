// Authentication::GSS::CallCount: the calls under way in the GSS-API library,
// counted against fork().
//
// The library (MIT Kerberos) has no fork handlers. Its locks (the profile's,
// the mechanism list's, a credential cache's) are plain mutexes: a child
// forked while another thread held one waits for it for good at its first
// GSS call. Forks are not held off until the calls end, as they are for the
// TLS library: a call may wait for a KDC for as long as the KDC takes to
// answer, and every fork (and with it every thread of the process) would
// wait as long. Instead every call through a GSS_API table is counted while
// it runs, and a fork handler decides in the child:
//
//   - forked while no other thread was inside a call: the child uses the
//     library as usual;
//   - forked while another thread was inside one: the child makes no call
//     into the library. Each call returns at once with major status
//     GSS_S_FAILURE and minor status s_RefusedMinor, which Error records as
//     the text s_RefusedText. So do the children of that child: the library
//     state they inherit is just as suspect.
//
// A call made from inside a call (a table of the caller's that forwards to
// another table) counts once. The making of the GSS manager, which opens the
// library and calls it, counts as one call (Manager::getInstance).
#ifndef AUTHENTICATION_GSS_CALLCOUNT_HPP
#define AUTHENTICATION_GSS_CALLCOUNT_HPP

#include <cstddef>
#include <cstdint>

namespace Authentication {
namespace GSS {

class CallCount {
 public:
  CallCount() { enter(); }
  ~CallCount() { leave(); }
  CallCount(const CallCount&) = delete;
  CallCount& operator=(const CallCount&) = delete;

  // The minor status of a refused call, and the text that it stands for.
  static const uint32_t s_RefusedMinor;  // 0x464F524B, "FORK"
  static const char* const s_RefusedText;

  // This process makes no call into the library (see above).
  static bool refused();
  // The status pair is a refused call's, in a process that refuses.
  static bool isRefusal(uint32_t major, uint32_t minor);
  // A refused call's status: the minor status set, GSS_S_FAILURE returned.
  static uint32_t refuse(uint32_t* minor);
  // Calls under way in the library now, one per thread inside.
  static uint32_t underWay();

 private:
  static void enter();
  static void leave();
};

// A bound library function: called like the function, counted while it
// runs, refused in a process that refuses (see above). Every function of the
// table returns the major status and passes the minor one back through its
// first argument.
template <typename Fn>
class Counted;

template <typename... A>
class Counted<uint32_t (*)(uint32_t*, A...)> {
 public:
  typedef uint32_t (*Function)(uint32_t*, A...);
  // Implicit: a table is written and filled as one of plain pointers.
  Counted(Function f = nullptr) : function_(f) {}
  uint32_t operator()(uint32_t* minor, A... a) const {
    if (CallCount::refused()) return CallCount::refuse(minor);
    CallCount inside;
    return function_(minor, a...);
  }
  // The address itself.
  Function get() const { return function_; }
  bool operator==(std::nullptr_t) const { return function_ == nullptr; }
  bool operator!=(std::nullptr_t) const { return function_ != nullptr; }

 private:
  Function function_;
};

}  // namespace GSS
}  // namespace Authentication

#endif
