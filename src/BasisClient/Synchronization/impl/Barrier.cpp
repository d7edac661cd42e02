// The one-shot barrier.
#include "BasisClient/Synchronization/Barrier.hpp"

#include "BasisClient/Diagnose/AssertError.hpp"
#include "BasisClient/Execution/Context.hpp"

namespace Synchronization {

void Barrier::wait(Execution::Context& self) {
  // Compare-and-swap loop: a fresh word takes the waiter's context and a pre-signalled one becomes
  // signaledAndWaited. A failed exchange reloads v and the state is checked again.
  Execution::Context* v = getCurrentContextPtr();
  for (;;) {
    Execution::Context* next;
    if (v == nullptr)
      next = &self;
    else if (v == signaledBeforeWait())
      next = signaledAndWaited();
    else
      reportError("already waited", v);
    if (exchange(v, next)) break;
  }
  BASIS_ASSERT(getCurrentContextPtr() != 0);
  // Only a waiter that came first sleeps, until signal resumes it; a waiter that came after the
  // signal returns without sleeping.
  if (v == nullptr) self.suspendForSynchronization(true);
  Execution::Context* now = getCurrentContextPtr();
  // After waking the word must be signaledAndWaited; anything else means the resume came from
  // somewhere other than signal.
  if (now != signaledAndWaited()) reportError("not signaled and waited", now);
}

void Barrier::wait() { wait(Execution::Context::self()); }

void Barrier::signal(Execution::Context& by) {
  Execution::Context* v = getCurrentContextPtr();
  for (;;) {
    if (v == signaledBeforeWait() || v == signaledAndWaited()) reportError("signaled twice", v);
    // A fresh word becomes signaledBeforeWait; a stored context becomes signaledAndWaited and is
    // then resumed outside the exchange.
    if (exchange(v, v == nullptr ? signaledBeforeWait() : signaledAndWaited())) break;
  }
  if (v != nullptr) v->resumeForSynchronization(by);
}

void Barrier::signal() { signal(Execution::Context::self()); }

void Barrier::resetForReuse() {
  Execution::Context* v = getCurrentContextPtr();
  // Retries only while the word stays fresh or completed; a waiting context or a signal not yet
  // waited for is fatal.
  while (v == nullptr || v == signaledAndWaited()) {
    if (exchange(v, nullptr)) return;
  }
  reportError("cannot be reset while being used", v);
}

void Barrier::reportError(const char* msg, Execution::Context* ctx) {
  const char* name;
  if (ctx == nullptr)
    name = "<null>";
  else if (ctx == signaledBeforeWait())
    name = "<signal_before_wait>";
  else if (ctx == signaledAndWaited())
    name = "<signal_and_waited>";
  else
    name = ctx->getExecutionContextName();
  Diagnose::AssertError e(__FILE__, __LINE__, "Invalid use of barrier: $msg$, context $ctx$ ($name$)",
                          "0", nullptr);
  // A null msg is replaced by a generic text; the error is thrown through duz::tThrow.
  e << duz::msgarg_text("msg", msg != nullptr ? msg : "signal without wait or use in wrong thread",
                        false)
    << duz::msgarg_ptr("ctx", ctx) << duz::msgarg_text("name", name, false);
  duz::tThrow(e);
}

}  // namespace Synchronization
