/*
 * Reads and writes the fixed records of the part kinds that carry internal tables: a shared-memory
 * record, chunk metadata, a length-prefixed result chunk, and the fast-data-access request and
 * reply metadata, each of the last two a preamble followed by serialized bytes. Writers either
 * overwrite the start of the data through headRecord, which grows the length to cover the record,
 * or append at the current end through AddData, AddInt4 or setLength. Readers copy out of the data
 * at fixed offsets from the Layout namespace and load each field. The request and reply classes
 * share the preamble helpers, which refuse to read until the whole preamble has arrived, and
 * byteswap reverses each multi-byte field in place, leaving single bytes and the stored addresses
 * as they are.
 */
#include "api/Communication/Protocol/TableStreamParts.hpp"

#include <cstring>

namespace Communication {
namespace Protocol {

using namespace Layout;

namespace {

// Room for size bytes at the start of the data; the length then covers
// them.
unsigned char* headRecord(Part& part, unsigned char* data, uint32_t size) {
  // Fails only when the buffer cannot hold size bytes at all. A longer existing length is kept, so
  // rewriting a record never truncates data appended after it: with size 16, length 30 stays 30
  // and length 4 becomes 16.
  if (!part.isValid() || part.getBufferSize() < size) return nullptr;
  if (part.getLength() < size) part.setLength(size);
  return data;
}

// A pointer or size_t as the 4 bytes a build with 4-byte pointers holds.
bool fits32(uint64_t v) { return v <= 0xFFFFFFFFu; }

// The 4 bytes at field of a fast-data-access preamble of preamble bytes;
// PI_NOT_OK without a part or a whole preamble.
PI_Retcode preambleField(const Part& part, size_t preamble, size_t field, unsigned char (&value)[4]) {
  // The whole preamble must be present, not just the requested field, so a partly received
  // preamble yields PI_NOT_OK even for its first field.
  if (!part.isValid() || part.getLength() < preamble) return PI_NOT_OK;
  return part.getData(value, uint32_t(field), 4);
}

// Major comes from the first two bytes of the field and minor from the next two; version is left
// untouched on failure.
PI_Retcode preambleVersion(const Part& part, size_t preamble, size_t field, VersionId& version) {
  unsigned char v[4];
  if (preambleField(part, preamble, field, v) != PI_OK) return PI_NOT_OK;
  version.major = load<int16_t>(v);
  version.minor = load<int16_t>(v + 2);
  return PI_OK;
}

PI_Retcode preambleLength(const Part& part, size_t preamble, size_t field, uint32_t& length) {
  unsigned char v[4];
  if (preambleField(part, preamble, field, v) != PI_OK) return PI_NOT_OK;
  length = load<uint32_t>(v);
  return PI_OK;
}

// The length bytes at preamble + offset when they lie inside the data.
const unsigned char* serializedAt(const Part& part, size_t preamble, uint32_t offset, uint32_t length) {
  if (!part.isValid()) return nullptr;
  // The sum is taken in 64 bits so that preamble + offset + length cannot wrap. For example,
  // offset 0xFFFFFFF0 with length 0x20 is rejected instead of wrapping to a small index.
  const uint64_t at = preamble + uint64_t(offset);
  // A zero length exactly at the end of the data is accepted and yields a pointer one past the
  // last byte.
  if (at + length > part.getLength()) return nullptr;
  return part.getReadData() + at;
}

PI_Retcode copySerialized(const Part& part, size_t preamble, void* to, uint32_t length, uint32_t offset) {
  const unsigned char* p = serializedAt(part, preamble, offset, length);
  if (p == nullptr) return PI_NOT_OK;
  // memcpy is skipped for zero length, so a zero-length read succeeds whatever the destination.
  if (length != 0) std::memcpy(to, p, length);
  return PI_OK;
}

}  // namespace

// The record always goes to offset 0, not the end, so two calls leave one record holding the
// second call's values.
PI_Retcode ItabShmPart::setShmData(const ItabShmData& value) {
  unsigned char* r = headRecord(*this, getReadData(), kItabShmSize);
  if (r == nullptr) return PI_BUFFER_FULL;
  store<int32_t>(r + kItabShmTransportType, value.transportType);
  store<int32_t>(r + kItabShmId, value.shmId);
  store<uint32_t>(r + kItabShmLength, value.shmLength);
  store<uint32_t>(r + kItabShmOffset, value.shmOffset);
  return PI_OK;
}

PI_Retcode ItabShmPart::getShmData(ItabShmData& target) const {
  unsigned char r[kItabShmSize];
  // When the record is not readable, target stays unchanged because the return comes before any
  // field is assigned.
  if (getData(r, 0, kItabShmSize) != PI_OK) return PI_NOT_OK;
  target.transportType = load<int32_t>(r + kItabShmTransportType);
  target.shmId = load<int32_t>(r + kItabShmId);
  target.shmLength = load<uint32_t>(r + kItabShmLength);
  target.shmOffset = load<uint32_t>(r + kItabShmOffset);
  return PI_OK;
}

unsigned char* ChunkMetadataPartItab::reserveSpaceForResultData() {
  if (!isValid()) return nullptr;
  unsigned char* at = getWriteData();
  // The test "remaining > size - 1" means "remaining >= size", so exactly kChunkMetadataSize free
  // bytes are still reserved. The old end is returned whether or not the length grew, so only the
  // length tells whether room was taken.
  if (getRemainingBytes() > kChunkMetadataSize - 1) setLength(getLength() + kChunkMetadataSize);
  return at;
}

PI_Retcode ChunkMetadataPartItab::setResultData(const ChunkMetadata& value) {
  // Room is checked before the record is built, so a full part gets no partial record.
  if (!fits(kChunkMetadataSize)) return PI_BUFFER_FULL;
  unsigned char r[kChunkMetadataSize];
  // Any byte the stores below do not cover is sent as zero instead of leftover stack contents.
  std::memset(r, 0, sizeof r);
  store<uint32_t>(r + kChunkRowCount, value.rowCount);
  r[kChunkBoxesComplete] = value.boxesComplete;
  r[kChunkStringsComplete] = value.stringsComplete;
  store<uint64_t>(r + kChunkRowDataOffset, value.rowDataOffset);
  store<uint64_t>(r + kChunkRowDataLength, value.rowDataLength);
  store<uint64_t>(r + kChunkStringDataOffset, value.stringDataOffset);
  store<uint64_t>(r + kChunkStringDataLength, value.stringDataLength);
  store<uint64_t>(r + kChunkCompleteStringDataLength, value.completeStringDataLength);
  store<uint64_t>(r + kChunkBoxDataOffset, value.boxDataOffset);
  store<uint64_t>(r + kChunkBoxDataLength, value.boxDataLength);
  r[kChunkLastRow] = value.lastRow;
  return AddData(r, kChunkMetadataSize);
}

PI_Retcode ChunkMetadataPartItab::getResultData(ChunkMetadata& target) const {
  unsigned char r[kChunkMetadataSize];
  // Reads from offset 0, so after several setResultData calls it returns the first record
  // appended.
  if (getData(r, 0, kChunkMetadataSize) != PI_OK) return PI_NOT_OK;
  target.rowCount = load<uint32_t>(r + kChunkRowCount);
  target.boxesComplete = r[kChunkBoxesComplete];
  target.stringsComplete = r[kChunkStringsComplete];
  target.rowDataOffset = load<uint64_t>(r + kChunkRowDataOffset);
  target.rowDataLength = load<uint64_t>(r + kChunkRowDataLength);
  target.stringDataOffset = load<uint64_t>(r + kChunkStringDataOffset);
  target.stringDataLength = load<uint64_t>(r + kChunkStringDataLength);
  target.completeStringDataLength = load<uint64_t>(r + kChunkCompleteStringDataLength);
  target.boxDataOffset = load<uint64_t>(r + kChunkBoxDataOffset);
  target.boxDataLength = load<uint64_t>(r + kChunkBoxDataLength);
  target.lastRow = r[kChunkLastRow];
  return PI_OK;
}

// Worked case, with L the length-field size: 100 bytes free and 50 to reserve. The length grows by
// L, 100 - L bytes are free, and 50 fits, so the length grows by 50 and 100 - L is returned.
// Reserving 200 instead sets chunkDataPtr but reserves nothing after the length field.
uint32_t ChunkPartItab::initializeChunkDataBuffer(uint32_t bufferLengthToReserve, unsigned char*& chunkLengthPtr,
                                                  unsigned char*& chunkDataPtr) {
  // Both outputs are nulled first, so an invalid part leaves no stale pointers behind.
  chunkLengthPtr = chunkDataPtr = nullptr;
  if (!isValid()) return 0;
  chunkLengthPtr = getWriteData();
  if (getRemainingBytes() > kChunkLengthSize - 1) setLength(getLength() + kChunkLengthSize);
  chunkDataPtr = getWriteData();
  const uint32_t free = getRemainingBytes();
  // The caller learns only the free count; a return smaller than bufferLengthToReserve means the
  // data region was not reserved.
  if (bufferLengthToReserve <= free) setLength(getLength() + bufferLengthToReserve);
  return free;
}

uint32_t ChunkPartItab::setChunkDataLength(uint32_t chunkLength) {
  if (!isValid()) return 0;
  // AddInt4 appends the length at the current end. If it fails, no chunk room is reserved and the
  // current free count is returned unchanged.
  if (AddInt4(int32_t(chunkLength)) != PI_OK) return getRemainingBytes();
  const uint32_t free = getRemainingBytes();
  if (chunkLength <= free) setLength(getLength() + chunkLength);
  return free;
}

uint32_t ChunkPartItab::getChunkLength() const {
  uint32_t length = 0;
  // A result of 0 means either an empty chunk or a missing length field; the two cases are not
  // told apart.
  return getData(&length, 0, kChunkLengthSize) == PI_OK ? length : 0;
}

PI_Retcode FdaRequestMetadata::setPreamble(TransportTypeEnum transportType, VersionId version,
                                           uint32_t serializedMetadataLength) {
  // Like the shared-memory record, the preamble overwrites offset 0 and the length grows only if
  // it was shorter than the preamble.
  unsigned char* p = headRecord(*this, getReadData(), kFdaRequestPreambleSize);
  if (p == nullptr) return PI_BUFFER_FULL;
  store<int32_t>(p + kFdaTransportType, int32_t(transportType));
  store<int16_t>(p + kFdaVersionMajor, version.major);
  store<int16_t>(p + kFdaVersionMinor, version.minor);
  store<uint32_t>(p + kFdaSerializedLength, serializedMetadataLength);
  return PI_OK;
}

PI_Retcode FdaRequestMetadata::getTransportType(TransportTypeEnum& transportType) const {
  unsigned char v[4];
  if (preambleField(*this, kFdaRequestPreambleSize, kFdaTransportType, v) != PI_OK) return PI_NOT_OK;
  // The stored integer is cast without a range check, so a value outside TransportTypeEnum passes
  // through as is.
  transportType = TransportTypeEnum(load<int32_t>(v));
  return PI_OK;
}

PI_Retcode FdaRequestMetadata::getProtocolVersionId(VersionId& version) const {
  return preambleVersion(*this, kFdaRequestPreambleSize, kFdaVersionMajor, version);
}

PI_Retcode FdaRequestMetadata::getSerializedMetadataLength(uint32_t& length) const {
  return preambleLength(*this, kFdaRequestPreambleSize, kFdaSerializedLength, length);
}

PI_Retcode FdaRequestMetadata::readSerializedMetadata(void* serializedMetadata, uint32_t length,
                                                      uint32_t offset) const {
  return copySerialized(*this, kFdaRequestPreambleSize, serializedMetadata, length, offset);
}

// The pointer points into the part's own buffer rather than to a copy, and null signals any range
// outside the data.
const unsigned char* FdaRequestMetadata::getSerializedMetadataPtr(uint32_t offset, uint32_t length) const {
  return serializedAt(*this, kFdaRequestPreambleSize, offset, length);
}

PI_Retcode FdaRequestMetadata::writeItabDescription(const VELDRA_ItabDescriptor& itab,
                                                    const VELDRA_ShmDescriptor& memory) {
  if (!isValid()) return PI_BUFFER_FULL;
  const uint32_t fields = itab.fcnt;
  // Computed in 64 bits: the two descriptors plus fcnt field records. For example, 3 fields add 3
  // * kFieldDescriptorSize bytes after the table descriptor.
  const uint64_t serialized = kShmDescriptorSize + kItabDescriptorSize + uint64_t(fields) * kFieldDescriptorSize;
  // Room is checked before the descriptors are validated, so a full part reports PI_BUFFER_FULL
  // even for a bad descriptor.
  if (!fits(kFdaRequestPreambleSize + serialized)) return PI_BUFFER_FULL;
  // A null field list is an error only when fields are announced. Offset and size are stored in 4
  // bytes, so values above 0xFFFFFFFF are refused rather than truncated.
  if ((fields != 0 && itab.flist == nullptr) || !fits32(memory.shmOffset) || !fits32(memory.shmSize)) return PI_NOT_OK;
  unsigned char* p = getWriteData();
  // The whole region is zeroed first, which leaves the version fields at 0.0 and every byte not
  // stored below at zero.
  std::memset(p, 0, size_t(kFdaRequestPreambleSize + serialized));
  // Writing starts at the current end of the data, while the preamble readers look at offset 0, so
  // the two line up only when the part was empty.
  store<int32_t>(p + kFdaTransportType, TRANSPORT_SOCK);
  store<uint32_t>(p + kFdaSerializedLength, uint32_t(serialized));
  unsigned char* m = p + kFdaShmDescriptor;
  store<int32_t>(m + kShmDescId, memory.shmId);
  // Only the low 32 bits of the address are kept; no fits32 check applies to the pointers.
  store<uint32_t>(m + kShmDescPointer, uint32_t(reinterpret_cast<uintptr_t>(memory.shmPtr)));
  store<uint32_t>(m + kShmDescOffset, uint32_t(memory.shmOffset));
  store<uint32_t>(m + kShmDescSize, uint32_t(memory.shmSize));
  store<int32_t>(m + kShmDescInstanceId, memory.shmInstanceId);
  unsigned char* t = p + kFdaItabDescriptor;
  store<int32_t>(t + kItabDescLSize, itab.lsize);
  store<int32_t>(t + kItabDescBSize, itab.bsize);
  store<int64_t>(t + kItabDescInitialBRef, itab.initial_bref);
  store<int64_t>(t + kItabDescInitialSRef, itab.initial_sref);
  store<int64_t>(t + kItabDescInitialXSRef, itab.initial_xsref);
  store<uint32_t>(t + kItabDescFieldList, uint32_t(reinterpret_cast<uintptr_t>(itab.flist)));
  store<uint16_t>(t + kItabDescFieldCount, itab.fcnt);
  for (uint32_t i = 0; i < fields; ++i) {
    // Field records follow each other with no gap; record i starts at kFdaFieldDescriptors + i *
    // kFieldDescriptorSize.
    unsigned char* f = p + kFdaFieldDescriptors + uint64_t(i) * kFieldDescriptorSize;
    const VELDRA_FieldDescriptor& d = itab.flist[i];
    f[kFieldDescIsBox] = d.is_box;
    f[kFieldDescMeruType] = d.meru_type;
    store<int16_t>(f + kFieldDescDec, d.dec);
    store<uint32_t>(f + kFieldDescFSize, d.fsize);
    store<uint32_t>(f + kFieldDescOffset, d.offset);
    store<uint32_t>(f + kFieldDescColPos, d.col_pos);
  }
  // The length grows only after every store; the earlier failure paths return before anything is
  // written.
  setLength(uint32_t(getLength() + kFdaRequestPreambleSize + serialized));
  return PI_OK;
}

// Reversing a field twice restores it, so two calls with opposite toNative values undo each other.
PI_Retcode FdaRequestMetadata::byteswap(bool toNative) {
  if (!isValid() || getLength() < kFdaRequestPreambleSize) return PI_NOT_OK;
  unsigned char* d = getReadData();
  const uint64_t len = getLength();
  reverse(d + kFdaTransportType, 4);
  reverse(d + kFdaVersionMajor, 2);
  reverse(d + kFdaVersionMinor, 2);
  reverse(d + kFdaSerializedLength, 4);
  // Each descriptor block is converted only when the data reaches the offset checked here. Data
  // that ends sooner returns PI_OK after the preamble or after the memory descriptor.
  if (len < kFdaItabDescriptor) return PI_OK;
  unsigned char* m = d + kFdaShmDescriptor;
  reverse(m + kShmDescId, 4);
  reverse(m + kShmDescOffset, 4);
  reverse(m + kShmDescSize, 4);
  reverse(m + kShmDescInstanceId, 4);
  if (len < kFdaFieldDescriptors) return PI_OK;
  unsigned char* t = d + kFdaItabDescriptor;
  reverse(t + kItabDescLSize, 4);
  reverse(t + kItabDescBSize, 4);
  reverse(t + kItabDescInitialBRef, 8);
  reverse(t + kItabDescInitialSRef, 8);
  reverse(t + kItabDescInitialXSRef, 8);
  // The loop needs the count in native order. When converting away from native (toNative false),
  // that is the value before the reversal; when converting to native, it is the value after. For
  // example, a count of 2 read in the wrong order gives 512.
  const uint16_t before = load<uint16_t>(t + kItabDescFieldCount);
  reverse(t + kItabDescFieldCount, 2);
  const uint32_t fields = toNative ? load<uint16_t>(t + kItabDescFieldCount) : before;
  for (uint32_t i = 0; i < fields; ++i) {
    const uint64_t at = kFdaFieldDescriptors + uint64_t(i) * kFieldDescriptorSize;
    // A count announcing more records than the data holds stops at the first missing one with
    // PI_NOT_OK; the records before it stay converted.
    if (at + kFieldDescriptorSize > len) return PI_NOT_OK;
    unsigned char* f = d + at;
    reverse(f + kFieldDescDec, 2);
    reverse(f + kFieldDescFSize, 4);
    reverse(f + kFieldDescOffset, 4);
    reverse(f + kFieldDescColPos, 4);
  }
  return PI_OK;
}

PI_Retcode FdaReplyMetadata::setPreamble(VersionId version, uint32_t serializedMetadataLength) {
  unsigned char* p = headRecord(*this, getReadData(), kFdaReplyPreambleSize);
  if (p == nullptr) return PI_BUFFER_FULL;
  store<int16_t>(p + kFdaReplyVersionMajor, version.major);
  store<int16_t>(p + kFdaReplyVersionMinor, version.minor);
  store<uint32_t>(p + kFdaReplyLength, serializedMetadataLength);
  return PI_OK;
}

PI_Retcode FdaReplyMetadata::getProtocolVersionId(VersionId& version) const {
  return preambleVersion(*this, kFdaReplyPreambleSize, kFdaReplyVersionMajor, version);
}

PI_Retcode FdaReplyMetadata::getSerializedMetadataLength(uint32_t& length) const {
  return preambleLength(*this, kFdaReplyPreambleSize, kFdaReplyLength, length);
}

PI_Retcode FdaReplyMetadata::readSerializedMetadata(void* serializedMetadata, uint32_t length, uint32_t offset) const {
  return copySerialized(*this, kFdaReplyPreambleSize, serializedMetadata, length, offset);
}

// The reply preamble has no count to interpret, so no direction flag is needed; the bytes after
// the preamble are not touched.
PI_Retcode FdaReplyMetadata::byteswap() {
  if (!isValid() || getLength() < kFdaReplyPreambleSize) return PI_NOT_OK;
  unsigned char* d = getReadData();
  reverse(d + kFdaReplyVersionMajor, 2);
  reverse(d + kFdaReplyVersionMinor, 2);
  reverse(d + kFdaReplyLength, 4);
  return PI_OK;
}

}  // namespace Protocol
}  // namespace Communication
