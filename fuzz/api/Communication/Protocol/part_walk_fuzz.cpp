// Walks the parts of an arbitrary segment, in the native and in the other
// byte order, and converts each part's data both ways. The segment sits in
// a heap block of exactly the input's size; a segment length beyond it is
// cut to it, as the packet layer yields only segments inside what was
// received. Every part yielded lies inside the segment's length, data
// rounded to 8 included, and no reader or conversion touches a byte outside
// the block.
// Input: one byte of settings (bit 0: walk byte-swapped), then the segment.
#include <cstddef>
#include <cstdint>

#include "api/Communication/Protocol/Layout.hpp"
#include "api/Communication/Protocol/Segment.hpp"
#include "api/Communication/Protocol/protocol_fuzz.h"

using namespace Communication::Protocol;
using fuzzcheck::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool swapped = (data[0] & 1) != 0;
  fuzzcheck::Block block(data + 1, size - 1);
  if (block.n < Layout::kSegmentHeaderSize) return 0;
  Segment segment(reinterpret_cast<RawSegment*>(block.begin()));
  std::uint64_t segmentLength = Layout::load<std::uint32_t>(block.begin(), swapped);
  if (segmentLength > block.n) {
    segmentLength = block.n;
    std::uint32_t cut = std::uint32_t(block.n);
    Layout::store<std::uint32_t>(block.begin(), swapped ? Layout::swapBytes(cut) : cut);
  }
  const std::uint16_t counted = Layout::load<std::uint16_t>(block.begin() + 8, swapped);

  unsigned walked = 0;
  for (Part part = segment.getFirstPart(swapped); part.isValid() && walked < 70000;
       part = segment.GetNextPart(part, swapped)) {
    ++walked;
    const std::uint8_t* h = part.GetRawHeader();
    const std::uint64_t length = Layout::load<std::uint32_t>(h + Layout::kPartBufferLength, swapped);
    const std::uint64_t end = std::uint64_t(h - block.begin()) + 16 + Layout::round8(length);
    require(end <= segmentLength, "part inside the segment");
    require(block.holds(h, 16 + Layout::round8(length)), "part inside the bytes received");
    if (counted == 1) require(walked == 1, "a single-part segment has no next part");
    if (swapped) continue;
    // Readers of the native part stay inside its data.
    std::uint32_t offset = 0, fieldLength = 0;
    for (unsigned i = 0; i < 64; ++i) {
      std::uint32_t before = offset;
      const unsigned char* field = part.getNextVariableLengthString(offset, fieldLength);
      if (field != nullptr) require(block.holds(field, fieldLength), "field inside the part");
      if (offset == before) break;
      require(offset <= part.getLength(), "field offset inside the part");
    }
    unsigned char copy[16];
    if (part.getLength() >= 16) require(part.getData(copy, part.getLength() - 16, 16) == PI_OK, "last bytes");
    Part::swapFromNative(part.getRawPart());
    Part::swapToNative(part.getRawPart());
  }
  // The other walks over the same segment end as well.
  if (!swapped) {
    Part found = segment.FindPart(PartKind_Error);
    if (found.isValid()) require(found.getPartKind() == PartKind_Error, "found kind");
    const PartKindEnum kinds[] = {PartKind_ResultSet, PartKind_Error, PartKind_TransactionFlags};
    Part parts[3];
    int matches = ReplySegment(segment.getRawSegment()).FindParts(3, kinds, parts);
    require(matches >= 0 && unsigned(matches) <= walked, "matches among the parts walked");
    unsigned iterated = 0;
    for (Segment::PartIterator it = segment.begin(); it != segment.end() && iterated < 70000; ++it) ++iterated;
    require(iterated == walked, "iterator walks the same parts");
  }
  return 0;
}
