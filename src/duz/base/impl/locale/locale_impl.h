// duz::impl::Locale: the shared body behind every duz::locale handle, a
// table of facet pointers indexed by facet id and a name. Bodies, their
// tables and names live in the locale allocator and are never freed by a
// handle; facets are shared between bodies, never copied or released.
//
// duz/locale comes first: it defines the handle and then includes this
// header for its inline lookups.
#include "duz/locale"

#ifndef DUZ_BASE_IMPL_LOCALE_LOCALE_IMPL_H
#define DUZ_BASE_IMPL_LOCALE_LOCALE_IMPL_H

#include <cstddef>
#include <cstdint>

#include "duz/allocator"
#include "duz/string"

struct DuzLocale_name_hint;

namespace duz {
namespace impl {

template <class Obj>
struct CategoryOps;

class Locale {
 public:
  // An empty table with room for 27 slots.
  Locale(const char* name, allocator& a);
  // n null slots; n above 2^30 - 2 raises bad_alloc. A null name is empty.
  Locale(unsigned n, const char* name, allocator& a);
  // The same facet pointers as other (shared) and a copy of its name.
  Locale(const Locale& other, allocator& a);
  Locale(const Locale&) = delete;
  Locale& operator=(const Locale&) = delete;
  // Frees the name and the table; the facets are left alone.
  ~Locale();

  size_t size() const { return size_; }
  locale::facet* facet_at(size_t i) const { return facets_[i]; }
  allocator& get_allocator() const { return *p_ma_; }

  // A null f or an unassigned id does nothing and yields null. Extends the
  // table to index + 1 slots when needed; the facet that was in the slot is
  // not released. Returns f.
  locale::facet* insert(locale::facet* f, const locale::id& i);
  // from's facet at the id's index, when there is one.
  void insert(Locale* from, const locale::id& i);
  // The table becomes a copy of [first, last).
  void assign_facets(locale::facet* const* first, locale::facet* const* last);

  // "C", "*" for a nameless body, a platform name or a composite name.
  const string& name() const { return name_; }
  const char* c_name() const { return name_.c_str(); }
  // Replaces the name by a copy of s (null: empty).
  void set_name(const char* s);
  void make_nameless();

  // A handle on p.
  static locale wrap(Locale* p) { return locale(p); }

  // The allocator of every body, table, name and facet.
  static allocator& locale_allocator();
  // runtime_error ERR_DUZ_LOCALE_ERROR "Bad cast", always reported from
  // this unit's fixed source position whatever is passed.
  [[noreturn]] static void throwBadCast(const char* file, int line);

  // Category inserters: resolve the name (null or empty: the category's
  // environment default), copy the classic facets for "C", otherwise build
  // the category's facets from the platform object. Each returns the hint
  // for the next one.
  DuzLocale_name_hint* insert_ctype_facets(const char*& name, char* buf, DuzLocale_name_hint* hint);
  DuzLocale_name_hint* insert_numeric_facets(const char*& name, char* buf,
                                             DuzLocale_name_hint* hint);
  DuzLocale_name_hint* insert_time_facets(const char*& name, char* buf, DuzLocale_name_hint* hint);
  DuzLocale_name_hint* insert_collate_facets(const char*& name, char* buf,
                                             DuzLocale_name_hint* hint);
  DuzLocale_name_hint* insert_monetary_facets(const char*& name, char* buf,
                                              DuzLocale_name_hint* hint);
  DuzLocale_name_hint* insert_messages_facets(const char*& name, char* buf,
                                              DuzLocale_name_hint* hint);

 private:
  void reserve_(size_t n);
  void copy_classic_(const uint32_t* ids, size_t n);
  template <class Obj>
  DuzLocale_name_hint* insert_category_(const CategoryOps<Obj>& ops, const char*& name, char* buf,
                                        DuzLocale_name_hint* hint);

  // Table in vector shape: size_ slots in use out of capacity_.
  locale::facet** facets_;
  uint32_t size_;
  uint32_t capacity_;
  allocator* p_ma_;
  string name_;
  // Link of the process-wide list of bodies handed to handles.
  Locale* kept_next_;
  friend void keepLocale(Locale* p);
};

// Enters a body that a handle took over into the process-wide list of
// bodies: bodies are never freed, and the list keeps them reachable.
void keepLocale(Locale* p);

// Clears s (a read-only literal raises rvalue_error) and makes it "*".
void set_nameless(string& s);
// A new nameless body in a with p's facets; a null p raises null_pointer.
Locale* copy_nameless_Locale(Locale* p, allocator& a);

// The classic body, built on first use with the standard facets.
Locale* duzGetCLocalePtr();
// Process-wide handles on first use; the global one is what
// duz::locale::global changes.
locale& getClassicLocale();
locale& getGlobalLocale();

// Destroys and frees a body made in the locale allocator unless released.
class ImplLocaleCreator {
 public:
  ImplLocaleCreator(allocator& a, Locale* p) : p_ma_(&a), p_loc_(p) {}
  ImplLocaleCreator(const ImplLocaleCreator&) = delete;
  ImplLocaleCreator& operator=(const ImplLocaleCreator&) = delete;
  ~ImplLocaleCreator();
  Locale* release() {
    Locale* p = p_loc_;
    p_loc_ = nullptr;
    return p;
  }
  Locale* get() const { return p_loc_; }

 private:
  allocator* p_ma_;
  Locale* p_loc_;
};

// A body copied from other in memory from a, or a fresh one.
Locale* newLocale(const Locale& other, allocator& a);
Locale* newLocale(unsigned n, const char* name, allocator& a);

}  // namespace impl
}  // namespace duz

#endif
