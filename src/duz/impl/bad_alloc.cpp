// Allocation-failure exceptions and the library twins of the language's
// bad_cast, bad_typeid and bad_exception.
#include "duz/bad_alloc"

#include "duz/impl/exception_class.h"
#include "duz/import"

namespace duz {

namespace {
const char* const kFile = __FILE__;
}  // namespace

// Registration order: bad_alloc (1), bad_cast (2), bad_typeid (3),
// bad_exception (4), bad_numa_alloc (30).

// ---- bad_alloc ------------------------------------------------------------------

bad_alloc::bad_alloc() : duz::exception(), std::bad_alloc() {}
// Supplies the members every library exception class shares; the default constructor above builds
// both bases with no file, line or code.
DUZ_EXCEPTION_COMMON_IMPL(bad_alloc)

__attribute__((noinline)) bad_alloc::bad_alloc(const char* f, int l, bool synthetic)
    : duz::exception(duz_extern::import::get_out_of_memory_allocator(), f, l, ERR_DUZ_NOMEMORY,
                __builtin_return_address(0)) {
  *this << msgarg_text("REASON", "", false);
  // Only a non-synthetic exception is passed to out_of_memory_exception; a synthetic one is just
  // built, with an empty REASON.
  if (!synthetic) duz_extern::import::out_of_memory_exception(*this);
}

// noinline keeps __builtin_return_address(0) at this constructor's own return address, its
// caller's call site, rather than that of a frame it was inlined into; descr becomes REASON.
__attribute__((noinline)) bad_alloc::bad_alloc(const char* f, int l, const char* descr,
                                               bool synthetic)
    : duz::exception(duz_extern::import::get_out_of_memory_allocator(), f, l, ERR_DUZ_NOMEMORY,
                __builtin_return_address(0)) {
  *this << msgarg_text("REASON", descr, false);
  if (!synthetic) duz_extern::import::out_of_memory_exception(*this);
}

// The caller address is passed in, so no noinline is needed; with no synthetic flag this form
// always reports.
bad_alloc::bad_alloc(const char* f, int l, const void* caller)
    : duz::exception(duz_extern::import::get_out_of_memory_allocator(), f, l, ERR_DUZ_NOMEMORY, caller) {
  *this << msgarg_text("REASON", "", false);
  duz_extern::import::out_of_memory_exception(*this);
}

// Wraps a caught std::bad_alloc, taking its what() text as REASON, and always reports.
__attribute__((noinline)) bad_alloc::bad_alloc(const char* f, int l, std::bad_alloc& std_exc)
    : duz::exception(duz_extern::import::get_out_of_memory_allocator(), f, l, ERR_DUZ_NOMEMORY,
                __builtin_return_address(0)) {
  *this << msgarg_text("REASON", std_exc.what(), false);
  duz_extern::import::out_of_memory_exception(*this);
}

// Copies the library part from e; the std::bad_alloc base is built fresh.
bad_alloc::bad_alloc(duz::exception& e, std::bad_alloc&) : duz::exception(e), std::bad_alloc() {}

// Through either base, what() yields the library message, not std::bad_alloc's text.
const char* bad_alloc::what() const noexcept { return duz::exception::what(); }

// ---- bad_cast, bad_typeid, bad_exception ----------------------------------------------

#define DUZ_STD_TWIN_IMPL(CLS, OWN)                                                        \
  CLS::CLS() : duz::exception(), std::CLS() {}                                                  \
  DUZ_EXCEPTION_COMMON_IMPL(CLS)                                                           \
  __attribute__((noinline)) CLS::CLS(const char* f, int l)                                 \
      : duz::exception(f, l, OWN, __builtin_return_address(0)) {                                \
    *this << msgarg_text("REASON", "", false);                                             \
  }                                                                                        \
  CLS::CLS(const char* f, int l, const void* caller) : duz::exception(f, l, OWN, caller) {      \
    *this << msgarg_text("REASON", "", false);                                             \
  }                                                                                        \
  __attribute__((noinline)) CLS::CLS(const char* f, int l, std::CLS& std_exc)              \
      : duz::exception(f, l, OWN, __builtin_return_address(0)) {                                \
    *this << msgarg_text("REASON", std_exc.what(), false);                                 \
  }                                                                                        \
  CLS::CLS(duz::exception& e, std::CLS&) : duz::exception(e), std::CLS() {}                          \
  const char* CLS::what() const noexcept { return duz::exception::what(); }

// Each twin gets the same set of constructors as bad_alloc, but with its own error code as OWN, no
// out-of-memory allocator and no out-of-memory report.
DUZ_STD_TWIN_IMPL(bad_cast, ERR_DUZ_BAD_CAST)
DUZ_STD_TWIN_IMPL(bad_typeid, ERR_DUZ_BAD_TYPEID)
DUZ_STD_TWIN_IMPL(bad_exception, ERR_DUZ_BAD_EXCEPTION)

// ---- bad_numa_alloc ---------------------------------------------------------------------

bad_numa_alloc::bad_numa_alloc() : bad_alloc() {}
// bad_numa_alloc adds only the shared members; all its state comes from bad_alloc.
DUZ_EXCEPTION_COMMON_IMPL(bad_numa_alloc)

template void tThrow<bad_alloc>(const bad_alloc&);

}  // namespace duz

extern "C" void throw_duz_bad_allocation(const char* file, int line) {
  // synthetic is false, so the exception is reported before it is thrown.
  duz::bad_alloc e(file, line, false);
  e.register_on_thread();
  e.do_throw();
  // Reached only if do_throw returns instead of throwing.
  duz::impl::throw_check_base::throw_returned();
}
