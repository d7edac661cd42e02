// Thread layer of the kernel support library: plain functions over POSIX
// threads with results of type THR_ERR_TYPE.
//
// The layer has three levels. Not initialised: nothing exists. Initialised
// (ThrIProcInit, reached on demand by the synchronisation objects and the
// per-thread block): the layer's mutexes, thread table and keys work.
// Threaded (only after ThrProcInit): thread creation, waits, kills and the
// non-recursive locks become real; before that they return THR_ERR_NOT_INITED
// or do nothing. ThrProcExit returns to not initialised; in a program it runs
// at exit, after ThrSharedLibraryAware it is left to the library's owner.
#ifndef KRN_THR_THRXX_H
#define KRN_THR_THRXX_H

#include <pthread.h>
#include <stddef.h>

#include "flat/qortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  THR_ERR_OK = 0,
  THR_ERR_ALIVE = 1,
  THR_ERR_BAD_PARM = 2,
  THR_ERR_EXISTS = 3,
  THR_ERR_INTERNAL = 4,
  THR_ERR_INVALID_ID = 5,
  THR_ERR_INVALID_KEY = 6,
  THR_ERR_NO_MEMORY = 7,
  THR_ERR_NOT_INITED = 8,
  THR_ERR_NOT_LOCKED = 9,
  THR_ERR_NOT_OWNER = 10,
  THR_ERR_NOT_SUPPORTED = 11,
  THR_ERR_OS = 12,
  THR_ERR_WOULD_DEADLK = 13,
  THR_ERR_NO_RESOURCE = 14,
  THR_ERR_TIMEOUT = 15
} THR_ERR_TYPE;

// The POSIX thread handle (the width of pthread_t); all bits set is no thread.
typedef pthread_t THR_ID_TYPE;
typedef pthread_t THR_OS_ID;
#define THR_INVALID_ID ((THR_ID_TYPE)-1)

// A thread-specific data key; all bits set is a key not yet created.
typedef pthread_key_t THR_KEY_TYPE;
#define THR_INVALID_KEY ((THR_KEY_TYPE)-1)

typedef void (*THR_KEY_DESTRUCTOR_FUNC)(void* value);
// Start function of a thread: takes the argument, returns the exit code.
typedef unsigned long (*THR_CREATE_FUNC)(void* arg);

typedef struct {
  int scope;          // 0 default, 1 system scope, 2 process scope
  int detachedstate;  // 0 default or 1 joinable, 2 detached
  size_t stacksize;   // bytes; 0 = default
} THR_ATTRIB;

// Room for ThrId2Str: an unsigned long in decimal and its terminator.
#define THR_ID_STR_SIZE 24

// Process level.
THR_ERR_TYPE ThrProcInit(void);   // initialises and switches to threaded
THR_ERR_TYPE ThrIProcInit(void);  // initialises once; 0 or THR_ERR_OS
void ThrProcExit(void);           // frees table and mutexes, clears both levels
void ThrSharedLibraryAware(void); // no exit handler is registered afterwards
QOR_BOOL ThrIsThreaded(void);

// Threads. The out id is -1 unless the thread was created.
THR_ERR_TYPE ThrCreate(THR_CREATE_FUNC func, void* arg, THR_ID_TYPE* id);
THR_ERR_TYPE ThrCreate2(const THR_ATTRIB* attrib, THR_CREATE_FUNC func, void* arg, THR_ID_TYPE* id);
// Waits for one thread, or with THR_INVALID_ID for every registered thread
// but the caller (then the exit code is the last non-zero one). Only threads
// the table lists as joinable are joined: any other id gives
// THR_ERR_INVALID_ID, as does one already joined or detached.
THR_ERR_TYPE ThrWait(THR_ID_TYPE id, unsigned long* exitcode);
// Waits for any one registered joinable thread to end; THR_ERR_WOULD_DEADLK
// with id -1 when the caller is the only joinable thread.
THR_ERR_TYPE ThrWaitAll(THR_ID_TYPE* id, unsigned long* exitcode);
// The exit code of an ended thread without blocking; THR_ERR_ALIVE while it runs.
THR_ERR_TYPE ThrExitCode(THR_ID_TYPE id, unsigned long* exitcode);
void ThrExit(unsigned long exitcode);
THR_ERR_TYPE ThrKill(THR_ID_TYPE id, int sig);
THR_ERR_TYPE ThrCancel(THR_ID_TYPE id);
THR_ERR_TYPE ThrDetach(THR_ID_TYPE id);
THR_ERR_TYPE ThrCleanup(void);  // removes the caller's table entry

// Keys. ThrKeyGet gives THR_ERR_EXISTS for a key it created before.
THR_ERR_TYPE ThrKeyGet(THR_KEY_TYPE* key, THR_KEY_DESTRUCTOR_FUNC destructor);
THR_ERR_TYPE ThrKeyDel(THR_KEY_TYPE* key);
// Both create a key that is still -1 first (without destructor).
void* ThrKeyVarGet(THR_KEY_TYPE* key);
THR_ERR_TYPE ThrKeyVarSet(THR_KEY_TYPE* key, void* value);

// Counters; the new value. Under the counter mutex once threaded.
unsigned long ThrVarIncrement(unsigned long* var);
unsigned long ThrVarDecrement(unsigned long* var);
unsigned long ThrVarSet(unsigned long* var, unsigned long value);

void* ThrMalloc(size_t size, int caller, int seed);
THR_ERR_TYPE ThrFree(void* p);
THR_ID_TYPE ThrGetCurrentId(void);
int ThrIdEqual(THR_ID_TYPE a, THR_ID_TYPE b);
// Writes the id with "%lu" into buf (THR_ID_STR_SIZE bytes); returns buf.
char* ThrId2Str(char* buf, THR_ID_TYPE id);
const char* ThrErrToStr(int err);
void ThrCleanupKeyMem(void);

// POSIX back end.
THR_ERR_TYPE ThrPCreate(const THR_ATTRIB* attrib, THR_CREATE_FUNC func, void* arg, THR_ID_TYPE* id,
                        THR_OS_ID* os_id);
THR_ERR_TYPE ThrPWait(THR_ID_TYPE id, unsigned long* exitcode);
THR_ERR_TYPE ThrPExitCode(THR_ID_TYPE id, unsigned long* exitcode);
THR_ERR_TYPE ThrPWaitAll(const THR_OS_ID* ids, int count, THR_ID_TYPE* id, unsigned long* exitcode);
THR_ERR_TYPE ThrPKill(THR_ID_TYPE id, int sig);
THR_ERR_TYPE ThrPCancel(THR_ID_TYPE id);
THR_ERR_TYPE ThrPDetach(THR_ID_TYPE id);
void ThrPExit(unsigned long exitcode);
THR_ERR_TYPE ThrPKeyGet(THR_KEY_TYPE* key, THR_KEY_DESTRUCTOR_FUNC destructor);
THR_ERR_TYPE ThrPKeyDel(THR_KEY_TYPE key);
void* ThrPKeyVarGet(THR_KEY_TYPE key);
THR_ERR_TYPE ThrPKeyVarSet(THR_KEY_TYPE key, void* value);
char* ThrPId2Str(char* buf, THR_ID_TYPE id);
int ThrPModInit(void);
int ThrPModExit(void);

#ifdef __cplusplus
}
#endif

#endif
