// A read-LOB host applying any read-LOB reply part. Input: a 2-byte
// descriptor count, then the part's data. The host holds LOBs with the
// locators "LOCATOR1" to "LOCATOR3". Oracle: the applied descriptors are
// at most the count, and the bytes handed to the LOBs lie inside the
// part's data (ASan sees any read beyond it: the data ends the buffer).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Communication/Protocol/Packet.hpp"
#include "Interfaces/VELDRA/impl/LOBHost.hpp"
#include "Interfaces/VELDRA/impl/fuzz_runtime.h"
#include "support/read_lob_host.h"

using namespace Communication::Protocol;

using Host = veldra_test::ReadLOBHostDouble;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 60000) return 0;
  uint16_t count;
  std::memcpy(&count, data, 2);
  const size_t length = size - 2;
  // Packet header, segment header, part header, then the data at the end.
  std::vector<uint8_t> bytes(32 + 24 + 16 + ((length + 7) & ~size_t(7)));
  ReplyPacket packet(bytes.data(), bytes.size());
  packet.reset(bytes.size());
  ReplySegment segment = packet.addSegment(false);
  Part part = segment.AddPart(PartKind_ReadLOBReply);
  if (part.AddData(data + 2, uint32_t(length)) != PI_OK) abort();
  part.SetArgumentCount(int16_t(count));
  segment.ClosePart(part);

  VELDRA::ClientRuntime& runtime = fuzz_support::runtime();
  duz::allocator& allocator = runtime.global_allocator();
  Host host(allocator);
  const char* locators[] = {"LOCATOR1", "LOCATOR2", "LOCATOR3"};
  VELDRA::Conversion::ReadLOB* lobs[3];
  for (int i = 0; i < 3; ++i) {
    lobs[i] = new (allocator.allocate(sizeof(VELDRA::Conversion::ReadLOB)))
        VELDRA::Conversion::ReadLOB(i + 1, 1, VELDRA::LocatorID(locators[i], 1), 64, allocator);
    host.addReadLOB(lobs[i]);
  }
  VELDRA::ConnectionItem citem(nullptr, runtime, allocator);
  int updates = 0;
  uint64_t counter = 0;
  host.updateReadLOBs(1, segment, citem, updates, counter);
  size_t received = 0;
  for (VELDRA::Conversion::ReadLOB* lob : lobs) received += lob->data().size();
  const int32_t counted = part.getArgumentCount();
  if (updates < 0 || updates > (counted > 0 ? counted : 0) || received > length) abort();
  int single = 0;
  host.updateSingleReadLOB(lobs[1], 1, segment, citem, single, counter);
  if (single > updates + 1 + int(length / 16)) abort();
  return 0;
}
