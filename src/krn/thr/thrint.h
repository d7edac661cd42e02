// Internals of the thread layer shared by its units and its tests.
#ifndef KRN_THR_THRINT_H
#define KRN_THR_THRINT_H

#include <stddef.h>
#include <sys/time.h>
#include <time.h>

#include "krn/thr/thrxx.h"

// The stack size ThrPCreate sets for a requested size (0 = none) when the
// system's default is default_size: at least 16 KiB for a given size, the
// default or 512 KiB, whichever is larger, for none.
size_t ThrIStackSize(size_t requested, size_t default_size);

// Absolute deadline of a wait of timeout_ms (> 0) from the time of day now.
struct timespec ThrIDeadline(const struct timeval* now, int timeout_ms);

// Pause of a wait for any thread that found none ended (1 s); a test seam.
extern unsigned ThrIWaitAllPauseUs;

// 1 while a wait for all threads runs; a test seam.
QOR_BOOL ThrIWaitAllRunning(void);

// 1 once the layer is initialised.
QOR_BOOL ThrIIsInited(void);

namespace forkhold {
class Mutex;
}
// The locks a fork holds (flat/forkhold.h), for tests that hold one: the
// layer's init_mutex, cs_thrlib, cs_thrtab and cs_thrinc by index 0 to 3
// (null past them), and the critical sections' cs_init_mutex.
forkhold::Mutex* ThrITableLock(int index);
forkhold::Mutex* ThrICSInitLock(void);

#endif

#ifndef KRN_THR_THRINT_TSD
#define KRN_THR_THRINT_TSD

#include <dirent.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <shadow.h>

// Fixed buffers of the service and host lookups.
#define THRI_FIXED_BUFFER 1025

// The calling thread's block of results, allocated zero-filled on its first
// call of a per-thread function and freed by the key's destructor.
struct thr_tsd_struct {
  char asctime_buffer[26];
  char ctime_buffer[26];
  struct tm gmtime_result;
  struct tm localtime_result;
  unsigned int rand_seed;  // 1 in a new block
  char* strtok_last;
  char* ttyname_buffer;
  size_t ttyname_buffer_len;
  struct group getgrnam_result;
  char* getgrnam_buffer;
  size_t getgrnam_buffer_len;
  struct group getgrgid_result;
  char* getgrgid_buffer;
  size_t getgrgid_buffer_len;
  struct hostent gethostbyname_result;
  struct hostent gethostbyaddr_result;
  struct hostent gethostent_result;
  alignas(void*) char gethostbyname_buffer[THRI_FIXED_BUFFER];
  alignas(void*) char gethostbyaddr_buffer[THRI_FIXED_BUFFER];
  alignas(void*) char gethostent_buffer[THRI_FIXED_BUFFER];
  alignas(void*) char getservbyname_buffer[THRI_FIXED_BUFFER];
  alignas(void*) char getservbyport_buffer[THRI_FIXED_BUFFER];
  alignas(void*) char getservent_buffer[THRI_FIXED_BUFFER];
  struct passwd getpwent_result;
  char* getpwent_buffer;
  size_t getpwent_buffer_len;
  char* getlogin_buffer;
  size_t getlogin_buffer_len;
  struct passwd getpwnam_result;
  char* getpwnam_buffer;
  size_t getpwnam_buffer_len;
  struct passwd getpwuid_result;
  char* getpwuid_buffer;
  size_t getpwuid_buffer_len;
  struct servent getservent_result;
  struct servent getservbyname_result;
  struct servent getservbyport_result;
  struct spwd getspent_result;
  char* getspent_buffer;
  size_t getspent_buffer_len;
  struct dirent64 readdir_result;
};

// The calling thread's block, created on first use; null when the layer,
// its key or the memory cannot be had.
struct thr_tsd_struct* ThrIGlobGet(void);
// Frees a block (the calling thread's when null) with its buffers.
void ThrIDestructor(void* block);

// How a growable buffer starts and grows: a call that fails with ERANGE is
// repeated with step more bytes while the buffer is not above limit.
struct ThrIGrowRule {
  size_t start, step, limit;
};
extern const struct ThrIGrowRule ThrIGrowTtyname;   // 64, 64, 1024
extern const struct ThrIGrowRule ThrIGrowGetlogin;  // 10, 9, 1 MiB
extern const struct ThrIGrowRule ThrIGrowDatabase;  // 1024, 1024, 1 MiB
extern const struct ThrIGrowRule ThrIGrowShadow;    // 1025, 1025, 1 MiB

// Runs call(buffer, size, context), which returns 0 or an error number, in
// *buf (allocated by the rule when null, *len its size), enlarging it on
// ERANGE by the rule. ENOMEM when the buffer cannot be had or grown.
int ThrIGrowCall(char** buf, size_t* len, const struct ThrIGrowRule* rule,
                 int (*call)(char* buffer, size_t size, void* context), void* context);

#endif
