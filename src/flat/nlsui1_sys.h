// 16-bit front ends of system calls and of the environment. Each converts
// its QOR_UTF16 arguments to UTF-8 in a buffer of fixed size, calls the
// platform function and converts 8-bit results back; the result and errno
// are the platform call's. A null string argument is passed on as null where
// the call gives it a meaning (dlopen, system); elsewhere it gives EFAULT.
//
// An argument whose UTF-8 form does not fit its buffer (path 4097 bytes,
// symbol and variable names 256, command 2048, open mode 64, strftime format
// 256) is reported on the diagnostic channel and fails with ENAMETOOLONG
// without any system call: a cut name could name another file.
#ifndef FLAT_NLSUI1_SYS_H
#define FLAT_NLSUI1_SYS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>
#include <time.h>

#include "flat/qortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// U2sToUtf8s into destLen bytes. When the text does not fit whole (the
// buffer filled, or a character cut off) it reports the too-short array
// (lenName, funcId, destName), sets ENAMETOOLONG, leaves dest terminated
// and returns destLen; otherwise the bytes converted.
size_t nlsui_U2sToUtf8s_checked(char* dest, const QOR_UTF16* src, size_t destLen, const char* file, int line,
                                const char* funcId, const char* destName, const char* lenName);
// Utf8sToU2s into destLen units; (size_t)-1 (invalid UTF-8, traced) or
// destLen (too short, traced, ENAMETOOLONG) are failures.
size_t nlsui_Utf8sToU2s_checked(QOR_UTF16* dest, const char* src, size_t destLen, const char* file, int line,
                                const char* funcId, const char* destName, const char* lenName);

int mkdirU16(const QOR_UTF16* path, mode_t mode);
int chmodU16(const QOR_UTF16* path, mode_t mode);
int chdirU16(const QOR_UTF16* path);
int accessU16(const QOR_UTF16* path, int mode);
int removeU16(const QOR_UTF16* path);
// Either argument null: EFAULT and -1, no call.
int renameU16(const QOR_UTF16* from, const QOR_UTF16* to);
void* dlopenU16(const QOR_UTF16* path, int mode);
void* dlsymU16(void* handle, const QOR_UTF16* name);
int systemU16(const QOR_UTF16* command);
// Null path or mode: null without a call.
FILE* fopenU16(const QOR_UTF16* path, const QOR_UTF16* mode);
// The mode argument is read only when oflag holds O_CREAT (else 0 is passed).
int openU16(const QOR_UTF16* path, int oflag, ...);
int vopenU16(const QOR_UTF16* path, int oflag, va_list args);

// 16-bit value of an environment variable, or null (unset, name too long,
// invalid UTF-8). An empty value gives a static empty string. Every result
// stays readable for the life of the process, also after its variable
// changed, and is handed out again whenever the variable has that value once
// more: memory grows with each new value a variable takes. Never free it.
QOR_UTF16* getenvU16(const QOR_UTF16* name);
// Hands a UTF-8 copy to putenv; the copy is freed once it has left the
// environment. 0, or -1.
int putenvU16(const QOR_UTF16* string);
// Working directory in wbuf (size units), or with a null wbuf in a new
// string the caller frees. Null with ERANGE when it does not fit.
QOR_UTF16* getcwdU16(QOR_UTF16* wbuf, size_t size);
// The last dynamic-loading error in a static buffer (any thread's next call
// overwrites it), or null.
QOR_UTF16* dlerrorU16(void);
// Units stored in wstring, or 0 (also when length is not above them).
size_t strftimeU16(QOR_UTF16* wstring, size_t length, const QOR_UTF16* wformat, const struct tm* tm);

// An odd address: the error goes to standard error and the process aborts,
// unless QORCASTRAW2UCCHK is exactly "0". Returns addr.
QOR_UTF16* nlsui_cast_raw2uc(void* addr, const QOR_UTF16* file, int line);

// Arrays of 16-bit copies of the command line and of the environment, ended
// by a null pointer; freed with nlsui_freeenvironU (which returns 1). An
// allocation failure (or invalid UTF-8 on the command line) exits the
// process with status -1; an environment entry that is not UTF-8 is dropped.
QOR_UTF16** nlsui_alloc_wcsar(int cnt, char** argv);
QOR_UTF16** nlsui_alloc_env(char** envp);
QOR_UTF16** nlsui_getenvironU(void);
int nlsui_freeenvironU(QOR_UTF16** ep);

#ifdef __cplusplus
}

namespace forkhold {
class Mutex;
}
// The lock of getenvU16 and putenvU16 (flat/forkhold.h), for tests that
// hold it.
forkhold::Mutex* nlsui_env_lock(void);
#endif

#endif
