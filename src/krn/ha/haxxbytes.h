// Byte-order loads and stores and wiping, private to the hash module.
#ifndef KRN_HA_HAXXBYTES_H
#define KRN_HA_HAXXBYTES_H

#include <stddef.h>
#include <string.h>

#include "krn/ha/haxxdefs.h"

namespace krn_ha {

inline QOR_UINT loadBe32(const QOR_RAW* p) {
  QOR_UINT v;
  memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

inline QOR_ULLONG loadBe64(const QOR_RAW* p) {
  QOR_ULLONG v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

inline QOR_UINT loadLe32(const QOR_RAW* p) {
  QOR_UINT v;
  memcpy(&v, p, 4);
  return v;
}

inline void storeBe32(QOR_RAW* p, QOR_UINT v) {
  v = __builtin_bswap32(v);
  memcpy(p, &v, 4);
}

inline void storeBe64(QOR_RAW* p, QOR_ULLONG v) {
  v = __builtin_bswap64(v);
  memcpy(p, &v, 8);
}

inline void storeLe32(QOR_RAW* p, QOR_UINT v) { memcpy(p, &v, 4); }

inline QOR_UINT rotl32(QOR_UINT x, int n) { return (x << n) | (x >> (32 - n)); }
inline QOR_UINT rotr32(QOR_UINT x, int n) { return (x >> n) | (x << (32 - n)); }
inline QOR_ULLONG rotr64(QOR_ULLONG x, int n) { return (x >> n) | (x << (64 - n)); }

// Clears memory that held key material or message words: the one wipe of
// krn. explicit_bzero is never dropped as a dead store, which memset may be
// for a buffer that is about to go out of scope.
inline void wipe(void* p, size_t n) { explicit_bzero(p, n); }

}  // namespace krn_ha

#endif
