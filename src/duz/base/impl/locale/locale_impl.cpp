// The locale body: facet table, name, the category inserters and the guards
// around building bodies.
#include "duz/base/impl/locale/locale_impl.h"

#include <cstring>
#include <new>

#include "duz/bad_alloc"
#include "duz/base/impl/locale/locale_services.h"
#include "duz/base/impl/locale/named_facets.h"
#include "duz/import"
#include "duz/stdexcept"

namespace duz {
namespace impl {

namespace {

// Source position reported by this unit's errors.
const char* const kImplFile = "duz/base/impl/locale/locale_impl";

// Upper bound on facet slots, checked by the counted constructor and by reserve_: a request for
// 1073741822 slots passes the check, while 1073741823 throws through throwBadAllocation.
const uint32_t kMaxSlots = (1u << 30) - 2;

// Maps a null name to "" so that name_ and set_name are never built from a null pointer.
const char* orEmpty(const char* s) { return s == nullptr ? "" : s; }

// Facet ids of each category in the classic body.
const uint32_t kCtypeIds[] = {2, 3, 15, 16};
// The "Always" tables are subsets of the full tables. insert_category_ copies them from the
// classic body before it acquires a named object, so those slots are filled even when a
// non-required category fails without raising.
const uint32_t kNumericIds[] = {6, 10, 11, 19, 23, 24};
const uint32_t kNumericAlways[] = {10, 11, 23, 24};
const uint32_t kTimeIds[] = {12, 13, 25, 26};
const uint32_t kCollateIds[] = {1, 14};
const uint32_t kMonetaryIds[] = {4, 5, 8, 9, 17, 18, 21, 22};
const uint32_t kMonetaryAlways[] = {8, 9, 21, 22};
const uint32_t kMessagesIds[] = {7, 20};

template <size_t N>
size_t count(const uint32_t (&)[N]) {
  return N;
}

// Only "" and "C" skip the catalogue. Any other name, "POSIX" included, goes through the
// category's acquire.
bool isClassicName(const char* name) { return *name == '\0' || std::strcmp(name, "C") == 0; }

[[noreturn]] void throwNoMemory(int line) { tThrow(bad_alloc(kImplFile, line, false)); }

}  // namespace

// Reserves room for locale::id::s_max_ slots but leaves size_ at 0. Slots are nulled only when
// insert or copy_classic_ grows size_ over them.
Locale::Locale(const char* name, allocator& a)
    : facets_(nullptr), size_(0), capacity_(0), p_ma_(&a), name_(orEmpty(name), a),
      kept_next_(nullptr) {
  reserve_(locale::id::s_max_);
}

// Fills all n slots with null and sets size_ to n, so every index below n can be read at once.
Locale::Locale(unsigned n, const char* name, allocator& a)
    : facets_(nullptr), size_(0), capacity_(0), p_ma_(&a), name_(orEmpty(name), a),
      kept_next_(nullptr) {
  if (n > kMaxSlots) throwBadAllocation(n);
  reserve_(n);
  for (unsigned i = 0; i < n; ++i) facets_[i] = nullptr;
  size_ = n;
}

// Copies only the facet pointers of other, so both bodies point at the same facets.
Locale::Locale(const Locale& other, allocator& a)
    : facets_(nullptr), size_(0), capacity_(0), p_ma_(&a), name_(other.name_, a),
      kept_next_(nullptr) {
  reserve_(other.size_);
  if (other.size_ != 0) std::memcpy(facets_, other.facets_, other.size_ * sizeof(locale::facet*));
  size_ = other.size_;
}

// Frees only the pointer table; the facets it points at are not touched here.
Locale::~Locale() {
  if (facets_ != nullptr) p_ma_->deallocate(facets_);
}

// Only grows, never shrinks. Only the first size_ pointers carry over, so slots from size_ up to
// capacity_ are uninitialised until a caller nulls them.
void Locale::reserve_(size_t n) {
  if (n <= capacity_) return;
  if (n > kMaxSlots) throwBadAllocation(n);
  locale::facet** p =
      static_cast<locale::facet**>(p_ma_->allocate(n * sizeof(locale::facet*)));
  if (size_ != 0) std::memcpy(p, facets_, size_ * sizeof(locale::facet*));
  if (facets_ != nullptr) p_ma_->deallocate(facets_);
  facets_ = p;
  capacity_ = uint32_t(n);
}

locale::facet* Locale::insert(locale::facet* f, const locale::id& i) {
  uint32_t k = i.index_;
  // Index 0 and a null facet are refused, and the caller gets null back.
  if (f == nullptr || k == 0) return nullptr;
  // The table grows by at least its current size. With size_ = 10 and capacity_ = 10, k = 12 gives
  // want = 13 and added = 3, so it reserves 20. k = 25 gives want = 26 and added = 16, so it
  // reserves 26.
  if (k >= size_) {
    size_t want = size_t(k) + 1;
    if (want > capacity_) {
      size_t added = want - size_;
      reserve_(size_ + (size_ > added ? size_ : added));
    }
    for (size_t j = size_; j < want; ++j) facets_[j] = nullptr;
    size_ = uint32_t(want);
  }
  facets_[k] = f;
  return f;
}

void Locale::insert(Locale* from, const locale::id& i) {
  uint32_t k = i.index_;
  // A slot outside from's range is skipped. A null slot in range is dropped by the inner insert.
  if (k != 0 && k < from->size_) insert(from->facets_[k], i);
}

// Replaces the whole table; capacity_ may stay larger than the new size_.
void Locale::assign_facets(locale::facet* const* first, locale::facet* const* last) {
  size_t n = size_t(last - first);
  reserve_(n);
  if (n != 0) std::memcpy(facets_, first, n * sizeof(locale::facet*));
  size_ = uint32_t(n);
}

void Locale::set_name(const char* s) { name_.assign(orEmpty(s)); }

void Locale::make_nameless() { set_nameless(name_); }

allocator& Locale::locale_allocator() { return duz_extern::import::get_locale_allocator(); }

// Both arguments are ignored; the error always reports this unit's fixed position.
void Locale::throwBadCast(const char*, int) {
  tThrow(runtime_error(kImplFile, 131, ERR_DUZ_LOCALE_ERROR.error_no(), "Bad cast"));
}

// Unlike insert, each id grows the table only to k + 1, not by doubling. Ids the classic body
// lacks or holds as null are skipped and leave this body unchanged.
void Locale::copy_classic_(const uint32_t* ids, size_t n) {
  Locale* classic = duzGetCLocalePtr();
  for (size_t j = 0; j < n; ++j) {
    uint32_t k = ids[j];
    if (k < classic->size_ && classic->facets_[k] != nullptr) {
      reserve_(k + 1);
      if (k >= size_) {
        for (size_t s = size_; s <= k; ++s) facets_[s] = nullptr;
        size_ = k + 1;
      }
      facets_[k] = classic->facets_[k];
    }
  }
}

// ---- category inserters ----------------------------------------------------
//
// Each category's builder makes its by-name facets over the acquired
// object.

// What differs between the six inserters.
template <class Obj>
struct CategoryOps {
  // Supplies the category's name when the caller passes none.
  const char* (*dflt)(char*);
  // One of the catalogue's acquirers; it may rewrite name to the part extracted for the category.
  Obj* (*acquire)(const char*&, char*, DuzLocale_name_hint*, int*);
  void (*release)(Obj*);
  DuzLocale_name_hint* (*get_hint)(Obj*);  // null: the category has no hint
  const uint32_t* ids;                     // the category's facets
  size_t n_ids;
  const uint32_t* always;  // classic facets installed before any named ones
  size_t n_always;
  // ctype and numeric must be supplied: any failure raises. The others
  // raise only for lack of memory and are otherwise left as they were.
  bool required;
  // Facet word and source line reported when a required category fails or memory runs out.
  const char* facet;
  int line;
  // Takes over the acquired object; null: none yet.
  void (*build)(Locale&, Obj*, const char*, char*, DuzLocale_name_hint*);
};

namespace {

// Gives a table as a plain pointer so it fits the ids and always fields.
template <size_t N>
const uint32_t* ids(const uint32_t (&a)[N]) {
  return a;
}

const CategoryOps<DuzLocale_ctype> kCtypeOps = {
    DuzLocale_ctype_default, acquireCtype, releaseCtype, DuzLocale_get_ctype_hint,
    ids(kCtypeIds), count(kCtypeIds), nullptr, 0, true, "ctype", 216, buildCtypeFacets};
const CategoryOps<DuzLocale_numeric> kNumericOps = {
    DuzLocale_numeric_default, acquireNumeric, releaseNumeric, DuzLocale_get_numeric_hint,
    ids(kNumericIds), count(kNumericIds), ids(kNumericAlways), count(kNumericAlways), true,
    "numpunct", 294, buildNumericFacets};
const CategoryOps<DuzLocale_time> kTimeOps = {
    DuzLocale_time_default, acquireTime, releaseTime, DuzLocale_get_time_hint,
    ids(kTimeIds), count(kTimeIds), nullptr, 0, false, "time", 348, buildTimeFacets};
const CategoryOps<DuzLocale_collate> kCollateOps = {
    DuzLocale_collate_default, acquireCollate, releaseCollate, DuzLocale_get_collate_hint,
    ids(kCollateIds), count(kCollateIds), nullptr, 0, false, "collate", 402, buildCollateFacets};
const CategoryOps<DuzLocale_monetary> kMonetaryOps = {
    DuzLocale_monetary_default, acquireMonetary, releaseMonetary, DuzLocale_get_monetary_hint,
    ids(kMonetaryIds), count(kMonetaryIds), ids(kMonetaryAlways), count(kMonetaryAlways), false,
    "moneypunct", 471, buildMonetaryFacets};
// The null get_hint means messages never supplies a hint for later categories.
const CategoryOps<DuzLocale_messages> kMessagesOps = {
    DuzLocale_messages_default, acquireMessages, releaseMessages, nullptr,
    ids(kMessagesIds), count(kMessagesIds), nullptr, 0, false, "messages", 569, buildMessagesFacets};

}  // namespace

template <class Obj>
DuzLocale_name_hint* Locale::insert_category_(const CategoryOps<Obj>& ops, const char*& name,
                                              char* buf, DuzLocale_name_hint* hint) {
  // The default name can itself be "" or "C", which then takes the classic branch below.
  if (name == nullptr || *name == '\0') name = ops.dflt(buf);
  if (isClassicName(name)) {
    copy_classic_(ops.ids, ops.n_ids);
    return hint;
  }
  copy_classic_(ops.always, ops.n_always);
  int err = 0;
  Obj* obj = ops.acquire(name, buf, hint, &err);
  // A required category raises for every error. Any other category raises bad_alloc only when err
  // is 4 and otherwise keeps whatever the always tables put in.
  if (obj == nullptr) {
    if (ops.required) locale::throwOnCreationFailure(kImplFile, ops.line, err, name, ops.facet);
    if (err == 4) throwNoMemory(ops.line);
    return hint;
  }
  // The first category that yields a hint passes it on through the return value to the inserters
  // called after it.
  if (hint == nullptr && ops.get_hint != nullptr) hint = ops.get_hint(obj);
  // build takes over obj, so it is released here only when no builder exists; the classic facets
  // then fill the category.
  if (ops.build != nullptr) {
    ops.build(*this, obj, name, buf, hint);
    return hint;
  }
  ops.release(obj);
  copy_classic_(ops.ids, ops.n_ids);
  return hint;
}

DuzLocale_name_hint* Locale::insert_ctype_facets(const char*& name, char* buf,
                                                 DuzLocale_name_hint* hint) {
  return insert_category_(kCtypeOps, name, buf, hint);
}
DuzLocale_name_hint* Locale::insert_numeric_facets(const char*& name, char* buf,
                                                   DuzLocale_name_hint* hint) {
  return insert_category_(kNumericOps, name, buf, hint);
}
DuzLocale_name_hint* Locale::insert_time_facets(const char*& name, char* buf,
                                                DuzLocale_name_hint* hint) {
  return insert_category_(kTimeOps, name, buf, hint);
}
DuzLocale_name_hint* Locale::insert_collate_facets(const char*& name, char* buf,
                                                   DuzLocale_name_hint* hint) {
  return insert_category_(kCollateOps, name, buf, hint);
}
DuzLocale_name_hint* Locale::insert_monetary_facets(const char*& name, char* buf,
                                                    DuzLocale_name_hint* hint) {
  return insert_category_(kMonetaryOps, name, buf, hint);
}
DuzLocale_name_hint* Locale::insert_messages_facets(const char*& name, char* buf,
                                                    DuzLocale_name_hint* hint) {
  return insert_category_(kMessagesOps, name, buf, hint);
}

// ---- free functions and guards ---------------------------------------------

namespace {
// Head of a singly linked list through kept_next_. Nothing in this unit ever removes entries from
// it.
Locale* g_kept = nullptr;
}  // namespace

// Lock-free push. A failed weak compare-exchange reloads head, and the loop relinks p before it
// tries again. The release order makes p->kept_next_ visible to any thread that reads the new
// head.
void keepLocale(Locale* p) {
  Locale* head = __atomic_load_n(&g_kept, __ATOMIC_RELAXED);
  do {
    p->kept_next_ = head;
  } while (!__atomic_compare_exchange_n(&g_kept, &head, p, true, __ATOMIC_RELEASE,
                                        __ATOMIC_RELAXED));
}

// "*" is the name given to bodies that have no name.
void set_nameless(string& s) {
  s.clear();
  s.assign("*");
}

// Destroys and frees the body unless release() has taken it out first.
ImplLocaleCreator::~ImplLocaleCreator() {
  if (p_loc_ != nullptr) {
    p_loc_->~Locale();
    p_ma_->deallocate(p_loc_);
  }
}

Locale* newLocale(const Locale& other, allocator& a) { return new_object<Locale>(a, other, a); }

Locale* newLocale(unsigned n, const char* name, allocator& a) {
  return new_object<Locale>(a, n, name, a);
}

Locale* copy_nameless_Locale(Locale* p, allocator& a) {
  // A null source throws rather than being copied.
  if (p == nullptr) throwNullPointer(kImplFile, 776);
  // The guard frees the new copy if make_nameless throws.
  ImplLocaleCreator guard(a, newLocale(*p, a));
  guard.get()->make_nameless();
  return guard.release();
}

}  // namespace impl
}  // namespace duz
