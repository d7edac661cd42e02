#include "Crypto/Provider/CallGuard.hpp"

#include <pthread.h>

#include <cstdlib>

#include "BasisClient/Execution/ForkGate.hpp"

namespace Crypto {
namespace Provider {

namespace {

// Set by the exit handler while it holds the gate exclusively; never
// cleared.
bool s_closed = false;

// OpenSSL's thread stop (setThreadStop).
typedef void (*LibraryFunction)();
LibraryFunction s_threadStop = nullptr;

// Where this thread stands: no call made yet; a call made, so its end runs
// the thread stop; ending (its thread-local destructors run).
enum ThreadState : uint8_t { Unarmed, Armed, Ending };

// This thread's calls: one thread-local object, so that a call finds it
// with one look-up of the thread's storage (costly on i386, where the code
// is position-independent).
// open is read by other threads only through testing::callOpen, hence its
// relaxed atomic stores (plain stores on x86).
struct ThreadCalls {
  uint32_t depth;     // calls under way (a callback's calls nest)
  bool open;          // the outermost is under way and found the guard open
  ThreadState state;
};
thread_local ThreadCalls t_calls = {0, false, Unarmed};

testing::LoadHook s_loadHook = nullptr;

// Destroyed when a thread that made a call ends: one more (empty) call,
// after which leave runs the thread stop.
struct ThreadEnd {
  ~ThreadEnd() {
    t_calls.state = Ending;
    CallGuard last;
  }
};

void arm() {
  // Made on the first pass, which registers its destructor for this thread.
  static thread_local ThreadEnd end;
  (void)end;
  t_calls.state = Armed;
}

// The exit handler: once the calls under way have left, no call enters a
// library any more; forks wait meanwhile. Exiting from inside a call or an
// initialisation, it does not wait (the calls under way may wait for this
// thread); new calls are refused all the same.
void closeGuard() {
  const bool exclusive = Execution::ForkGate::lockExclusive();
  __atomic_store_n(&s_closed, true, __ATOMIC_RELEASE);
  if (exclusive) Execution::ForkGate::unlockExclusive();
}

}  // namespace

bool CallGuard::enter() {
  ThreadCalls& calls = t_calls;
  if (calls.depth++ != 0) return calls.open;
  if (__atomic_load_n(&s_closed, __ATOMIC_ACQUIRE)) return false;
  Execution::ForkGate::enter();
  // Closed while this thread waited at the gate.
  if (__atomic_load_n(&s_closed, __ATOMIC_ACQUIRE)) {
    Execution::ForkGate::leave();
    return false;
  }
  __atomic_store_n(&calls.open, true, __ATOMIC_RELAXED);
  if (calls.state == Unarmed) arm();
  return true;
}

void CallGuard::leave() {
  ThreadCalls& calls = t_calls;
  if (--calls.depth != 0 || !calls.open) return;
  if (calls.state == Ending) {
    const LibraryFunction stop = __atomic_load_n(&s_threadStop, __ATOMIC_ACQUIRE);
    if (stop != nullptr) stop();
  }
  __atomic_store_n(&calls.open, false, __ATOMIC_RELAXED);
  Execution::ForkGate::leave();
}

uint32_t CallGuard::forksHeldOff() { return Execution::ForkGate::forksHeldOff(); }

void CallGuard::setThreadStop(void (*threadStop)()) {
  __atomic_store_n(&s_threadStop, threadStop, __ATOMIC_RELEASE);
}

// Inside the gate: atexit holds the C library's exit-handler lock, which a
// child would find held for good.
void CallGuard::closeAtExit() {
  Execution::ForkGateScope gate;
  std::atexit(closeGuard);
}

bool CallGuard::libraryClosed() { return __atomic_load_n(&s_closed, __ATOMIC_ACQUIRE); }

namespace testing {

void setLoadHook(LoadHook hook) { __atomic_store_n(&s_loadHook, hook, __ATOMIC_RELEASE); }

void reachLoadStep(const char* library, LoadStep step) {
  if (LoadHook hook = __atomic_load_n(&s_loadHook, __ATOMIC_ACQUIRE)) hook(library, step);
}

const void* threadCalls() { return &t_calls; }

bool callOpen(const void* calls) {
  return __atomic_load_n(&static_cast<const ThreadCalls*>(calls)->open, __ATOMIC_RELAXED);
}

}  // namespace testing

}  // namespace Provider
}  // namespace Crypto
