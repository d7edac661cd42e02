// Records of the data file: the walk over them, the integrity check and the
// conversions between values and payloads, shared by get, put, list and
// convert.
#ifndef INTERFACES_SECURESTORE_IMPL_REZOZEVE_RECORDS_H
#define INTERFACES_SECURESTORE_IMPL_REZOZEVE_RECORDS_H

#include "Interfaces/SecureStore/impl/rezozeve_internal.h"

// A value as the application sees it.
struct rezozeveApplPayload {
    bool isRemoval;
    bool isPlaintext;
    bool isBinary;
    const unsigned char* pValueX;  // binary value, or the text's bytes
    size_t length;
};

// One record as the walk hands it over: offsets into the file image.
struct rezozeveRecordView {
    size_t start;            // record offset in the file
    uint32_t recordLength;   // whole record
    const unsigned char* pDataHeader;  // 152 bytes
    const unsigned char* pPayload;
    size_t payloadLength;
};

// The walk step: returns 0 to go on; sets *pExitLoop to stop with *pRc.
// At the end (pRecord null) wholeEnd is the end of the last whole record.
typedef void (*rezozeveLoopCallback)(const rezozeveRecordView* pRecord, size_t wholeEnd,
                                     void* pCallbackComm, bool* pExitLoop, vuzo_zori_rc* pRc);

// Walks the records of a file image from its start. A file that ends inside
// a record (a torn append) reads as ending before that record, provided no
// later record header follows in the cut-off bytes; anything else that does
// not fit the format stops the walk with -6 and its message.
vuzo_zori_rc rezozeve_genericLooper(const unsigned char* pFile, size_t fileSize,
                                    void* pCallbackComm, rezozeveLoopCallback callback);

// Record identifier: the key blank-padded to 64 bytes, high-bit bytes as '#'.
void rezozeve_recordIdentifier(const char* pKey, char* pIdentifierA7);
// The HMAC over the first 132 data header bytes and the payload: 0 or -2.
vuzo_zori_rc rezozeve_computeHmac(const unsigned char* pDataHeader, const unsigned char* pPayload,
                                  size_t payloadLength, unsigned char* pHmac);
// 0 when the stored HMAC matches, else -6 (with its message) or -2.
vuzo_zori_rc rezozeve_checkRecordIntegrity(const rezozeveRecordView* pRecord);

// Value to payload, encrypted under pEncryptionKey unless plaintext.
vuzo_zori_rc rezozeve_getPayloadRecordDataFromApplicationData(const rezozeveApplPayload* pPayload,
                                                              const unsigned char* pEncryptionKey,
                                                              size_t* pPayloadLength,
                                                              unsigned char** ppPayload);
// Payload to value. The keys tried in turn: current, default, the key of a
// key file backup (a convert that stopped between its renames), migration,
// new. On success *ppValue is a new block of *pValueLength bytes plus a
// terminator.
vuzo_zori_rc rezozeve_getPayloadApplicationDataFromRecordData(
    size_t payloadLength, const unsigned char* pPayloadRead, const char* pRecordIdentifierA7,
    bool isStoredAsPlaintext, const unsigned char* pEncryptionKeyCurrent,
    const unsigned char* pEncryptionKeyForMigration, const unsigned char* pEncryptionKeyNew,
    unsigned char** ppValue, size_t* pValueLength, rezozeveKeySource* pKeySource);

// Integrity check and value of one active record under the current key
// (with the fallbacks above): 0, -5, -6, -2, -9.
vuzo_zori_rc rezozeve_openRecord(const rezozeveRecordView* pRecord, const unsigned char* pKey,
                                 unsigned char** ppValue, size_t* pLength,
                                 rezozeveKeySource* pSource);

// Zeroes and frees a value block.
void rezozeve_freeValue(unsigned char* pValue, size_t length);

#endif
