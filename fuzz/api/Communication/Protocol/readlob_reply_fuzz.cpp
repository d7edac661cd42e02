// Reads arbitrary read-LOB reply descriptors and write-LOB request
// descriptors and converts both between the byte orders. The descriptors end
// the heap block: every chunk returned lies inside the data, and a walk that
// reports success has moved exactly past the descriptor and its chunk.
// Input: two bytes for the argument count, then the descriptors.
#include <cstddef>
#include <cstdint>

#include "api/Communication/Protocol/LOBParts.hpp"
#include "api/Communication/Protocol/protocol_fuzz.h"

using namespace Communication::Protocol;
using fuzzcheck::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int32_t count = protocolfuzz::countFrom(data);
  protocolfuzz::PartBlock b(PartKind_ReadLOBReply, count, data + 2, size - 2);

  ReadLOBReplyPart reply(b.part);
  for (unsigned i = 0; i < 100000; ++i) {
    const unsigned char* chunk = nullptr;
    std::uint32_t length = 0, before = reply.getOffset();
    std::uint8_t options = 0;
    unsigned char locator[8];
    reply.getLocatorID(locator);
    reply.getOptions(options);
    bool whole = reply.getLOBChunk(chunk, length) == PI_OK;
    if (whole) require(b.inside(chunk, length), "chunk inside the data");
    PI_Retcode rc = reply.nextLOB();
    if (rc != PI_OK) break;
    require(whole && reply.getOffset() == before + 16 + length, "moved past descriptor and chunk");
  }

  WriteLOBRequestPart request(b.part);
  for (unsigned i = 0; i < 100000; ++i) {
    std::uint32_t length = 0;
    std::int64_t offset = 0;
    request.getWriteOffset(offset);
    const unsigned char* chunk = request.GetLOBDataPointer();
    if (request.getChunkLength(length) == PI_OK && chunk != nullptr &&
        std::uint64_t(request.getOffset()) + 21 + length <= b.part.getLength())
      require(b.inside(chunk, length), "write chunk inside the data");
    if (request.nextLOB() != PI_OK) break;
  }

  Part::swapFromNative(b.part.getRawPart());
  Part::swapToNative(b.part.getRawPart());
  b.part.GetRawHeader()[0] = PartKind_WriteLOBRequest;
  Part::swapFromNative(b.part.getRawPart());
  Part::swapToNative(b.part.getRawPart());
  return 0;
}
