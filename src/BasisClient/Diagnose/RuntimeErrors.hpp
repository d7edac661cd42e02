// The runtime's error definitions. Each is reached through its accessor,
// component + "__" + name (Synchronization__ERR_SYS_MTX_LOCK()), or the tag
// constant Component::NAME wherever a const duz::error_code& is expected.
// All use the generic category; texts name their message arguments as
// $name$ ($sysrc$ and $sysmsg$ come from duz::msgarg_sysrc).
#ifndef BASISCLIENT_DIAGNOSE_RUNTIMEERRORS_HPP
#define BASISCLIENT_DIAGNOSE_RUNTIMEERRORS_HPP

#include "duz/error_code"

// X(component, name, number, text)
#define BASIS_RUNTIME_ERROR_LIST(X)                                                                \
  X(FileAccess, ERR_FILE_GENERIC_ERROR, 2000001, "Generic file error")                             \
  X(Synchronization, ERR_SYS_MTX_GENERIC, 2010001, "Error in SystemMutex generic: rc=$sysrc$: $sysmsg$") \
  X(Synchronization, ERR_SYS_MTX_INIT, 2010002, "Error in SystemMutex init: rc=$sysrc$: $sysmsg$")  \
  X(Synchronization, ERR_SYS_MTX_LOCK, 2010003, "Error in SystemMutex lock: rc=$sysrc$: $sysmsg$")  \
  X(Synchronization, ERR_SYS_MTX_UNLOCK, 2010004, "Error in SystemMutex unlock: rc=$sysrc$: $sysmsg$") \
  X(Synchronization, ERR_SYS_MTX_LOCKED_BY_OTHER, 2010005,                                         \
    "Error in SystemMutex locked by other thread/task $m_pOwner$ $m_lockCount$")                   \
  X(Synchronization, ERR_SYS_MTX_TIMEDLOCK, 2010006,                                               \
    "Error in TimedSystemMutex timedlock: rc=$sysrc$: $sysmsg$")                                   \
  X(Synchronization, ERR_SYS_MTX_RECURSIVELOCK, 2010007,                                           \
    "Error in TimedSystemMutex the mutex is already locked by this thread")                       \
  X(Synchronization, ERR_SYS_SEM_GENERIC, 2010011, "Error in SystemSemaphore generic: rc=$sysrc$: $sysmsg$") \
  X(Synchronization, ERR_SYS_SEM_INIT, 2010012, "Error in SystemSemaphore init: rc=$sysrc$: $sysmsg$") \
  X(Synchronization, ERR_SYS_SEM_DESTROY, 2010013, "Error in SystemSemaphore destroy: rc=$sysrc$: $sysmsg$") \
  X(Synchronization, ERR_SYS_SEM_WAIT, 2010014, "Error in SystemSemaphore wait: rc=$sysrc$: $sysmsg$") \
  X(Synchronization, ERR_SYS_SEM_SIGNAL, 2010015, "Error in SystemSemaphore signal: rc=$sysrc$: $sysmsg$") \
  X(Synchronization, ERR_SYS_CONDVAR_INIT, 2010016, "Error in SystemCondVariable init: rc=$sysrc$: $sysmsg$") \
  X(Synchronization, ERR_SYS_CONDVAR_DESTROY, 2010017,                                             \
    "Error in SystemCondVariable destroy: rc=$sysrc$: $sysmsg$")                                   \
  X(Synchronization, ERR_SYS_CONDVAR_WAIT, 2010018, "Error in SystemCondVariable wait: rc=$sysrc$: $sysmsg$") \
  X(Synchronization, ERR_SYS_CONDVAR_SIGNAL, 2010019,                                              \
    "Error in SystemCondVariable signal: rc=$sysrc$: $sysmsg$")                                    \
  X(Synchronization, ERR_MUTEX_LOCKED_UNEXPECTED, 2010025,                                         \
    "Error in Mutex destructor: locked unexpected lockCount=$lockCount$ owner=$owner$ ownerName=$ownerName$") \
  X(Synchronization, ERR_RWLOCK_NOTINTEND, 2010043, "Error in RWLock not locked intend")           \
  X(Synchronization, ERR_RWLOCK_NOTEXCLUSIVE, 2010044, "Error in RWLock not locked exclusive")     \
  X(Synchronization, ERR_RWLOCK_LOCKED_UNEXPECTED, 2010046, "Error in RWLock destructor: locked unexpected") \
  X(Synchronization, ERR_RWLOCK_NOTENOUGH_SHARED, 2010047,                                         \
    "Error in RWLock not enough shared locks to unlock")                                          \
  X(Synchronization, ERR_RWLOCK_TOOMANY_SHARED, 2010048,                                           \
    "Error in RWLock too many shared locks, counter overflow")                                    \
  X(Synchronization, ERR_SYS_RW_LOCK, 2010080, "Error in SystemReadWriteLock rc=$sysrc$: $sysmsg$") \
  X(Synchronization, ERR_SYS_RW_LOCKED_UNEXPECTED, 2010081,                                        \
    "Error in SystemReadWriteLock locked unexpected $m_pOwner$ $m_Counter$")                       \
  X(Synchronization, ERR_SYS_EVENT_LOCK, 2010090, "Error in SystemEvent rc=$sysrc$: $sysmsg$")     \
  X(Execution, ERR_EXEC_THREAD_JOIN_ERR, 2040002, "Thread join error: $reason$; $condition$")      \
  X(System, ERR_SYS_GENERIC, 2050001, "System error: $msg$, rc=$sysrc$: $sysmsg$")                 \
  X(System, ERR_SYS_MEMORYMAP_OPEN_ERR, 2050030, "Error open memory mapping $name$, rc=$sysrc$: $sysmsg$") \
  X(System, ERR_SYS_MEMORYMAP_FLUSH_ERR, 2050032,                                                  \
    "Error flush memory mapping $base$ $length$, rc=$sysrc$: $sysmsg$")                            \
  X(System, ERR_SYS_MEMORYMAP_FLUSHINVALID_ERR, 2050033,                                           \
    "Error try to flush private or not writeable memory mapping $base$ , $length$ , $flags$")      \
  X(Basis, ERR_BASE_CRASH, 2100002, "$reason$")                                                    \
  X(Basis, ERR_BASE_CRASH_DETAIL, 2100003, "$reason$ ($detail$)")                                  \
  X(Basis, ERR_BASE_TIMESTAMP, 2100004, "Invaild or unknown timestamp format: $timestamp$")        \
  X(Diagnose, ERR_DIAGNOSE_FILE_CANNOT_OPEN, 2120002, "Cannot open file $file$, rc=$sysrc$: $sysmsg$") \
  X(Diagnose, ERR_DIAGNOSE_DUP_TOPIC_ERROR, 2120003, "Duplicate Topic: $topic$")                   \
  X(Diagnose, ERR_DIAGNOSE_UNKNOWN_TRACE_LEVEL_ERROR, 2120004, "Unknown TraceLevel: $level$")      \
  X(Diagnose, ERR_DIAGNOSE_UNKNOWN_TRACE_LEVEL_STR_ERROR, 2120005, "Unknown TraceLevel String: $level$") \
  X(Diagnose, ERR_DIAGNOSE_UNKNOWN_TRACE_TOPIC_ERROR, 2120006, "Unknown TraceTopic: $topic$")

// Only the component and the name reach DUZ_DECLARE_ERROR; this expansion drops the number and the
// text, so editing an entry's number or message changes nothing declared in this header, while
// renaming a component or a name changes the identifiers callers use. For example,
// X(Synchronization, ERR_SYS_MTX_LOCK, 2010003, "...") becomes DUZ_DECLARE_ERROR(Synchronization,
// ERR_SYS_MTX_LOCK). In the list each component keeps its own block of numbers: FileAccess
// 2000xxx, Synchronization 2010xxx, Execution 2040xxx, System 2050xxx, Basis 2100xxx, Diagnose
// 2120xxx.
#define BASIS_DECLARE_RUNTIME_ERROR(NS, NAME, NUMBER, TEXT) DUZ_DECLARE_ERROR(NS, NAME)
// Expands every entry of the list once, at global scope, back to back with no separator between
// entries, so each DUZ_DECLARE_ERROR expansion must be a complete declaration on its own. The
// helper macro is undefined right after, so it cannot clash with another expansion of the same
// list that picks other columns of each entry.
BASIS_RUNTIME_ERROR_LIST(BASIS_DECLARE_RUNTIME_ERROR)
#undef BASIS_DECLARE_RUNTIME_ERROR

#endif
