// Inspection of the catalogue of platform category handles.
#ifndef DUZ_BASE_IMPL_LOCALE_LOCALE_CATALOG_H
#define DUZ_BASE_IMPL_LOCALE_LOCALE_CATALOG_H

#include <cstddef>
#include <cstdint>

#include "duz/base/impl/locale/locale_services.h"
#include "duz/string"
#include "flat/forkhold.h"

namespace duz {
namespace impl {

// Category numbers of the inspection functions.
enum CatalogCategory {
  catalog_ctype = 0,
  catalog_numeric = 1,
  catalog_time = 2,
  catalog_collate = 3,
  catalog_monetary = 4,
  catalog_messages = 5,
  catalog_codecvt = 6
};

// Hash of the catalogue's name maps: h = 5 h + byte, over 32 bits.
struct LocStringHash {
  size_t operator()(const basic_string<char>& s) const {
    uint32_t h = 0;
    for (size_t i = 0; i < s.size(); ++i) h = 5 * h + static_cast<unsigned char>(s[i]);
    return h;
  }
};

// The user count of name in the category; 0 when it is not registered.
unsigned catalogUsers(int category, const char* name);
// Whether the category holds a map (at least one registered name).
bool catalogHasMap(int category);
// The lock of the category (null for none), for tests that hold it.
forkhold::SharedLock* catalogWord(int category);

}  // namespace impl
}  // namespace duz

#endif
