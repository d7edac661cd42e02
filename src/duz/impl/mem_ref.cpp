// Placement forms that create objects straight into the owning pointers.
#include "duz/mem_ref"

namespace duz {
namespace impl {
// Head of this thread's singly linked list of enabler nodes, chained through p_next_.
// unlink_enabler removes a node from it when a shared-pointer construction is undone. Being
// thread_local, each thread sees only its own list.
thread_local EnablerNode* tlsThisPointer = nullptr;
}  // namespace impl
}  // namespace duz

namespace {

// Source file name passed to throwBadAlloc when a shared-pointer block cannot be set up.
const char* const kFile = __FILE__;
using duz::impl::smartptr_header;
using duz::impl::smartptr_header_size;

// Releases whatever the owner holds, through its type's reset function, before any allocation. The
// old object is therefore gone even if the new allocation then fails. An owner that is already
// null is left alone, and reset is not called.
void reset_step(duz::mem_ref_reset_fn reset, void** pp) {
  if (*pp != nullptr) reset(pp);
}

// A smart-pointer block is a header followed by the object. The header starts with one reference,
// held by r, and remembers the allocator that must free the block. A null block, as from the
// nothrow forms, returns null without touching the owner, so the new-expression constructs
// nothing.
void* fill_smart(void* block, const duz::smartptr_mem_ref& r, duz::allocator& a) {
  if (block == nullptr) return nullptr;
  smartptr_header* h = static_cast<smartptr_header*>(block);
  h->ref_count_ = 1;
  h->p_alloc_ = &a;
  // The owner gets the object's address, smartptr_header_size bytes past the block start, not the
  // block itself; undo_smart subtracts the same amount to find the block again.
  void* object = static_cast<char*>(block) + smartptr_header_size;
  *r.pp_object_ = object;
  return object;
}

// pp is used as two consecutive slots: the object address, then the allocator that must free it.
// The owner's pp_object_ must therefore reach at least two pointers.
void* fill_auto(void* block, void** pp, duz::allocator& a) {
  if (block == nullptr) return nullptr;
  pp[0] = block;
  pp[1] = &a;
  return block;
}

// Handles record only the object address, with no header or allocator; a null block leaves *pp as
// reset_step left it.
void* fill_handle(void* block, void** pp) {
  if (block != nullptr) *pp = block;
  return block;
}

// Runs when a constructor started by the matching operator new throws. The owner is cleared first
// so it does not point at the freed block. p, the object address, is moved back over the header to
// the block the allocator handed out.
void undo_smart(void* p, const duz::smartptr_mem_ref& r, duz::allocator& a, const void* caller) {
  *r.pp_object_ = nullptr;
  a.deallocate(static_cast<char*>(p) - smartptr_header_size, caller);
}

// For auto pointers and handles the object starts at the block itself, so p is freed as it is.
void undo_plain(void* p, void** pp, duz::allocator& a, const void* caller) {
  *pp = nullptr;
  a.deallocate(p, caller);
}

// Walks the links by address, so removing the head needs no special case; if n is not in the list,
// nothing changes.
void unlink_enabler(duz::impl::EnablerNode* n) {
  duz::impl::EnablerNode** pp = &duz::impl::tlsThisPointer;
  while (*pp != nullptr && *pp != n) pp = &(*pp)->p_next_;
  if (*pp == n) *pp = n->p_next_;
}

}  // namespace

// Return address of the enclosing operator. Each operator that uses it is noinline, so the address
// lies in the code holding the new-expression, and the allocator receives that as the caller.
#define CALLER __builtin_return_address(0)

// ---- smart_ptr -----------------------------------------------------------------

__attribute__((noinline)) void* operator new(size_t size, const duz::smartptr_mem_ref& r,
                                             duz::allocator& a) {
  // The compiler's size covers only the object; the header is added on top, and the result is the
  // object address inside the block.
  reset_step(r.pf_reset_, r.pp_object_);
  return fill_smart(a.allocate(size + smartptr_header_size, CALLER), r, a);
}

// Here the compiler's size is ignored and exp_size plus the header is allocated, so exp_size must
// be at least the size of the type being constructed.
__attribute__((noinline)) void* operator new(size_t, const duz::smartptr_mem_ref& r,
                                             duz::allocator& a, size_t exp_size) {
  reset_step(r.pf_reset_, r.pp_object_);
  return fill_smart(a.allocate(exp_size + smartptr_header_size, CALLER), r, a);
}

// Nothrow form: a failed allocateNoThrow yields null, which fill_smart passes on after the owner
// has already been reset.
__attribute__((noinline)) void* operator new(size_t size, const std::nothrow_t&,
                                             const duz::smartptr_mem_ref& r,
                                             duz::allocator& a) noexcept {
  reset_step(r.pf_reset_, r.pp_object_);
  return fill_smart(a.allocateNoThrow(size + smartptr_header_size, CALLER), r, a);
}

__attribute__((noinline)) void* operator new(size_t, const std::nothrow_t&,
                                             const duz::smartptr_mem_ref& r, duz::allocator& a,
                                             size_t exp_size) noexcept {
  reset_step(r.pf_reset_, r.pp_object_);
  return fill_smart(a.allocateNoThrow(exp_size + smartptr_header_size, CALLER), r, a);
}

// The language calls placement deletes only when the constructor of a matching placement new
// throws, passing the same extra arguments. The size argument of the exp_size forms is not needed
// to free.
__attribute__((noinline)) void operator delete(void* p, const duz::smartptr_mem_ref& r,
                                               duz::allocator& a) {
  undo_smart(p, r, a, CALLER);
}
__attribute__((noinline)) void operator delete(void* p, const duz::smartptr_mem_ref& r,
                                               duz::allocator& a, size_t) {
  undo_smart(p, r, a, CALLER);
}
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&,
                                               const duz::smartptr_mem_ref& r,
                                               duz::allocator& a) noexcept {
  undo_smart(p, r, a, CALLER);
}
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&,
                                               const duz::smartptr_mem_ref& r, duz::allocator& a,
                                               size_t) noexcept {
  undo_smart(p, r, a, CALLER);
}

// ---- auto_ptr ------------------------------------------------------------------

__attribute__((noinline)) void* operator new(size_t, const duz::auto_ptr_mem_ref& r,
                                             duz::allocator& a, size_t exp_size) {
  reset_step(r.pf_reset_, r.pp_object_);
  return fill_auto(a.allocate(exp_size, CALLER), r.pp_object_, a);
}

// Forms that take the caller explicitly record that address instead of their own return address,
// so they need no noinline.
void* operator new(size_t, const duz::auto_ptr_mem_ref& r, void* caller, duz::allocator& a,
                   size_t exp_size) {
  reset_step(r.pf_reset_, r.pp_object_);
  return fill_auto(a.allocate(exp_size, caller), r.pp_object_, a);
}

__attribute__((noinline)) void* operator new(size_t, const std::nothrow_t&,
                                             const duz::auto_ptr_mem_ref& r, duz::allocator& a,
                                             size_t exp_size) noexcept {
  reset_step(r.pf_reset_, r.pp_object_);
  return fill_auto(a.allocateNoThrow(exp_size, CALLER), r.pp_object_, a);
}

void* operator new(size_t, const std::nothrow_t&, const duz::auto_ptr_mem_ref& r, void* caller,
                   duz::allocator& a, size_t exp_size) noexcept {
  reset_step(r.pf_reset_, r.pp_object_);
  return fill_auto(a.allocateNoThrow(exp_size, caller), r.pp_object_, a);
}

__attribute__((noinline)) void operator delete(void* p, const duz::auto_ptr_mem_ref& r,
                                               duz::allocator& a, size_t) {
  undo_plain(p, r.pp_object_, a, CALLER);
}
void operator delete(void* p, const duz::auto_ptr_mem_ref& r, void* caller, duz::allocator& a,
                     size_t) {
  undo_plain(p, r.pp_object_, a, caller);
}
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&,
                                               const duz::auto_ptr_mem_ref& r, duz::allocator& a,
                                               size_t) noexcept {
  undo_plain(p, r.pp_object_, a, CALLER);
}
void operator delete(void* p, const std::nothrow_t&, const duz::auto_ptr_mem_ref& r, void* caller,
                     duz::allocator& a, size_t) noexcept {
  undo_plain(p, r.pp_object_, a, caller);
}

// ---- handles -------------------------------------------------------------------

__attribute__((noinline)) void* operator new(size_t, const duz::handle_mem_ref& r,
                                             duz::allocator& a, size_t exp_size) {
  reset_step(r.pf_reset_, r.pp_object_);
  return fill_handle(a.allocate(exp_size, CALLER), r.pp_object_);
}

void* operator new(size_t, const duz::handle_mem_ref& r, void* caller, duz::allocator& a,
                   size_t exp_size) {
  reset_step(r.pf_reset_, r.pp_object_);
  return fill_handle(a.allocate(exp_size, caller), r.pp_object_);
}

__attribute__((noinline)) void* operator new(size_t, const std::nothrow_t&,
                                             const duz::handle_mem_ref& r, duz::allocator& a,
                                             size_t exp_size) noexcept {
  reset_step(r.pf_reset_, r.pp_object_);
  return fill_handle(a.allocateNoThrow(exp_size, CALLER), r.pp_object_);
}

void* operator new(size_t, const std::nothrow_t&, const duz::handle_mem_ref& r, void* caller,
                   duz::allocator& a, size_t exp_size) noexcept {
  reset_step(r.pf_reset_, r.pp_object_);
  return fill_handle(a.allocateNoThrow(exp_size, caller), r.pp_object_);
}

__attribute__((noinline)) void operator delete(void* p, const duz::handle_mem_ref& r,
                                               duz::allocator& a, size_t) {
  undo_plain(p, r.pp_object_, a, CALLER);
}
void operator delete(void* p, const duz::handle_mem_ref& r, void* caller, duz::allocator& a,
                     size_t) {
  undo_plain(p, r.pp_object_, a, caller);
}
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&,
                                               const duz::handle_mem_ref& r, duz::allocator& a,
                                               size_t) noexcept {
  undo_plain(p, r.pp_object_, a, CALLER);
}
void operator delete(void* p, const std::nothrow_t&, const duz::handle_mem_ref& r, void* caller,
                     duz::allocator& a, size_t) noexcept {
  undo_plain(p, r.pp_object_, a, caller);
}

// ---- shared pointer --------------------------------------------------------------

__attribute__((noinline)) void* operator new(size_t size, const duz::sharedptr_mem_ref& r,
                                             duz::allocator& a) {
  // The block holds only the object; pf_reconstruct_ sets up the shared owner around it with the
  // same allocator. When that fails, the block is freed before throwBadAlloc, which gets this
  // file, this line and the original caller.
  const void* caller = CALLER;
  void* block = a.allocate(size, caller);
  if (r.pf_reconstruct_(&r, block, a)) return block;
  a.deallocate(block, caller);
  a.throwBadAlloc(128, 1, kFile, __LINE__, caller);
  void* none = nullptr;  // only when an overriding throwBadAlloc returned
  return none;
}

// A failed allocation returns null without calling pf_reconstruct_; a failed reconstruction frees
// the block and also returns null.
__attribute__((noinline)) void* operator new(size_t size, const std::nothrow_t&,
                                             const duz::sharedptr_mem_ref& r,
                                             duz::allocator& a) noexcept {
  const void* caller = CALLER;
  void* block = a.allocateNoThrow(size, caller);
  if (block == nullptr) return nullptr;
  if (r.pf_reconstruct_(&r, block, a)) return block;
  a.deallocate(block, caller);
  return nullptr;
}

namespace {
// Undoes what pf_reconstruct_ set up when the object's constructor throws. The enabler node at
// r.p_object_, if any, leaves this thread's list before its memory is released. Then the
// reference-counter block and the object block are freed, and the owner's counter pointer is
// cleared.
void undo_shared(void* p, const duz::sharedptr_mem_ref& r, duz::allocator& a, const void* caller) {
  if (r.p_object_ != nullptr) unlink_enabler(r.p_object_);
  a.deallocate(*r.pp_refcounter_, caller);
  a.deallocate(p, caller);
  *r.pp_refcounter_ = nullptr;
}
}  // namespace

__attribute__((noinline)) void operator delete(void* p, const duz::sharedptr_mem_ref& r,
                                               duz::allocator& a) {
  undo_shared(p, r, a, CALLER);
}
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&,
                                               const duz::sharedptr_mem_ref& r,
                                               duz::allocator& a) noexcept {
  undo_shared(p, r, a, CALLER);
}
