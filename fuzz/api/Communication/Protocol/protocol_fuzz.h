// Shared by the protocol fuzz targets: parts over heap blocks of exactly
// their size (fuzzcheck::Block: a read past them is caught) and the count
// of a part from the input.
#ifndef FUZZ_API_COMMUNICATION_PROTOCOL_PROTOCOL_FUZZ_H
#define FUZZ_API_COMMUNICATION_PROTOCOL_PROTOCOL_FUZZ_H

#include <cstddef>
#include <cstdint>

#include "api/Communication/Protocol/Part.hpp"
#include "support/check.h"

namespace protocolfuzz {

// A part whose header is written here and whose data are the fuzzer's
// bytes, the block ending right after them.
struct PartBlock {
  fuzzcheck::Block block;
  Communication::Protocol::Part part;
  // Init writes the 16 header bytes and AddData the data: every byte.
  PartBlock(Communication::Protocol::PartKindEnum kind, std::int32_t count, const std::uint8_t* data, std::size_t size)
      : block(16 + size) {
    part = Communication::Protocol::Part(reinterpret_cast<Communication::Protocol::RawPart*>(block.begin()));
    part.Init(kind, 0, std::uint32_t(16 + size));
    if (size != 0) part.AddData(data, std::uint32_t(size));
    part.SetArgumentCount(count);
  }
  const std::uint8_t* data() const { return block.begin() + 16; }
  bool inside(const void* q, std::uint64_t length) const {
    const std::uint8_t* b = static_cast<const std::uint8_t*>(q);
    return b >= data() && block.holds(b, length);
  }
};

// The count of a part from the first two input bytes: small counts mostly,
// sometimes a large or a negative one (the lowest among them), as a
// received 32-bit count may be.
inline std::int32_t countFrom(const std::uint8_t* data) {
  std::uint16_t v = std::uint16_t(data[0] | data[1] << 8);
  if (v < 0xF000) return std::int32_t(v % 64);
  if (v < 0xF800) return std::int32_t(v) << 12;
  return v == 0xFFFF ? INT32_MIN : -std::int32_t(v & 0x7FF) - 1;
}

}  // namespace protocolfuzz

#endif
