// Shared internals of the secure storage: configuration, error collection,
// allocation accounting, files, locks and keys. Only the module's own sources
// (and its tests) include this. One concern per source:
//   rezozeve_copy.cpp     constants; start and end of every call, result records
//   rezozeve_config.cpp   configuration and the paths of the files
//   rezozeve_memory.cpp   allocations and their accounting
//   rezozeve_trace.cpp    trace statements, hex dumps, collected error text
//   rezozeve_fileio.cpp   whole reads and writes, creating and opening files
//   rezozeve_stamp.cpp    the environment stamp
//   rezozeve_keys.cpp     key file, HMAC working key, random bytes
//   rezozeve_backups.cpp  the convert's backups that block updates
//   rezozeve_lock.cpp     the update lock and its forced removal
//   rezozeve_chars.cpp    character helpers
//   rezozeve_records.cpp  the record walk, get and put (rezozeve_records.h)
//   rezozeve_convert.cpp  list and convert
#ifndef INTERFACES_SECURESTORE_IMPL_REZOZEVE_INTERNAL_H
#define INTERFACES_SECURESTORE_IMPL_REZOZEVE_INTERNAL_H

#include "Interfaces/SecureStore/impl/rezozeve_copy.h"
#include "Interfaces/SecureStore/impl/rezozeve_layout.h"

#include <stdarg.h>

typedef struct rezozeveConfiguration {
    char* pDataFile;
    char* pDataFileBackup;
    char* pKeyFile;
    char* pKeyFileBackup;
    char* pLockFile;
    char* pDataDir;  // directories, for flushing renames
    char* pKeyDir;
} rezozeveConfiguration;

enum TraceLevel {
    REZOZEVE_TRCERR = 0,
    REZOZEVE_TRC1 = 1,
    REZOZEVE_TRC2 = 2,
    REZOZEVE_TRC3 = 3,
    REZOZEVE_TRC2_RETURNED = -2
};

// The configuration of the running operation (null outside one).
extern rezozeveConfiguration* gpConfigurationBuffer;
extern const unsigned char rezozeveDefaultGlobalKey[zori::kKeySize];

void rezozeve_APIFunctionEntry(const char* pFunctionName);
void rezozeve_APIFunctionExit(const char* pFunctionName, vuzo_zori_rc rc,
                              VUzoProcessingInfo** ppProcessingInfo);
// The end of a call that a cancel (pthread_cancel) unwinds from one of its
// waits: no result is left, and what the call held is given back.
void rezozeve_APIFunctionUnwound(const char* pFunctionName);
vuzo_zori_rc rezozeve_getConfiguration(rezozeveConfiguration** ppConfig);
void rezozeve_releaseConfiguration(rezozeveConfiguration* pConfig, bool force);
void rezozeve_ProcessingInfoFree(VUzoProcessingInfo* pProcessingInfo);
void rezozeve_clearMemoryFlags(void);
// The low-memory flag: set by a failed allocation, cleared only by
// rezozeve_clearMemoryFlags and rezozeve_activateMemoryCheck.
bool rezozeve_lowMemory(void);
// The error text collected in the running call (null when none), and its
// release at the call's end.
const char* rezozeve_collectedErrorText(void);
void rezozeve_discardErrorText(void);

vuzo_zori_rc rezozeve_lockSet(void);
vuzo_zori_rc rezozeve_lockRemove(void);
vuzo_zori_rc rezozeve_getKeyFromKeyfile(unsigned char* pGlobalKey);
// The key of the key file backup when one exists and is whole: 0 and
// *pFound true, or 0 and *pFound false; never an error (a fallback only).
void rezozeve_getKeyFromKeyfileBackup(unsigned char* pKey, bool* pFound);
vuzo_zori_rc rezozeve_checkForExistingBackupFiles(void);
void rezozeve_getEnvironmentInfo(unsigned char* pEnvironmentInfo);
vuzo_zori_rc rezozeve_getCHARforUTF8(const unsigned char* pInUTF8, size_t inLengthBytes,
                                     char** ppOut, bool replacementCharAllowed);
// The working HMAC key (16 bytes), to be wiped by the caller: 0 or -2.
vuzo_zori_rc rezozeve_getHmacWorkingKey(unsigned char* pKey);
// Random bytes from the operating system: 0, or an error number.
int rezozeve_randomBytes(unsigned char* pBuffer, size_t length);

void rezozeve_trace_at(const char* pFile, int line, int traceLevel, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
#define rezozeve_trace(level, ...) rezozeve_trace_at(__FILE__, __LINE__, (level), __VA_ARGS__)
// Hex dump at level 3; after the length come numberMasks pairs of
// (const void* start, const void* end) whose bytes show as '*'.
void rezozeve_hextrace(const void* startAddr, size_t length, int numberMasks, ...);

void* rezozeve_alloc(bool isU, size_t sizeR, size_t sizeU, const char* pFile, int line);
void rezozeve_free(void* pPointer, const char* pFile, int line);
// A character block holding a copy of s; null when memory runs out.
char* rezozeve_copyString(const char* s);
#define ZORI_ALLOC_RAW(n) static_cast<unsigned char*>(rezozeve_alloc(false, (n), 0, __FILE__, __LINE__))
#define ZORI_ALLOC_CHAR(n) static_cast<char*>(rezozeve_alloc(true, 0, (n), __FILE__, __LINE__))
#define ZORI_FREE(p) rezozeve_free((p), __FILE__, __LINE__)

// Whole-file helpers over descriptors. read_all reads up to n bytes at
// offset (fewer only at the end of the file); write_all writes n bytes or
// fails. Both retry on EINTR and return the count or -1.
long long rezozeve_preadAll(int fd, void* buf, size_t n, long long offset);
bool rezozeve_pwriteAll(int fd, const void* buf, size_t n, long long offset);
// Reads a whole file into a new raw block: 0, 1 (cannot be opened: errno
// tells), -9. *ppData may be null for an empty file.
int rezozeve_readFile(int fd, unsigned char** ppData, size_t* pSize);
// Creates a file with mode 0600 exclusively: the descriptor or -1. (A file
// that replaces another is made through FileAccess::FileReplacement.)
int rezozeve_createFile(const char* pPath);
// Opens an existing regular file (close-on-exec) with flags (O_RDONLY or
// O_RDWR): the descriptor, or -1 with errno, EINVAL for a name that leads
// to something else (a FIFO, a device, a directory), which is never waited
// on: the open does not block, and the type is checked on the descriptor.
int rezozeve_openRegular(const char* pPath, int flags);
// rezozeve_openRegular for reading.
int rezozeve_openRead(const char* pPath);
bool rezozeve_syncDirectory(const char* pDir);

// Test seams: forget the explicit configuration and the disabled environment;
// make the n-th next allocation fail (0 = never); a hook called at each step
// of a convert (crash tests): 0 its locks are held, 1 the backups are made,
// 2 the new data file is written, 3 the new key file is written, 4 the key
// file is placed, 5 the data file is placed, 6 the backups are removed.
void rezozeve_testResetConfiguration(void);
void rezozeve_testFailAllocation(int n);
// The wait between two read attempts of a get (600000 microseconds).
void rezozeve_testSetRetryWait(unsigned microseconds);
unsigned rezozeve_retryWait(void);
typedef void (*rezozeveConvertStepHook)(int step);
void rezozeve_testSetConvertStepHook(rezozeveConvertStepHook hook);
void rezozeve_convertStep(int step);

#endif
