#include "Authentication/GSS/CallCount.hpp"

#include <pthread.h>

#include "Authentication/GSS/GssApi.hpp"
#include "BasisClient/Execution/ChildHandler.hpp"

namespace Authentication {
namespace GSS {

const uint32_t CallCount::s_RefusedMinor = 0x464F524Bu;
const char* const CallCount::s_RefusedText =
    "The process was forked while another thread was inside the GSS-API library; GSS calls are refused in it and in "
    "its children.";

namespace {

// Set only by the fork handler in a child, whose only thread it is then.
bool s_refused = false;

// Threads inside a call. Changed with full barriers: a fork that sees a
// lock of the library taken also sees the count of the call that took it.
uint32_t s_count = 0;
// Calls of this thread under way (a forwarding table's calls nest).
thread_local uint32_t t_depth = 0;

void forkedChild() {
  // The forking thread's own call, if it forked from inside one, is not
  // another thread's; that thread is the child's only one.
  const uint32_t own = t_depth != 0 ? 1 : 0;
  if (__atomic_load_n(&s_count, __ATOMIC_SEQ_CST) != own) __atomic_store_n(&s_refused, true, __ATOMIC_RELAXED);
  __atomic_store_n(&s_count, own, __ATOMIC_SEQ_CST);
}

// In place before the first count: a fork either sees no call or runs it
// in its child.
const Execution::ChildHandler s_childHandler EXECUTION_AT_LOAD(&forkedChild);

}  // namespace

bool CallCount::refused() { return __atomic_load_n(&s_refused, __ATOMIC_RELAXED); }

bool CallCount::isRefusal(uint32_t major, uint32_t minor) {
  return refused() && major == GSS_S_FAILURE && minor == s_RefusedMinor;
}

uint32_t CallCount::refuse(uint32_t* minor) {
  if (minor != nullptr) *minor = s_RefusedMinor;
  return GSS_S_FAILURE;
}

uint32_t CallCount::underWay() { return __atomic_load_n(&s_count, __ATOMIC_SEQ_CST); }

void CallCount::enter() {
  if (t_depth++ != 0) return;
  __atomic_add_fetch(&s_count, 1, __ATOMIC_SEQ_CST);
}

void CallCount::leave() {
  if (--t_depth == 0) __atomic_sub_fetch(&s_count, 1, __ATOMIC_SEQ_CST);
}

}  // namespace GSS
}  // namespace Authentication
