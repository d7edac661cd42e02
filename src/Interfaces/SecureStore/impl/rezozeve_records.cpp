// Secure storage: the record walk, integrity check, payload conversions and
// the operations get and put.
#include "Interfaces/SecureStore/impl/rezozeve_records.h"

#include "BasisClient/System/UX.hpp"
#include "flat/qorstr.h"
#include "krn/ha/haxxhmac.h"
#include "krn/ha/haxxsha1.h"
#include "krn/vuzo/rsecstoc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

using namespace zori;

// ------------------------------------------------------------------- walk

namespace {

// True when the 12-byte data preamble starts at any offset inside p[0..n); fewer than 12 bytes
// give false. The first-byte test only spares the memcmp at most offsets.
bool preamble_in(const unsigned char* p, size_t n) {
    for (size_t i = 0; i + kRecPreambleSize <= n; ++i)
        if (p[i] == 'V' && memcmp(p + i, kDataPreamble, kRecPreambleSize) == 0) return true;
    return false;
}

}  // namespace

// Walks the records of a file image from offset 0 and hands each whole record to callback as a
// view. After the last whole record, callback is called once more with a null view and the offset
// where whole records end. A callback that sets *pExitLoop or a non-OK rc stops the walk at once,
// without that final call. Example: a 1000-byte image holds records of 300 and 400 bytes, then a
// 300-byte tail whose header claims 500 with no preamble after it; the walk ends with
// callback(null, 700).
vuzo_zori_rc rezozeve_genericLooper(const unsigned char* pFile, size_t fileSize,
                                    void* pCallbackComm, rezozeveLoopCallback callback) {
    size_t pos = 0;
    bool exitLoop = false;
    vuzo_zori_rc rc = VUZO_ZORI_RC_OK;
    for (;;) {
        // A tail shorter than a record header ends the walk without a message. pos never passes
        // fileSize, because it only grows by lengths checked against the bytes left.
        if (fileSize - pos < kRecHeaderSize) break;
        const unsigned char* h = pFile + pos;
        if (memcmp(h + kRecPreamble, kDataPreamble, kRecPreambleSize) != 0) {
            rezozeve_trace(REZOZEVE_TRCERR,
                           "Record at file position %lu does not start with preamble; maybe file "
                           "is no VUzoZORi file", (unsigned long)pos);
            return VUZO_ZORI_RC_FILE_CORRUPTION;
        }
        uint32_t length = get_be32(h + kRecLength);
        if (length > kMaxRecordLength) {
            rezozeve_trace(REZOZEVE_TRCERR,
                           "Record length read at file position %lu (%lu) exceeds the maximum "
                           "expected record length (%lu)",
                           (unsigned long)pos, (unsigned long)length, (unsigned long)kMaxRecordLength);
            return VUZO_ZORI_RC_FILE_CORRUPTION;
        }
        // Only record type 1 is read.
        if (h[kRecType] != 1) {
            rezozeve_trace(REZOZEVE_TRCERR,
                           "Record type indicator %d read from header at file position %lu not "
                           "supported", int(h[kRecType]), (unsigned long)pos);
            return VUZO_ZORI_RC_FILE_CORRUPTION;
        }
        // A length below the two headers would walk backwards.
        if (length < kRecordHeadersSize) {
            rezozeve_trace(REZOZEVE_TRCERR,
                           "Record length read at file position %lu (%lu) is below the minimum "
                           "record length (%lu)",
                           (unsigned long)pos, (unsigned long)length, (unsigned long)kRecordHeadersSize);
            return VUZO_ZORI_RC_FILE_CORRUPTION;
        }
        // The record claims more bytes than remain in the image.
        if (length > fileSize - pos) {
            // An append cut short by a crash, or still being written: the file
            // ends before it. A record header further on means real damage.
            if (preamble_in(h + kRecHeaderSize, fileSize - pos - kRecHeaderSize)) {
                if (fileSize - pos < kRecordHeadersSize) {
                    rezozeve_trace(REZOZEVE_TRCERR, "Premature end of file when reading data header");
                } else {
                    rezozeve_trace(REZOZEVE_TRCERR,
                                   "Premature end of file when reading %d bytes of payload data",
                                   int(length - kRecordHeadersSize));
                }
                return VUZO_ZORI_RC_FILE_CORRUPTION;
            }
            rezozeve_trace(REZOZEVE_TRC2, "Incomplete record at file position %lu taken as end of file",
                           (unsigned long)pos);
            break;
        }
        // The view points into the image: start offset, whole length, data header at +24, payload
        // at +176 and the payload's length.
        rezozeveRecordView r = {pos, length, h + kRecHeaderSize, h + kRecordHeadersSize,
                                length - kRecordHeadersSize};
        callback(&r, 0, pCallbackComm, &exitLoop, &rc);
        if (exitLoop || rc != VUZO_ZORI_RC_OK) return rc;
        pos += length;
    }
    callback(nullptr, pos, pCallbackComm, &exitLoop, &rc);
    return rc;
}

// Builds the fixed 64-byte identifier that records are matched by. The key goes through strfcpy
// into a 64-byte field and then through TAVO_UcnToA7n; the result has no terminator and is
// compared with memcmp over all 64 bytes.
void rezozeve_recordIdentifier(const char* pKey, char* pIdentifierA7) {
    char id[kDataIdSize];
    strfcpy(id, pKey, int(kDataIdSize));
    TAVO_UcnToA7n(pIdentifierA7, id, kDataIdSize);
}

// ------------------------------------------------------------------ checks

vuzo_zori_rc rezozeve_computeHmac(const unsigned char* pDataHeader, const unsigned char* pPayload,
                                  size_t payloadLength, unsigned char* pHmac) {
    // HMAC-SHA1 under the 16-byte working key over data header bytes 0..131, which leaves out the
    // HMAC field itself, then over the payload; an empty payload adds nothing. The 20-byte result
    // reaches pHmac only when every step returned 0.
    unsigned char key[16];
    vuzo_zori_rc rc = rezozeve_getHmacWorkingKey(key);
    if (rc != VUZO_ZORI_RC_OK) return rc;
    haxx_CTX ctx;
    int r = haHMACInit(HA_ALG_SHA1, key, sizeof key, &ctx);
    if (r == 0) r = haHMACUpdate(pDataHeader, QOR_UINT(kHmacCovered), &ctx);
    if (r == 0 && payloadLength > 0) r = haHMACUpdate(pPayload, QOR_UINT(payloadLength), &ctx);
    if (r == 0) r = haHMACFinal(0, 0, &ctx);
    // Key and context are wiped whether or not the computation succeeded.
    explicit_bzero(key, sizeof key);
    if (r == 0) memcpy(pHmac, ctx.digest.sha1, kHmacSize);
    explicit_bzero(&ctx, sizeof ctx);
    if (r != 0) {
        rezozeve_trace(REZOZEVE_TRCERR, "HMAC computation failed with return code %d", r);
        return VUZO_ZORI_RC_ENVIRONMENT;
    }
    return VUZO_ZORI_RC_OK;
}

// Any change to data header bytes 0..131 or to the payload makes the recomputed HMAC differ from
// the stored field and gives VUZO_ZORI_RC_FILE_CORRUPTION.
vuzo_zori_rc rezozeve_checkRecordIntegrity(const rezozeveRecordView* pRecord) {
    unsigned char mac[kHmacSize];
    vuzo_zori_rc rc = rezozeve_computeHmac(pRecord->pDataHeader, pRecord->pPayload,
                                           pRecord->payloadLength, mac);
    if (rc != VUZO_ZORI_RC_OK) return rc;
    if (memcmp(mac, pRecord->pDataHeader + kDataHmac, kHmacSize) != 0) {
        rezozeve_trace(REZOZEVE_TRCERR, "Checksum over data header and payload incorrect");
        return VUZO_ZORI_RC_FILE_CORRUPTION;
    }
    rezozeve_trace(REZOZEVE_TRC3, "Checksum check OK");
    return VUZO_ZORI_RC_OK;
}

// -------------------------------------------------------- value <-> payload

namespace {

// SHA-1 over every byte of the block except the SHA-1 field itself: the 8 random bytes, the 4
// length bytes, the value and the padding after it. Callers must ensure valueLength + 32 <=
// blockLength.
void block_sha1(const unsigned char* block, size_t valueLength, size_t blockLength,
                unsigned char* digest) {
    haSHA1_CTX ctx;
    haSHA1Reset(&ctx);
    haSHA1Input(&ctx, block + kEncRandom, kEncRandomSize);
    haSHA1Input(&ctx, block + kEncLength, 4);
    size_t rest = blockLength - kEncValue - valueLength;
    if (valueLength) haSHA1Input(&ctx, block + kEncValue, unsigned(valueLength));
    if (rest) haSHA1Input(&ctx, block + kEncValue + valueLength, unsigned(rest));
    haSHA1Result(&ctx, digest);
    explicit_bzero(&ctx, sizeof ctx);
}

// Checks a deciphered block. Its stored length must leave room for the 32-byte header, so in a
// 128-byte block a length of 96 passes and 97 fails; then the stored SHA-1 must match. This check
// is how the key tries tell a wrong key from the right one.
bool block_is_correct(const unsigned char* block, size_t length) {
    uint32_t l = get_be32(block + kEncLength);
    if (size_t(l) > length || length - l < kEncValue) return false;
    unsigned char d[kEncSha1Size];
    block_sha1(block, l, length, d);
    return memcmp(d, block + kEncSha1, kEncSha1Size) == 0;
}

}  // namespace

// Turns an application value into record payload; the caller owns *ppPayload. Plaintext is copied
// as it is. Otherwise the block is the 32-byte header plus the value, rounded up to a multiple of
// 128: 10 bytes give 128, 96 give 128, 97 give 256. Random bytes fill the first 8 bytes and the
// padding, and the whole block is enciphered in place under the 24-byte key.
vuzo_zori_rc rezozeve_getPayloadRecordDataFromApplicationData(const rezozeveApplPayload* pPayload,
                                                              const unsigned char* pEncryptionKey,
                                                              size_t* pPayloadLength,
                                                              unsigned char** ppPayload) {
    size_t L = pPayload->length;
    if (pPayload->isPlaintext) {
        unsigned char* p = ZORI_ALLOC_RAW(L);
        if (!p) return VUZO_ZORI_RC_LOW_MEMORY;
        if (L) memcpy(p, pPayload->pValueX, L);
        *ppPayload = p;
        *pPayloadLength = L;
        return VUZO_ZORI_RC_OK;
    }
    size_t n = (L + kEncValue + kEncBlockUnit - 1) / kEncBlockUnit * kEncBlockUnit;
    // The cipher takes a 16-bit length, so larger blocks are refused before anything is allocated.
    if (n > 0xFFFF) {
        rezozeve_trace(REZOZEVE_TRCERR, "Value of %lu bytes is too long to be encrypted",
                       (unsigned long)L);
        return VUZO_ZORI_RC_VALUE_TOO_LONG;
    }
    unsigned char* b = ZORI_ALLOC_RAW(n);
    if (!b) return VUZO_ZORI_RC_LOW_MEMORY;
    int r = rezozeve_randomBytes(b + kEncRandom, kEncRandomSize);
    // The padding may be 0 bytes long, which asks for nothing.
    if (r == 0) r = rezozeve_randomBytes(b + kEncValue + L, n - kEncValue - L);
    if (r != 0) {
        ZORI_FREE(b);
        rezozeve_trace(REZOZEVE_TRCERR, "Random number generator return code %d", r);
        return VUZO_ZORI_RC_SEE_TRACE_FILE;
    }
    put_be32(b + kEncLength, uint32_t(L));
    if (L) memcpy(b + kEncValue, pPayload->pValueX, L);
    // The SHA-1 is taken only once length, value and padding are in place, since it covers all of
    // them.
    block_sha1(b, L, n, b + kEncSha1);
    r = VUzoPEncrypt(pEncryptionKey, QOR_USHORT(kKeySize), b, QOR_USHORT(n), nullptr);
    if (r != 0) {
        explicit_bzero(b, n);
        ZORI_FREE(b);
        rezozeve_trace(REZOZEVE_TRCERR,
                       "Encryption of the record failed with return code %d; check setting "
                       "VUZO_DEFAULT_KEY24", r);
        return VUZO_ZORI_RC_ENVIRONMENT;
    }
    *ppPayload = b;
    *pPayloadLength = n;
    return VUZO_ZORI_RC_OK;
}

// Wipes, then frees, a value of length bytes; null is ignored.
void rezozeve_freeValue(unsigned char* pValue, size_t length) {
    if (!pValue) return;
    explicit_bzero(pValue, length);
    ZORI_FREE(pValue);
}

namespace {

// Deciphers a fresh copy of the payload under key: 1 when its check passes,
// 0 when not, -1 when the cipher refused (message reported).
int try_key(const unsigned char* payload, size_t n, const unsigned char* key, unsigned char* work) {
    // Each try starts from a fresh copy, because deciphering works in place and a wrong key would
    // spoil the data for the next try.
    memcpy(work, payload, n);
    int r = VUzoPDecrypt(key, QOR_USHORT(kKeySize), work, QOR_USHORT(n), nullptr);
    if (r != 0) {
        rezozeve_trace(REZOZEVE_TRCERR,
                       "Decryption of the record failed with return code %d; check setting "
                       "VUZO_DEFAULT_KEY24", r);
        return -1;
    }
    return block_is_correct(work, n) ? 1 : 0;
}

}  // namespace

// Turns record payload back into the value, always followed by a 0 byte that *pValueLength does
// not count. For an encrypted payload, keys are tried in this order until one passes the block
// check: current, default global, key file backup, migration key, new key. *pKeySource is set
// before each try, so after success it names the working key's source. A cipher refusal (-1) stops
// the chain.
vuzo_zori_rc rezozeve_getPayloadApplicationDataFromRecordData(
    size_t payloadLength, const unsigned char* pPayloadRead, const char* pRecordIdentifierA7,
    bool isStoredAsPlaintext, const unsigned char* pEncryptionKeyCurrent,
    const unsigned char* pEncryptionKeyForMigration, const unsigned char* pEncryptionKeyNew,
    unsigned char** ppValue, size_t* pValueLength, rezozeveKeySource* pKeySource) {
    if (isStoredAsPlaintext) {
        unsigned char* v = ZORI_ALLOC_RAW(payloadLength + 1);
        if (!v) return VUZO_ZORI_RC_LOW_MEMORY;
        if (payloadLength) memcpy(v, pPayloadRead, payloadLength);
        v[payloadLength] = 0;
        *ppValue = v;
        *pValueLength = payloadLength;
        return VUZO_ZORI_RC_OK;
    }
    // A valid block is a nonzero multiple of 128 that fits the cipher's 16-bit length.
    if (payloadLength % kEncBlockUnit != 0 || payloadLength == 0 || payloadLength > 0xFFFF) {
        rezozeve_trace(REZOZEVE_TRCERR, "Payload length of encrypted record is no multiple of 128");
        return VUZO_ZORI_RC_FILE_CORRUPTION;
    }
    unsigned char* work = ZORI_ALLOC_RAW(payloadLength);
    if (!work) return VUZO_ZORI_RC_LOW_MEMORY;
    vuzo_zori_rc rc = VUZO_ZORI_RC_OK;
    // When the current key equals the default global key, the source is reported as default even
    // for the first try.
    bool isDefault = memcmp(pEncryptionKeyCurrent, rezozeveDefaultGlobalKey, kKeySize) == 0;
    *pKeySource = isDefault ? REZOZEVE_KEYSOURCE_DEFAULT : REZOZEVE_KEYSOURCE_FILE;
    int ok = try_key(pPayloadRead, payloadLength, pEncryptionKeyCurrent, work);
    if (ok == 0) {
        rezozeve_trace(REZOZEVE_TRC3, "Decryption attempt with key from key file failed; trying default key");
        *pKeySource = REZOZEVE_KEYSOURCE_DEFAULT;
        ok = try_key(pPayloadRead, payloadLength, rezozeveDefaultGlobalKey, work);
    }
    if (ok == 0) {
        // A convert that stopped between renaming the key file and the data
        // file leaves the old key in the key file backup.
        unsigned char backup[kKeySize];
        bool found = false;
        rezozeve_getKeyFromKeyfileBackup(backup, &found);
        if (found) {
            rezozeve_trace(REZOZEVE_TRC3, "Decryption attempt failed; trying key of the key file backup");
            *pKeySource = REZOZEVE_KEYSOURCE_FILE;
            ok = try_key(pPayloadRead, payloadLength, backup, work);
        }
        explicit_bzero(backup, sizeof backup);
    }
    if (ok == 0 && pEncryptionKeyForMigration) {
        rezozeve_trace(REZOZEVE_TRC3, "Decryption attempt failed, but explicit migration key given; trying this");
        *pKeySource = REZOZEVE_KEYSOURCE_EXPLICIT;
        ok = try_key(pPayloadRead, payloadLength, pEncryptionKeyForMigration, work);
    }
    if (ok == 0 && pEncryptionKeyNew) {
        rezozeve_trace(REZOZEVE_TRC3, "Decryption attempt failed, trying with new key");
        *pKeySource = REZOZEVE_KEYSOURCE_EXPLICIT;
        ok = try_key(pPayloadRead, payloadLength, pEncryptionKeyNew, work);
    }
    // ok is -1 for a cipher error, 0 when no key passed the check, and 1 when work holds the
    // deciphered block.
    if (ok < 0) {
        rc = VUZO_ZORI_RC_ENVIRONMENT;
    } else if (ok == 0) {
        char key[kDataIdSize + 1];
        strzcpy(key, pRecordIdentifierA7, int(kDataIdSize));
        rezozeve_trace(REZOZEVE_TRCERR,
                       "Record \"%s\" was inserted with an encryption key that was different from "
                       "the current one; when you still know the old one, you can try the "
                       "\"migrate\" operation of the \"vaultadm\" utility", key);
        rc = VUZO_ZORI_RC_INCORRECT_KEY;
    } else {
        // block_is_correct already bounded L by payloadLength - 32. The further limit is the
        // largest value a put accepts.
        uint32_t L = get_be32(work + kEncLength);
        if (L > kMaxEncryptedLong) {
            rezozeve_trace(REZOZEVE_TRCERR, "Read data length %lu is bigger than the expected maximum value",
                           (unsigned long)L);
            rc = VUZO_ZORI_RC_FILE_CORRUPTION;
        } else {
            unsigned char* v = ZORI_ALLOC_RAW(size_t(L) + 1);
            if (!v) {
                rc = VUZO_ZORI_RC_LOW_MEMORY;
            } else {
                if (L) memcpy(v, work + kEncValue, L);
                v[L] = 0;
                *ppValue = v;
                *pValueLength = L;
            }
        }
    }
    // The deciphered block is wiped on every path.
    explicit_bzero(work, payloadLength);
    ZORI_FREE(work);
    return rc;
}

// ---------------------------------------------------------------------- get

namespace {

// Pause between read attempts in microseconds (600 ms), changeable for tests.
unsigned retryWait = 600000;

}  // namespace

void rezozeve_testSetRetryWait(unsigned microseconds) { retryWait = microseconds; }
unsigned rezozeve_retryWait(void) { return retryWait; }

namespace {

// State shared between a get and its walk callback. The identifier sought and the key go in; the
// value, its flags, its stamp and the key source come out.
struct rezozeveGetRecordComm {
    char inRecordIdentifierA7[kDataIdSize];
    const unsigned char* inpEncryptionKey;
    bool outFound;
    bool outIsPlaintext;
    bool outIsBinary;
    unsigned char* outpValue;
    size_t outValueLength;
    unsigned char outEnvironmentInfo[kStampSize];
    rezozeveKeySource outKeySource;
};

}  // namespace

// Opens one active record: integrity check, then the value under the
// current key (with the fallbacks of the payload conversion).
vuzo_zori_rc rezozeve_openRecord(const rezozeveRecordView* r, const unsigned char* key,
                                 unsigned char** ppValue, size_t* pLength,
                                 rezozeveKeySource* pSource) {
    // Integrity is checked before any deciphering, so a damaged record never reaches the key
    // fallbacks. The source starts as the key file and keeps that value for a plaintext record,
    // whose conversion leaves it untouched.
    vuzo_zori_rc rc = rezozeve_checkRecordIntegrity(r);
    if (rc != VUZO_ZORI_RC_OK) return rc;
    *pSource = REZOZEVE_KEYSOURCE_FILE;
    return rezozeve_getPayloadApplicationDataFromRecordData(
        r->payloadLength, r->pPayload, reinterpret_cast<const char*>(r->pDataHeader + kDataId),
        r->pDataHeader[kDataPlaintext] != 0, key, nullptr, nullptr, ppValue, pLength, pSource);
}

namespace {

// Takes the first active record from the front whose identifier matches and stops the walk there,
// whether opening it succeeds or not. Reaching the end (null view) without such a record gives
// VUZO_ZORI_RC_RECORD_NOT_FOUND. Deleted records are skipped before their HMAC is checked.
void rezozeve_loopCallbackGetRecord(const rezozeveRecordView* r, size_t, void* pComm,
                                    bool* pExitLoop, vuzo_zori_rc* pRc) {
    auto* c = static_cast<rezozeveGetRecordComm*>(pComm);
    if (r == nullptr) {
        *pRc = VUZO_ZORI_RC_RECORD_NOT_FOUND;
        return;
    }
    if (r->pDataHeader[kDataDeleted] != 0 ||
        memcmp(r->pDataHeader + kDataId, c->inRecordIdentifierA7, kDataIdSize) != 0)
        return;
    *pExitLoop = true;
    *pRc = rezozeve_openRecord(r, c->inpEncryptionKey, &c->outpValue, &c->outValueLength,
                               &c->outKeySource);
    if (*pRc != VUZO_ZORI_RC_OK) return;
    c->outFound = true;
    c->outIsPlaintext = r->pDataHeader[kDataPlaintext] != 0;
    c->outIsBinary = r->pDataHeader[kDataBinary] != 0;
    memcpy(c->outEnvironmentInfo, r->pDataHeader + kDataStamp, kStampSize);
}

// Hands the value to the call block: a binary value goes to out_pValueX with its length, a text
// value to out_pValue. Clearing c->outpValue moves ownership, so the caller's later
// rezozeve_freeValue does not free it. If the stamp copy then fails, the value stays with the
// block for its release.
vuzo_zori_rc store_get_result(TAVO_VUzoZORiGetRecordAPI* api, rezozeveGetRecordComm* c) {
    api->out_isStoredAsPlaintext = c->outIsPlaintext;
    api->out_isBinary = c->outIsBinary;
    if (c->outIsBinary) {
        api->out_pValueX = c->outpValue;
        api->out_pValueXLen = c->outValueLength;
    } else {
        api->out_pValue = reinterpret_cast<char*>(c->outpValue);
    }
    c->outpValue = nullptr;
    unsigned char* stamp = ZORI_ALLOC_RAW(kStampSize);
    if (!stamp) return VUZO_ZORI_RC_LOW_MEMORY;
    memcpy(stamp, c->outEnvironmentInfo, kStampSize);
    api->internalOpaque->out_pEnvironmentInfo = stamp;
    api->internalOpaque->out_keySource = c->outKeySource;
    return VUZO_ZORI_RC_OK;
}

// One read of the whole data file. A file that cannot be opened or read counts as no record found,
// except that low memory is passed on. The file is closed before the walk, which works on the
// in-memory image.
vuzo_zori_rc rezozeve_getRecordAttempt(TAVO_VUzoZORiGetRecordAPI* api) {
    rezozeve_trace(REZOZEVE_TRC3, "Trying to read");
    rezozeveConfiguration* cfg;
    vuzo_zori_rc rc = rezozeve_getConfiguration(&cfg);
    if (rc != VUZO_ZORI_RC_OK) return rc;
    int fd = rezozeve_openRead(cfg->pDataFile);
    if (fd < 0) {
        rezozeve_trace(REZOZEVE_TRC2_RETURNED, "Data file \"%s\" cannot be opened for read", cfg->pDataFile);
        return VUZO_ZORI_RC_RECORD_NOT_FOUND;
    }
    rezozeve_trace(REZOZEVE_TRC2, "Data file \"%s\" opened for read", cfg->pDataFile);
    unsigned char* image = nullptr;
    size_t size = 0;
    int r = rezozeve_readFile(fd, &image, &size);
    close(fd);
    if (r != 0) {
        if (r == VUZO_ZORI_RC_LOW_MEMORY) return VUZO_ZORI_RC_LOW_MEMORY;
        rezozeve_trace(REZOZEVE_TRC2_RETURNED, "Data file \"%s\" cannot be opened for read", cfg->pDataFile);
        return VUZO_ZORI_RC_RECORD_NOT_FOUND;
    }
    rezozeveGetRecordComm c;
    memset(&c, 0, sizeof c);
    // A null key is looked up as the empty string.
    const char* key = api->in_pKey ? api->in_pKey : "";
    rezozeve_recordIdentifier(key, c.inRecordIdentifierA7);
    unsigned char current[kKeySize];
    // A key file that is short or has the wrong type stops the read before the walk.
    rc = rezozeve_getKeyFromKeyfile(current);
    if (rc == VUZO_ZORI_RC_OK) {
        c.inpEncryptionKey = current;
        rc = rezozeve_genericLooper(image, size, &c, rezozeve_loopCallbackGetRecord);
    }
    explicit_bzero(current, sizeof current);
    if (image) ZORI_FREE(image);
    if (rc == VUZO_ZORI_RC_OK) {
        rc = store_get_result(api, &c);
    } else if (rc == VUZO_ZORI_RC_RECORD_NOT_FOUND) {
        char shown[kDataIdSize + 1];
        strzcpy(shown, c.inRecordIdentifierA7, int(kDataIdSize));
        rezozeve_trace(REZOZEVE_TRC2_RETURNED, "Record with key \"%s\" not found in secure storage", shown);
    }
    // Frees a value left in the state on a failing path; after store_get_result the pointer is
    // null.
    rezozeve_freeValue(c.outpValue, c.outValueLength);
    rezozeve_trace(REZOZEVE_TRC3, "Read attempt gave RC = %d", int(rc));
    return rc;
}

// A zeroed call block and its zeroed opaque part, both from the store's
// accounted memory; null (and nothing kept) when either cannot be had.
template <class Api, class Opaque>
Api* allocCallBlock() {
    auto* p = reinterpret_cast<Api*>(ZORI_ALLOC_RAW(sizeof(Api)));
    auto* o = reinterpret_cast<Opaque*>(ZORI_ALLOC_RAW(sizeof(Opaque)));
    // Nothing is kept on partial failure, so the caller sees only null.
    if (!p || !o) {
        if (p) ZORI_FREE(p);
        if (o) ZORI_FREE(o);
        return nullptr;
    }
    memset(p, 0, sizeof *p);
    memset(o, 0, sizeof *o);
    p->internalOpaque = o;
    return p;
}

// The same at the start of a call: the memory flags of the last call are
// cleared first.
template <class Api, class Opaque>
Api* newCallBlock() {
    rezozeve_clearMemoryFlags();
    return allocCallBlock<Api, Opaque>();
}

}  // namespace

TAVO_VUzoZORiGetRecordAPI* TAVO_VUzoZORiGetRecordAPIGet(void) {
    auto* p = newCallBlock<TAVO_VUzoZORiGetRecordAPI, rezozeveGetRecordOpaqueAPI>();
    // Until a read sets it, the key source reads as default.
    if (p) p->internalOpaque->out_keySource = REZOZEVE_KEYSOURCE_DEFAULT;
    return p;
}

// Repeats a read only when it found file corruption, unless the call block asks not to. That means
// at most 5 attempts with 4 pauses of rezozeve_retryWait between them; any other result, success
// included, ends the loop at once.
void TAVO_VUzoZORiGetRecord(TAVO_VUzoZORiGetRecordAPI* pAPI) {
    // An attempt holds a descriptor, the file image and the key: a cancel
    // acts in the pauses between attempts alone, where none is held.
    const System::UX::CancelHold hold;
    static const char kName[] = "TAVO_VUzoZORiGetRecord";
    rezozeve_APIFunctionEntry(kName);
    // If the function is left before ended is set, as by a cancel acting during the pause, the
    // destructor reports the unwinding in place of the regular exit.
    struct Call {
        bool ended = false;
        ~Call() {
            if (!ended) rezozeve_APIFunctionUnwound(kName);
        }
    } call;
    vuzo_zori_rc rc;
    for (int attempt = 1;; ++attempt) {
        rc = rezozeve_getRecordAttempt(pAPI);
        if (rc != VUZO_ZORI_RC_FILE_CORRUPTION || pAPI->internalOpaque->in_noRepeatForCorruptFile)
            break;
        if (attempt >= 5) {
            rezozeve_trace(REZOZEVE_TRC2, "Waited long enough; exiting without success");
            break;
        }
        rezozeve_trace(REZOZEVE_TRCERR, "Waiting cycle number %d for 600ms, then retrying", attempt);
        const System::UX::CancelableWait cancelable;
        usleep(rezozeve_retryWait());
    }
    call.ended = true;
    rezozeve_APIFunctionExit(kName, rc, &pAPI->out_pProcessingInfo);
}

// Releases everything the block owns; null is ignored. The wipe length of a text value comes from
// strlen, since only the binary value carries a length.
void TAVO_VUzoZORiGetRecordAPIRelease(TAVO_VUzoZORiGetRecordAPI* pAPI) {
    if (!pAPI) return;
    rezozeve_ProcessingInfoFree(pAPI->out_pProcessingInfo);
    if (pAPI->out_pValue) rezozeve_freeValue(reinterpret_cast<unsigned char*>(pAPI->out_pValue),
                                             strlen(pAPI->out_pValue));
    if (pAPI->out_pValueX) rezozeve_freeValue(pAPI->out_pValueX, pAPI->out_pValueXLen);
    if (pAPI->internalOpaque) {
        if (pAPI->internalOpaque->out_pEnvironmentInfo) ZORI_FREE(pAPI->internalOpaque->out_pEnvironmentInfo);
        ZORI_FREE(pAPI->internalOpaque);
    }
    ZORI_FREE(pAPI);
}

// ---------------------------------------------------------------------- put

namespace {

// Characters allowed in record keys: uppercase letters, underscore, slash and digits.
const char kKeyAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_/0123456789";

// True when v is exactly one DER SEQUENCE: tag 0x30 and a length, in short form or with 1 to 3
// length bytes, that accounts for all n bytes. Example: 30 82 01 00 followed by 256 bytes gives
// 256*1 + 0 + 4 = 260 = n.
bool looks_like_asn1(const unsigned char* v, size_t n) {
    if (n < 2 || v[0] != 0x30) return false;
    if (v[1] < 0x80) return n == size_t(v[1]) + 2;
    if (v[1] == 0x81) return n >= 3 && n == size_t(v[2]) + 3;
    if (v[1] == 0x82) return n >= 4 && n == 256 * size_t(v[2]) + v[3] + 4;
    if (v[1] == 0x83) return n >= 5 && n == 65536 * size_t(v[2]) + 256 * size_t(v[3]) + v[4] + 5;
    return false;
}

// Key rules of an insert or replacement: -1 with its message, else 0.
vuzo_zori_rc check_key(const char* key) {
    // Gives VUZO_ZORI_RC_RECORD_KEY_FORMAT, with its message, for a character outside the alphabet
    // or a key without a slash after at least one character. "APP/X1" passes; "/X", "APPX",
    // "app/x" and the empty key do not.
    size_t n = strlen(key);
    for (size_t i = 0; i < n; ++i) {
        if (key[i] == 0 || strchr(kKeyAlphabet, key[i]) == nullptr) {
            rezozeve_trace(REZOZEVE_TRCERR,
                           "Record key \"%s\" contains illegal character at index %d. Allowed are "
                           "only \"%s\"", key, int(i), kKeyAlphabet);
            return VUZO_ZORI_RC_RECORD_KEY_FORMAT;
        }
    }
    const char* slash = strchr(key, '/');
    if (slash == nullptr || slash == key) {
        rezozeve_trace(REZOZEVE_TRCERR,
                       "Record key \"%s\" either does not contain a \"/\" character at all or it "
                       "contains it at the very first position. Valid record keys start with a "
                       "non-initial namespace prefix, followed by the slash character, followed by "
                       "other characters.", key);
        return VUZO_ZORI_RC_RECORD_KEY_FORMAT;
    }
    return VUZO_ZORI_RC_OK;
}

// Picks the length limit from the kind of value: 32768 for any plaintext and 128 for encrypted
// text. Encrypted binary is also limited to 128, unless the value is longer than 128 and is one
// whole DER SEQUENCE, which may reach 32768. So an encrypted 300-byte binary value passes only if
// it is such a structure.
vuzo_zori_rc check_value_limit(const char* key, const rezozeveApplPayload& v) {
    size_t limit;
    const char* what;
    if (!v.isBinary) {
        limit = v.isPlaintext ? kMaxPlainLength : kMaxEncryptedShort;
        what = v.isPlaintext ? "characters for plaintext character data"
                             : "characters for encrypted character data";
    } else if (v.isPlaintext) {
        limit = kMaxPlainLength;
        what = "bytes for plaintext binary data";
    } else if (v.length > kMaxEncryptedShort && looks_like_asn1(v.pValueX, v.length)) {
        limit = kMaxEncryptedLong;
        what = "bytes for encrypted PSE file";
    } else {
        limit = kMaxEncryptedShort;
        what = "bytes for encrypted binary data";
    }
    if (v.length <= limit) return VUZO_ZORI_RC_OK;
    rezozeve_trace(REZOZEVE_TRCERR,
                   "Record data for key \"%s\" is longer than the permitted length of %d %s", key,
                   int(limit), what);
    return VUZO_ZORI_RC_VALUE_TOO_LONG;
}

// State of the two walks of a put: the identifier sought and the descriptor the deletion bytes are
// written through. It also keeps the end of the whole records from the first walk and whether the
// second walk marked anything.
struct rezozevePutRecordComm {
    char inRecordIdentifierA7[kDataIdSize];
    bool matchOnly;          // first walk: find the end of the whole records
    int fd;
    size_t wholeEnd;
    bool outHasDeletedAtLeastOneRecord;
};

// With matchOnly set, the callback only records where whole records end. Otherwise each active
// record with the identifier gets its deletion byte (record offset 144) set to 1 in the file
// itself, while the image stays unchanged. A failed write stops the walk.
void rezozeve_loopCallbackPutRecord(const rezozeveRecordView* r, size_t wholeEnd, void* pComm,
                                    bool* pExitLoop, vuzo_zori_rc* pRc) {
    auto* c = static_cast<rezozevePutRecordComm*>(pComm);
    if (r == nullptr) {
        c->wholeEnd = wholeEnd;
        return;
    }
    if (c->matchOnly || r->pDataHeader[kDataDeleted] != 0 ||
        memcmp(r->pDataHeader + kDataId, c->inRecordIdentifierA7, kDataIdSize) != 0)
        return;
    static const unsigned char one = 1;
    if (!rezozeve_pwriteAll(c->fd, &one, 1, (long long)(r->start + kDeletedByteInRecord))) {
        rezozeve_trace(REZOZEVE_TRCERR, "EOF when updating the deletion indicator");
        *pRc = VUZO_ZORI_RC_NO_WRITE_PERMISSION;
        *pExitLoop = true;
        return;
    }
    c->outHasDeletedAtLeastOneRecord = true;
}

// Builds the whole record of a value into a new block.
vuzo_zori_rc build_record(const char* id, const rezozeveApplPayload& v, const unsigned char* key,
                          unsigned char** ppRecord, size_t* pLength) {
    unsigned char* payload = nullptr;
    size_t plen = 0;
    vuzo_zori_rc rc = rezozeve_getPayloadRecordDataFromApplicationData(&v, key, &plen, &payload);
    if (rc != VUZO_ZORI_RC_OK) return rc;
    // Record length is 176 header bytes plus the payload. For the largest encrypted value of 32768
    // bytes, the payload is 32896 bytes and the record 33072, within the walk's limit of 98640.
    size_t n = kRecordHeadersSize + plen;
    unsigned char* rec = ZORI_ALLOC_RAW(n);
    if (!rec) {
        rezozeve_freeValue(payload, plen);
        return VUZO_ZORI_RC_LOW_MEMORY;
    }
    // Zeroing the headers leaves every spare byte 0; the data header's spare bytes are covered by
    // the HMAC.
    memset(rec, 0, kRecordHeadersSize);
    memcpy(rec + kRecPreamble, kDataPreamble, kRecPreambleSize);
    put_be32(rec + kRecLength, uint32_t(n));
    rec[kRecType] = 1;
    unsigned char* dh = rec + kRecHeaderSize;
    memcpy(dh + kDataId, id, kDataIdSize);
    rezozeve_getEnvironmentInfo(dh + kDataStamp);
    dh[kDataDeleted] = 0;
    dh[kDataPlaintext] = v.isPlaintext ? 1 : 0;
    dh[kDataBinary] = v.isBinary ? 1 : 0;
    if (plen) memcpy(rec + kRecordHeadersSize, payload, plen);
    rezozeve_freeValue(payload, plen);
    // The HMAC comes last, once every covered header byte and the payload are in place.
    rc = rezozeve_computeHmac(dh, rec + kRecordHeadersSize, plen, dh + kDataHmac);
    if (rc != VUZO_ZORI_RC_OK) {
        rezozeve_freeValue(rec, n);
        return rc;
    }
    *ppRecord = rec;
    *pLength = n;
    return VUZO_ZORI_RC_OK;
}

// Appends the record at the end of the whole records (cutting a torn tail)
// and flushes it to the disk.
vuzo_zori_rc append_record(int fd, size_t wholeEnd, size_t fileSize, const unsigned char* rec,
                           size_t n) {
    // Bytes after the last whole record are a torn append. They are cut so the new record directly
    // follows the last whole one.
    if (wholeEnd < fileSize) {
        rezozeve_trace(REZOZEVE_TRC2, "Cutting %lu bytes of an incomplete record at the end of the data file",
                       (unsigned long)(fileSize - wholeEnd));
        if (ftruncate(fd, off_t(wholeEnd)) != 0) {
            rezozeve_trace(REZOZEVE_TRCERR, "EOF at writing record data");
            return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
        }
    }
    if (!rezozeve_pwriteAll(fd, rec, n, (long long)wholeEnd)) {
        // Should the cut fail too, the torn tail is ignored by readers and
        // cut by the next writer.
        (void)!ftruncate(fd, off_t(wholeEnd));
        rezozeve_trace(REZOZEVE_TRCERR, "EOF at writing record data");
        return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
    }
    // The record must be on the disk before put_locked marks older records deleted.
    if (fdatasync(fd) != 0) {
        rezozeve_trace(REZOZEVE_TRCERR, "Record data cannot be flushed to disk; error code %d", errno);
        return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
    }
    rezozeve_trace(REZOZEVE_TRC3, "Data written to file::");
    rezozeve_hextrace(rec, n, 0);
    return VUZO_ZORI_RC_OK;
}

// Opens the data file for reading and writing, creating it when it does not exist; any other
// failure gives VUZO_ZORI_RC_NO_WRITE_PERMISSION.
vuzo_zori_rc open_for_update(const char* path, int* pFd) {
  int fd = rezozeve_openRegular(path, O_RDWR);
  if (fd < 0 && errno == ENOENT) {
    rezozeve_trace(REZOZEVE_TRC2, "Data file \"%s\" does not exist; creating new", path);
    fd = rezozeve_createFile(path);
    }
    if (fd < 0) {
        rezozeve_trace(REZOZEVE_TRCERR, "Data file \"%s\" cannot be opened for update/write", path);
        return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
    }
    rezozeve_trace(REZOZEVE_TRC2, "Data file \"%s\" opened for update", path);
    *pFd = fd;
    return VUZO_ZORI_RC_OK;
}

// The steps of a put after its lock is taken.
vuzo_zori_rc put_locked(const char* key, const rezozeveApplPayload& v) {
    // Order: read the image, then walk once to find where whole records end, then build and append
    // the new record under the current key. Finally walk the image again to mark each older active
    // record of the key deleted, and flush. A removal skips the append and gives
    // VUZO_ZORI_RC_RECORD_NOT_FOUND when nothing was marked.
    rezozeveConfiguration* cfg;
    vuzo_zori_rc rc = rezozeve_getConfiguration(&cfg);
    if (rc != VUZO_ZORI_RC_OK) return rc;
    int fd = -1;
    rc = open_for_update(cfg->pDataFile, &fd);
    if (rc != VUZO_ZORI_RC_OK) return rc;
    unsigned char* image = nullptr;
    size_t size = 0;
    int r = rezozeve_readFile(fd, &image, &size);
    if (r != 0) {
        close(fd);
        if (r == VUZO_ZORI_RC_LOW_MEMORY) return VUZO_ZORI_RC_LOW_MEMORY;
        rezozeve_trace(REZOZEVE_TRCERR, "Data file \"%s\" cannot be opened for update/write", cfg->pDataFile);
        return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
    }
    rezozevePutRecordComm c;
    memset(&c, 0, sizeof c);
    c.fd = fd;
    c.matchOnly = true;
    rezozeve_recordIdentifier(key, c.inRecordIdentifierA7);
    unsigned char current[kKeySize];
    rc = rezozeve_getKeyFromKeyfile(current);
    // The key is read even for a removal; a failure stops the put before anything is written.
    if (rc == VUZO_ZORI_RC_OK) rc = rezozeve_genericLooper(image, size, &c, rezozeve_loopCallbackPutRecord);
    if (rc == VUZO_ZORI_RC_OK && !v.isRemoval) {
        // The new record is on the disk before the old one is marked, so a
        // failure in between leaves the old value readable.
        unsigned char* rec = nullptr;
        size_t n = 0;
        rc = build_record(c.inRecordIdentifierA7, v, current, &rec, &n);
        if (rc == VUZO_ZORI_RC_OK) {
            rc = append_record(fd, c.wholeEnd, size, rec, n);
            rezozeve_freeValue(rec, n);
        }
    }
    explicit_bzero(current, sizeof current);
    if (rc == VUZO_ZORI_RC_OK) {
        c.matchOnly = false;
        // The second walk covers only the image up to the end of the whole records. The torn tail,
        // now overwritten, is not marked, and neither is the new record, which is not in the
        // image.
        rc = rezozeve_genericLooper(image, c.wholeEnd, &c, rezozeve_loopCallbackPutRecord);
        // Deletion bytes are flushed only when one was written.
        if (rc == VUZO_ZORI_RC_OK && c.outHasDeletedAtLeastOneRecord && fdatasync(fd) != 0) {
            rezozeve_trace(REZOZEVE_TRCERR, "EOF when updating the deletion indicator");
            rc = VUZO_ZORI_RC_NO_WRITE_PERMISSION;
        }
    }
    if (image) ZORI_FREE(image);
    close(fd);
    if (rc == VUZO_ZORI_RC_OK && v.isRemoval && !c.outHasDeletedAtLeastOneRecord) {
        char shown[kDataIdSize + 1];
        strzcpy(shown, c.inRecordIdentifierA7, int(kDataIdSize));
        rezozeve_trace(REZOZEVE_TRC2_RETURNED, "Record with key \"%s\" not found in secure storage", shown);
        rc = VUZO_ZORI_RC_RECORD_NOT_FOUND;
    }
    return rc;
}

// A record key may have at most 64 characters, the size of the identifier field.
vuzo_zori_rc check_key_length(const char* key) {
    if (strlen(key) <= kMaxRecordKey) return VUZO_ZORI_RC_OK;
    rezozeve_trace(REZOZEVE_TRCERR,
                   "Record key \"%s\" is longer than the permitted length of %d characters", key,
                   int(kMaxRecordKey));
    return VUZO_ZORI_RC_RECORD_KEY_FORMAT;
}

// Steps of a put before the lock: key rules, value and its limit.
vuzo_zori_rc prepare_put(const TAVO_VUzoZORiPutRecordAPI* api, const char* key, rezozeveApplPayload* v) {
    vuzo_zori_rc rc = check_key_length(key);
    if (rc != VUZO_ZORI_RC_OK) return rc;
    memset(v, 0, sizeof *v);
    // A null value for the chosen kind, text or binary, means removal. Only the key length is
    // checked then, not the character rules.
    if (api->in_isBinary ? api->in_pValueX == nullptr : api->in_pValue == nullptr) {
        v->isRemoval = true;
        return VUZO_ZORI_RC_OK;
    }
    rc = check_key(key);
    if (rc != VUZO_ZORI_RC_OK) return rc;
    v->isPlaintext = api->in_storePlaintext;
    v->isBinary = api->in_isBinary;
    if (api->in_isBinary) {
        v->pValueX = api->in_pValueX;
        v->length = api->in_pValueXLen;
    } else {
        v->pValueX = reinterpret_cast<const unsigned char*>(api->in_pValue);
        // Text values are measured with strlen, so they end at their first 0 byte.
        v->length = strlen(api->in_pValue);
    }
    return check_value_limit(key, *v);
}

// The read and the change of a locked update, under the lock: reads the
// current value once (no writer is active while the lock is held), asks the
// caller for the new one and prepares it as a put of that text would.
// *pWrite false: the caller leaves the value as it is. The current value
// stays in *ppCurrent until the put is done (the caller frees it).
vuzo_zori_rc read_and_change(const TAVO_VUzoZORiPutRecordAPI* api, const char* key,
                             TAVO_VUzoZORiGetRecordAPI** ppCurrent, rezozeveApplPayload* v,
                             bool* pWrite) {
    *pWrite = false;
    // allocCallBlock is used rather than newCallBlock, so the memory flags of the running put are
    // not cleared.
    TAVO_VUzoZORiGetRecordAPI* current = allocCallBlock<TAVO_VUzoZORiGetRecordAPI, rezozeveGetRecordOpaqueAPI>();
    if (!current) return VUZO_ZORI_RC_LOW_MEMORY;
    *ppCurrent = current;
    current->in_pKey = key;
    // A single attempt, without the corruption retries of a get.
    vuzo_zori_rc rc = rezozeve_getRecordAttempt(current);
    if (rc != VUZO_ZORI_RC_OK && rc != VUZO_ZORI_RC_RECORD_NOT_FOUND) {
        api->internalOpaque->out_readFailed = true;
        return rc;
    }
    const char* value = nullptr;
    // value stays null when the record does not exist; otherwise the callback sees the current
    // text or binary bytes.
    if (rc == VUZO_ZORI_RC_OK)
        value = current->out_isBinary ? reinterpret_cast<const char*>(current->out_pValueX)
                                      : current->out_pValue;
    const char* changed = nullptr;
    api->internalOpaque->in_pUpdate(api->internalOpaque->in_pUpdateContext, value, &changed);
    if (changed == nullptr) {
        rezozeve_trace(REZOZEVE_TRC2, "Update leaves record with key \"%s\" as it is", key);
        return VUZO_ZORI_RC_OK;
    }
    // The new value is always put as text, with the plaintext choice of the original call. It goes
    // through the same key and length rules as a plain put.
    TAVO_VUzoZORiPutRecordAPI text = *api;
    text.in_pValue = changed;
    text.in_isBinary = false;
    text.in_pValueX = nullptr;
    text.in_pValueXLen = 0;
    rc = prepare_put(&text, key, v);
    *pWrite = rc == VUZO_ZORI_RC_OK;
    return rc;
}

}  // namespace

TAVO_VUzoZORiPutRecordAPI* TAVO_VUzoZORiPutRecordAPIGet(void) {
    return newCallBlock<TAVO_VUzoZORiPutRecordAPI, rezozevePutRecordOpaqueAPI>();
}

// Before the lock, a plain put checks its key and value, while an update checks only the key,
// since its value is known only under the lock. Backup files are checked next, and then the lock
// is taken. Afterwards the lock file is removed, unless the opaque part asks to leave it.
void TAVO_VUzoZORiPutRecord(TAVO_VUzoZORiPutRecordAPI* pAPI) {
    // The update lock and its file are given up by hand: a cancel acts
    // nowhere in the call, its lock waits included.
    const System::UX::CancelHold hold(System::UX::CancelHold::WAITS_TOO);
    static const char kName[] = "TAVO_VUzoZORiPutRecord";
    rezozeve_APIFunctionEntry(kName);
    const char* key = pAPI->in_pKey ? pAPI->in_pKey : "";
    rezozeve_trace(REZOZEVE_TRC3, "Record key \"%s\"", key);
    const bool update = pAPI->internalOpaque && pAPI->internalOpaque->in_pUpdate;
    // Reset so that only a read failure of this call is reported.
    if (pAPI->internalOpaque) pAPI->internalOpaque->out_readFailed = false;
    rezozeveApplPayload v;
    memset(&v, 0, sizeof v);
    vuzo_zori_rc rc = update ? check_key_length(key) : prepare_put(pAPI, key, &v);
    if (rc == VUZO_ZORI_RC_OK && update) rc = check_key(key);
    if (rc == VUZO_ZORI_RC_OK) rc = rezozeve_checkForExistingBackupFiles();
    if (rc == VUZO_ZORI_RC_OK) {
        rc = rezozeve_lockSet();
        if (rc == VUZO_ZORI_RC_OK) {
            TAVO_VUzoZORiGetRecordAPI* current = nullptr;
            bool write = true;
            if (update) rc = read_and_change(pAPI, key, &current, &v, &write);
            if (rc == VUZO_ZORI_RC_OK && write) rc = put_locked(key, v);
            // Release accepts null, for the paths where no current value was read.
            TAVO_VUzoZORiGetRecordAPIRelease(current);
            // The result of removing the lock does not change rc.
            if (!pAPI->internalOpaque || !pAPI->internalOpaque->in_forgetLockRemoval)
                (void)rezozeve_lockRemove();
        }
    }
    rezozeve_APIFunctionExit(kName, rc, &pAPI->out_pProcessingInfo);
}

// Frees the processing info, the opaque part and the block; null is ignored.
void TAVO_VUzoZORiPutRecordAPIRelease(TAVO_VUzoZORiPutRecordAPI* pAPI) {
    if (!pAPI) return;
    rezozeve_ProcessingInfoFree(pAPI->out_pProcessingInfo);
    if (pAPI->internalOpaque) ZORI_FREE(pAPI->internalOpaque);
    ZORI_FREE(pAPI);
}
