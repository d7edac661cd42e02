// Definitions shared by the units that define exception classes.
#ifndef DUZ_IMPL_EXCEPTION_CLASS_H
#define DUZ_IMPL_EXCEPTION_CLASS_H

#include "duz/exception"
#include "duz/impl/exception_markers.h"
#include "duz/mem_ref"
#include "duz/stdexcept"

namespace duz {
namespace impl {

// Builds a default T for the reader of serialised exceptions. It first checks that the word after
// the type word is the class-end marker, then constructs T in memory from a. T must be
// default-constructible and must start with its exception part, because the result is typed as
// exception.
template <class T>
auto_ptr< ::duz::exception, default_deleter> create_exception(uint32_t marker, allocator& a,
                                                      const void* caller) {
  // Only the end marker may follow, because store_type writes it straight after the type word. Any
  // other word means the stream does not fit this class. The creator's return address is passed as
  // caller for the error report.
  if (marker != kExceptionClassEnd) throwBadClassMarker(marker, __FILE__, __LINE__, caller);
  // r starts empty; mem_ref hands out r's slot, so r owns the object once the placement new below
  // has built it.
  auto_ptr< ::duz::exception, default_deleter> r;
  // The exception part starts every class of the family, so the object's
  // address is the exception's.
  new (r.mem_ref(sizeof(T)), a, sizeof(T)) T();
  // The object holds no error data yet: deserialize fills it afterwards through inflate.
  return r;
}

}  // namespace impl
}  // namespace duz

// The machinery every member repeats. The default constructor is written by
// each class (regex_error sets its code there).
#define DUZ_EXCEPTION_COMMON_IMPL(CLS)                                              \
  CLS::~CLS() {}                                                                    \
  void CLS::store_type(ostream& os) const {                                         \
    write_int(os, type_no);                                                         \
    write_int(os, impl::kExceptionClassEnd);                                        \
  }                                                                                 \
  __attribute__((noinline)) auto_ptr< ::duz::exception, default_deleter> CLS::creator(      \
      istream& is, allocator& a) {                                                  \
    return impl::create_exception<CLS>(read_int(is), a, __builtin_return_address(0)); \
  }                                                                                 \
  DUZ_EXCEPTION_REGISTRATOR_IMPL(CLS)

// The static member registrator_ runs this constructor during static initialisation, registering
// creator under type_id. The function-local flag keeps a second construction from registering
// twice.
#define DUZ_EXCEPTION_REGISTRATOR_IMPL(CLS)                                         \
  CLS::type_registrator::type_registrator() {                                       \
    static bool registered = false;                                                 \
    if (!registered) {                                                              \
      register_exception_type(type_id, &CLS::creator);                              \
      registered = true;                                                            \
    }                                                                               \
  }                                                                                 \
  CLS::type_registrator CLS::registrator_;

// In each pair, one form takes the caller address c explicitly. The noinline form instead passes
// its own return address, so the recorded caller is the code that built the exception.
#define DUZ_EXCEPTION_FORMS_1_4_IMPL(CLS, BASE)                                     \
  CLS::CLS(const char* f, int l, int e, const char* m, const void* c)               \
      : BASE(f, l, e, m, c) {}                                                      \
  __attribute__((noinline)) CLS::CLS(const char* f, int l, int e, const char* m)    \
      : BASE(f, l, e, m, __builtin_return_address(0)) {}                            \
  CLS::CLS(const char* f, int l, const error_code& code, const void* c)             \
      : BASE(f, l, code, c) {}                                                      \
  __attribute__((noinline)) CLS::CLS(const char* f, int l, const error_code& code)  \
      : BASE(f, l, code, __builtin_return_address(0)) {}

// Same pairing, with the error number taken from OWN and the text m.
#define DUZ_EXCEPTION_FORMS_5_6_IMPL(CLS, BASE, OWN)                                \
  CLS::CLS(const char* f, int l, const char* m, const void* c)                      \
      : BASE(f, l, OWN.error_no(), m, c) {}                                         \
  __attribute__((noinline)) CLS::CLS(const char* f, int l, const char* m)           \
      : BASE(f, l, OWN.error_no(), m, __builtin_return_address(0)) {}

// Same pairing, passing OWN whole as the error code and no message text.
#define DUZ_EXCEPTION_FORMS_7_8_IMPL(CLS, BASE, OWN)                                \
  CLS::CLS(const char* f, int l, const void* c) : BASE(f, l, OWN, c) {}             \
  __attribute__((noinline)) CLS::CLS(const char* f, int l)                          \
      : BASE(f, l, OWN, __builtin_return_address(0)) {}

#endif
