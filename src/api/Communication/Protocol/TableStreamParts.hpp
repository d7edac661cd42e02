// Parts that move internal tables through shared memory or sockets: the
// shared-memory record (kind 51), chunk metadata (kind 53), result chunks
// (kind 56) and the fast-data-access request and reply metadata (kinds 60
// and 61). Layouts in Layout.hpp.
//
// Fast-data-access metadata has one layout here, used by the writers, the
// readers and the byte-order conversion alike: the 12-byte request
// preamble (transport type, version major and minor, a 4-byte serialized
// length) or the 8-byte reply preamble (version, 4-byte length), then the
// serialized metadata. writeItabDescription serializes the 20-byte memory
// descriptor, the 40-byte table descriptor and 16 bytes per field in the
// layout of a build with 4-byte pointers, field by field, so both builds
// send the same bytes.
//
// Readers copy only what lies inside m_BufferLength (PI_NOT_OK otherwise);
// writers report PI_BUFFER_FULL and write nothing when the room is short.
#ifndef API_COMMUNICATION_PROTOCOL_TABLESTREAMPARTS_HPP
#define API_COMMUNICATION_PROTOCOL_TABLESTREAMPARTS_HPP

#include <cstddef>
#include <cstdint>

#include "api/Communication/Protocol/Part.hpp"

namespace Communication {
namespace Protocol {

enum TransportTypeEnum : int { TRANSPORT_SHM = 0, TRANSPORT_SOCK = 1 };

struct ItabShmData {
  int32_t transportType;  // TransportTypeEnum
  int32_t shmId;
  uint32_t shmLength;
  uint32_t shmOffset;
};

struct ChunkMetadata {
  uint32_t rowCount;
  uint8_t boxesComplete;
  uint8_t stringsComplete;
  uint64_t rowDataOffset;
  uint64_t rowDataLength;
  uint64_t stringDataOffset;
  uint64_t stringDataLength;
  uint64_t completeStringDataLength;
  uint64_t boxDataOffset;
  uint64_t boxDataLength;
  uint8_t lastRow;
};

struct VersionId {
  int16_t major;
  int16_t minor;
};

// Part kind 51: one 16-byte record at the start of the data.
class ItabShmPart : public Part {
 public:
  ItabShmPart() {}
  explicit ItabShmPart(const Part& part) : Part(part) {}
  // Writes the record at the start of the data (the length covers it);
  // PI_BUFFER_FULL when 16 bytes are not there.
  PI_Retcode setShmData(const ItabShmData& value);
  PI_Retcode getShmData(ItabShmData& target) const;
};

// Part kind 53: one 68-byte record.
class ChunkMetadataPartItab : public Part {
 public:
  ChunkMetadataPartItab() {}
  explicit ChunkMetadataPartItab(const Part& part) : Part(part) {}
  // When more than 67 bytes are free, grows the length by 68. Returns
  // where the record goes either way (the end of the data before).
  unsigned char* reserveSpaceForResultData();
  // Appends the record; PI_BUFFER_FULL when 68 bytes are not free.
  PI_Retcode setResultData(const ChunkMetadata& value);
  // The record at the start of the data.
  PI_Retcode getResultData(ChunkMetadata& target) const;
};

// Part kind 56: a 4-byte chunk length, then the chunk.
class ChunkPartItab : public Part {
 public:
  ChunkPartItab() {}
  explicit ChunkPartItab(const Part& part) : Part(part) {}
  // chunkLengthPtr := the end of the data, reserved as 4 bytes when more
  // than 3 are free; chunkDataPtr := the end after that; then
  // bufferLengthToReserve bytes are reserved when that many are free.
  // Returns the free bytes before that last reservation.
  uint32_t initializeChunkDataBuffer(uint32_t bufferLengthToReserve, unsigned char*& chunkLengthPtr,
                                     unsigned char*& chunkDataPtr);
  // Appends the 4-byte length when it fits, then reserves chunkLength
  // bytes when they are free; returns the free bytes before that.
  uint32_t setChunkDataLength(uint32_t chunkLength);
  // The length at the start of the data; 0 when it is not there.
  uint32_t getChunkLength() const;
};

// The table descriptors of the client interface.
struct VELDRA_ShmDescriptor {
  int32_t shmId;
  void* shmPtr;  // the client's address, meaningless to the server
  size_t shmOffset;
  size_t shmSize;
  int32_t shmInstanceId;
};

struct VELDRA_FieldDescriptor {
  uint8_t is_box;
  uint8_t meru_type;
  int16_t dec;
  uint32_t fsize;
  uint32_t offset;
  uint32_t col_pos;
};

struct VELDRA_ItabDescriptor {
  int32_t lsize;
  int32_t bsize;
  int64_t initial_bref;
  int64_t initial_sref;
  int64_t initial_xsref;
  const VELDRA_FieldDescriptor* flist;
  uint16_t fcnt;
};

// Part kind 60.
class FdaRequestMetadata : public Part {
 public:
  FdaRequestMetadata() {}
  explicit FdaRequestMetadata(const Part& part) : Part(part) {}

  // Writes the 12-byte preamble at the start of the data; PI_BUFFER_FULL
  // when it does not fit.
  PI_Retcode setPreamble(TransportTypeEnum transportType, VersionId version, uint32_t serializedMetadataLength);
  PI_Retcode appendSerializedMetadata(const void* buffer, uint32_t appendLength) {
    return AddData(buffer, appendLength);
  }
  // Preamble fields; PI_NOT_OK when the preamble was not received whole.
  PI_Retcode getTransportType(TransportTypeEnum& transportType) const;
  PI_Retcode getProtocolVersionId(VersionId& version) const;
  PI_Retcode getSerializedMetadataLength(uint32_t& length) const;
  // Copies length bytes from 12 + offset; PI_NOT_OK unless they lie inside
  // the data.
  PI_Retcode readSerializedMetadata(void* serializedMetadata, uint32_t length, uint32_t offset) const;
  // data + 12 + offset when the length bytes from there lie inside the
  // data, else null.
  const unsigned char* getSerializedMetadataPtr(uint32_t offset, uint32_t length) const;

  // Appends transport type TRANSPORT_SOCK, version 0.0, the serialized
  // length 60 + 16 fcnt, the memory descriptor, the table descriptor and
  // the fcnt field descriptors: PI_BUFFER_FULL unless 72 + 16 fcnt bytes
  // are free, PI_NOT_OK for fields without a list or an offset or size
  // that 4 bytes cannot hold; nothing written then.
  PI_Retcode writeItabDescription(const VELDRA_ItabDescriptor& itabDescriptor,
                                  const VELDRA_ShmDescriptor& memoryDescriptor);

  // Byte order of the preamble and, where the data holds them, of the
  // descriptors (the addresses stay); toNative tells which order the
  // field count is read in. PI_NOT_OK when the data ends before the
  // preamble or before the field descriptors its count announces (what
  // lay inside is converted).
  PI_Retcode byteswap(bool toNative = true);
};

// Part kind 61.
class FdaReplyMetadata : public Part {
 public:
  FdaReplyMetadata() {}
  explicit FdaReplyMetadata(const Part& part) : Part(part) {}

  PI_Retcode setPreamble(VersionId version, uint32_t serializedMetadataLength);
  PI_Retcode appendSerializedMetadata(const void* buffer, uint32_t appendLength) {
    return AddData(buffer, appendLength);
  }
  PI_Retcode getProtocolVersionId(VersionId& version) const;
  PI_Retcode getSerializedMetadataLength(uint32_t& length) const;
  // From 8 + offset.
  PI_Retcode readSerializedMetadata(void* serializedMetadata, uint32_t length, uint32_t offset) const;
  PI_Retcode byteswap();
};

}  // namespace Protocol
}  // namespace Communication

#endif
