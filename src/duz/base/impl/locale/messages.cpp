// Message catalogue facets over glibc's catopen/catgets/catclose.
#include "duz/messages"

#include <cstring>
#include <cwchar>
#include <new>
#include <typeinfo>

#include "duz/bad_alloc"
#include "duz/base/impl/locale/glibc_binding.h"
#include "duz/ctype"
#include "duz/stdexcept"

namespace duz {

namespace {

const char* const kMessagesFile = "duz/messages";

// do_open treats this all-ones handle from DuzLocale_catopen as a failed open.
void* const kCatFailed = reinterpret_cast<void*>(intptr_t(-1));

}  // namespace

template <>
locale::id messages<char>::id(impl::kMessagesChar);
template <>
locale::id messages<wchar_t>::id(impl::kMessagesWchar);

namespace impl {

// ---- ids ----------------------------------------------------------------------

volatile int CatalogNlCatdMap::s_count_ = 0;

CatalogNlCatdMap::CatalogNlCatdMap(allocator& a)
    : dr_map_(a, a.smallSizeAllocator()), rv_map_(a, a.smallSizeAllocator()) {}

// Gives each catalogue handle a small int id and keeps the two-way mapping. Inserting 0 into
// rv_map_ looks up the handle and reserves its slot in one step. A handle that is already known
// returns its old id. A new handle takes the next value of the process-wide counter, so ids start
// at 1 and are unique across all maps.
int CatalogNlCatdMap::insert(void* handle) {
  pair<Reverse::iterator, bool> r = rv_map_.insert(handle, 0);
  if (r.first->second != 0) return r.first->second;
  int old = __atomic_load_n(&s_count_, __ATOMIC_SEQ_CST);
  // The compare-exchange retries until it moves the counter up from the value it read, so two maps
  // never hand out the same id. A failed exchange reloads old with the current count.
  while (!__atomic_compare_exchange_n(&s_count_, &old, old + 1, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST)) {
  }
  int id = old + 1;
  r.first->second = id;
  dr_map_[id] = handle;
  return id;
}

// An id that was never handed out, or was already erased, throws out_of_range instead of yielding
// a handle. do_get and do_close reach this for stale catalogue numbers.
void* CatalogNlCatdMap::operator[](int id) const {
  Forward::const_iterator it = dr_map_.find(id);
  if (it == dr_map_.end()) throwOutOfRange(kMessagesFile, __LINE__, "key does not exist in the map");
  return it->second;
}

// An unknown id does nothing. The reverse entry goes first because its key is the handle stored in
// the forward entry.
void CatalogNlCatdMap::erase(int id) {
  Forward::iterator it = dr_map_.find(id);
  if (it == dr_map_.end()) return;
  rv_map_.erase(it->second);
  dr_map_.erase(id);
}

// ---- locales of wide catalogues -----------------------------------------------

CatalogLocaleMap::~CatalogLocaleMap() { destroy(p_map_, *p_ma_); }

void CatalogLocaleMap::insert(void* handle, const locale& loc) {
  const ctype<wchar_t>* f = get_facet<ctype<wchar_t> >(loc);
  // A locale is remembered only when its wide ctype facet is a derived one. A missing facet or the
  // plain ctype<wchar_t> adds nothing, and lookup then gives the classic locale for that handle.
  if (f == nullptr || typeid(*f) == typeid(ctype<wchar_t>)) return;
  try {
    if (p_map_ == nullptr) {
      void* mem = p_ma_->allocate(sizeof(Map));
      p_map_ = new (mem) Map(*p_ma_, p_ma_->smallSizeAllocator());
    }
    p_map_->insert(handle, loc);
  } catch (bad_alloc& e) {
    e.dump();
  }
}

locale CatalogLocaleMap::lookup(void* handle) const {
  if (p_map_ != nullptr) {
    Map::const_iterator it = p_map_->find(handle);
    if (it != p_map_->end()) return it->second;
  }
  return locale::classic();
}

void CatalogLocaleMap::erase(void* handle) {
  if (p_map_ != nullptr) p_map_->erase(handle);
}

// ---- the implementation object --------------------------------------------------

Messages::Messages(bool is_wide, const char* name, allocator& ma)
    : p_ma_(&ma), message_obj_(nullptr), cat_map_(nullptr), nl_cat_(ma) {
  if (name == nullptr) locale::throwOnNullName(kMessagesFile, __LINE__);
  char buf[locale_name_buffer_size];
  int err = 0;
  // acquireMessages may point name at the resolved category name, backed by buf. The failure
  // report below uses that name.
  message_obj_ = acquireMessages(name, buf, nullptr, &err);
  if (message_obj_ == nullptr)
    locale::throwOnCreationFailure(kMessagesFile, __LINE__, err, name, "messages");
  // The destructor does not run for a partly built object. If init_ throws, the acquired platform
  // object's user is dropped here and the exception is passed on.
  try {
    init_(is_wide);
  } catch (...) {
    releaseMessages(message_obj_);
    throw;
  }
}

// The handle is adopted without an acquire. The destructor still releases it, so the caller hands
// over one user.
Messages::Messages(bool is_wide, DuzLocale_messages* handle, allocator& ma)
    : p_ma_(&ma), message_obj_(handle), cat_map_(nullptr), nl_cat_(ma) {
  init_(is_wide);
}

// Only wide facets get a locale map. Narrow ones keep cat_map_ null, and do_open and do_close skip
// it.
void Messages::init_(bool is_wide) {
  if (!is_wide) return;
  void* mem = p_ma_->allocate(sizeof(CatalogLocaleMap));
  cat_map_ = new (mem) CatalogLocaleMap(*p_ma_);
}

Messages::~Messages() {
  // Catalogues the caller left open would otherwise stay open for good.
  DuzLocale_messages* obj = message_obj_;
  nl_cat_.for_each_handle([obj](void* h) { DuzLocale_catclose(obj, h); });
  // This runs after the closes because each close goes through the platform object, which the last
  // release destroys.
  releaseMessages(message_obj_);
  if (cat_map_ != nullptr) {
    cat_map_->~CatalogLocaleMap();
    p_ma_->deallocate(cat_map_);
  }
}

// Returns -1 when there is no platform object or the open fails. Otherwise it returns the handle's
// id from nl_cat_, which is 1 or more; opening the same handle again yields the same id.
int Messages::do_open(const basic_string<char>& name, const locale& loc) const {
  if (message_obj_ == nullptr) return -1;
  void* handle = DuzLocale_catopen(message_obj_, name.c_str());
  if (handle == kCatFailed) return -1;
  if (cat_map_ != nullptr) cat_map_->insert(handle, loc);
  return nl_cat_.insert(handle);
}

void Messages::do_get(basic_string<char>& result, int catalog, int set, int msgid,
                      const basic_string<char>& dfault) const {
  if (message_obj_ == nullptr || catalog < 0) {
    // result and dfault may be the same string, and this check skips assigning it to itself.
    if (&result != &dfault) result = dfault;
    return;
  }
  void* handle = nl_cat_[catalog];
  const char* text = DuzLocale_catgets(message_obj_, handle, set, msgid, dfault.c_str());
  // A missing message comes back as the default pointer itself. Either that or null falls back to
  // dfault.
  if (text == nullptr || text == dfault.c_str()) {
    if (&result != &dfault) result = dfault;
    return;
  }
  result.assign(text);
}

void Messages::do_get(basic_string<wchar_t>& result, int catalog, int set, int msgid,
                      const basic_string<wchar_t>& dfault) const {
  if (catalog < 0 || message_obj_ == nullptr) {
    if (&result != &dfault) result = dfault;
    return;
  }
  void* handle = nl_cat_[catalog];
  // A wide default cannot go through catgets as narrow text, so "" serves as the marker for a
  // missing message.
  const char* text = DuzLocale_catgets(message_obj_, handle, set, msgid, "");
  if (text == nullptr) {
    if (&result != &dfault) result = dfault;
    return;
  }
  size_t n = std::strlen(text);
  if (n == 0) {
    // Missing and empty messages both read as "": ask again with another
    // default to tell them apart. An empty message leaves result alone.
    const char* again = DuzLocale_catgets(message_obj_, handle, set, msgid, "*");
    if ((again == nullptr || std::strcmp(again, "*") == 0) && &result != &dfault) result = dfault;
    return;
  }
  // The characters the text stands for in the facet's character set.
  result.assign(n + 1, L'\0');
  DuzWLocale_message_text(message_obj_, text, &result[0], n + 1);
  result.resize(std::wcslen(result.c_str()));
}

// A negative catalogue does nothing. An unknown id throws from nl_cat_[] before anything is
// closed. The handle is read first because erase drops the mapping.
void Messages::do_close(int catalog) const {
  if (catalog < 0) return;
  void* handle = nl_cat_[catalog];
  if (message_obj_ != nullptr) DuzLocale_catclose(message_obj_, handle);
  if (cat_map_ != nullptr) cat_map_->erase(handle);
  nl_cat_.erase(catalog);
}

}  // namespace impl

// ---- facets -------------------------------------------------------------------

template <class C>
messages_base::catalog messages<C>::do_open(const basic_string<char>&, const locale&) const {
  // The base facet has no catalogues: every open fails, get returns the default and close does
  // nothing.
  return -1;
}

template <class C>
void messages<C>::do_get(string_type& result, catalog, int, int, const string_type& dfault) const {
  if (&result != &dfault) result = dfault;
}

template <class C>
void messages<C>::do_close(catalog) const {}

namespace {

template <class C>
struct IsWide {
  // Only wide characters get a catalogue locale map, through the flag passed to impl::Messages.
  static constexpr bool value = sizeof(C) != 1;
};

}  // namespace

template <class C>
messages_byname<C>::messages_byname(const char* name, size_t refs, allocator& ma)
    : messages<C>(refs, ma), impl_(new_object<impl::Messages>(ma, IsWide<C>::value, name, ma)) {}

template <class C>
messages_byname<C>::messages_byname(DuzLocale_messages* handle, allocator& ma)
    : messages<C>(0, ma), impl_(new_object<impl::Messages>(ma, IsWide<C>::value, handle, ma)) {}

template <class C>
messages_byname<C>::~messages_byname() {
  // impl_ is destroyed by hand, and its memory goes back to the facet's allocator.
  impl_->~Messages();
  this->p_ma_->deallocate(impl_);
}

template <class C>
messages_base::catalog messages_byname<C>::do_open(const basic_string<char>& name,
                                                   const locale& loc) const {
  return impl_->do_open(name, loc);
}

template <class C>
void messages_byname<C>::do_get(string_type& result, catalog c, int set, int msgid,
                                const string_type& dfault) const {
  impl_->do_get(result, c, set, msgid, dfault);
}

template <class C>
void messages_byname<C>::do_close(catalog c) const {
  impl_->do_close(c);
}

template class messages<char>;
template class messages<wchar_t>;
template class messages_byname<char>;
template class messages_byname<wchar_t>;

}  // namespace duz
