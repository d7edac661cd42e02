// Platform locale services the locale object builds named locales on: a
// process-wide catalog of platform category objects (one per category,
// keyed by name, each with a user count), the environment's default names
// and the extraction of one category from a composite name.
//
// Error codes of the acquire functions: 1 no platform support for the
// category, 2 the platform has no locale of that name, 3 no platform
// support at all, 4 out of memory.
#ifndef DUZ_BASE_IMPL_LOCALE_LOCALE_SERVICES_H
#define DUZ_BASE_IMPL_LOCALE_LOCALE_SERVICES_H

struct DuzLocale_name_hint;
struct DuzLocale_ctype;
struct DuzLocale_numeric;
struct DuzLocale_time;
struct DuzLocale_collate;
struct DuzLocale_monetary;
struct DuzLocale_messages;
struct DuzLocale_codecvt;

namespace duz {
namespace impl {

enum { locale_name_buffer_size = 256 };

// Each takes its category's part of name (a composite name's part is copied
// into buf, 256 characters; an empty name becomes the environment default,
// "C" when that is empty too), may point name at the resolved category
// name, and returns the catalog's object for it with one more user; null
// with *err set on failure.
DuzLocale_ctype* acquireCtype(const char*& name, char* buf, DuzLocale_name_hint* hint, int* err);
DuzLocale_numeric* acquireNumeric(const char*& name, char* buf, DuzLocale_name_hint* hint,
                                  int* err);
DuzLocale_time* acquireTime(const char*& name, char* buf, DuzLocale_name_hint* hint, int* err);
DuzLocale_collate* acquireCollate(const char*& name, char* buf, DuzLocale_name_hint* hint,
                                  int* err);
DuzLocale_monetary* acquireMonetary(const char*& name, char* buf, DuzLocale_name_hint* hint,
                                    int* err);
DuzLocale_messages* acquireMessages(const char*& name, char* buf, DuzLocale_name_hint* hint,
                                    int* err);
// Only "C" succeeds; any other name gives *err = 3.
DuzLocale_codecvt* acquireCodecvt(const char*& name, char* buf, DuzLocale_name_hint* hint,
                                  int* err);

// Drop one user; the last one destroys the object.
void releaseCtype(DuzLocale_ctype* p);
void releaseNumeric(DuzLocale_numeric* p);
void releaseTime(DuzLocale_time* p);
void releaseCollate(DuzLocale_collate* p);
void releaseMonetary(DuzLocale_monetary* p);
void releaseMessages(DuzLocale_messages* p);
void releaseCodecvt(DuzLocale_codecvt* p);

}  // namespace impl
}  // namespace duz

extern "C" {

// Name hints of acquired objects; always null.
DuzLocale_name_hint* DuzLocale_get_ctype_hint(DuzLocale_ctype* p);
DuzLocale_name_hint* DuzLocale_get_numeric_hint(DuzLocale_numeric* p);
DuzLocale_name_hint* DuzLocale_get_time_hint(DuzLocale_time* p);
DuzLocale_name_hint* DuzLocale_get_collate_hint(DuzLocale_collate* p);
DuzLocale_name_hint* DuzLocale_get_monetary_hint(DuzLocale_monetary* p);

// The environment's default name of the category: LC_ALL when set and not
// empty, else the category's own variable, else LANG, else "C". The buffer
// is not used.
const char* DuzLocale_ctype_default(char* buf);
const char* DuzLocale_numeric_default(char* buf);
const char* DuzLocale_time_default(char* buf);
const char* DuzLocale_collate_default(char* buf);
const char* DuzLocale_monetary_default(char* buf);
const char* DuzLocale_messages_default(char* buf);

// A composite name ("LC_CTYPE=x;LC_TIME=y;...") gives the category's value
// copied into buf (at most 255 characters); a plain name comes back
// unchanged; a composite name without the category gives null.
const char* DuzLocale_extract_ctype_name(const char* name, char* buf, DuzLocale_name_hint* hint,
                                         int* err);
const char* DuzLocale_extract_time_name(const char* name, char* buf, DuzLocale_name_hint* hint,
                                        int* err);
const char* DuzLocale_extract_numeric_name(const char* name, char* buf,
                                           DuzLocale_name_hint* hint, int* err);
const char* DuzLocale_extract_collate_name(const char* name, char* buf,
                                           DuzLocale_name_hint* hint, int* err);
const char* DuzLocale_extract_monetary_name(const char* name, char* buf,
                                            DuzLocale_name_hint* hint, int* err);
const char* DuzLocale_extract_messages_name(const char* name, char* buf,
                                            DuzLocale_name_hint* hint, int* err);

}  // extern "C"

#endif
