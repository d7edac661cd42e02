// ios_base: construction, the user word store and the stream raisers.
#include "duz/ios"

#include <climits>
#include <cstring>

#include "duz/ext/once_value"
#include "duz/impl/exception_class.h"

namespace duz {

namespace {
// Source position of the word store's errors.
const char* const kIosBaseFile = "duz/base/impl/ios_base";
}  // namespace

// ---- failure -------------------------------------------------------------------

ios_base::failure::failure() : exception() {}
ios_base::failure::~failure() {}
// Writes the type number and then the class end marker. creator below reads back one int and hands
// it to impl::create_exception.
void ios_base::failure::store_type(ostream& os) const {
  write_int(os, type_no);
  write_int(os, impl::kExceptionClassEnd);
}
// Kept out of line so that __builtin_return_address(0) gives the address creator returns to, which
// create_exception receives.
__attribute__((noinline)) auto_ptr< ::duz::exception, default_deleter> ios_base::failure::creator(
    istream& is, allocator& a) {
  return impl::create_exception<failure>(read_int(is), a, __builtin_return_address(0));
}
ios_base::failure::type_registrator::type_registrator() {
  // The static flag makes a second registrator object skip register_exception_type, so type_id is
  // registered at most once.
  static bool registered = false;
  if (!registered) {
    register_exception_type(type_id, &failure::creator);
    registered = true;
  }
}
// This static object runs the registration during static initialization of the library.
ios_base::failure::type_registrator ios_base::failure::registrator_;

ios_base::failure::failure(const char* f, int l, const char* m, const void* c)
    : exception(f, l, ERR_DUZ_STREAM_FAILURE.error_no(), m, c) {}
// Out of line for the same reason as creator: the return address recorded is that of this
// constructor's caller.
__attribute__((noinline)) ios_base::failure::failure(const char* f, int l, const char* m)
    : exception(f, l, ERR_DUZ_STREAM_FAILURE.error_no(), m, __builtin_return_address(0)) {}
ios_base::failure::failure(const char* f, int l, const void* c)
    : exception(f, l, ERR_DUZ_STREAM_FAILURE, c) {}
__attribute__((noinline)) ios_base::failure::failure(const char* f, int l)
    : exception(f, l, ERR_DUZ_STREAM_FAILURE, __builtin_return_address(0)) {}

// ---- ios_base --------------------------------------------------------------------

volatile int ios_base::Init::s_refcount_ = 0;
bool ios_base::Init::s_synced_with_stdio_ = true;

// The word store starts as the eight built-in pairs in local_word_, so word_size_ is 8 and no heap
// is used. precision_ starts at 0 here; init_ sets it to 6.
ios_base::ios_base()
    : precision_(0),
      width_(0),
      flags_(skipws | dec),
      exception_(goodbit),
      buf_state_(goodbit),
      word_zero_(),
      local_word_(),
      word_size_(8),
      word_(local_word_),
      ios_locale_() {}

// Only a heap store is given back; the built-in pairs live inside the object.
ios_base::~ios_base() {
  if (word_ != local_word_) deallocate_words_();
}

void ios_base::init_() {
  precision_ = 6;
  width_ = 0;
  flags_ = skipws | dec;
  ios_locale_ = locale();
}

// The compare-exchange loop retries until this thread's increment lands, so concurrent callers
// each get a distinct index. The first call sees old 0 and returns 5, the next returns 6, so an
// index below 5 is never handed out.
int ios_base::xalloc() {
  static int counter = 0;
  int old = __atomic_load_n(&counter, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(&counter, &old, old + 1, true, __ATOMIC_ACQ_REL,
                                      __ATOMIC_RELAXED)) {
  }
  return old + 1 + 4;
}

bool ios_base::sync_with_stdio(bool sync) {
  bool previous = Init::s_synced_with_stdio_;
  Init::s_synced_with_stdio_ = sync;
  return previous;
}

void ios_base::throwIOSFailure(const char* file, int line, const char* text) {
  tThrow(failure(file, line, text));
}

void ios_base::throwNullFacetPointer(const char* file, int line) {
  tThrow(null_pointer(file, line));
}

namespace {
void makeWordAllocator(void* room) {
  ::new (room) allocator_handle(
      allocator::global_allocator().createSubAllocator("duz::ios base", TC_INHERIT_FROM_PARENT));
}

// The sub-allocator of every heap word store, made on first use and never
// released: streams may give their words back during exit.
allocator& wordAllocator() {
  // once_object builds the handle on the first call only. If that handle is invalid, the global
  // allocator serves the words instead.
  allocator_handle& handle = once_object<allocator_handle, &makeWordAllocator>();
  return handle.is_valid() ? *handle : allocator::global_allocator();
}
}  // namespace

ios_base::PIWords* ios_base::allocate_words_(size_t n) {
  // Refuses an empty request and any count whose byte size would overflow size_t, so the
  // multiplication below cannot wrap.
  if (n == 0 || n > SIZE_MAX / sizeof(PIWords)) return nullptr;
  return static_cast<PIWords*>(wordAllocator().allocateNoThrow(n * sizeof(PIWords)));
}

void ios_base::deallocate_words_() {
  // word_ is left null even when it pointed at local_word_, so the store is unusable afterwards.
  if (word_ != nullptr && word_ != local_word_) wordAllocator().deallocate(word_);
  word_ = nullptr;
}

void ios_base::deallocate_words_(PIWords* p) {
  if (p != nullptr) wordAllocator().deallocate(p);
}

// Gives a reference to the pair at index. Indices 0 to 7 use the built-in pairs. A larger index
// gets a heap store of exactly index + 1 pairs: for index 10 that is 11 pairs, the old word_size_
// pairs copied and the rest zeroed.
ios_base::PIWords& ios_base::grow_words_(int index, bool is_iword) {
  if (index > 7 || index < 0) {
    // A negative index has no pair: refused like the largest one instead of
    // reaching in front of the store.
    if (index == INT_MAX || index < 0) {
      // Only badbit is set unless the exception mask asks for a throw. The caller then gets
      // word_zero_.
      buf_state_ |= badbit;
      if (exception_ & badbit)
        throwIOSFailure(kIosBaseFile, 157, "duz::ios_base::grow_words_ is not valid");
    } else {
      size_t n = size_t(index) + 1;
      PIWords* p = allocate_words_(n);
      if (p != nullptr) {
        size_t keep = (word_ != nullptr && word_size_ > 0) ? size_t(word_size_) : 0;
        if (keep != 0) std::memcpy(p, word_, keep * sizeof(PIWords));
        std::memset(static_cast<void*>(p + keep), 0, (n - keep) * sizeof(PIWords));
        if (word_ != local_word_) deallocate_words_(word_);
        word_ = p;
        word_size_ = int(n);
        return p[index];
      }
      buf_state_ |= badbit;
      if (exception_ & badbit)
        throwIOSFailure(kIosBaseFile, 142, "duz::ios_base::grow_words_ allocation failed");
    }
    // The shared fallback pair is cleared on each refusal, so a read through it yields 0 or null
    // rather than an earlier caller's write.
    if (is_iword)
      word_zero_.iword_ = 0;
    else
      word_zero_.pword_ = nullptr;
    return word_zero_;
  }
  // A small index while the store holds fewer pairs: back to the built-in
  // slots, keeping what fits.
  if (word_ != local_word_) {
    // At most 8 pairs fit back into the built-in slots. For a 12-pair store and index 3, pairs 0
    // to 7 are kept and pairs 8 to 11 are lost.
    size_t keep = (word_ != nullptr && word_size_ > 0) ? size_t(word_size_) : 0;
    if (keep > 8) keep = 8;
    if (keep != 0) std::memcpy(local_word_, word_, keep * sizeof(PIWords));
    std::memset(static_cast<void*>(local_word_ + keep), 0, (8 - keep) * sizeof(PIWords));
    deallocate_words_(word_);
    word_ = local_word_;
  }
  word_size_ = 8;
  return local_word_[index];
}

}  // namespace duz
