// Value collation and the collation of named glibc locales.
#include "duz/collate"

#include <cstdint>

#include "duz/bad_alloc"
#include "duz/base/impl/locale/glibc_binding.h"
#include "duz/exception"

namespace duz {

namespace {

// File name handed with __LINE__ to the locale throw helpers, so a failure report says where it
// arose.
const char* const kCollateFile = "duz/collate";

// Characters compare as unsigned bytes or signed 32-bit values.
inline int64_t value(char c) { return static_cast<unsigned char>(c); }
// Wide characters compare by their signed 32-bit value, so one whose top bit is set orders below
// every non-negative one.
inline int64_t value(wchar_t c) { return static_cast<int32_t>(c); }
// Hash input takes the same characters unsigned, so the hash never adds a negative value.
inline uint32_t bits(char c) { return static_cast<unsigned char>(c); }
inline uint32_t bits(wchar_t c) { return static_cast<uint32_t>(c); }

int platformCompare(DuzLocale_collate* h, const char* a, size_t na, const char* b, size_t nb) {
  return DuzLocale_strcmp(h, a, na, b, nb);
}
int platformCompare(DuzLocale_collate* h, const wchar_t* a, size_t na, const wchar_t* b,
                    size_t nb) {
  return DuzWLocale_strcmp(h, a, na, b, nb);
}
size_t platformTransform(DuzLocale_collate* h, char* d, size_t dn, const char* s, size_t sn) {
  return DuzLocale_strxfrm(h, d, dn, s, sn);
}
size_t platformTransform(DuzLocale_collate* h, wchar_t* d, size_t dn, const wchar_t* s,
                         size_t sn) {
  return DuzWLocale_strxfrm(h, d, dn, s, sn);
}

}  // namespace

template <>
locale::id collate<char>::id(impl::kCollateChar);
template <>
locale::id collate<wchar_t>::id(impl::kCollateWchar);

// Compares element values from the front, and the first difference decides. A proper prefix orders
// first: "ab" against "abc" leaves the loop with low1 == high1 and low2 != high2, which gives -1.
template <class C>
int collate<C>::do_compare(const C* low1, const C* high1, const C* low2, const C* high2) const {
  for (; low1 != high1 && low2 != high2; ++low1, ++low2) {
    if (value(*low1) != value(*low2)) return value(*low1) < value(*low2) ? -1 : 1;
  }
  if (low1 == high1) return low2 == high2 ? 0 : -1;
  return 1;
}

// The key is a plain copy of the range, and an empty range gives an empty key.
template <class C>
void collate<C>::do_transform(string_type& result, const C* low, const C* high) const {
  result.assign(low, size_t(high - low));
}

// Multiplies by 5 and adds each element, wrapping modulo 2^32 in unsigned arithmetic: "ab" gives
// 97, then 5 * 97 + 98 = 583.
template <class C>
long collate<C>::do_hash(const C* low, const C* high) const {
  uint32_t h = 0;
  for (; low != high; ++low) h = 5 * h + bits(*low);
  return long(h);
}

// The size_t argument is ignored and the base always starts with 0. A null name or a name the
// platform refuses throws, so a facet built by name always has a real handle.
template <class C>
collate_byname<C>::collate_byname(const char* name, size_t, allocator& ma)
    : collate<C>(0), p_ma_(&ma), collate_(nullptr) {
  if (name == nullptr) locale::throwOnNullName(kCollateFile, __LINE__);
  // Scratch buffer for acquireCollate; it does not outlive the constructor.
  char buf[impl::locale_name_buffer_size];
  int err = 0;
  collate_ = impl::acquireCollate(name, buf, nullptr, &err);
  if (collate_ == nullptr)
    locale::throwOnCreationFailure(kCollateFile, __LINE__, err, name, "collate");
}

// Adopts a handle made elsewhere, which the destructor releases just like one acquired by name.
template <class C>
collate_byname<C>::collate_byname(DuzLocale_collate* handle, allocator& ma)
    : collate<C>(0), p_ma_(&ma), collate_(handle) {}

template <class C>
collate_byname<C>::~collate_byname() {
  impl::releaseCollate(collate_);
}

template <class C>
int collate_byname<C>::do_compare(const C* low1, const C* high1, const C* low2,
                                  const C* high2) const {
  // Lengths are passed explicitly, so the ranges need no terminator. The sign comes straight from
  // the platform comparison and is not reduced to -1 or 1.
  return platformCompare(collate_, low1, size_t(high1 - low1), low2, size_t(high2 - low2));
}

template <class C>
void collate_byname<C>::do_transform(string_type& result, const C* low, const C* high) const {
  size_t n = size_t(high - low);
  // An empty range gives an empty key without asking the platform.
  if (n == 0) {
    result.clear();
    return;
  }
  // This first pass has no destination and only measures. It returns the key length, or (size_t)-1
  // when the platform side gets no scratch memory.
  size_t key = platformTransform(collate_, nullptr, 0, low, n);
  if (key == size_t(-1)) tThrow(bad_alloc(kCollateFile, __LINE__, false));
  string_type scratch(key, C(0), const_cast<allocator&>(*p_ma_));
  // The second pass writes the key into scratch. Then result takes exactly key elements, leaving
  // out any terminator.
  if (platformTransform(collate_, &scratch.elem(0), key + 1, low, n) == size_t(-1))
    tThrow(bad_alloc(kCollateFile, __LINE__, false));
  result.assign(scratch.c_str(), key);
}

// The explicit instantiations emit the member definitions above for both character types, so other
// translation units can link against them.
template class collate<char>;
template class collate<wchar_t>;
template class collate_byname<char>;
template class collate_byname<wchar_t>;

}  // namespace duz
