// The catalogue of platform category handles: one map per category from
// locale name to {handle, user count}. The first acquire of a name creates
// the handle, the last release destroys it.
//
// A category's map changes only while its word is held exclusively, so two
// acquirers of one category never edit the map at the same time. Acquire
// looks a name up under the shared hold and raises the count there with an
// atomic add (a releaser, which holds the word exclusively, cannot run
// meanwhile); only a missing name makes it come back exclusively.
#include <cstring>
#include <new>

#include "duz/base/impl/locale/glibc_binding.h"
#include "duz/base/impl/locale/locale_impl.h"
#include "duz/base/impl/locale/locale_catalog.h"
#include "duz/base/impl/locale/spin_lock_scope.h"
#include "duz/hash_map"
#include "duz/string"
#include "duz/utility"
#include "flat/forkhold.h"

namespace duz {
namespace impl {

// ---- the maps -------------------------------------------------------------------

typedef hash_map<basic_string<char>, pair<void*, unsigned int>, LocStringHash> Category_Map;

// A category's map (null while no name is registered) and its lock.
// Constant-initialised static storage: made before any code runs, with no
// guard.
struct CategoryRecord {
  Category_Map* map;
  forkhold::SharedLock* word;
};

typedef const char* (*localExtractNameFunc_t)(const char*, char*, DuzLocale_name_hint*, int*);
typedef const char* (*localDefaultNameFunc_t)(char*);
typedef void* (*localCreateFunc_t)(const char*, DuzLocale_name_hint*, int*);
typedef const char* (*localNameFunc_t)(const void*, char*);
typedef void (*localDestroyFunc_t)(void*);

namespace {

// The categories' locks, indexed by CatalogCategory. Held across a fork by
// handlers of their own (flat/forkhold.h): the prepare handler takes every
// one exclusively, in this order, and both sides give them back. A holder
// keeps one at a time, across a lookup or a change of its map and the C
// library's making or destroying of a handle (which reads locale files);
// none waits for another thread.
forkhold::SharedLock g_words[catalog_codecvt + 1];

__attribute__((constructor(FORKHOLD_TEMPLATES))) void holdWordsAcrossForks() {
  ForkHold<&g_words>::registerHandlers();
}

// Indexed by CatalogCategory.
CategoryRecord g_records[catalog_codecvt + 1] = {
    {nullptr, &g_words[0]}, {nullptr, &g_words[1]}, {nullptr, &g_words[2]}, {nullptr, &g_words[3]},
    {nullptr, &g_words[4]}, {nullptr, &g_words[5]}, {nullptr, &g_words[6]}};

// Untyped forwarders to the binding.
void* LocalCtypeCreate(const char* n, DuzLocale_name_hint* h, int* e) {
  return DuzLocale_ctype_create(n, h, e);
}
void* LocalCodecvtCreate(const char* n, DuzLocale_name_hint* h, int* e) {
  return DuzLocale_codecvt_create(n, h, e);
}
void* LocalNumericCreate(const char* n, DuzLocale_name_hint* h, int* e) {
  return DuzLocale_numeric_create(n, h, e);
}
void* LocTimeCreate(const char* n, DuzLocale_name_hint* h, int* e) {
  return DuzLocale_time_create(n, h, e);
}
void* LocalCollateCreate(const char* n, DuzLocale_name_hint* h, int* e) {
  return DuzLocale_collate_create(n, h, e);
}
void* LocalMonetaryCreate(const char* n, DuzLocale_name_hint* h, int* e) {
  return DuzLocale_monetary_create(n, h, e);
}
void* LocMessagesCreate(const char* n, DuzLocale_name_hint* h, int* e) {
  return DuzLocale_messages_create(n, h, e);
}

const char* LocCtypeName(const void* p, char* b) {
  return DuzLocale_ctype_name(static_cast<const DuzLocale_ctype*>(p), b);
}
const char* LocalCodecvtName(const void* p, char* b) {
  return DuzLocale_codecvt_name(static_cast<const DuzLocale_codecvt*>(p), b);
}
const char* _Loc_numeric_name(const void* p, char* b) {
  return DuzLocale_numeric_name(static_cast<const DuzLocale_numeric*>(p), b);
}
const char* LocalTimeName(const void* p, char* b) {
  return DuzLocale_time_name(static_cast<const DuzLocale_time*>(p), b);
}
const char* LocalCollateName(const void* p, char* b) {
  return DuzLocale_collate_name(static_cast<const DuzLocale_collate*>(p), b);
}
const char* LocalMonetaryName(const void* p, char* b) {
  return DuzLocale_monetary_name(static_cast<const DuzLocale_monetary*>(p), b);
}
const char* LocalMessagesName(const void* p, char* b) {
  return DuzLocale_messages_name(static_cast<const DuzLocale_messages*>(p), b);
}

void LocalCtypeDestroy(void* p) { DuzLocale_ctype_destroy(static_cast<DuzLocale_ctype*>(p)); }
void LocalCodecvtDestroy(void* p) {
  DuzLocale_codecvt_destroy(static_cast<DuzLocale_codecvt*>(p));
}
void LocalNumericDestroy(void* p) {
  DuzLocale_numeric_destroy(static_cast<DuzLocale_numeric*>(p));
}
void LocalTimeDestroy(void* p) { DuzLocale_time_destroy(static_cast<DuzLocale_time*>(p)); }
void LocalCollateDestroy(void* p) {
  DuzLocale_collate_destroy(static_cast<DuzLocale_collate*>(p));
}
void LocalMonetaryDestroy(void* p) {
  DuzLocale_monetary_destroy(static_cast<DuzLocale_monetary*>(p));
}
void LocalMessagesDestroy(void* p) {
  DuzLocale_messages_destroy(static_cast<DuzLocale_messages*>(p));
}

const char* LocalCtypeDefault(char* b) { return DuzLocale_ctype_default(b); }
const char* LocalNumericDefault(char* b) { return DuzLocale_numeric_default(b); }
const char* LocalTimeDefault(char* b) { return DuzLocale_time_default(b); }
const char* LocalCollateDefault(char* b) { return DuzLocale_collate_default(b); }
const char* LocalMonetaryDefault(char* b) { return DuzLocale_monetary_default(b); }
const char* LocalMessagesDefault(char* b) { return DuzLocale_messages_default(b); }

void destroyMap(CategoryRecord* rec, allocator& a) {
  Category_Map* m = rec->map;
  rec->map = nullptr;
  destroy(m, a);
}

void* acquireCategory(const char*& name, char* buf, DuzLocale_name_hint* hint, int* err,
                      localExtractNameFunc_t extract, localDefaultNameFunc_t dflt,
                      localCreateFunc_t create, CategoryRecord* rec) {
  *err = 0;
  if (*name != '\0') {
    const char* part = extract(name, buf, hint, err);
    if (part == nullptr) return nullptr;
    name = part;
  }
  if (*name == '\0') {
    const char* d = dflt(buf);
    name = (d == nullptr || *d == '\0') ? "C" : d;
  }
  allocator& a = Locale::locale_allocator();
  basic_string<char> key(name, a);

  {
    SpinLockScope::Shared hold(rec->word);
    if (rec->map != nullptr) {
      Category_Map::iterator it = rec->map->find(key);
      if (it != rec->map->end()) {
        __atomic_add_fetch(&it->second.second, 1u, __ATOMIC_SEQ_CST);
        return it->second.first;
      }
    }
  }

  SpinLockScope::Exclusive hold(rec->word);
  if (rec->map == nullptr) {
    void* mem = a.allocate(sizeof(Category_Map));
    rec->map = new (mem) Category_Map(a, a.smallSizeAllocator());
  }
  pair<Category_Map::iterator, bool> ins =
      rec->map->insert(key, pair<void*, unsigned int>(nullptr, 0));
  if (!ins.second) {
    ++ins.first->second.second;
    return ins.first->second.first;
  }
  void* handle = create(name, hint, err);
  if (handle != nullptr) {
    ins.first->second.first = handle;
    ins.first->second.second = 1;
    return handle;
  }
  rec->map->erase(key);
  if (rec->map->empty()) destroyMap(rec, a);
  return nullptr;
}

void releaseCategory(void* handle, localNameFunc_t nameOf, localDestroyFunc_t destroyHandle,
                     CategoryRecord* rec) {
  if (handle == nullptr || rec->map == nullptr) return;
  char scratch[257];
  const char* name = nameOf(handle, scratch);
  if (name == nullptr) return;
  allocator& a = Locale::locale_allocator();
  basic_string<char> key(name, a);
  SpinLockScope::Exclusive hold(rec->word);
  Category_Map* m = rec->map;
  if (m == nullptr || m->bucket_count() == 0) return;
  Category_Map::iterator it = m->find(key);
  if (it == m->end() || it->second.first != handle) {
    // glibc may record another name than the one asked for ("POSIX" reads
    // back as "C"): the entry is then found by its handle.
    for (it = m->begin(); it != m->end() && it->second.first != handle; ++it) {
    }
    if (it == m->end()) return;
  }
  if (--it->second.second != 0) return;
  destroyHandle(it->second.first);
  m->erase(it);
  if (m->empty()) destroyMap(rec, a);
}

}  // namespace

DuzLocale_ctype* acquireCtype(const char*& name, char* buf, DuzLocale_name_hint* hint, int* err) {
  return static_cast<DuzLocale_ctype*>(acquireCategory(
      name, buf, hint, err, DuzLocale_extract_ctype_name, LocalCtypeDefault, LocalCtypeCreate,
      &g_records[catalog_ctype]));
}
DuzLocale_codecvt* acquireCodecvt(const char*& name, char* buf, DuzLocale_name_hint* hint,
                                  int* err) {
  return static_cast<DuzLocale_codecvt*>(acquireCategory(
      name, buf, hint, err, DuzLocale_extract_ctype_name, LocalCtypeDefault, LocalCodecvtCreate,
      &g_records[catalog_codecvt]));
}
DuzLocale_numeric* acquireNumeric(const char*& name, char* buf, DuzLocale_name_hint* hint,
                                  int* err) {
  return static_cast<DuzLocale_numeric*>(acquireCategory(
      name, buf, hint, err, DuzLocale_extract_numeric_name, LocalNumericDefault,
      LocalNumericCreate, &g_records[catalog_numeric]));
}
DuzLocale_time* acquireTime(const char*& name, char* buf, DuzLocale_name_hint* hint, int* err) {
  return static_cast<DuzLocale_time*>(acquireCategory(name, buf, hint, err, DuzLocale_extract_time_name,
                                                      LocalTimeDefault, LocTimeCreate,
                                                      &g_records[catalog_time]));
}
DuzLocale_collate* acquireCollate(const char*& name, char* buf, DuzLocale_name_hint* hint,
                                  int* err) {
  return static_cast<DuzLocale_collate*>(acquireCategory(
      name, buf, hint, err, DuzLocale_extract_collate_name, LocalCollateDefault,
      LocalCollateCreate, &g_records[catalog_collate]));
}
DuzLocale_monetary* acquireMonetary(const char*& name, char* buf, DuzLocale_name_hint* hint,
                                    int* err) {
  return static_cast<DuzLocale_monetary*>(acquireCategory(
      name, buf, hint, err, DuzLocale_extract_monetary_name, LocalMonetaryDefault,
      LocalMonetaryCreate, &g_records[catalog_monetary]));
}
DuzLocale_messages* acquireMessages(const char*& name, char* buf, DuzLocale_name_hint* hint,
                                    int* err) {
  return static_cast<DuzLocale_messages*>(acquireCategory(
      name, buf, hint, err, DuzLocale_extract_messages_name, LocalMessagesDefault,
      LocMessagesCreate, &g_records[catalog_messages]));
}

void releaseCtype(DuzLocale_ctype* p) {
  releaseCategory(p, LocCtypeName, LocalCtypeDestroy, &g_records[catalog_ctype]);
}
void releaseCodecvt(DuzLocale_codecvt* p) {
  releaseCategory(p, LocalCodecvtName, LocalCodecvtDestroy, &g_records[catalog_codecvt]);
}
void releaseNumeric(DuzLocale_numeric* p) {
  releaseCategory(p, _Loc_numeric_name, LocalNumericDestroy, &g_records[catalog_numeric]);
}
void releaseTime(DuzLocale_time* p) {
  releaseCategory(p, LocalTimeName, LocalTimeDestroy, &g_records[catalog_time]);
}
void releaseCollate(DuzLocale_collate* p) {
  releaseCategory(p, LocalCollateName, LocalCollateDestroy, &g_records[catalog_collate]);
}
void releaseMonetary(DuzLocale_monetary* p) {
  releaseCategory(p, LocalMonetaryName, LocalMonetaryDestroy, &g_records[catalog_monetary]);
}
void releaseMessages(DuzLocale_messages* p) {
  releaseCategory(p, LocalMessagesName, LocalMessagesDestroy, &g_records[catalog_messages]);
}

// How many users the catalogue counts for name in a category (0: none);
// for tests.
unsigned catalogUsers(int category, const char* name) {
  if (category < catalog_ctype || category > catalog_codecvt) return 0;
  CategoryRecord* rec = &g_records[category];
  basic_string<char> key(name, Locale::locale_allocator());
  SpinLockScope::Shared hold(rec->word);
  if (rec->map == nullptr) return 0;
  Category_Map::const_iterator it = rec->map->find(key);
  return it == rec->map->end() ? 0 : it->second.second;
}

bool catalogHasMap(int category) {
  if (category < catalog_ctype || category > catalog_codecvt) return false;
  SpinLockScope::Shared hold(g_records[category].word);
  return g_records[category].map != nullptr;
}

forkhold::SharedLock* catalogWord(int category) {
  if (category < catalog_ctype || category > catalog_codecvt) return nullptr;
  return g_records[category].word;
}

}  // namespace impl
}  // namespace duz
