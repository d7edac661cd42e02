// Host hook binding, the cached getters and the built-in fall-backs.
//
// This file must stay below duz/base/impl: stdFileName derives the source
// root of the build from this file's own recorded path.
#include "duz/import"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/auxv.h>
#include <unistd.h>

#include "duz/bad_alloc"
#include "duz/conversion"
#include "duz/exception"
#include "duz/ext/once_value"
#include "duz/std_streambuf"

namespace duz_extern {

namespace {

const char* const kFile = __FILE__;

// Plain words filled on first use: a race fills them twice with the same
// answer, which is harmless because the provider's answers do not change.
import_provider* g_provider = nullptr;
bool g_asked = false;

template <class T>
T* load(T* const& slot) {
  return __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
}
template <class T>
void store(T*& slot, T* v) {
  __atomic_store_n(&slot, v, __ATOMIC_RELEASE);
}

// Caches one answer: the provider's, else the fall-back.
template <class T, class Ask, class Fallback>
T& cached(T*& slot, Ask ask, Fallback fallback) {
  T* p = load(slot);
  if (p == nullptr) {
    import_provider* prov = get_import();
    p = prov ? &ask(*prov) : &fallback();
    store(slot, p);
  }
  return *p;
}

duz::allocator& root_allocator() { return DuzMallocAllocator::root(); }

}  // namespace

import_provider* get_import() {
  if (!__atomic_load_n(&g_asked, __ATOMIC_ACQUIRE)) {
    import_provider* p = nullptr;
    // Address of the weak symbol: null when no host defines it.
    if (&get_duz_import != nullptr) p = get_duz_import();
    __atomic_store_n(&g_provider, p, __ATOMIC_RELEASE);
    __atomic_store_n(&g_asked, true, __ATOMIC_RELEASE);
  }
  return __atomic_load_n(&g_provider, __ATOMIC_ACQUIRE);
}

// ---- DuzMallocAllocator -----------------------------------------------------

}  // namespace duz_extern

namespace duz {
namespace impl {
alignas(duz_extern::DuzMallocAllocator) unsigned char
    malloc_root_room[sizeof(duz_extern::DuzMallocAllocator)];
}  // namespace impl
}  // namespace duz

namespace duz_extern {

namespace {
DuzMallocAllocator* makeRoot() {
  return new (duz::impl::malloc_root_room) DuzMallocAllocator("DuzMallocAllocator", nullptr, 0);
}
}  // namespace

DuzMallocAllocator& DuzMallocAllocator::root() {
  // Never destroyed: exceptions may be raised and freed during exit. The
  // front end knows the room (duz::impl::malloc_root_room) by its address.
  return *duz::once_value<DuzMallocAllocator*, &makeRoot>();
}

void DuzMallocAllocator::addReference() {
  uint64_t c = __atomic_load_n(&refCount_, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(&refCount_, &c, c + 1, false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_RELAXED)) {
  }
}

void DuzMallocAllocator::release() {
  uint64_t c = __atomic_load_n(&refCount_, __ATOMIC_ACQUIRE);
  while (c > 1) {
    if (__atomic_compare_exchange_n(&refCount_, &c, c - 1, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      return;
  }
  if (pParent_ == nullptr) return;  // the root lives for the whole process
  DuzMallocAllocator* parent = pParent_;
  this->~DuzMallocAllocator();
  parent->deallocate(this);
}

duz::allocator_statistics& DuzMallocAllocator::getStatistics() { ::abort(); }

duz::allocator_handle DuzMallocAllocator::createBlockAllocator(const char* name, size_t blockSize,
                                                               const duz::tavo_component&) {
  // The child's count needs 8-byte alignment, which a block allocator of
  // small blocks does not give by itself.
  void* room = allocateAligned(sizeof(DuzMallocAllocator), alignof(DuzMallocAllocator));
  size_t alignment = 0;
  if (blockSize == 0)
    alignment = 4096;
  else if ((blockSize & (blockSize - 1)) == 0)
    alignment = blockSize;
  return duz::allocator_handle(new (room) DuzMallocAllocator(name, this, alignment));
}

void* DuzMallocAllocator::allocateNoThrowImpl(size_t size, const void*) {
  if (alignment_ == 0) return ::malloc(size);
  // Blocks of 1, 2 or 4 bytes ask for less than posix_memalign accepts (a
  // multiple of the pointer size): the smallest accepted alignment covers them.
  const size_t alignment = alignment_ < sizeof(void*) ? sizeof(void*) : alignment_;
  void* p = nullptr;
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* DuzMallocAllocator::allocateAlignedNoThrowImpl(size_t size, size_t alignment, const void*) {
  // What posix_memalign refuses, without asking it (a sanitizer's
  // posix_memalign ends the process instead of answering EINVAL).
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return nullptr;
  void* p = nullptr;
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void DuzMallocAllocator::deallocateImpl(void* p, const void*) { ::free(p); }

void DuzMallocAllocator::addBadAllocInfo(duz::exception& e, size_t size, size_t alignment) {
  e << duz::message_argument<unsigned long long>("size", size)
    << duz::msgarg_text("name", getName(), false)
    << duz::msgarg_text("type", "DuzMallocAllocator", false);
  if (alignment != 1) e << duz::message_argument<unsigned long long>("alignment", alignment);
}

// ---- DuzCrashHandlers -------------------------------------------------------

DuzCrashHandlers& DuzCrashHandlers::instance() { return duz::once_object<DuzCrashHandlers>(); }

void DuzCrashHandlers::abort(const char* file, int line, const char* msg) {
  // A null text turns the stream bad, so the rest of the line is lost.
  duz::ostream& os = duz::getStandardError();
  os << "ABORT[" << file << ":" << line << "]: " << msg;
  duz::endl(os);
  os.flush();
  ::abort();
}

// ---- getters ----------------------------------------------------------------

namespace {
duz::allocator* g_emergency = nullptr;
duz::allocator* g_global = nullptr;
duz::allocator* g_composite = nullptr;
duz::allocator* g_allocate_only = nullptr;
duz::allocator* g_null = nullptr;
duz::allocator* g_exception = nullptr;
duz::allocator* g_out_of_memory = nullptr;
duz::allocator* g_locale = nullptr;
unhandled* g_unhandled = nullptr;
stacktrace* g_stacktrace = nullptr;
out_of_memory* g_oom_handler = nullptr;
forgotten* g_forgotten = nullptr;
caught* g_caught = nullptr;
const void* g_aux = nullptr;
standard_prefix_fn g_standard_prefix = nullptr;

DuzCrashHandlers& crash() { return DuzCrashHandlers::instance(); }
}  // namespace

namespace import {

duz::allocator& get_out_of_memory_allocator() {
  return cached(g_out_of_memory,
                [](import_provider& p) -> duz::allocator& { return p.emergency_exception_allocator(); },
                root_allocator);
}

duz::allocator& get_locale_allocator() {
  return cached(g_locale, [](import_provider& p) -> duz::allocator& { return p.locale_allocator(); },
                root_allocator);
}

unhandled& get_unhandled_callback() {
  return cached(g_unhandled, [](import_provider& p) -> unhandled& { return p.unhandled_callback(); },
                []() -> unhandled& { return crash(); });
}

stacktrace& get_stacktrace_callback() {
  return cached(g_stacktrace,
                [](import_provider& p) -> stacktrace& { return p.stacktrace_callback(); },
                []() -> stacktrace& { return crash(); });
}

void out_of_memory_exception(const duz::exception& e) {
  cached(g_oom_handler,
         [](import_provider& p) -> out_of_memory& { return p.out_of_memory_callback(); },
         []() -> out_of_memory& { return crash(); })
      .out_of_memory_exception(e);
}

void forgotten_exception(const duz::exception& e) {
  cached(g_forgotten, [](import_provider& p) -> forgotten& { return p.forgotten_callback(); },
         []() -> forgotten& { return crash(); })
      .forgotten_exception(e);
}

void caught_exception(const duz::exception& e) {
  cached(g_caught, [](import_provider& p) -> caught& { return p.caught_callback(); },
         []() -> caught& { return crash(); })
      .caught_exception(e);
}

unsigned save_stack_trace(void** frames, unsigned max, const void* caller) {
  return get_stacktrace_callback().save_stack_trace(frames, max, caller);
}

void print_stack_trace(duz::ostream* os, void** frames, unsigned count) {
  get_stacktrace_callback().print_stack_trace(os, frames, count);
}

void abort(const char* file, int line, const char* msg) {
  get_unhandled_callback().abort(file, line, msg);
  ::abort();
}

void halt(const char* file, int line, const char* msg) {
  get_unhandled_callback().halt(file, line, msg);
  ::abort();
}

void abort(const char* file, int line, const char* msg, int code) {
  char text[256 + 4 + 65];
  const char* m = msg ? msg : "UNKNOWN ERROR";
  size_t n = strnlen(m, 256);
  memcpy(text, m, n);
  memcpy(text + n, ": 0x", 4);
  duz::impl::iToA<int>(code, text + n + 4, 65, 16, 0);
  abort(file, line, text);
}

void unhandled_exception(const duz::exception& e) {
  unhandled& h = get_unhandled_callback();
  if (h.is_test_handler()) {
    h.unhandled_exception(e);
    return;
  }
  try {
    h.unhandled_exception(e);
  } catch (...) {
  }
  duz::message_iterator first = e.begin();
  if (first != e.end())
    abort(first.file(), first.line(), first.message(), e.error_no());
  else
    abort(e.file(), e.line(), e.what(), e.error_no());
}

const void* aux_vector() {
  const void* v = __atomic_load_n(&g_aux, __ATOMIC_ACQUIRE);
  if (v != nullptr) return v;
  if (import_provider* p = get_import()) v = p->get_aux_vector();
  if (v == nullptr) {
    // Built from getauxval: walking past the environment block is wrong once
    // setenv has moved it to the heap.
    static uintptr_t vec[2 * 64 + 2];
    size_t n = 0;
    for (unsigned long type = 1; type < 64; ++type) {
      errno = 0;
      unsigned long value = getauxval(type);
      if (value == 0 && errno == ENOENT) continue;
      vec[n++] = type;
      vec[n++] = value;
    }
    vec[n++] = 0;  // AT_NULL
    vec[n++] = 0;
    v = vec;
  }
  __atomic_store_n(&g_aux, v, __ATOMIC_RELEASE);
  return v;
}

}  // namespace import

standard_prefix_fn set_standard_prefix(standard_prefix_fn fn) {
  return __atomic_exchange_n(&g_standard_prefix, fn, __ATOMIC_ACQ_REL);
}

// ---- source file names ------------------------------------------------------

namespace impl {

namespace {
bool is_sep(char c) { return c == '/' || c == '\\'; }
}  // namespace

void deriveMakeSubdirs(const char* path, DirParts& parts) {
  size_t len = strlen(path);
  const char* tail = len > 89 ? path + len - 89 : path;
  size_t tlen = strlen(tail);
  memcpy(parts.text, tail, tlen + 1);
  const char* t = parts.text;
  static const char kMark[] = "duz/base/impl";
  const char* hit = strstr(t, kMark);
  if (hit != nullptr && hit > t && is_sep(hit[-1])) {
    const char* sep2 = hit - 1;  // separator before "duz/base/impl"
    const char* b2 = sep2;
    while (b2 > t && !is_sep(b2[-1])) --b2;
    if (b2 < sep2 && b2 > t) {  // d2 not empty and a separator precedes it
      const char* sep1 = b2 - 1;
      const char* b1 = sep1;
      while (b1 > t && !is_sep(b1[-1])) --b1;
      if (b1 < sep1) {
        parts.b1 = unsigned(b1 - t);
        parts.e1 = unsigned(sep1 - t);
        parts.b2 = unsigned(b2 - t);
        parts.e2 = unsigned(sep2 - t);
        return;
      }
    }
  }
  memcpy(parts.text, "sys\0src", 8);
  parts.b1 = 0;
  parts.e1 = 3;
  parts.b2 = 4;
  parts.e2 = 7;
}

const char* cutFileName(const char* f, const char* d1, size_t n1, const char* d2, size_t n2) {
  if (f == nullptr) return nullptr;
  // Runs on every raised exception: one pass for the length, then memchr and
  // memcmp over what is left.
  const char* const end = f + strlen(f);
  const char* s = f;
  for (;;) {
    // 1. next occurrence of d1 from s
    const char* hit = nullptr;
    for (const char* p = s; n1 != 0 && size_t(end - p) >= n1; ++p) {
      p = static_cast<const char*>(memchr(p, d1[0], size_t(end - p) - n1 + 1));
      if (p == nullptr) break;
      if (memcmp(p, d1, n1) == 0) {
        hit = p;
        break;
      }
    }
    if (hit == nullptr) return s;
    const char* t = hit + n1;
    // 2. d1 must be followed by a separator
    if (!is_sep(*t)) {
      s = t;
      continue;
    }
    // 3. a rest shorter than d2 cannot hold it (one exactly as long may)
    const char* u = t + 1;
    if (size_t(end - u) < n2) return s;
    // 4.
    if (memcmp(u, d2, n2) == 0) {
      if (is_sep(u[n2])) return u + n2 + 1;
      s = u + n2;
    } else {
      s = u;
    }
  }
}

}  // namespace impl

namespace {
void make_dir_parts(void* room) { impl::deriveMakeSubdirs(kFile, *::new (room) impl::DirParts()); }

impl::DirParts& dir_parts() { return duz::once_object<impl::DirParts, &make_dir_parts>(); }
}  // namespace

void getMakeSubdirs(const char*& b1, const char*& e1, const char*& b2, const char*& e2) {
  impl::DirParts& p = dir_parts();
  b1 = p.text + p.b1;
  e1 = p.text + p.e1;
  b2 = p.text + p.b2;
  e2 = p.text + p.e2;
}

namespace import {
const char* stdFileName(const char* f) {
  const char *b1, *e1, *b2, *e2;
  getMakeSubdirs(b1, e1, b2, e2);
  return impl::cutFileName(f, b1, size_t(e1 - b1), b2, size_t(e2 - b2));
}
}  // namespace import

}  // namespace duz_extern

// ---- process-wide allocators --------------------------------------------------

namespace duz {

using duz_extern::import_provider;

allocator& get_emergency_allocator() {
  return duz_extern::cached(duz_extern::g_emergency,
                            [](import_provider& p) -> allocator& { return p.emergency_allocator(); },
                            duz_extern::root_allocator);
}

allocator& allocator::internal_global_allocator() {
  return duz_extern::cached(duz_extern::g_global,
                            [](import_provider& p) -> allocator& { return p.global_allocator(); },
                            duz_extern::root_allocator);
}

allocator& allocator::composite_allocator() {
  return duz_extern::cached(
      duz_extern::g_composite,
      [](import_provider& p) -> allocator& { return p.composite_allocator(); },
      duz_extern::root_allocator);
}

allocator& allocator::allocate_only_allocator() {
  return duz_extern::cached(
      duz_extern::g_allocate_only,
      [](import_provider& p) -> allocator& { return p.allocate_only_allocator(); },
      duz_extern::root_allocator);
}

allocator& allocator::null_allocator() {
  return duz_extern::cached(duz_extern::g_null,
                            [](import_provider& p) -> allocator& { return p.null_allocator(); },
                            duz_extern::root_allocator);
}

allocator& exception::default_allocator() {
  return duz_extern::cached(
      duz_extern::g_exception,
      [](import_provider& p) -> allocator& { return p.exception_allocator(); },
      duz_extern::root_allocator);
}

namespace {
// Set during static initialisation of this unit; a host may hand each
// loaded module its own allocator, keyed by a code address inside it.
allocator* g_adaptor = nullptr;

__attribute__((noinline)) allocator& ask_adaptor(const void* address) {
  if (import_provider* p = duz_extern::get_import()) return p->adp_allocator(address);
  return allocator::internal_global_allocator();
}

struct adaptor_init {
  adaptor_init() {
    g_adaptor = &ask_adaptor(reinterpret_cast<const void*>(&ask_adaptor));
  }
} adaptor_init_instance;
}  // namespace

__attribute__((noinline)) allocator& allocator::adaptor_allocator() {
  if (allocator* a = __atomic_load_n(&g_adaptor, __ATOMIC_ACQUIRE)) return *a;
  return ask_adaptor(__builtin_return_address(0));
}

// ---- faultprot_cstring ------------------------------------------------------

namespace {
// (import_provider*)-1: not asked yet.
import_provider* g_faultprot = reinterpret_cast<import_provider*>(uintptr_t(-1));

import_provider* faultprot_provider() {
  import_provider* p = __atomic_load_n(&g_faultprot, __ATOMIC_ACQUIRE);
  if (p == reinterpret_cast<import_provider*>(uintptr_t(-1))) {
    p = duz_extern::get_import();
    __atomic_store_n(&g_faultprot, p, __ATOMIC_RELEASE);
  }
  return p;
}
}  // namespace

size_t faultprot_cstring::len() const {
  if (import_provider* p = faultprot_provider()) return p->faultprot_strlen(str_);
  return strlen(str_);
}

char* faultprot_cstring::ncpy(char* dst, size_t n) const {
  if (import_provider* p = faultprot_provider())
    p->faultprot_strncpy(dst, str_, n);
  else
    strncpy(dst, str_, n);
  return dst;
}

const char* getStandardPrefix(char* buf, unsigned size) {
  duz_extern::standard_prefix_fn fn = __atomic_load_n(&duz_extern::g_standard_prefix, __ATOMIC_ACQUIRE);
  return fn ? fn(buf, size) : nullptr;
}

}  // namespace duz
