// Cancellation (pthread_cancel) held off for a scope, the thread's own
// state given back at its end: for the floors below System::UX::CancelHold,
// whose holds also let a cancel act in the waits they mark. Code under it
// that closes a descriptor or frees what it made cannot be unwound halfway,
// nor act on a cancel inside a destructor, where a forced unwind ends the
// process. A cancel that came meanwhile acts at the next cancellation point
// after the scope.
#ifndef FLAT_NOCANCEL_H
#define FLAT_NOCANCEL_H

#include <pthread.h>

namespace flat {

class NoCancel {
 public:
  NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state_); }
  ~NoCancel() { pthread_setcancelstate(state_, nullptr); }
  NoCancel(const NoCancel&) = delete;
  NoCancel& operator=(const NoCancel&) = delete;

 private:
  int state_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace flat

#endif
