// The C library's calls that take a lock of the C library's own, which its
// fork() neither takes nor frees: a child forked while another thread held
// one waits on it for good in its own first such call. Every call of the
// library goes through these (Execution/ForkLocks.hpp, "locks of the C
// library and other libraries").
//
// Time conversions and environment changes take the C library's time-zone
// lock (which tzset holds while it reads TZ and the zone file) or its
// environment lock. Each is made here under one lock of ours, "flat/clib",
// with cancellation disabled: a fork handler of its own takes that lock
// (flat/forkhold.h, the lowest floor), so a fork waits until no thread of
// the library is inside one, and the child finds the C library's locks
// free. The holder calls nothing but the C library's function, which reads
// local files at most (the zone file): it never waits for another lock of
// ours. Cost: an uncontended mutex around a call that takes the C library's
// process-wide lock anyway.
//
// User lookups: the process's first name-service lookup reads
// nsswitch.conf and binds its modules under the C library's module-list and
// action locks, which its fork does not reset either. The lookups are not
// held off from forks (a lookup may wait for a name-service daemon or a
// directory server, and a module it loads may register fork handlers,
// which a fork waiting for it would block). Instead the first lookup, of
// the effective and the real user, is made when the program is loaded,
// before its threads start, by the file of clib_getpwuid_r: every program
// that looks a user up through it has it. Later lookups of those users find
// the configuration read and their modules bound, and take neither lock
// (until nsswitch.conf changes while the process runs).
#ifndef FLAT_CLIBCALL_H
#define FLAT_CLIBCALL_H

#include <pwd.h>
#include <stddef.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// As the C library's functions of the same names without "clib_".
struct tm* clib_localtime_r(const time_t* t, struct tm* result);
struct tm* clib_gmtime_r(const time_t* t, struct tm* result);
char* clib_ctime_r(const time_t* t, char* buffer);  // 26 characters
time_t clib_mktime(struct tm* tm);
time_t clib_timegm(struct tm* tm);
size_t clib_strftime(char* text, size_t size, const char* format, const struct tm* tm);
int clib_putenv(char* nameValue);

int clib_getpwuid_r(uid_t uid, struct passwd* entry, char* buffer, size_t size, struct passwd** found);

#ifdef __cplusplus
}
#endif

#endif
