// Byte layouts of the secure storage's files: offsets and sizes of every
// field, written and read only through these constants and the big-endian
// helpers below, never through structs, so that a store written by a 32-bit
// process reads in a 64-bit one and the other way round.
#ifndef INTERFACES_SECURESTORE_IMPL_REZOZEVE_LAYOUT_H
#define INTERFACES_SECURESTORE_IMPL_REZOZEVE_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

namespace zori {

// Environment stamp, 56 bytes: time (signed 64-bit big-endian seconds since
// 1970), real user and node name, each blank-padded, no terminator.
constexpr size_t kStampTime = 0, kStampTimeSize = 8;
constexpr size_t kStampUser = 8, kStampUserSize = 24;
constexpr size_t kStampHost = 32, kStampHostSize = 24;
constexpr size_t kStampSize = 56;
static_assert(kStampTime + kStampTimeSize == kStampUser, "stamp: user follows time");
static_assert(kStampUser + kStampUserSize == kStampHost, "stamp: host follows user");
static_assert(kStampHost + kStampHostSize == kStampSize, "stamp is 56 bytes");

// Key file, 92 bytes.
constexpr size_t kKeyPreamble = 0, kKeyPreambleSize = 11;
constexpr size_t kKeyType = 11;
constexpr size_t kKeyKey = 12, kKeySize = 24;
constexpr size_t kKeyStamp = 36;
constexpr size_t kKeyFileSize = 92;
static_assert(kKeyPreamble + kKeyPreambleSize == kKeyType, "key file: type after preamble");
static_assert(kKeyType + 1 == kKeyKey && kKeyKey + kKeySize == kKeyStamp, "key file: key");
static_assert(kKeyStamp + kStampSize == kKeyFileSize, "key file is 92 bytes");

// Lock file, 70 bytes.
constexpr size_t kLockPreamble = 0, kLockPreambleSize = 12;
constexpr size_t kLockFileType = 12;
constexpr size_t kLockType = 13;
constexpr size_t kLockStamp = 14;
constexpr size_t kLockFileSize = 70;
static_assert(kLockPreamble + kLockPreambleSize == kLockFileType, "lock: file type");
static_assert(kLockFileType + 1 == kLockType && kLockType + 1 == kLockStamp, "lock: type");
static_assert(kLockStamp + kStampSize == kLockFileSize, "lock file is 70 bytes");

// Record header, 24 bytes at record offset 0.
constexpr size_t kRecPreamble = 0, kRecPreambleSize = 12;
constexpr size_t kRecLength = 12;  // unsigned 32-bit big-endian, whole record
constexpr size_t kRecType = 16;
constexpr size_t kRecSpare = 17, kRecSpareSize = 7;
constexpr size_t kRecHeaderSize = 24;
static_assert(kRecPreamble + kRecPreambleSize == kRecLength, "record: length");
static_assert(kRecLength + 4 == kRecType && kRecType + 1 == kRecSpare, "record: type");
static_assert(kRecSpare + kRecSpareSize == kRecHeaderSize, "record header is 24 bytes");

// Data header, 152 bytes at record offset 24; offsets within the header.
constexpr size_t kDataId = 0, kDataIdSize = 64;
constexpr size_t kDataStamp = 64;
constexpr size_t kDataDeleted = 120;
constexpr size_t kDataPlaintext = 121;
constexpr size_t kDataBinary = 122;
constexpr size_t kDataSpare = 123, kDataSpareSize = 9;
constexpr size_t kDataHmac = 132, kHmacSize = 20;
constexpr size_t kDataHeaderSize = 152;
constexpr size_t kHmacCovered = kDataHmac;  // HMAC covers header bytes 0..131 and the payload
static_assert(kDataId + kDataIdSize == kDataStamp, "data header: stamp");
static_assert(kDataStamp + kStampSize == kDataDeleted, "data header: deletion byte");
static_assert(kDataDeleted + 1 == kDataPlaintext && kDataPlaintext + 1 == kDataBinary, "flags");
static_assert(kDataBinary + 1 == kDataSpare && kDataSpare + kDataSpareSize == kDataHmac, "spare");
static_assert(kDataHmac + kHmacSize == kDataHeaderSize, "data header is 152 bytes");

constexpr size_t kRecordHeadersSize = kRecHeaderSize + kDataHeaderSize;
constexpr size_t kDeletedByteInRecord = kRecHeaderSize + kDataDeleted;
constexpr uint32_t kMaxRecordLength = 98640;
static_assert(kRecordHeadersSize == 176 && kDeletedByteInRecord == 144, "record offsets");

// Encrypted payload before enciphering: a block of a multiple of 128 bytes.
constexpr size_t kEncRandom = 0, kEncRandomSize = 8;
constexpr size_t kEncLength = 8;  // unsigned 32-bit big-endian value length
constexpr size_t kEncSha1 = 12, kEncSha1Size = 20;
constexpr size_t kEncValue = 32;
constexpr size_t kEncBlockUnit = 128;
static_assert(kEncRandom + kEncRandomSize == kEncLength && kEncLength + 4 == kEncSha1, "enc");
static_assert(kEncSha1 + kEncSha1Size == kEncValue, "encrypted header is 32 bytes");

// Value limits.
constexpr size_t kMaxPlainLength = 32768;
constexpr size_t kMaxEncryptedShort = 128;
constexpr size_t kMaxEncryptedLong = 32768;  // DER structures (PSE files)
constexpr size_t kMaxRecordKey = 64;
// The largest block fits the cipher's 16-bit length.
static_assert((kMaxEncryptedLong + kEncValue + kEncBlockUnit - 1) / kEncBlockUnit *
                      kEncBlockUnit <= 0xFFFF, "cipher length is 16 bits");
static_assert(kRecordHeadersSize + 32896 <= kMaxRecordLength, "largest record fits");

extern const char kDataPreamble[12];  // "VUzoZORiData", no terminator
extern const char kKeyPreambleText[11];
extern const char kLockPreambleText[12];

inline void put_be32(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline uint32_t get_be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void put_be64(unsigned char* p, int64_t v) {
    put_be32(p, uint32_t(uint64_t(v) >> 32));
    put_be32(p + 4, uint32_t(uint64_t(v)));
}
inline int64_t get_be64(const unsigned char* p) {
    return int64_t(uint64_t(get_be32(p)) << 32 | get_be32(p + 4));
}

}  // namespace zori

#endif
