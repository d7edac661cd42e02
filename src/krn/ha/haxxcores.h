// The one MD5 compression and the one CRC-32 (IEEE 802.3) register update of
// the system. The kernel's hash functions and the template library's
// checksum classes are thin entry points over these.
#ifndef KRN_HA_HAXXCORES_H
#define KRN_HA_HAXXCORES_H

#include <stddef.h>

#include "krn/ha/haxxdefs.h"

namespace krn_ha {

// Runs the MD5 compression (RFC 1321) over `blocks` whole 64-byte blocks,
// updating the four chaining words. The message words it copies are wiped
// before it returns.
void md5Blocks(QOR_UINT state[4], const QOR_RAW* block, size_t blocks);

// Advances a raw CRC-32 register (reflected polynomial 0xEDB88320, no
// complement on entry or exit) over n bytes. zlib's crc32(c, p, n) is
// ~crc32Register(~c, p, n).
QOR_UINT crc32Register(QOR_UINT reg, const QOR_RAW* p, size_t n);

}  // namespace krn_ha

#endif
