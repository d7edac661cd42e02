/*
 * Collects a read LOB's chunks as reply descriptors arrive, appending each one and moving the next
 * request's offset past it.
 */
#include "Interfaces/VELDRA/LOB.hpp"

#include "Interfaces/VELDRA/ConnectionItem.hpp"

namespace VELDRA {
namespace Conversion {

VELDRA_Retcode ReadLOB::update(uint8_t options, uint32_t length, const unsigned char* chunk, ConnectionItem& citem) {
  // After a last-data chunk, any further chunk is a reply error and the held data stays unchanged.
  if (m_last) {
    citem.error().setRuntimeError(citem, VELDRA_ERR_INVALID_REPLYPACKET);
    return VELDRA_NOT_OK;
  }
  m_data.insert(m_data.end(), chunk, chunk + length);
  m_readoffset += length;
  m_last = (options & (1u << Communication::Protocol::LOBOptions_Last_Data)) != 0;
  ++m_updates;
  return VELDRA_OK;
}

}  // namespace Conversion
}  // namespace VELDRA
