// Reads arbitrary part data through the readers of the fixed-record and
// metadata parts a reply carries: parameter and result set metadata with
// their names, partition information, table stream records, fast-data-access
// preambles, ids, counts, write-LOB reply ids and find-LOB offsets; then
// converts the data between the byte orders as each of those kinds. The
// data end the heap block: every name, value and serialized byte returned
// lies inside the data.
// Input: four bytes for the argument count (any 32-bit value, little
// endian), then the data.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "api/Communication/Protocol/IdentifierParts.hpp"
#include "api/Communication/Protocol/LOBParts.hpp"
#include "api/Communication/Protocol/MetadataParts.hpp"
#include "api/Communication/Protocol/PartitionParts.hpp"
#include "api/Communication/Protocol/TableStreamParts.hpp"
#include "api/Communication/Protocol/protocol_fuzz.h"

using namespace Communication::Protocol;
using fuzzcheck::require;

namespace {

// Upper bound on every loop below, so a reader that never reports its end still stops.
const unsigned kSteps = 4096;

// Only names reported present are checked; the data pointer of an absent name is not looked at.
void requireName(const protocolfuzz::PartBlock& b, const MetadataName& name) {
  if (name.present()) require(b.inside(name.data, name.length), "name inside the data");
}

// The same bytes are read first as parameter metadata and then as result set metadata, whatever
// kind the header names. Each iterator is capped at kSteps.
void metadata(const protocolfuzz::PartBlock& b) {
  ParameterMetadataPart parameters(b.part);
  unsigned n = 0;
  for (ParameterMetadataPart::ConstIterator it = parameters.begin(); it != parameters.end() && n < kSteps; ++it, ++n)
    requireName(b, (*it).name);
  ResultSetMetaDataPart columns(b.part);
  n = 0;
  for (ResultSetMetaDataPart::ConstIterator it = columns.begin(); it != columns.end() && n < kSteps; ++it, ++n) {
    const ResultSetMetaData m = *it;
    requireName(b, m.tableName);
    requireName(b, m.schemaName);
    requireName(b, m.columnName);
    requireName(b, m.columnDisplayName);
  }
}

// Nothing else is read unless the partition information itself is read successfully.
void partition(const protocolfuzz::PartBlock& b) {
  PartitionInformationPart part(b.part);
  PartitionInformationData info;
  if (part.getPartitionInformation(info) != PI_OK) return;
  PartitionParameterInfo parameter;
  PartitionAssignmentInfo assignment;
  // This loop and the next ask for entries 0 to 63 and stop at the first index the part refuses.
  for (uint32_t i = 0; i < 64 && part.getParameterInfo(i, parameter) == PI_OK; ++i) {}
  for (uint32_t i = 0; i < 64 && part.getAssignmentInfo(i, assignment) == PI_OK; ++i) {}
  // Ranges stop at the first invalid one. Each valid range's offset plus the fixed range size must
  // stay within the part length, and its from and to values must lie inside the data.
  for (uint32_t i = 0; i < 64; ++i) {
    PartitionRangeInfo range = part.getRangeInfo(i);
    if (!range.isValid()) break;
    require(uint64_t(range.getOffset()) + Layout::kPartitionRangeFromPart <= part.getLength(), "range inside");
    range.getVolumeID();
    range.isMultiValueRange();
    uint32_t length = 0;
    const unsigned char* from = range.getFromValue(length);
    if (from != nullptr) require(b.inside(from, length), "from value inside the data");
    const unsigned char* to = range.getToValue(length);
    if (to != nullptr) require(b.inside(to, length), "to value inside the data");
  }
}

// Reads the bytes as each table stream and fast-data-access header in turn. Return codes are
// ignored, except where a length decides whether a pointer is taken.
void tableStream(const protocolfuzz::PartBlock& b) {
  ItabShmData shm;
  ItabShmPart(b.part).getShmData(shm);
  ChunkMetadata chunk;
  ChunkMetadataPartItab(b.part).getResultData(chunk);
  ChunkPartItab(b.part).getChunkLength();

  FdaRequestMetadata request(b.part);
  TransportTypeEnum transport;
  VersionId version;
  uint32_t serialized = 0;
  request.getTransportType(transport);
  request.getProtocolVersionId(version);
  if (request.getSerializedMetadataLength(serialized) == PI_OK) {
    // The pointer is asked for offset 0 and the full serialized length just read, so a non-null
    // pointer must have that whole length inside the data.
    const unsigned char* p = request.getSerializedMetadataPtr(0, serialized);
    if (p != nullptr) require(b.inside(p, serialized), "serialized metadata inside the data");
  }
  unsigned char copy[32];
  // Copies at most 32 bytes from offset 0 into a stack buffer; the result is not checked.
  request.readSerializedMetadata(copy, sizeof copy, 0);
  FdaReplyMetadata reply(b.part);
  reply.getProtocolVersionId(version);
  reply.getSerializedMetadataLength(serialized);
  reply.readSerializedMetadata(copy, sizeof copy, 0);
}

// Walks the fixed-size records of statement ids, affected row counts and write-LOB reply ids until
// a read or a step fails or kSteps is reached.
void records(const protocolfuzz::PartBlock& b) {
  unsigned char id[8];
  int32_t value = 0;
  StatementIDPart statements(b.part);
  for (unsigned i = 0; i < kSteps && statements.getStatementID(id) == PI_OK; ++i) statements.next();
  RowsAffectedPart rows(b.part);
  for (unsigned i = 0; i < kSteps && rows.getRowsAffected(value) == PI_OK; ++i) rows.next();
  FetchSizePart(b.part).getFetchSize(value);
  WriteLOBReplyPart written(b.part);
  for (unsigned i = 0; i < kSteps && written.getLocatorID(id) == PI_OK; ++i)
    if (written.nextLOB() != PI_OK) break;
  FindLOBReplyPart found(b.part);
  int64_t offset = 0;
  // The loop has no body: each getNextOffset call is the step, bounded by kSteps.
  for (unsigned i = 0; i < kSteps && found.getNextOffset(offset) == PI_OK; ++i) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::int32_t count;
  // The four bytes are copied unchanged, so any 32-bit value, negative ones included, reaches the
  // header.
  std::memcpy(&count, data, 4);
  protocolfuzz::PartBlock b(PartKind_ParameterMetaData, count, data + 4, size - 4);
  // For example, the bytes 00 00 00 80 on a little-endian machine give INT32_MIN, which must come
  // back unchanged.
  require(b.part.getArgumentCount() == count, "count as given");

  metadata(b);
  partition(b);
  tableStream(b);
  records(b);

  const PartKindEnum kinds[] = {PartKind_ParameterMetaData, PartKind_ResultSetMetadata, PartKind_PartitionInformation,
                                PartKind_FindLOBRequest,    PartKind_FindLOBReply,      PartKind_RowsAffected};
  // Rewriting the kind byte before each pair of conversions makes the swap routines treat the same
  // data as each listed kind in turn. Each pair converts away from the native order and back.
  for (PartKindEnum kind : kinds) {
    b.part.GetRawHeader()[Layout::kPartKind] = std::uint8_t(kind);
    Part::swapFromNative(b.part.getRawPart());
    Part::swapToNative(b.part.getRawPart());
  }
  // The request header is converted with the flag false and then true, and the reply header is
  // converted once.
  FdaRequestMetadata(b.part).byteswap(false);
  FdaRequestMetadata(b.part).byteswap(true);
  FdaReplyMetadata(b.part).byteswap();
  return 0;
}
