// The connection handshake's two fixed layouts: the 14-byte info request
// that the client sends first on every new connection, and the 8-byte info
// reply that the server answers with.
//
// Info request, byte by byte (hexadecimal):
//   FF FF FF FF 04 00 14 04 00 01 00 01 01 BO
// where BO is the byte order of the requests that follow: 01 little-endian,
// 00 big-endian. The other bytes carry no names; they go out as they stand.
#ifndef INTERFACES_VELDRA_IMPL_INFOREQUEST_HPP
#define INTERFACES_VELDRA_IMPL_INFOREQUEST_HPP

#include <cstddef>

namespace VELDRA {

struct InfoRequest {
  enum ByteOrder { BYTEORDER_BIG_ENDIAN = 0, BYTEORDER_LITTLE_ENDIAN = 1, BYTEORDER_NATIVE = 1 };
  enum { SIZE = 14 };
  explicit InfoRequest(ByteOrder order = BYTEORDER_NATIVE);

  unsigned char m_data[SIZE];
  size_t m_size;
};

// The server's answer, 8 bytes: server major (1), server minor (2, host
// order), protocol major (1), protocol minor (2, host order), 2 unused.
namespace InfoReply {
constexpr size_t kServerMajor = 0;
constexpr size_t kServerMinor = 1;
constexpr size_t kProtocolMajor = 3;
constexpr size_t kProtocolMinor = 4;
constexpr size_t kSize = 8;
static_assert(kServerMajor + 1 == kServerMinor && kServerMinor + 2 == kProtocolMajor &&
                  kProtocolMajor + 1 == kProtocolMinor && kProtocolMinor + 2 + 2 == kSize,
              "the info reply is 8 bytes");
}  // namespace InfoReply

}  // namespace VELDRA

#endif
