// STAND-IN for the platform locale catalog until the named-locale services
// land: it knows the "C" locale only. Every category acquires one fixed
// object for "C" (counted, never destroyed) and reports error 2 (no locale
// of that name) for any other name; the code-conversion object follows its
// own rule ("C" only, else error 3). Name resolution (composite parts,
// environment defaults) is the real one.
#include <cstring>

#include "duz/base/impl/locale/locale_services.h"

struct DuzLocale_ctype { int users; };
struct DuzLocale_numeric { int users; };
struct DuzLocale_time { int users; };
struct DuzLocale_collate { int users; };
struct DuzLocale_monetary { int users; };
struct DuzLocale_messages { int users; };
struct DuzLocale_codecvt { int users; };

namespace {

DuzLocale_ctype g_ctype;
DuzLocale_numeric g_numeric;
DuzLocale_time g_time;
DuzLocale_collate g_collate;
DuzLocale_monetary g_monetary;
DuzLocale_messages g_messages;
DuzLocale_codecvt g_codecvt;

typedef const char* (*extract_fn)(const char*, char*, DuzLocale_name_hint*, int*);
typedef const char* (*default_fn)(char*);

// The category's name: its part of a composite name, or the environment
// default for an empty one. Null when a composite name lacks the category.
const char* resolve(const char* name, char* buf, DuzLocale_name_hint* hint, extract_fn extract,
                    default_fn dflt) {
  int err = 0;
  if (name == nullptr) name = "";
  const char* part = extract(name, buf, hint, &err);
  if (part != nullptr && *part == '\0') part = dflt(buf);
  if (part != nullptr && *part == '\0') part = "C";
  return part;
}

template <class T>
T* acquire(T& object, const char*& name, char* buf, DuzLocale_name_hint* hint, int* err,
           extract_fn extract, default_fn dflt, int unknown) {
  *err = 0;
  const char* part = resolve(name, buf, hint, extract, dflt);
  if (part == nullptr || std::strcmp(part, "C") != 0) {
    *err = unknown;
    return nullptr;
  }
  name = part;
  __atomic_add_fetch(&object.users, 1, __ATOMIC_ACQ_REL);
  return &object;
}

template <class T>
void release(T* p) {
  if (p != nullptr) __atomic_sub_fetch(&p->users, 1, __ATOMIC_ACQ_REL);
}

}  // namespace

namespace duz {
namespace impl {

DuzLocale_ctype* acquireCtype(const char*& name, char* buf, DuzLocale_name_hint* hint, int* err) {
  return acquire(g_ctype, name, buf, hint, err, DuzLocale_extract_ctype_name,
                 DuzLocale_ctype_default, 2);
}
DuzLocale_numeric* acquireNumeric(const char*& name, char* buf, DuzLocale_name_hint* hint,
                                  int* err) {
  return acquire(g_numeric, name, buf, hint, err, DuzLocale_extract_numeric_name,
                 DuzLocale_numeric_default, 2);
}
DuzLocale_time* acquireTime(const char*& name, char* buf, DuzLocale_name_hint* hint, int* err) {
  return acquire(g_time, name, buf, hint, err, DuzLocale_extract_time_name, DuzLocale_time_default,
                 2);
}
DuzLocale_collate* acquireCollate(const char*& name, char* buf, DuzLocale_name_hint* hint,
                                  int* err) {
  return acquire(g_collate, name, buf, hint, err, DuzLocale_extract_collate_name,
                 DuzLocale_collate_default, 2);
}
DuzLocale_monetary* acquireMonetary(const char*& name, char* buf, DuzLocale_name_hint* hint,
                                    int* err) {
  return acquire(g_monetary, name, buf, hint, err, DuzLocale_extract_monetary_name,
                 DuzLocale_monetary_default, 2);
}
DuzLocale_messages* acquireMessages(const char*& name, char* buf, DuzLocale_name_hint* hint,
                                    int* err) {
  return acquire(g_messages, name, buf, hint, err, DuzLocale_extract_messages_name,
                 DuzLocale_messages_default, 2);
}
DuzLocale_codecvt* acquireCodecvt(const char*& name, char* buf, DuzLocale_name_hint* hint,
                                  int* err) {
  return acquire(g_codecvt, name, buf, hint, err, DuzLocale_extract_ctype_name,
                 DuzLocale_ctype_default, 3);
}

void releaseCtype(DuzLocale_ctype* p) { release(p); }
void releaseNumeric(DuzLocale_numeric* p) { release(p); }
void releaseTime(DuzLocale_time* p) { release(p); }
void releaseCollate(DuzLocale_collate* p) { release(p); }
void releaseMonetary(DuzLocale_monetary* p) { release(p); }
void releaseMessages(DuzLocale_messages* p) { release(p); }
void releaseCodecvt(DuzLocale_codecvt* p) { release(p); }

}  // namespace impl
}  // namespace duz

extern "C" {
DuzLocale_name_hint* DuzLocale_get_ctype_hint(DuzLocale_ctype*) { return nullptr; }
DuzLocale_name_hint* DuzLocale_get_numeric_hint(DuzLocale_numeric*) { return nullptr; }
DuzLocale_name_hint* DuzLocale_get_time_hint(DuzLocale_time*) { return nullptr; }
DuzLocale_name_hint* DuzLocale_get_collate_hint(DuzLocale_collate*) { return nullptr; }
DuzLocale_name_hint* DuzLocale_get_monetary_hint(DuzLocale_monetary*) { return nullptr; }
}  // extern "C"
