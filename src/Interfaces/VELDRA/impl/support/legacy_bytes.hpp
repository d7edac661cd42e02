// Unaligned loads and stores of 16- and 32-bit units in a stated byte order,
// shared by the legacy string layer (its strings may start at odd addresses).
#ifndef SUPPORT_LEGACY_BYTES_HPP
#define SUPPORT_LEGACY_BYTES_HPP

#include <cstdint>
#include <cstring>

namespace support {
namespace legacy {
namespace bytes {

inline std::uint16_t load16(const void* p, bool littleEndian) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return littleEndian ? static_cast<std::uint16_t>(b[0] | b[1] << 8)
                      : static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}
inline void store16(void* p, std::uint32_t v, bool littleEndian) {
  unsigned char* b = static_cast<unsigned char*>(p);
  b[littleEndian ? 0 : 1] = static_cast<unsigned char>(v);
  b[littleEndian ? 1 : 0] = static_cast<unsigned char>(v >> 8);
}
inline std::uint32_t load32(const void* p, bool littleEndian) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return littleEndian ? (std::uint32_t(b[3]) << 24 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[1]) << 8 | b[0])
                      : (std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3]);
}
inline void store32(void* p, std::uint32_t v, bool littleEndian) {
  unsigned char* b = static_cast<unsigned char*>(p);
  for (int i = 0; i < 4; ++i) b[littleEndian ? i : 3 - i] = static_cast<unsigned char>(v >> (8 * i));
}
// Native order is little-endian on every platform this layer is built for.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "native units are little-endian");
inline std::uint16_t native16(const void* p) { return load16(p, true); }

}  // namespace bytes
}  // namespace legacy
}  // namespace support

#endif
