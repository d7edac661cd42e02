// Per-thread forms of the glibc calls that return static storage, and thin
// reentrant wrappers.
//
// ThrTsd<Name> behaves like glibc's <name>, but keeps its result in a block
// that belongs to the calling thread: a result stays valid until the same
// function is called again in the same thread. The program tracectl carries
// them under glibc's own names (thrglibc.cpp); the client library does not
// change its host program's glibc, so its own code calls these names.
// Every one returns null (rand: the time) when the thread's block cannot be
// had; growable buffers that cannot grow give null with errno ENOMEM.
#ifndef KRN_THR_THRUXI_H
#define KRN_THR_THRUXI_H

#include <dirent.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <shadow.h>
#include <stddef.h>
#include <sys/types.h>
#include <time.h>

#include "flat/qortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tm* ThrTsdLocaltime(const time_t* clock);
struct tm* ThrTsdGmtime(const time_t* clock);
char* ThrTsdCtime(const time_t* clock);
char* ThrTsdAsctime(const struct tm* tm);
// A non-null string starts a new scan.
char* ThrTsdStrtok(char* s, const char* delim);
// Seed 1 in every new thread; srand does not change it.
int ThrTsdRand(void);
struct dirent64* ThrTsdReaddir64(DIR* dir);
char* ThrTsdTtyname(int fd);
char* ThrTsdGetlogin(void);
struct passwd* ThrTsdGetpwuid(uid_t uid);
struct passwd* ThrTsdGetpwnam(const char* name);
struct passwd* ThrTsdGetpwent(void);
struct group* ThrTsdGetgrgid(gid_t gid);
struct group* ThrTsdGetgrnam(const char* name);
struct spwd* ThrTsdGetspent(void);
// The service and host lookups use a fixed 1025-byte buffer per thread; the
// host lookups leave the resolver's code in h_errno.
struct servent* ThrTsdGetservent(void);
struct servent* ThrTsdGetservbyport(int port, const char* proto);
struct servent* ThrTsdGetservbyname(const char* name, const char* proto);
struct hostent* ThrTsdGethostent(void);
struct hostent* ThrTsdGethostbyaddr(const void* addr, socklen_t len, int type);
struct hostent* ThrTsdGethostbyname(const char* name);

// Reentrant wrappers: the glibc _r call with the caller's storage.
int ThrRand(unsigned int* seed);
struct tm* ThrGmtime(const time_t* clock, struct tm* result);
struct tm* ThrLocaltime(const time_t* clock, struct tm* result);
char* ThrCtime(const time_t* clock, char* buffer);  // buffer of 26
char* ThrAsctime(const struct tm* tm, char* buffer); // buffer of 26
char* ThrStrtok(char* s, const char* delim, char** save_ptr);

// The system's text for errnum in buffer (size bytes, size >= 1); a text that
// does not fit gives "(errnum) - error text too long" cut to the buffer. Null
// for size < 1.
QOR_UC* ThrStrError(int errnum, QOR_UC* buffer, int size);

#ifdef __cplusplus
}
#endif

#endif
