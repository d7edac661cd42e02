// The facets of a named locale, built over handles of the catalogue. Each
// builder takes over one use of the handle it is given, acquires further
// uses as its facets need them, and inserts the facets into the body.
#ifndef DUZ_BASE_IMPL_LOCALE_NAMED_FACETS_H
#define DUZ_BASE_IMPL_LOCALE_NAMED_FACETS_H

#include "duz/base/impl/locale/locale_services.h"

namespace duz {
namespace impl {

class Locale;

// ctype_byname and codecvt_byname for both character types (the wide code
// conversion only when the catalogue has one for the name). A failing
// second ctype acquisition raises the creation failure.
void buildCtypeFacets(Locale& body, DuzLocale_ctype* handle, const char* name, char* buf,
                      DuzLocale_name_hint* hint);
// numpunct_byname for both character types; a failing second acquisition
// raises the creation failure.
void buildNumericFacets(Locale& body, DuzLocale_numeric* handle, const char* name, char* buf,
                        DuzLocale_name_hint* hint);
// time_get_byname and time_put_byname for both character types over copies
// of the handle's tables; the handle is released once they are built.
void buildTimeFacets(Locale& body, DuzLocale_time* handle, const char* name, char* buf,
                     DuzLocale_name_hint* hint);
// collate_byname for both character types; when the second acquisition
// fails for another reason than memory, the first facet alone is installed.
void buildCollateFacets(Locale& body, DuzLocale_collate* handle, const char* name, char* buf,
                        DuzLocale_name_hint* hint);
// moneypunct_byname, local and international, for both character types;
// each facet holds its own use of the handle. Failures as for collate.
void buildMonetaryFacets(Locale& body, DuzLocale_monetary* handle, const char* name, char* buf,
                         DuzLocale_name_hint* hint);
// messages_byname for both character types, with the rule of collate.
void buildMessagesFacets(Locale& body, DuzLocale_messages* handle, const char* name, char* buf,
                         DuzLocale_name_hint* hint);

}  // namespace impl
}  // namespace duz

#endif
