// The exception object: shared data, message nodes, arguments, registration
// on the thread, appending and the fall-back text.
#include "duz/exception"

#include <cstring>
#include <exception>

#include "duz/bad_alloc"
#include "duz/conversion"
#include "duz/import"
#include "duz/stdexcept"

namespace duz {

// Stored in the link half while append_exp attaches a data block, before the predecessor's address
// is known. Data is 16-byte aligned, so 1 cannot be a real link.
const uintptr_t PREV_LINK_LOCK = 1;
// An all-ones caller address tells init_ to record no stack trace.
const void* const exception::CALLER_SUPPRESS_STACK_TRACE = reinterpret_cast<const void*>(~uintptr_t(0));

namespace {

const char* const kFile = __FILE__;

// Marks p_next_reg_ of an exception that is not on the thread's stack. A nullptr value instead
// means registered and at the bottom of that stack.
const exception* const kNotRegistered = reinterpret_cast<const exception*>(uintptr_t(1));

// Packs the predecessor link and the holder count into one word, so both change in a single
// compare-and-swap.
typedef pointer_counter_combination<volatile exception_data> pc_type;
typedef pc_type::word_type pc_word;

static_assert(sizeof(pc_type) == 2 * sizeof(void*), "count and link form one double word");
static_assert(alignof(exception_data) == 16, "exception data starts on a 16-byte boundary");

// ---- the count-and-link double word ------------------------------------------
// Every change is one double-width compare-and-swap of the whole word
// (cmpxchg8b on i386, cmpxchg16b with -mcx16 on x86-64; both inline, no lock).

// A first guess for the compare-and-swap: the two halves read one by one.
// A torn guess only makes the swap fail once and return the true word.
pc_word load_pc(exception_data* d) {
  pc_type t;
  // The whole word is cleared first, so any bytes outside the two parts are zero in the guess as
  // they are in the stored word.
  t.word_ = 0;
  t.parts_.pointer_ = __atomic_load_n(&d->pc_.parts_.pointer_, __ATOMIC_ACQUIRE);
  t.parts_.counter_ = __atomic_load_n(&d->pc_.parts_.counter_, __ATOMIC_ACQUIRE);
  return t.word_;
}

pc_type split(pc_word w) {
  pc_type t;
  t.word_ = w;
  return t;
}

template <class F>
pc_type update_pc(exception_data* d, F change) {
  // Retries until the word that change was applied to is still the current one. On each failure,
  // change reruns on the word actually found, so it must only transform its argument.
  pc_word old = load_pc(d);
  for (;;) {
    pc_type next = split(old);
    change(next);
    pc_word seen = __sync_val_compare_and_swap(&d->pc_.word_, old, next.word_);
    if (seen == old) return next;
    old = seen;
  }
}

// Overwrites both halves whatever they currently hold.
void set_pc(exception_data* d, uintptr_t pointer, uint32_t counter) {
  update_pc(d, [&](pc_type& t) {
    t.parts_.pointer_ = pointer;
    t.parts_.counter_ = counter;
  });
}

void increment(exception_data* d) {
  // A new holder clears the processed flag, so the destructor's forgotten-exception check applies
  // again.
  update_pc(d, [](pc_type& t) { ++t.parts_.counter_; });
  __atomic_store_n(&d->done_, uint8_t(0), __ATOMIC_RELAXED);
}

// True when the data must go: no predecessor and no holder left.
bool decrement(exception_data* d) {
  // A predecessor link counts as a holder too. With count 1 and no link, the result is 0,0 and
  // true. With count 1 and a link, the result is false, and the data waits for unlink_pred.
  pc_type t = update_pc(d, [](pc_type& x) { --x.parts_.counter_; });
  return t.parts_.pointer_ == 0 && t.parts_.counter_ == 0;
}

// Claims the data by swapping a zero link for PREV_LINK_LOCK. This fails when the data is already
// locked or linked, so one data block joins at most one chain.
bool lock_chain(exception_data* d) {
  pc_word old = load_pc(d);
  for (;;) {
    pc_type t = split(old);
    if (t.parts_.pointer_ != 0) return false;
    t.parts_.pointer_ = PREV_LINK_LOCK;
    pc_word seen = __sync_val_compare_and_swap(&d->pc_.word_, old, t.word_);
    if (seen == old) return true;
    old = seen;
  }
}

// Replaces the lock marker with the real predecessor. Any other link value means the claim was
// lost, and that aborts.
void update_pred(exception_data* d, exception_data* pred) {
  pc_word old = load_pc(d);
  for (;;) {
    pc_type t = split(old);
    if (t.parts_.pointer_ != PREV_LINK_LOCK)
      duz_extern::import::abort(kFile, __LINE__, "Unexpected link, aborting: ",
                                int(t.parts_.pointer_));
    t.parts_.pointer_ = reinterpret_cast<uintptr_t>(pred);
    pc_word seen = __sync_val_compare_and_swap(&d->pc_.word_, old, t.word_);
    if (seen == old) return;
    old = seen;
  }
}

// True when no holder is left.
bool unlink_pred(exception_data* d) {
  // Clears the predecessor link. When the count is already zero, the caller now owns the data and
  // must destroy it.
  pc_type t = update_pc(d, [](pc_type& x) { x.parts_.pointer_ = 0; });
  return t.parts_.counter_ == 0;
}

// ---- blocks -------------------------------------------------------------------

// Text with its NUL rounded up to a multiple of 8.
size_t text_room(size_t len) { return (len + 8) & ~size_t(7); }

// file is already shortened by stdFileName.
void init_node(exception_node* n, const char* file, int line, int err_no, const char* msg) {
  // A fresh node owns its message but not its file name, which points at the string from
  // stdFileName. A null msg is taken as empty.
  n->p_next_ = nullptr;
  n->file_.set(file);
  n->line_ = line;
  n->err_no_ = err_no;
  n->bad_alloc_ = 0;
  n->file_owner_ = false;
  n->msg_owner_ = true;
  n->literal_ = false;
  n->msg_param_.init(msg, msg ? strlen(msg) : 0);
}

void destroy_data(exception_data* d) {
  // Every part is returned to the allocator the data was made with.
  allocator& a = *d->p_ma_;
  exception_node* n = &d->node_;
  while (n != nullptr) {
    exception_node* next = n->p_next_;
    if (n->msg_owner_) n->msg_param_.destroy(a);
    if (n->file_owner_) a.deallocate(const_cast<char*>(n->file_.get()));
    // The first node is embedded in the data, so only appended nodes are freed one by one.
    if (n != &d->node_) a.deallocate(n);
    n = next;
  }
  if (d->p_buff_ != nullptr) a.deallocate(d->p_buff_);
  // offset_ recovers the unaligned address that allocate returned.
  void* block = reinterpret_cast<char*>(d) - d->offset_;
  // The data was built with placement new, so its destructor runs explicitly before the raw block
  // is freed.
  d->~exception_data();
  a.deallocate(block);
}

exception_node* last_node(exception_data* d) {
  exception_node* n = &d->node_;
  while (n->p_next_ != nullptr) n = n->p_next_;
  return n;
}

}  // namespace

exception_data* impl::new_exception_data(allocator& a, size_t text_len, const void* caller,
                                         bool throwing) {
  // Room for the data, plus text_room(text_len) bytes of text and 15 spare bytes for aligning.
  // text_room rounds the text and its NUL up to 8, so length 5 gives 8 and length 8 gives 16.
  size_t size = sizeof(exception_data) + text_room(text_len) + 15;
  void* block = throwing ? a.allocate(size, caller) : a.allocateNoThrow(size, caller);
  if (block == nullptr) return nullptr;
  // Rounds up to the next 16-byte boundary. A block at 0x1008 gives 0x1010 with offset_ 8, and an
  // already aligned block gives offset_ 0.
  uintptr_t at = (reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15);
  exception_data* d = new (reinterpret_cast<void*>(at)) exception_data;
  d->offset_ = unsigned(at - reinterpret_cast<uintptr_t>(block));
  d->p_next_ = nullptr;
  d->p_ma_ = &a;
  d->pc_.word_ = 0;
  d->pc_.parts_.pointer_ = 0;
  // Starts with one holder, the exception under construction, and no predecessor.
  d->pc_.parts_.counter_ = 1;
  d->err_no_ = 0;
  d->buff_sz_ = 0;
  __atomic_store_n(&d->done_, uint8_t(0), __ATOMIC_RELAXED);
  d->stack_ = 0;
  d->p_buff_ = nullptr;
  return d;
}

namespace {

// ---- fall-back text -----------------------------------------------------------

const char kBadAllocTemplate[] =
    "exception: no.             (                                                   "
    "             :      ). No further info because of bad allocation in exception object.";
static_assert(sizeof(kBadAllocTemplate) == 165, "fall-back text is 165 characters");

// Right-aligns the decimal text of v in [begin, end), keeping its last
// characters when it is longer; 0 leaves the field blank.
void fill_number(char* begin, char* end, int v) {
  // A zero value leaves the field blank.
  if (v == 0) return;
  char scratch[impl::convert_buf_size];
  char* e = scratch + sizeof(scratch);
  // Digits are written backward from the end of scratch, and t ends up pointing at the first one.
  const char* t = impl::write_integer_backward<int>(v, e, impl::FmtFlags_dec);
  size_t n = size_t(e - t), room = size_t(end - begin);
  if (n > room) {
    t += n - room;
    n = room;
  }
  memcpy(end - n, t, n);
}

}  // namespace

// Builds the fall-back what() text for an exception without data. Each call starts from a fresh
// copy of the template.
const char* getBadAllocMsg(int err_no, const char* file, int line) {
  // Per thread: racing threads must not fill one another's fields.
  static thread_local char buf[sizeof(kBadAllocTemplate)];
  memcpy(buf, kBadAllocTemplate, sizeof(buf));
  // The error number goes right-aligned into the blanks after "no.".
  fill_number(buf + 15, buf + 26, err_no);
  if (file != nullptr) {
    size_t n = strlen(file);
    // A longer file name keeps only its last 64 characters, so a 70-character path loses its first
    // 6. The name ends just before byte 92.
    const char* tail = n > 64 ? file + n - 64 : file;
    size_t k = n > 64 ? 64 : n;
    memcpy(buf + 92 - k, tail, k);
  }
  // The line number goes into bytes 93 to 98.
  fill_number(buf + 93, buf + 99, line);
  // The returned text stays valid on this thread until its next call overwrites the buffer.
  return buf;
}

// ---- construction ---------------------------------------------------------------

exception::exception()
    : f_print_(nullptr), p_fst_(nullptr), p_next_reg_(kNotRegistered), p_lst_(nullptr),
      file_("UNDEFINED FILE NAME"), line_(-1), err_no_(-2) {}

// noinline keeps __builtin_return_address(0) pointing into the code that constructed the
// exception, which is where the stack trace starts.
__attribute__((noinline)) exception::exception(const char* file, int line, const error_code& code)
    : exception() {
  init_(default_allocator(), file, line, code.error_no(), code.message(),
        __builtin_return_address(0));
}

// The caller chooses where the trace starts; CALLER_SUPPRESS_STACK_TRACE records none.
exception::exception(const char* file, int line, const error_code& code, const void* caller)
    : exception() {
  init_(default_allocator(), file, line, code.error_no(), code.message(), caller);
}

exception::exception(allocator& a, const char* file, int line, const error_code& code,
                     const void* caller)
    : exception() {
  init_(a, file, line, code.error_no(), code.message(), caller);
}

exception::exception(const char* file, int line, int err_no, const char* msg, const void* caller)
    : exception() {
  init_(default_allocator(), file, line, err_no, msg, caller);
}

// Becomes one more holder of existing data and mirrors its number, line and file. p_lst_ is found
// by walking the nodes, so appends go to the tail. A null d gives an empty exception whose what()
// is the fall-back text.
exception::exception(exception_data* d) : exception() {
  p_fst_ = d;
  if (d != nullptr) {
    increment(d);
    err_no_ = d->err_no_;
    line_ = d->node_.line_;
    if (d->node_.file_.is_valid()) file_ = d->node_.file_;
    p_lst_ = last_node(d);
  }
}

void exception::init_(allocator& a, const char* file, int line, int err_no, const char* msg,
                      const void* caller) {
  // The local fields are set before allocating, so if allocation fails the fall-back text still
  // has the file, line and number.
  const char* short_file = duz_extern::import::stdFileName(file);
  file_.set(short_file);
  line_ = line;
  err_no_ = err_no;
  size_t len = msg ? strlen(msg) : 0;
  exception_data* d = impl::new_exception_data(a, len, caller, false);
  // On failure p_fst_ stays null, and the exception works from its local fields alone.
  if (d == nullptr) return;
  d->err_no_ = err_no;
  // Without stack_ set, stack_trace() reports no frames.
  d->stack_ = 1;
  init_node(&d->node_, short_file, line, err_no, msg);
  duz_extern::stacktrace& tracer = duz_extern::import::get_stacktrace_callback();
  if (caller == CALLER_SUPPRESS_STACK_TRACE) {
    d->node_.bad_alloc_ = exception_node::STACK_SUPPRESS;
  } else {
    // The buffer is taken even for a tracer that saves nothing: without
    // memory for it the node must say so (STACK_FAILED), not STACK_ERROR.
    void** frames = static_cast<void**>(
        a.allocateNoThrow(exception_data::stack_size * sizeof(void*), caller));
    if (frames == nullptr) {
      d->node_.bad_alloc_ = exception_node::STACK_FAILED;
    } else {
      // Returns the number of frames stored, and 0 when it stored none.
      d->buff_sz_ = tracer.save_stack_trace(frames, exception_data::stack_size, caller);
      if (d->buff_sz_ == 0) {
        a.deallocate(frames);
        d->node_.bad_alloc_ = exception_node::STACK_ERROR;
      } else {
        d->p_buff_ = frames;
      }
    }
  }
  // The data becomes visible through the object only after it is fully set up.
  p_fst_ = d;
  p_lst_ = &d->node_;
}

exception::exception(const exception& o)
    : f_print_(o.f_print_), p_fst_(o.p_fst_), p_next_reg_(kNotRegistered), p_lst_(o.p_lst_),
      file_(o.file_), line_(o.line_), err_no_(o.err_no_) {
  // The copy is one more holder of the same data.
  if (p_fst_ != nullptr) increment(p_fst_);
  // The registration moves to the copy (the one the run time throws); the
  // host's recent list already has this exception.
  if (o.p_next_reg_ != kNotRegistered) {
    // The copy is pushed on top of the thread's stack, and the original is then spliced out.
    register_on_thread_();
    o.unregister_on_thread();
  }
}

exception::exception(const exception& o, unregistered_copy)
    : f_print_(o.f_print_), p_fst_(o.p_fst_), p_next_reg_(kNotRegistered), p_lst_(o.p_lst_),
      file_(o.file_), line_(o.line_), err_no_(o.err_no_) {
  if (p_fst_ != nullptr) increment(p_fst_);
}

// Fills slot with an unregistered copy, so the registration stays with this object.
exception& exception::copy(auto_object<exception>& slot) const {
  // Emptying the slot first would destroy the source itself.
  if (slot.get() == this) return *slot;
  slot.reset();
  return slot.emplace(*this, unregistered_copy());
}

void exception::swap_(exception& o) {
  std::swap(p_fst_, o.p_fst_);
  std::swap(p_lst_, o.p_lst_);
  std::swap(file_, o.file_);
  std::swap(line_, o.line_);
  std::swap(err_no_, o.err_no_);
  std::swap(f_print_, o.f_print_);
}

exception& exception::operator=(const exception& o) {
  if (this == &o) return *this;
  exception tmp(o);
  // swap_ leaves p_next_reg_ alone, so each object keeps its own place on the thread's stack. tmp
  // ends up holding the old data.
  swap_(tmp);
  // The replaced data counts as handled, so tmp's destructor does not report it as forgotten.
  tmp.mark_processed();
  return *this;
}

exception::~exception() {
  // A handler is returned only when this exception claimed registration but was not found on the
  // thread's stack. It is then reported as unhandled.
  if (duz_extern::unhandled* h = unregister_on_thread_()) {
    h->unhandled_exception(*this);
    p_next_reg_ = kNotRegistered;
  }
  p_lst_ = nullptr;
  exception_data* d = p_fst_;
  // Only the last holder of data with no predecessor link frees it.
  if (d != nullptr && decrement(d)) {
    if (!__atomic_load_n(&d->done_, __ATOMIC_RELAXED)) {
      // Reported with a live holder so the hook may look at it.
      set_pc(d, 0, 1);
      duz_extern::import::forgotten_exception(*this);
    }
    exception_data* next = d->p_next_;
    destroy_data(d);
    // Frees the chain behind link by link. Each follower loses its predecessor link and is
    // destroyed only when no holder is left. A follower still held elsewhere stops the walk, and
    // its last holder frees it later.
    while (next != nullptr && unlink_pred(next)) {
      exception_data* after = next->p_next_;
      destroy_data(next);
      next = after;
    }
  }
  p_fst_ = nullptr;
}

// ---- accessors ------------------------------------------------------------------

int exception::error_no() const { return p_fst_ ? p_fst_->err_no_ : err_no_; }

// The shared data wins over the object's own copies, which matter only when no data was allocated.
int exception::line() const { return p_fst_ ? p_fst_->node_.line_ : line_; }

const char* exception::file() const {
  if (p_fst_ != nullptr && p_fst_->node_.file_.is_valid()) return p_fst_->node_.file_.get();
  return file_.get();
}

message_iterator exception::begin() const {
  if (p_fst_ == nullptr) return message_iterator();
  // Reading the messages counts as handling, so the destructor will not report the exception as
  // forgotten.
  __atomic_store_n(&p_fst_->done_, uint8_t(1), __ATOMIC_RELAXED);
  return message_iterator(&p_fst_->node_);
}

unsigned exception::stack_trace(void*** frames) const {
  // Returns no frames when there is no data, stack_ is clear or no buffer was kept.
  if (p_fst_ == nullptr || !p_fst_->stack_ || p_fst_->p_buff_ == nullptr) return 0;
  if (frames != nullptr) *frames = static_cast<void**>(p_fst_->p_buff_);
  return p_fst_->buff_sz_;
}

const char* exception::what() const noexcept {
  // Without data, the text is built from the local fields.
  if (p_fst_ == nullptr) return getBadAllocMsg(err_no_, file_.get(), line_);
  return p_fst_->node_.text();
}

exception exception::get_next() const {
  if (p_fst_ == nullptr) return exception(static_cast<exception_data*>(nullptr));
  // Following the chain also counts as handling. The result is one more holder of the next data,
  // or empty at the chain's end.
  __atomic_store_n(&p_fst_->done_, uint8_t(1), __ATOMIC_RELAXED);
  return exception(p_fst_->p_next_);
}

const char* exception::get_msgarg_by_name(const char* name) const {
  if (name == nullptr || *name == '\0') return "";
  // Looks only at the first node of each data block, in chain order. The first match wins, and an
  // empty result means no match or an empty name.
  for (exception_data* d = p_fst_; d != nullptr; d = d->p_next_) {
    if (!d->node_.msg_owner_) continue;
    if (const char* v = d->node_.msg_param_.get_param_value_by_name(name)) return v;
  }
  return "";
}

void exception::mark_processed() const {
  if (p_fst_ != nullptr) __atomic_store_n(&p_fst_->done_, uint8_t(1), __ATOMIC_RELAXED);
}

bool exception::is_processed() const {
  return p_fst_ != nullptr && __atomic_load_n(&p_fst_->done_, __ATOMIC_RELAXED);
}

// Hands the exception to the caught-exception hook and then counts it as handled.
void exception::dump() const {
  duz_extern::import::caught_exception(*this);
  mark_processed();
}

// ---- messages and arguments -------------------------------------------------------

error_message::error_message(const char* file, int line, int err_no, const char* format)
    : file_(duz_extern::import::stdFileName(file)), line_(line), err_no_(err_no), format_(format) {}

__attribute__((noinline)) void exception::append_message(const char* file, int line, int err_no,
                                                         const char* msg) {
  // An exception without data ignores appended messages.
  if (p_fst_ == nullptr || p_lst_ == nullptr) return;
  if (p_lst_->bad_alloc_ & 3) return;  // after a failed allocation nothing more is recorded
  // The exception gains a message, so it counts as unread again.
  __atomic_store_n(&p_fst_->done_, uint8_t(0), __ATOMIC_RELAXED);
  size_t len = msg ? strlen(msg) : 0;
  // The node and its text are one block, attributed to the caller of append_message; noinline
  // keeps that return address meaningful.
  void* block = p_fst_->p_ma_->allocateNoThrow(sizeof(exception_node) + text_room(len),
                                               __builtin_return_address(0));
  if (block == nullptr) {
    // The tail node is marked, so later messages and arguments are dropped by the bad_alloc_ & 3
    // checks.
    p_lst_->bad_alloc_ = exception_node::MESSAGE_FAILED;
    return;
  }
  exception_node* n = new (block) exception_node;
  init_node(n, duz_extern::import::stdFileName(file), line, err_no, msg);
  // Links the node after the tail and makes it the new tail.
  p_lst_->p_next_ = n;
  p_lst_ = n;
}

exception& operator<<(exception& e, const error_message& m) {
  e.append_message(m.file_, m.line_, m.err_no_, m.format_);
  return e;
}

exception& operator<<(exception& e, const exception& other) {
  e.append_exp(other);
  return e;
}

void exception::define_argument(const char* name, const char* value, bool force) {
  if (p_fst_ == nullptr || name == nullptr || p_lst_ == nullptr) return;
  __atomic_store_n(&p_fst_->done_, uint8_t(0), __ATOMIC_RELAXED);
  exception_node* n = p_lst_;
  // Arguments attach only to the tail node. A node marked after a failed allocation, or without
  // its own message, takes none.
  if ((n->bad_alloc_ & 3) || !n->msg_owner_) return;
  if (!n->msg_param_.new_param(*p_fst_->p_ma_, name, value, force))
    n->bad_alloc_ = exception_node::PARAM_FAILED;
}

void exception::append_exp(const exception& other) {
  if (&other == this) return;
  // The other exception's registration is dropped because its data joins this chain.
  other.unregister_on_thread();
  exception_data* mine = p_fst_;
  exception_data* theirs = other.p_fst_;
  // Nothing is done when either side has no data, or when both share data, which would make the
  // chain loop.
  if (mine == nullptr || theirs == nullptr || mine == theirs) return;
  // Nothing is done when their data is already attached, or being attached, elsewhere.
  if (!lock_chain(theirs)) return;
  exception_data* last = mine;
  for (;;) {
    while (exception_data* n = __atomic_load_n(&last->p_next_, __ATOMIC_ACQUIRE)) last = n;
    exception_data* expected = nullptr;
    if (__atomic_compare_exchange_n(&last->p_next_, &expected, theirs, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      break;
  }
  // The link becomes a back-pointer to last, which keeps their data alive until last's holders
  // unlink it.
  update_pred(theirs, last);
  // This chain gained messages, so it counts as unread.
  __atomic_store_n(&mine->done_, uint8_t(0), __ATOMIC_RELAXED);
#if !defined(__SANITIZE_THREAD__)
  // ThreadSanitizer does not model fences (and refuses them): without it, the
  // tsan build reports any reader that relies on this one.
  __atomic_thread_fence(__ATOMIC_RELEASE);
#endif
}

// ---- registration on the thread ------------------------------------------------

bool exception::register_on_thread_() const {
  // An already registered exception is left where it is, and false is returned.
  if (p_next_reg_ != kNotRegistered) return false;
  duz_extern::unhandled& h = duz_extern::import::get_unhandled_callback();
  const exception* top = h.get_registered_exception();
  // Pushing the top again would make its p_next_reg_ point to itself.
  if (top == this) duz_extern::import::abort(kFile, __LINE__, "Infinite recursion on exc");
  // Intrusive stack: this exception sits above the previous top, which may be nullptr.
  p_next_reg_ = top;
  h.register_exception(*this);
  return true;
}

void exception::register_on_thread() const {
  // Only a new registration is added to the host's recent list.
  if (register_on_thread_())
    duz_extern::import::get_unhandled_callback().add_recent_exception(*this);
}

duz_extern::unhandled* exception::unregister_on_thread_() const {
  if (p_next_reg_ == kNotRegistered) return nullptr;
  duz_extern::unhandled& h = duz_extern::import::get_unhandled_callback();
  const exception* top = h.get_registered_exception();
  // When this exception is the top, it is popped by making its successor the top, or by clearing
  // the stack when it was alone.
  if (top == this) {
    if (p_next_reg_ != nullptr)
      h.register_exception(*p_next_reg_);
    else
      h.unregister_exception(*this);
    p_next_reg_ = kNotRegistered;
    return nullptr;
  }
  // Otherwise it is spliced out by redirecting the exception directly above it.
  for (const exception* cur = top; cur != nullptr && cur != kNotRegistered;
       cur = cur->p_next_reg_) {
    if (cur->p_next_reg_ == this) {
      cur->p_next_reg_ = p_next_reg_;
      p_next_reg_ = kNotRegistered;
      return nullptr;
    }
  }
  // Missing from the thread's stack: reported, never raised.
  logic_error lost(kFile, __LINE__, ERR_DUZ_NOT_REGISTERED);
  // The logic_error is registered so the handler sees it. Returning h tells the caller to report
  // this exception as unhandled.
  lost.register_on_thread();
  return &h;
}

void exception::unregister_on_thread() const {
  if (duz_extern::unhandled* h = unregister_on_thread_()) {
    h->unhandled_exception(*this);
    p_next_reg_ = kNotRegistered;
  }
}

const exception* exception::get_next_registered() const {
  // The marker is never exposed, and an unregistered exception reports nullptr.
  return p_next_reg_ == kNotRegistered ? nullptr : p_next_reg_;
}

const exception* exception::get_first_registered() {
  const exception* top = duz_extern::import::get_unhandled_callback().get_registered_exception();
  return top == kNotRegistered ? nullptr : top;
}

// ---- throwing -------------------------------------------------------------------

void exception::prepare_throw() const {
  // Throwing registers the exception on the thread and marks it unread.
  register_on_thread();
  if (p_fst_ != nullptr) __atomic_store_n(&p_fst_->done_, uint8_t(0), __ATOMIC_RELAXED);
}

void exception::store_type(ostream& os) const {
  write_int(os, impl::kExceptionTypeMark);
  write_int(os, impl::kExceptionClassEnd);
}

void impl::throw_check_base::throw_returned() {
  // Reached only when a throw helper returns instead of throwing.
  duz_extern::import::abort(kFile, __LINE__, "Throwing an exception returned, aborting");
}

template void tThrow<exception>(const exception&);

// ---- unhandled checks ---------------------------------------------------------------

bool uncaught_exception() { return std::uncaught_exceptions() > 0; }

void uncaught_exception_check(bool force) {
  // Nothing is checked unless the stack is unwinding or force is set.
  bool unwinding = uncaught_exception();
  if (!unwinding && !force) return;
  const exception* top = duz_extern::import::get_unhandled_callback().get_registered_exception();
  // Reports the top registered exception. When nothing is registered while unwinding, a generic
  // unhandled error stands in for the unknown exception.
  if (top != nullptr && top != kNotRegistered) {
    duz_extern::import::unhandled_exception(*top);
  } else if (unwinding) {
    exception e(kFile, __LINE__, ERR_DUZ_UNHANDLED_EXC);
    duz_extern::import::unhandled_exception(e);
  }
}

namespace {
const void* registered_or_marker() {
  const exception* top = duz_extern::import::get_unhandled_callback().get_registered_exception();
  // Maps an empty stack to kNotRegistered, so unwinding with nothing registered differs from the
  // nullptr that save_state stores when not unwinding.
  return top == nullptr ? kNotRegistered : top;
}
}  // namespace

void exception_scope_helper<true>::save_state() {
  saved_state_ = uncaught_exception() ? registered_or_marker() : nullptr;
}

bool exception_scope_helper<true>::is_new_exception_pending() const {
  if (!uncaught_exception()) return false;
  // For example, a saved nullptr followed by unwinding with an empty stack gives kNotRegistered,
  // which differs, so the exception counts as new.
  return registered_or_marker() != saved_state_;
}

void exception_scope_helper<true>::check_state() const {
  if (is_new_exception_pending()) uncaught_exception_check(true);
}

// ---- message iterator ---------------------------------------------------------------

const msg_parameter* message_iterator::first() const {
  // A node without its own message has no parameters.
  return p_node_->msg_owner_ ? p_node_->msg_param_.first() : nullptr;
}

size_t message_iterator::expand(char* buf, size_t size) const {
  if (p_node_->msg_owner_) return p_node_->msg_param_.expand(buf, size);
  // A node without its own message node: its text as it is.
  msg_byte_stream out(buf, size);
  // A null align_ is written as empty text.
  const char* t = p_node_->align_ ? p_node_->align_ : "";
  out.write(t, strlen(t));
  return out.written();
}

const char* message_iterator::get_msgarg_by_name(const char* name) const {
  if (!p_node_->msg_owner_ || name == nullptr) return nullptr;
  return p_node_->msg_param_.get_param_value_by_name(name);
}

}  // namespace duz
