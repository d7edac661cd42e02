/*
 * Copies a fixed 14-byte template into m_data and overwrites its last byte with 0x01 or 0x00
 * according to the requested byte order.
 */
#include "Interfaces/VELDRA/impl/InfoRequest.hpp"

#include <cstring>

namespace VELDRA {

namespace {
const unsigned char kInfoRequestTemplate[InfoRequest::SIZE] = {0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x00, 0x14,
                                                               0x04, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00};
}  // namespace

InfoRequest::InfoRequest(ByteOrder order) : m_size(SIZE) {
  std::memcpy(m_data, kInfoRequestTemplate, SIZE);
  m_data[SIZE - 1] = order == BYTEORDER_LITTLE_ENDIAN ? 0x01 : 0x00;
}

}  // namespace VELDRA
