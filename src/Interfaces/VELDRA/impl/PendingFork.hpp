// The client runtime's fork completion, for the objects of the client library
// that hold what a fork copies from the parent (the trace writer's file and
// lock). Each use of such an object first calls completePendingFork: in the
// child of a fork, while the runtime has not yet completed the fork, it
// completes it (ClientRuntime::completeFork); otherwise it is one atomic
// load and a call. Declared apart from ClientRuntime so that those objects,
// which the runtime holds, do not include the runtime's class.
#ifndef INTERFACES_VELDRA_IMPL_PENDINGFORK_HPP
#define INTERFACES_VELDRA_IMPL_PENDINGFORK_HPP

namespace VELDRA {

void completePendingFork();

}  // namespace VELDRA

#endif
