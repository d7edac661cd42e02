// Error codes, conditions, the definition registry, the library's own
// definitions and the exception type registry.
#include "duz/error_code"

#include "duz/import"

namespace duz {

namespace {
// Source name handed to abort, so its reports name this unit.
const char* const kFile = __FILE__;
}  // namespace

// ---- error_code / error_condition ---------------------------------------------

error_code::error_code() { clear(); }

// The stored text is the category's name, not a per-code message.
error_code::error_code(int err_no, const error_category& cat)
    : err_no_(err_no), err_text_(cat.name()), cat_(&cat) {}

// Codes built from a text always belong to the generic category.
error_code::error_code(int err_no, const char* text)
    : err_no_(err_no), err_text_(text), cat_(&generic_category()) {}

void error_code::clear() {
  // Takes its text from the library's no-error definition, so a cleared code reads like that
  // definition.
  const error_code& none = ERR_DUZ_NO_ERROR;
  err_no_ = 0;
  err_text_ = none.message();
  cat_ = &generic_category();
}

void error_code::assign(int err_no, const error_category& cat) {
  err_no_ = err_no;
  err_text_ = cat.name();
  cat_ = &cat;
}

error_condition error_code::default_error_condition() const {
  return cat_->default_error_condition(err_no_);
}

bool error_code::less(const error_code& o) const {
  // Orders first by category object address and then by number. Codes from different categories
  // therefore never compare equal, even when their numbers match.
  if (cat_ != o.cat_) return cat_ < o.cat_;
  return err_no_ < o.err_no_;
}

const char* error_code::error_no_to_text(int err_no) {
  // Walks every registered definition, newest first, because register_error pushes at the head.
  // The first match wins, so with duplicate numbers the most recently registered text is returned.
  for (const impl::ErrorCodeImpl* r = impl::ErrorCodeImpl::first(); r != nullptr; r = r->next())
    if (r->error_no() == err_no) return r->message();
  return "Unknown";
}

error_condition::error_condition() : err_no_(0), cat_(&generic_category()) {}

void error_condition::clear() {
  err_no_ = 0;
  cat_ = &generic_category();
}

bool error_condition::operator<(const error_condition& o) const {
  if (cat_ != o.cat_) return cat_ < o.cat_;
  return err_no_ < o.err_no_;
}

// ---- definition records --------------------------------------------------------

namespace impl {

// Head of the intrusive list of all definitions. It is zero-initialised, so definitions built
// during any unit's static initialisation find a valid empty list.
ErrorCodeImpl* ErrorCodeImpl::first_ = nullptr;

ErrorCodeImpl::ErrorCodeImpl(int err_no, const char* name, const char* err_text)
    : error_code(err_no, err_text), name_(name), next_(nullptr) {
  // Each definition registers itself as it is constructed, and next_ receives the head it
  // displaced.
  next_ = register_error(*this);
}

ErrorCodeImpl* ErrorCodeImpl::register_error(ErrorCodeImpl& r) {
  // Lock-free push: the record is complete (next_ set) before first_ shows it.
  ErrorCodeImpl* head = __atomic_load_n(&first_, __ATOMIC_ACQUIRE);
  do {
    r.next_ = head;
  } while (!__atomic_compare_exchange_n(&first_, &head, &r, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE));
  // The loop has already stored this value in r.next_, so the list and the caller agree.
  return head;
}

}  // namespace impl

error_registry error_registry::s_instance;

// ---- the library's own definitions -------------------------------------------------

#define DUZ_DEFINE_LIBRARY_ERROR(NAME, NUMBER, TEXT) DUZ_DEFINE_ERROR(duz, NAME, NUMBER, TEXT)

}  // namespace duz

// Expands the library's error list into one definition object per entry, and each object registers
// itself.
DUZ_ERROR_LIST(DUZ_DEFINE_LIBRARY_ERROR)

namespace duz {

// ---- exception type registry ---------------------------------------------------------

namespace {
// 65,535 slots (ids 0 to 65534); zero-initialised before any constructor runs.
exception_creator reg_types[65535];
}  // namespace

// Ids 0 to 65534 are accepted, and 65535 aborts. Registering the same creator again is a no-op, so
// repeated registration is harmless, but a different creator for a taken id aborts.
void register_exception_type(unsigned short type_id, exception_creator creator) {
  if (type_id >= 65535)
    duz_extern::import::abort(kFile, __LINE__, "Exception type id out of range", type_id);
  exception_creator& slot = reg_types[type_id];
  if (slot == nullptr) {
    slot = creator;
    return;
  }
  if (slot == creator) return;
  duz_extern::import::abort(kFile, __LINE__, "Exception type is already registered", type_id);
}

exception_creator exception_by_type(unsigned short type_id) {
  // Unregistered and out-of-range ids both yield nullptr.
  return type_id < 65535 ? reg_types[type_id] : nullptr;
}

}  // namespace duz
