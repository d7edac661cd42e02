// Allocator front end, default implementation operations and the bases of
// objects that live in an allocator.
#include "duz/allocator"

#include <cerrno>
#include <cstring>

#include "duz/bad_alloc"
#include "duz/exception"
#include "duz/import"

namespace duz {

namespace {
// Where the front end reports failures from: this module, not the caller.
const char* const kFile = __FILE__;
}  // namespace

// Takes n references one at a time through addReference.
void refcounted::addReferences(size_t n) {
  for (size_t i = 0; i < n; ++i) addReference();
}

void allocator_base::dumpStatistics(ostream&, const char*) {}

const char* allocator_base::getName() const { return "<unnamed>"; }

// ---- front end --------------------------------------------------------------

__attribute__((noinline)) void* allocator::allocationFailed(size_t n, size_t alignment,
                                                          const void* caller) {
  // Reports the failed size and alignment, together with the address of the allocating code that
  // the caller passed in.
  throwBadAlloc(n, alignment, kFile, __LINE__, caller);
  return nullptr;
}

// Kept out of line so that __builtin_return_address(0) names the code that called realloc, which
// is recorded as the caller of the reallocation.
__attribute__((noinline)) void* allocator::realloc(void* p, size_t n) {
  return reallocImpl(p, n, __builtin_return_address(0));
}

__attribute__((noinline)) void* allocator::reallocThrow(void* p, size_t n) {
  const void* caller = __builtin_return_address(0);
  void* q = reallocImpl(p, n, caller);
  // A null result with n == 0 is reallocImpl's normal freeing case, so only a null for a nonzero
  // size is raised.
  if (q == nullptr && n != 0) throwBadAlloc(n, 1, kFile, __LINE__, caller);
  return q;
}

void* allocator::allocateViaReservations(size_t n, const void* caller) {
  void* p = allocateViaReservationsNoThrow(n, caller);
  if (p == nullptr) throwBadAlloc(n, 1, kFile, __LINE__, caller);
  return p;
}

void* allocator::allocateAlignedViaReservations(size_t n, size_t alignment, const void* caller) {
  void* p = allocateAlignedViaReservationsNoThrow(n, alignment, caller);
  if (p == nullptr) throwBadAlloc(n, alignment, kFile, __LINE__, caller);
  return p;
}

allocator* allocator::getNonTempParentAllocator() {
  // Skips temporary allocators up the parent chain, and yields null if the chain ends before a
  // non-temporary one.
  allocator* a = this;
  while (a != nullptr && a->isTempAllocator()) a = a->getParentAllocator();
  return a;
}

// The counter drives simulated failures. 0 disables them, and a value above 1 is decremented
// atomically while the allocation proceeds. At 1, this and every later allocation fails with errno
// set to ENOMEM, because 1 is never decremented. With a counter of 3, the first two allocations
// succeed and all later ones fail. A failed compare-exchange reloads c and the checks run again.
bool allocator::reportAllocationAndHandleFailingModeDueToMalfunctionStartCounter() {
  uint32_t c = __atomic_load_n(&malfunction_counter_, __ATOMIC_RELAXED);
  for (;;) {
    if (c == 0) return false;
    if (c == 1) {
      errno = ENOMEM;
      return true;
    }
    if (__atomic_compare_exchange_n(&malfunction_counter_, &c, c - 1, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_RELAXED))
      return false;
  }
}

void allocator::throwBadAllocProvokedByMalFunction(size_t n, size_t alignment, int line,
                                                   const void* caller) {
  throwBadAlloc(n, alignment, kFile, line, caller);
}

// ---- defaults of the implementation interface -------------------------------

allocator_handle allocator::createSubAllocator(const char*, const tavo_component&) {
  // By default a sub-allocator is this allocator itself, with one more reference taken for the
  // returned handle.
  addReference();
  return allocator_handle(this);
}

allocator_handle allocator::createNUMASubAllocator(const char* name, int32_t,
                                                   const tavo_component& comp) {
  return createSubAllocator(name, comp);
}

// The base reports a fixed count of one.
size_t allocator::getRefCount() const { return 1; }

allocator_handle allocator::createCompositeAllocator(const char* name, allocator&) {
  return createSubAllocator(name, TC_INHERIT_FROM_PARENT);
}

allocator& allocator::smallSizeAllocator() { return *this; }

// The base cannot make block or executable allocators and raises bad_alloc for both.
allocator_handle allocator::createBlockAllocator(const char*, size_t, const tavo_component&) {
  tThrow(bad_alloc(kFile, __LINE__, true));
}

allocator_handle allocator::createExecAllocator(const char*, const tavo_component&) {
  tThrow(bad_alloc(kFile, __LINE__, true));
}

allocator_handle allocator::createTempAllocator(const char* name, bool, bool) {
  return createSubAllocator(name, TC_INHERIT_FROM_PARENT);
}

allocator* allocator::getParentAllocator() const { return nullptr; }
allocator* allocator::getSecondParentAllocator() const { return nullptr; }
size_t allocator::getBlockSize(void*) const { return 0; }
bool allocator::isBlockAllocator() const { return false; }
bool allocator::isCompositeAllocator() const { return false; }
void allocator::assertEmpty(bool) {}
void allocator::checkIntegrity() {}
size_t allocator::getAlignmentSize() const { return 8; }
bool allocator::isTempAllocator() const { return false; }
bool allocator::mayProvokeMalfunctionsInAllocationInterface() const { return true; }
bool allocator::takeOwnershipOfAllocatedBlock(const void*) { return false; }
void allocator::notifyOOM(size_t, bool) const {}

// Without reservations, allocation reports the shortage to notifyOOM and fails with errno set to
// ENOMEM.
void* allocator::allocateViaReservationsNoThrow(size_t size, const void*) {
  notifyOOM(size, false);
  errno = ENOMEM;
  return nullptr;
}

void* allocator::allocateAlignedViaReservationsNoThrow(size_t size, size_t alignment,
                                                       const void* caller) {
  (void)alignment;
  // The alignment is ignored, and the unaligned path answers.
  return allocateViaReservationsNoThrow(size, caller);
}

void allocator::throwBadAlloc(size_t size, size_t alignment, const char* file, int line,
                              const void* caller) {
  // The size and alignment are attached to the exception before it is thrown.
  bad_alloc e(file, line, caller);
  addBadAllocInfo(e, size, alignment);
  tThrow(e);
}

void* allocator::reallocImpl(void* p, size_t newSize, const void* caller) {
  // Size zero frees the block and returns null, while a null block turns the call into an
  // allocation.
  if (newSize == 0) {
    deallocate(p, caller);
    return nullptr;
  }
  if (p == nullptr) return allocateNoThrow(newSize, caller);
  size_t old = getBlockSize(p);
  // An unknown size (0 from getBlockSize) returns null and leaves the block untouched.
  if (old == 0) return nullptr;
  // The block is kept when the new size fits and still uses more than half of it, or when the
  // block is at most 16 bytes. With 64 bytes, 40 keeps it while 20 moves to a new block; with 16
  // bytes, 1 keeps it.
  if (old >= newSize && (old / 2 < newSize || old <= 16)) return p;
  void* q = allocateNoThrow(newSize, caller);
  // On failure the original block is not freed and remains the caller's.
  if (q == nullptr) return nullptr;
  // Copies the smaller of the two sizes, then frees the old block.
  memcpy(q, p, old < newSize ? old : newSize);
  deallocate(p, caller);
  return q;
}

// ---- process-wide allocators not answered by the host module ----------------

allocator& allocator::global_allocator() { return internal_global_allocator(); }

// ---- allocated_refcounted ---------------------------------------------------

allocated_refcounted::allocated_refcounted(allocator& a) : p_alloc_(&a), ref_count_(1) {
  // The object holds one reference on its allocator and starts with its own count at 1.
  a.addReference();
}

allocated_refcounted::~allocated_refcounted() {
  // destroyImp sets the count to 0 before running this destructor. That keeps the allocator
  // referenced until the object's memory has been returned, and destroyImp releases it there
  // instead.
  if (ref_count_ != 0) const_cast<allocator*>(p_alloc_)->release();
}

void allocated_refcounted::addReference() { addReferences(1); }

void allocated_refcounted::addReferences(size_t n) {
  uint32_t c = __atomic_load_n(&ref_count_, __ATOMIC_RELAXED);
  // The compare-exchange retries with the freshly loaded count until the addition lands.
  while (!__atomic_compare_exchange_n(&ref_count_, &c, uint32_t(c + n), false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_RELAXED)) {
  }
}

void allocated_refcounted::release() {
  uint32_t c = __atomic_load_n(&ref_count_, __ATOMIC_ACQUIRE);
  // A count of 0 or 1 destroys the object directly, without decrementing.
  if (c <= 1) {
    destroyImp();
    return;
  }
  while (!__atomic_compare_exchange_n(&ref_count_, &c, c - 1, false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE)) {
  }
  // c holds the value the successful exchange replaced, so the holder that took the count from 1
  // to 0 destroys the object.
  if (c - 1 == 0) destroyImp();
}

void allocated_refcounted::destroyImp() noexcept {
  try {
    // The allocator pointer and block address are taken before the destructor ends the object's
    // lifetime. dynamic_cast<void*> gives the start of the most-derived object, which is what gets
    // deallocated.
    allocator* a = const_cast<allocator*>(p_alloc_);
    ref_count_ = 0;
    void* block = dynamic_cast<void*>(this);
    this->~allocated_refcounted();
    a->deallocate(block);
    a->release();
  } catch (...) {
    // Any exception during teardown ends in unexpected_handler, which aborts.
    unexpected_handler();
  }
}

// ---- allocated_releasable ---------------------------------------------------

allocated_releasable::allocated_releasable(allocator& a)
    : allocator_and_flag_(reinterpret_cast<uintptr_t>(&a)) {
  // The allocator address is stored with its low bit clear; release() sets that bit.
  a.addReference();
}

allocated_releasable::~allocated_releasable() {
  // Only an object destroyed other than through release() drops the allocator reference here.
  // release() sets the low bit first and drops the reference itself after the memory is returned.
  if ((allocator_and_flag_ & 1) == 0) get_allocator().release();
}

void allocated_releasable::release() {
  try {
    allocator_and_flag_ |= 1;
    allocator& a = get_allocator();
    void* block = dynamic_cast<void*>(this);
    this->~allocated_releasable();
    a.deallocate(block);
    a.release();
  } catch (...) {
    unexpected_handler();
  }
}

// ---- raising helpers --------------------------------------------------------

namespace impl {
__attribute__((noinline)) void throwBadAllocation(size_t items) {
  // The exception carries the number of items requested.
  bad_alloc e(kFile, __LINE__, __builtin_return_address(0));
  e << msgarg_text("trying to allocate ")
    << message_argument<unsigned long long>("items: ", items);
  tThrow(e);
}
}  // namespace impl

// Raises bad_alloc.
void new_handler() { tThrow(bad_alloc(kFile, __LINE__, false)); }

void unexpected_handler() {
  // Aborts the process through duz_extern::import::abort with this module's file and line.
  duz_extern::import::abort(kFile, __LINE__, "unexpected exception type thrown");
}

}  // namespace duz
