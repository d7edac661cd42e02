// The safe pointer slot: counted handles, closing writers.
#include "BasisClient/Container/SafePointerHolder.hpp"

#include "BasisClient/Diagnose/AssertError.hpp"
#include "BasisClient/Synchronization/Barrier.hpp"

namespace Container {
namespace impl {

static_assert(sizeof(SafePointerHolder<int>) == 2 * sizeof(void*) + sizeof(void*),
              "object pointer, 32-bit count (padded on x86-64), barrier pointer");

namespace {

// Address 1 is never a real barrier. dropReference leaves it in m_pBarrier to tell a writer that
// has not yet installed its barrier that the last handle is already gone.
Synchronization::Barrier* barrierMarker() {
  return reinterpret_cast<Synchronization::Barrier*>(uintptr_t(1));
}

[[noreturn]] void alreadyDestroyed(const char* condition, const char* file, int line) {
  duz::tThrow(Diagnose::AssertError(file, line, "trying to access already destroyed SafePointerHolder",
                                    condition, nullptr));
}

// This is a strong compare-and-swap. On failure, expected is reloaded with the current count, so
// the loops below retry with a fresh value rather than reloading it themselves.
bool casCount(uint32_t* count, uint32_t& expected, uint32_t desired) {
  return __atomic_compare_exchange_n(count, &expected, desired, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

}  // namespace

void* SafePointerSlot::addReferenceAndGet() {
  uint32_t c = __atomic_load_n(&m_RefCount, __ATOMIC_ACQUIRE);
  for (;;) {
    if (c == INVALID_PATTERN)
      Diagnose::AssertError::triggerAssert("oldValue != INVALID_PATTERN", __FILE__, __LINE__);
    // A set RESET_BIT means a writer is closing. Together with an empty slot, this refuses new
    // references. For example, a count of 0x80000002 returns null here.
    if ((c & RESET_BIT) != 0 || getObject() == nullptr) return nullptr;
    if (casCount(&m_RefCount, c, c + 1)) break;
  }
  // The object is read again after the increment. If it was cleared in between, the reference just
  // taken is given back and the caller gets null.
  void* object = getObject();
  if (object == nullptr) dropReference();
  return object;
}

void SafePointerSlot::dropReference() {
  uint32_t c = __atomic_load_n(&m_RefCount, __ATOMIC_ACQUIRE);
  for (;;) {
    if (c == INVALID_PATTERN)
      Diagnose::AssertError::triggerAssert("oldRefCount != INVALID_PATTERN", __FILE__, __LINE__);
    if (c == 0) Diagnose::AssertError::triggerAssert("oldRefCount > 0", __FILE__, __LINE__);
    if (casCount(&m_RefCount, c, c - 1)) break;
  }
  // c holds the count before the decrement. Only RESET_BIT|1 means this was the last handle while
  // a writer is closing.
  if (c != (RESET_BIT | 1u)) return;
  // The last handle while a writer waits: wake it, or tell it through the
  // marker not to wait when it has not installed its barrier yet.
  Synchronization::Barrier* barrier = __atomic_load_n(&m_pBarrier, __ATOMIC_ACQUIRE);
  while (!__atomic_compare_exchange_n(&m_pBarrier, &barrier, barrierMarker(), false,
                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
  // A null barrier means the writer has not installed its barrier yet. The marker swapped in lets
  // it skip waiting.
  if (barrier == nullptr) return;
  // Finding the marker already there would mean a second last handle, which cannot happen.
  if (barrier == barrierMarker())
    Diagnose::AssertError::triggerAssert("oldBarrier != (Synchronization::Barrier*)0x01", __FILE__,
                                         __LINE__);
  barrier->signal();
}

void SafePointerSlot::close() {
  uint32_t c = __atomic_load_n(&m_RefCount, __ATOMIC_ACQUIRE);
  for (;;) {
    if (c == INVALID_PATTERN) alreadyDestroyed("oldValue != INVALID_PATTERN", __FILE__, __LINE__);
    if ((c & RESET_BIT) != 0)
      Diagnose::AssertError::triggerAssert("(oldValue & RESET_BIT) == 0", __FILE__, __LINE__);
    if (casCount(&m_RefCount, c, c | RESET_BIT)) break;
  }
  // With live handles, the writer installs a barrier on its stack and waits for the last
  // dropReference. If the marker is already in place, that handle has gone and it does not wait.
  if (c != 0) {
    Synchronization::Barrier barrier;
    Synchronization::Barrier* found = nullptr;
    if (__atomic_compare_exchange_n(&m_pBarrier, &found, &barrier, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      barrier.wait();
    } else if (found != barrierMarker()) {
      Diagnose::AssertError e(__FILE__, __LINE__,
                              "this: $this$, oldPtr: $oldPtr$, m_RefCount: $m_RefCount$,  "
                              "m_pObject: $m_pObject$ ",
                              "oldPtr == 0", nullptr);
      e << duz::msgarg_ptr("this", this) << duz::msgarg_ptr("oldPtr", found)
        << duz::message_argument<unsigned long long>("m_RefCount", getRefCount())
        << duz::msgarg_ptr("m_pObject", getObject());
      duz::tThrow(e);
    }
    // The barrier slot is emptied so the next close starts from null.
    __atomic_store_n(&m_pBarrier, static_cast<Synchronization::Barrier*>(nullptr),
                     __ATOMIC_RELEASE);
  }
  // The object is cleared before the count drops back to 0. A reader arriving after the reset then
  // finds an empty slot at the check, not the released object.
  __atomic_store_n(&m_pObject, static_cast<void*>(nullptr), __ATOMIC_RELAXED);
#if !defined(__SANITIZE_THREAD__)
  __atomic_thread_fence(__ATOMIC_RELEASE);  // the release store below orders it for tsan
#endif
  __atomic_store_n(&m_RefCount, 0u, __ATOMIC_RELEASE);
}

void* SafePointerSlot::exchange(void* obj) {
  if (getRefCount() == INVALID_PATTERN)
    Diagnose::AssertError::triggerAssert("m_RefCount != INVALID_PATTERN", __FILE__, __LINE__);
  void* previous = getObject();
  // An empty slot is stored into directly, without closing.
  if (previous != nullptr) close();
  __atomic_store_n(&m_pObject, obj, __ATOMIC_RELEASE);
  return previous;
}

void SafePointerSlot::destroy() {
  if (getObject() != nullptr)
    close();
  else if (getRefCount() == INVALID_PATTERN)
    alreadyDestroyed("m_RefCount != INVALID_PATTERN", __FILE__, __LINE__);
  uint32_t expected = 0;
  // Destruction needs a count of exactly 0. On failure, expected carries the count seen into the
  // assertion message.
  if (!casCount(&m_RefCount, expected, INVALID_PATTERN)) {
    Diagnose::AssertError e(__FILE__, __LINE__,
                            "destroying SafePointerHolder, but reference counter is non-zero: ",
                            "oldRefCount == 0", nullptr);
    e << duz::message_argument<long long>("ref_count", (long long)(int64_t(expected)));
    duz::tThrow(e);
  }
}

}  // namespace impl
}  // namespace Container
