// Synchronisation objects of the thread layer: mutexes, recursive mutexes,
// critical sections, events, a reader/writer lock and a counting semaphore.
//
// Plain mutexes, critical sections and events do nothing and report success
// until the layer is threaded (ThrProcInit); recursive mutexes always lock.
// Time-outs are milliseconds: -1 waits without limit, 0 does not wait.
// Objects live in the caller's memory; Delete releases the system resources.
#ifndef KRN_THR_THRCSUXI_H
#define KRN_THR_THRCSUXI_H

#include <pthread.h>

#include "krn/thr/thrxx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef pthread_mutex_t THR_MTX_TYPE;
typedef pthread_mutex_t THR_CS_LOCK_TYPE;

typedef struct {
  int depth;          // lock nesting count
  THR_ID_TYPE owner;  // -1 after initialisation, not maintained
  pthread_mutex_t mutex;
  QOR_UC* userid;     // private copy of the tag, or null
} THR_RECMTX_TYPE;

// Value of cs_init_done once initialised; a zero-filled section is a valid
// section not yet initialised.
#define THR_CS_INIT_DONE 0x444F4E45

typedef struct {
  int cs_init_done;
  int depth;
  THR_ID_TYPE owner;
  THR_CS_LOCK_TYPE thr_cs;
  QOR_UC* userid;
} THR_CS_TYPE;

typedef struct {
  pthread_cond_t cv;
  pthread_mutex_t mutex;
  int state;  // 1 set, 0 reset
} THR_EVT_TYPE;

typedef struct {
  THR_MTX_TYPE mutex;
  THR_EVT_TYPE signal_readers;
  THR_EVT_TYPE signal_writers;
  int lock;  // 0 free, -1 held by a writer, n > 0 held by n readers
  int writers_waiting;
} THR_RWL_TYPE;

typedef struct {
  THR_MTX_TYPE mutex;
  THR_EVT_TYPE signal;
  int count;
} THR_SEM_TYPE;

THR_ERR_TYPE ThrMtxInit(THR_MTX_TYPE* m, const QOR_UC* tag);
THR_ERR_TYPE ThrMtxLock(THR_MTX_TYPE* m);
THR_ERR_TYPE ThrMtxUnlock(THR_MTX_TYPE* m);
// THR_ERR_NOT_OWNER when the mutex is busy.
THR_ERR_TYPE ThrMtxTryLock(THR_MTX_TYPE* m);
THR_ERR_TYPE ThrMtxDelete(THR_MTX_TYPE* m);

// An unlock without a matching lock writes a panic line naming the tag to
// standard error and aborts the process.
THR_ERR_TYPE ThrRecMtxInit(THR_RECMTX_TYPE* m, const QOR_UC* tag);
THR_ERR_TYPE ThrRecMtxLock(THR_RECMTX_TYPE* m);
THR_ERR_TYPE ThrRecMtxUnlock(THR_RECMTX_TYPE* m);
THR_ERR_TYPE ThrRecMtxDelete(THR_RECMTX_TYPE* m);
// In the child of a fork whose prepare handler took m's mutex, so that no
// thread but the forking one held it: gives back the handler's hold, and
// the forking thread keeps its own. The mutex names its holder by the id
// the thread had in the parent, which a plain unlock in the child refuses:
// it is given the child's thread first.
THR_ERR_TYPE ThrRecMtxForkChild(THR_RECMTX_TYPE* m);

// Critical sections initialise themselves on the first lock; an unlock
// without a matching lock panics as for recursive mutexes.
THR_ERR_TYPE ThrCSInit2(THR_CS_TYPE* cs, const QOR_UC* tag);
THR_ERR_TYPE ThrCSLock(THR_CS_TYPE* cs);
THR_ERR_TYPE ThrCSUnlock(THR_CS_TYPE* cs);
THR_ERR_TYPE ThrCSDelete(THR_CS_TYPE* cs);

// ThrEvtSet wakes every waiter: ThrEvtWait passes them all (manual reset),
// ThrEvtWaitReset lets exactly one pass and resets the event.
THR_ERR_TYPE ThrEvtInit(THR_EVT_TYPE* e);
THR_ERR_TYPE ThrEvtSet(THR_EVT_TYPE* e);
THR_ERR_TYPE ThrEvtReset(THR_EVT_TYPE* e);
THR_ERR_TYPE ThrEvtWait(THR_EVT_TYPE* e, int timeout_ms);
THR_ERR_TYPE ThrEvtWaitReset(THR_EVT_TYPE* e, int timeout_ms);
THR_ERR_TYPE ThrEvtDelete(THR_EVT_TYPE* e);

// Writers first: a reader that arrives while a writer waits is held back.
THR_ERR_TYPE ThrRwlInit(THR_RWL_TYPE* l, const QOR_UC* tag);
THR_ERR_TYPE ThrRwlSharedLock(THR_RWL_TYPE* l, int timeout_ms);
THR_ERR_TYPE ThrRwlExclusiveLock(THR_RWL_TYPE* l, int timeout_ms);
THR_ERR_TYPE ThrRwlUnlock(THR_RWL_TYPE* l);
THR_ERR_TYPE ThrRwlDelete(THR_RWL_TYPE* l);

// Only a count of 1 can be taken at a time (THR_ERR_NOT_SUPPORTED otherwise).
THR_ERR_TYPE ThrSemInit(THR_SEM_TYPE* s, int count, const QOR_UC* info);
THR_ERR_TYPE ThrSemDown(THR_SEM_TYPE* s, int count);
THR_ERR_TYPE ThrSemUp(THR_SEM_TYPE* s, int count);
THR_ERR_TYPE ThrSemDelete(THR_SEM_TYPE* s);

int ThrIInit(void);
int ThrIExit(void);

#ifdef __cplusplus
}
#endif

#endif
