// Secure storage in the file system: small named records of one system in a
// data file "ZORI_<system>.DAT", with the key of the encrypted records in
// "ZORI_<system>.KEY" and a lock file "ZORI_<system>.LCK" that marks a running
// update. Backups ".DA_" and ".KE_" exist while a convert runs.
//
// Calling pattern: the call block's get function creates a zeroed block, the
// caller fills its in_ members, calls the operation, reads out_pProcessingInfo
// (rc and collected error text, newest message first, joined by " <-- ") and
// the other out_ members, and frees everything with the release function.
// Nothing throws.
//
// The module keeps process-wide state (configuration, collected error text,
// trace callback, memory accounting) without a lock: callers serialise their
// calls within one process. Between processes updates (put, convert, forced
// lock removal) exclude each other through the lock file; a second updater
// gets VUZO_ZORI_RC_CONCURRENT_UPDATE at once. Reads take no lock.
//
// Settings (environment):
//   QORSYSTEMNAME, VUZO_ZORI_DATAPATH, VUZO_ZORI_KEYPATH  the configuration when
//       TAVO_VUzoZORiSetConfiguration was not called (all three non-empty)
//   VUZO_DEFAULT_KEY24  the default record key (see krn/vuzo/rsecstoc.h)
//   VUZO_DEFAULT_KEY8   the key that turns the stored HMAC key into the working key
//   VUZO_ZORI_HMAC_KEY  32 hexadecimal digits, the stored form of the HMAC key;
//       unset, the built-in value holds so that existing stores stay readable
#ifndef INTERFACES_SECURESTORE_IMPL_REZOZEVE_COPY_H
#define INTERFACES_SECURESTORE_IMPL_REZOZEVE_COPY_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

typedef enum vuzo_zori_rc {
    VUZO_ZORI_RC_OK = 0,
    VUZO_ZORI_RC_RECORD_NOT_FOUND = 1,
    VUZO_ZORI_RC_VALUE_TOO_LONG = 2,
    VUZO_ZORI_RC_CONCURRENT_UPDATE = 3,
    VUZO_ZORI_RC_RECORD_KEY_FORMAT = -1,
    VUZO_ZORI_RC_ENVIRONMENT = -2,
    VUZO_ZORI_RC_NO_WRITE_PERMISSION = -3,
    VUZO_ZORI_RC_UTF8_CONVERSION = -4,
    VUZO_ZORI_RC_INCORRECT_KEY = -5,
    VUZO_ZORI_RC_FILE_CORRUPTION = -6,
    VUZO_ZORI_RC_VAULTADM_USAGE = -7,
    VUZO_ZORI_RC_SEE_TRACE_FILE = -8,
    VUZO_ZORI_RC_LOW_MEMORY = -9
} vuzo_zori_rc;
typedef vuzo_zori_rc VUZO_ZORI_RC;

// The result of every operation. pErrorText is UTF-8 or null.
typedef struct VUzoProcessingInfo {
    vuzo_zori_rc rc;
    char* pErrorText;
} VUzoProcessingInfo;

typedef enum rezozeveKeySource {
    REZOZEVE_KEYSOURCE_FILE = 1,      // the key of the key file
    REZOZEVE_KEYSOURCE_DEFAULT = 2,   // the default key
    REZOZEVE_KEYSOURCE_EXPLICIT = 3   // a key given by the caller
} rezozeveKeySource;

typedef struct VUzoZORiRemoveLockAPI {
    VUzoProcessingInfo* out_pProcessingInfo;
} VUzoZORiRemoveLockAPI;

typedef struct rezozeveGetRecordOpaqueAPI {
    bool in_noRepeatForCorruptFile;      // one attempt only, no waits
    unsigned char* out_pEnvironmentInfo;  // the record's 56-byte stamp
    rezozeveKeySource out_keySource;
} rezozeveGetRecordOpaqueAPI;

typedef struct TAVO_VUzoZORiGetRecordAPI {
    const char* in_pKey;
    VUzoProcessingInfo* out_pProcessingInfo;
    char* out_pValue;  // text value
    bool out_isStoredAsPlaintext;
    rezozeveGetRecordOpaqueAPI* internalOpaque;
    bool out_isBinary;
    unsigned char* out_pValueX;  // binary value
    size_t out_pValueXLen;
} TAVO_VUzoZORiGetRecordAPI;

// The change of a locked update (see rezozevePutRecordOpaqueAPI): called
// once the put holds the update lock, with the record's current value
// (terminated; null when there is no record). Sets *ppNewValue to the text
// value to store, or to null to leave the store as it is. The new value must
// stay valid until the put returns and must not point into the current
// value. Must not throw.
typedef void (*rezozeveUpdateFunction)(void* pContext, const char* pCurrentValue,
                                       const char** ppNewValue);

typedef struct rezozevePutRecordOpaqueAPI {
    bool in_forgetLockRemoval;  // leave the lock file in place after the put
    // With in_pUpdate set the put reads, changes and writes the record under
    // one lock, so that a concurrent update is never lost: in_pValue,
    // in_isBinary and the binary value are ignored, the value is what
    // in_pUpdate gives (stored as text, plain when in_storePlaintext).
    rezozeveUpdateFunction in_pUpdate;
    void* in_pUpdateContext;
    bool out_readFailed;  // the current value could not be read; rc is the read's
} rezozevePutRecordOpaqueAPI;

typedef struct TAVO_VUzoZORiPutRecordAPI {
    const char* in_pKey;
    const char* in_pValue;  // text value; null = remove
    bool in_storePlaintext;
    VUzoProcessingInfo* out_pProcessingInfo;
    rezozevePutRecordOpaqueAPI* internalOpaque;
    bool in_isBinary;
    const unsigned char* in_pValueX;  // binary value; null = remove
    size_t in_pValueXLen;
} TAVO_VUzoZORiPutRecordAPI;

typedef struct VUzoZORiConvertAPI {
    const unsigned char* in_pOldKey;  // 24 bytes or null
    const unsigned char* in_pNewKey;  // 24 bytes or null
    VUzoProcessingInfo* out_pProcessingInfo;
    int out_numberRecordsPlain;
    int out_numberRecordsSecureReadable;
    int out_numberRecordsSecureNotReadable;
} VUzoZORiConvertAPI;

typedef enum VUzoZORiListRecordStatus {
    VUZO_ZORI_RECORD_STATUS_OK_TEXT_PLAIN = 1,
    VUZO_ZORI_RECORD_STATUS_OK_TEXT_ENCRYPTED = 2,
    VUZO_ZORI_RECORD_STATUS_OK_BINARY_PLAIN = 3,
    VUZO_ZORI_RECORD_STATUS_OK_BINARY_ENCRYPTED = 4,
    VUZO_ZORI_RECORD_STATUS_WRONG_KEY = 5,
    VUZO_ZORI_RECORD_STATUS_ERROR = 6
} VUzoZORiListRecordStatus;

typedef struct VUzoZORiListRecordLine {
    char* pKey;
    VUzoZORiListRecordStatus status;
    time_t lastUpdated;  // seconds since 1970 from the record's stamp
} VUzoZORiListRecordLine;

typedef struct VUzoZORiListRecordsAPI {
    VUzoProcessingInfo* out_pProcessingInfo;
    char* out_pDatafile;
    char* out_pKeyfile;
    size_t out_numberActiveRecords;
    size_t out_numberDeletedRecords;
    VUzoZORiListRecordLine* out_pRecords;  // one per active record, file order
} VUzoZORiListRecordsAPI;

typedef void (*VUzoZORiTraceFunction)(int level, const char* text);

// Configuration, tracing, memory accounting.
void TAVO_VUzoZORiSetConfiguration(const char* pQORSYSTEMNAME, const char* pDatapath,
                                   const char* pKeypath);
void rezozeve_disableEnvironmentEvaluation(void);
void VUzoZORiSetTraceCallback(VUzoZORiTraceFunction traceFunction, int maxLevel);
const char* getVUzoZORiVersion(void);
void rezozeve_activateMemoryCheck(bool activate);
// true when a leak, a free without record or a damaged guard byte was seen.
bool rezozeve_checkMemoryState(void);

// Forced removal of the lock file: 0 (a lock was removed; the text names its
// holder), -7 when there was no lock, -6 for a malformed lock file.
VUzoZORiRemoveLockAPI* VUzoZORiRemoveLockAPIGet(void);
void VUzoZORiRemoveLock(VUzoZORiRemoveLockAPI* pAPI);
void VUzoZORiRemoveLockAPIRelease(VUzoZORiRemoveLockAPI* pAPI);

// Reads the active record with in_pKey: 0, 1 (no record or no data file), -5,
// -6 (after up to five attempts 600 ms apart), -2, -9. A cancel
// (pthread_cancel) acts in those pauses alone, never inside an attempt.
TAVO_VUzoZORiGetRecordAPI* TAVO_VUzoZORiGetRecordAPIGet(void);
void TAVO_VUzoZORiGetRecord(TAVO_VUzoZORiGetRecordAPI* pAPI);
// Wipes the value before freeing it.
void TAVO_VUzoZORiGetRecordAPIRelease(TAVO_VUzoZORiGetRecordAPI* pAPI);

// Inserts, replaces or (null value) removes the record with in_pKey: 0, 1
// (nothing to remove), 2, 3, -1, -2, -3, -6, -8, -9. The new record is on
// disk before the old one is marked deleted. A locked update (in_pUpdate)
// also gives the read's -5 and -6 with out_readFailed set, and 0 with
// nothing written when the change leaves the value as it is.
TAVO_VUzoZORiPutRecordAPI* TAVO_VUzoZORiPutRecordAPIGet(void);
void TAVO_VUzoZORiPutRecord(TAVO_VUzoZORiPutRecordAPI* pAPI);
void TAVO_VUzoZORiPutRecordAPIRelease(TAVO_VUzoZORiPutRecordAPI* pAPI);

// Lists every active record with its status; a failing record only sets its
// line's status.
VUzoZORiListRecordsAPI* VUzoZORiListRecordsAPIGet(void);
void VUzoZORiListRecords(VUzoZORiListRecordsAPI* pAPI);
void VUzoZORiListRecordsAPIRelease(VUzoZORiListRecordsAPI* pAPI);

// Rewrites the data file without deleted records, moving encrypted records to
// in_pNewKey (written into the key file) or re-encrypting them under the
// current key. New files are written under temporary names and renamed into
// place, key file first, so a reader always finds a readable store.
VUzoZORiConvertAPI* VUzoZORiConvertAPIGet(void);
void VUzoZORiConvert(VUzoZORiConvertAPI* pAPI);
void VUzoZORiConvertAPIRelease(VUzoZORiConvertAPI* pAPI);

// Character helpers: characters of this system are UTF-8 bytes already.
void TAVO_UcnToA7n(char* dst, const char* src, size_t n);
void TAVO_A7nToUcn(char* dst, const char* src, size_t n);
int VUzoZORiUcnToUtf8n(unsigned char** pp_out, const unsigned char* p_outend,
                       const char** pp_in, const char* p_inend, bool replacementCharAllowed,
                       bool* pNUcNoASCII7bit);
int VUzoZORiUtf8nToUcn(char** pp_out, const char* p_outend, const unsigned char** pp_in,
                       const unsigned char* p_inend, bool replacementCharAllowed,
                       bool* pNUcNoASCII7bit);
// No profile parameters exist: always null.
const char* TAVO_qorgparam(const char* parameterName);
// Node name from uname into bufferLen bytes: 0, or 1 when uname fails.
int TAVO_NiMyHostName(char* pHostName, size_t bufferLen);

#endif
