// Per-thread forms of glibc's static-result calls, the reentrant wrappers and
// ThrStrError.
#include "krn/thr/thruxi.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "flat/clibcall.h"
#include "i18n/qoru16/u16_str.h"
#include "krn/rscp/rscpsca7.h"
#include "krn/thr/thrint.h"

// A rule's buffer sizes run from start in steps of step, and growth continues while the size is
// not above limit. For ttyname that gives 64, 128, …, 1024 and then 1088, the largest size tried.
const ThrIGrowRule ThrIGrowTtyname = {64, 64, 1024};
// Sizes 10, 19, 28, … up to just past 1 MiB.
const ThrIGrowRule ThrIGrowGetlogin = {10, 9, 1048576};
const ThrIGrowRule ThrIGrowDatabase = {1024, 1024, 1048576};
const ThrIGrowRule ThrIGrowShadow = {1025, 1025, 1048576};

namespace {

// Created lazily by ThrIGlobGet and tested there without a lock, so it is only read and written
// atomically; ThrKeyGet stores it under the layer's library mutex.
THR_KEY_TYPE thr_tsd_key = THR_INVALID_KEY;

// Only the heap buffers of the growable lookups are freed here; the fixed arrays belong to the
// block itself. A lookup never called leaves its pointer null from calloc, and freeing null does
// nothing.
void free_buffers(thr_tsd_struct* b) {
  free(b->getgrnam_buffer);
  free(b->getgrgid_buffer);
  free(b->getlogin_buffer);
  free(b->getpwent_buffer);
  free(b->getpwnam_buffer);
  free(b->getpwuid_buffer);
  free(b->ttyname_buffer);
  free(b->getspent_buffer);
}

// Adapts a lambda to ThrIGrowCall's plain callback.
template <typename Fn> int grow(char** buf, size_t* len, const ThrIGrowRule& rule, Fn fn) {
  // A lambda without captures converts to the plain callback; fn lives in this frame for the whole
  // ThrIGrowCall, so passing its address as context is enough.
  return ThrIGrowCall(
      buf, len, &rule, [](char* b, size_t n, void* ctx) { return (*static_cast<Fn*>(ctx))(b, n); }, &fn);
}

// The result of a growable lookup: the record on success, else null with
// errno set from the call's error (a missing entry leaves errno alone).
template <typename R> R* lookup_result(int rc, R* found) {
  // rc 0 with found null means no such entry.
  if (rc == 0 && found) return found;
  if (rc != 0) errno = rc;
  return nullptr;
}

}  // namespace

int ThrIGrowCall(char** buf, size_t* len, const ThrIGrowRule* rule,
                 int (*call)(char* buffer, size_t size, void* context), void* context) {
  // The buffer and its length stay in the thread's block, so a later call starts from the size an
  // earlier call grew to.
  if (!*buf) {
    *buf = static_cast<char*>(malloc(rule->start));
    if (!*buf) return ENOMEM;
    *len = rule->start;
  }
  for (;;) {
    int rc = call(*buf, *len, context);
    // Any result but ERANGE ends the loop, and so does ERANGE once the size is above limit; the
    // caller then sees ERANGE.
    if (rc != ERANGE || *len > rule->limit) return rc;
    // If realloc fails, the old buffer stays in *buf with its length unchanged, and the thread's
    // destructor still frees it.
    char* bigger = static_cast<char*>(realloc(*buf, *len + rule->step));
    if (!bigger) return ENOMEM;
    *buf = bigger;
    *len += rule->step;
  }
}

thr_tsd_struct* ThrIGlobGet(void) {
  // Initialises the layer's tables but does not make it threaded, so blocks also work in a program
  // that never calls ThrProcInit.
  if (ThrIProcInit() != THR_ERR_OK) return nullptr;
  if (__atomic_load_n(&thr_tsd_key, __ATOMIC_ACQUIRE) == THR_INVALID_KEY) {
    // Two threads may both see no key. The second one into ThrKeyGet finds the key already listed
    // and gets THR_ERR_EXISTS, which is accepted.
    THR_ERR_TYPE rc = ThrKeyGet(&thr_tsd_key, ThrIDestructor);
    if (rc != THR_ERR_OK && rc != THR_ERR_EXISTS) return nullptr;
  }
  // Loaded again because ThrKeyGet may just have stored the key.
  const THR_KEY_TYPE key = __atomic_load_n(&thr_tsd_key, __ATOMIC_ACQUIRE);
  thr_tsd_struct* b = static_cast<thr_tsd_struct*>(ThrPKeyVarGet(key));
  if (b) return b;
  // The zero fill gives null buffers and zero lengths, so each growable lookup allocates by its
  // rule on first use.
  b = static_cast<thr_tsd_struct*>(calloc(1, sizeof *b));
  if (!b) return nullptr;
  // Seed 1 is the sequence rand gives when srand was never called.
  b->rand_seed = 1;
  // If the block cannot be attached, it is freed rather than leaked, and every per-thread call in
  // this thread fails until a later attempt succeeds.
  if (ThrPKeyVarSet(key, b) != THR_ERR_OK) {
    free(b);
    return nullptr;
  }
  return b;
}

// A block handed over by the key is freed whatever the layer's level, so a
// thread that ends after ThrProcExit does not leak it.
void ThrIDestructor(void* block) {
  const THR_KEY_TYPE key = __atomic_load_n(&thr_tsd_key, __ATOMIC_ACQUIRE);
  thr_tsd_struct* b = static_cast<thr_tsd_struct*>(block);
  // Null is the explicit form: free the calling thread's own block, which is only possible while
  // the layer and its key exist.
  if (!b) {
    if (!ThrIIsInited() || key == THR_INVALID_KEY) return;
    b = static_cast<thr_tsd_struct*>(ThrPKeyVarGet(key));
    if (!b) return;
  }
  // The slot is cleared only while it still names this block, so a later ThrIGlobGet in the thread
  // allocates a new block instead of returning freed memory.
  if (key != THR_INVALID_KEY && ThrPKeyVarGet(key) == b) ThrPKeyVarSet(key, nullptr);
  free_buffers(b);
  free(b);
}

extern "C" {

struct tm* ThrTsdLocaltime(const time_t* clock) {
  thr_tsd_struct* b = ThrIGlobGet();
  return b ? clib_localtime_r(clock, &b->localtime_result) : nullptr;
}

struct tm* ThrTsdGmtime(const time_t* clock) {
  thr_tsd_struct* b = ThrIGlobGet();
  return b ? clib_gmtime_r(clock, &b->gmtime_result) : nullptr;
}

char* ThrTsdCtime(const time_t* clock) {
  thr_tsd_struct* b = ThrIGlobGet();
  // 26 bytes is the buffer size ctime_r and asctime_r require.
  return b ? clib_ctime_r(clock, b->ctime_buffer) : nullptr;
}

char* ThrTsdAsctime(const struct tm* tm) {
  thr_tsd_struct* b = ThrIGlobGet();
  return b ? asctime_r(tm, b->asctime_buffer) : nullptr;
}

char* ThrTsdStrtok(char* s, const char* delim) {
  thr_tsd_struct* b = ThrIGlobGet();
  if (!b) return nullptr;
  // A new string restarts the saved position. Continuing without a scan returns null instead of
  // handing strtok_r a null save pointer.
  if (s) b->strtok_last = nullptr;
  else if (!b->strtok_last) return nullptr;  // no scan started in this thread
  return strtok_r(s, delim, &b->strtok_last);
}

int ThrTsdRand(void) {
  thr_tsd_struct* b = ThrIGlobGet();
  if (!b) return static_cast<int>(time(nullptr));
  return rand_r(&b->rand_seed);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct dirent64* ThrTsdReaddir64(DIR* dir) {
  thr_tsd_struct* b = ThrIGlobGet();
  if (!b) return nullptr;
  struct dirent64* found = nullptr;
  // Null both at the end of the directory and on an error; the return value of readdir64_r is not
  // passed on.
  return readdir64_r(dir, &b->readdir_result, &found) == 0 ? found : nullptr;
}
#pragma GCC diagnostic pop

char* ThrTsdTtyname(int fd) {
  thr_tsd_struct* b = ThrIGlobGet();
  if (!b) return nullptr;
  int rc = grow(&b->ttyname_buffer, &b->ttyname_buffer_len, ThrIGrowTtyname,
                [fd](char* buf, size_t n) { return ttyname_r(fd, buf, n); });
  // ttyname_r returns its error number, so it is copied to errno for callers that check errno as
  // with ttyname.
  if (rc == 0) return b->ttyname_buffer;
  errno = rc;
  return nullptr;
}

char* ThrTsdGetlogin(void) {
  thr_tsd_struct* b = ThrIGlobGet();
  if (!b) return nullptr;
  // getlogin_r reports a short buffer with ERANGE, so the login name buffer grows in steps of 9
  // bytes from 10.
  int rc = grow(&b->getlogin_buffer, &b->getlogin_buffer_len, ThrIGrowGetlogin,
                [](char* buf, size_t n) { return getlogin_r(buf, n); });
  if (rc == 0) return b->getlogin_buffer;
  errno = rc;
  return nullptr;
}

struct passwd* ThrTsdGetpwuid(uid_t uid) {
  thr_tsd_struct* b = ThrIGlobGet();
  if (!b) return nullptr;
  struct passwd* found = nullptr;
  // found is captured by reference, so each retry after ERANGE overwrites it and lookup_result
  // sees the last attempt's result.
  int rc = grow(&b->getpwuid_buffer, &b->getpwuid_buffer_len, ThrIGrowDatabase,
                [&](char* buf, size_t n) { return clib_getpwuid_r(uid, &b->getpwuid_result, buf, n, &found); });
  return lookup_result(rc, found);
}

struct passwd* ThrTsdGetpwnam(const char* name) {
  thr_tsd_struct* b = ThrIGlobGet();
  if (!b) return nullptr;
  struct passwd* found = nullptr;
  int rc = grow(&b->getpwnam_buffer, &b->getpwnam_buffer_len, ThrIGrowDatabase, [&](char* buf, size_t n) {
    return getpwnam_r(name, &b->getpwnam_result, buf, n, &found);
  });
  return lookup_result(rc, found);
}

// getpwent and getspent judge success by the result pointer alone.
struct passwd* ThrTsdGetpwent(void) {
  thr_tsd_struct* b = ThrIGlobGet();
  if (!b) return nullptr;
  struct passwd* found = nullptr;
  int rc = grow(&b->getpwent_buffer, &b->getpwent_buffer_len, ThrIGrowDatabase,
                [&](char* buf, size_t n) { return getpwent_r(&b->getpwent_result, buf, n, &found); });
  // The end of the database or another error leaves errno alone; only a buffer that could not be
  // had or grown is reported.
  if (rc == ENOMEM && !found) errno = ENOMEM;
  return found;
}

struct group* ThrTsdGetgrgid(gid_t gid) {
  thr_tsd_struct* b = ThrIGlobGet();
  if (!b) return nullptr;
  struct group* found = nullptr;
  int rc = grow(&b->getgrgid_buffer, &b->getgrgid_buffer_len, ThrIGrowDatabase, [&](char* buf, size_t n) {
    return getgrgid_r(gid, &b->getgrgid_result, buf, n, &found);
  });
  return lookup_result(rc, found);
}

struct group* ThrTsdGetgrnam(const char* name) {
  thr_tsd_struct* b = ThrIGlobGet();
  if (!b) return nullptr;
  struct group* found = nullptr;
  int rc = grow(&b->getgrnam_buffer, &b->getgrnam_buffer_len, ThrIGrowDatabase, [&](char* buf, size_t n) {
    return getgrnam_r(name, &b->getgrnam_result, buf, n, &found);
  });
  return lookup_result(rc, found);
}

struct spwd* ThrTsdGetspent(void) {
  thr_tsd_struct* b = ThrIGlobGet();
  if (!b) return nullptr;
  struct spwd* found = nullptr;
  int rc = grow(&b->getspent_buffer, &b->getspent_buffer_len, ThrIGrowShadow,
                [&](char* buf, size_t n) { return getspent_r(&b->getspent_result, buf, n, &found); });
  if (rc == ENOMEM && !found) errno = ENOMEM;
  return found;
}

struct servent* ThrTsdGetservent(void) {
  thr_tsd_struct* b = ThrIGlobGet();
  if (!b) return nullptr;
  struct servent* found = nullptr;
  // No retry: a record too large for the fixed buffer gives null, and the call's return code is
  // discarded.
  getservent_r(&b->getservent_result, b->getservent_buffer, THRI_FIXED_BUFFER, &found);
  return found;
}

struct servent* ThrTsdGetservbyport(int port, const char* proto) {
  thr_tsd_struct* b = ThrIGlobGet();
  if (!b) return nullptr;
  struct servent* found = nullptr;
  getservbyport_r(port, proto, &b->getservbyport_result, b->getservbyport_buffer, THRI_FIXED_BUFFER, &found);
  return found;
}

struct servent* ThrTsdGetservbyname(const char* name, const char* proto) {
  thr_tsd_struct* b = ThrIGlobGet();
  if (!b) return nullptr;
  struct servent* found = nullptr;
  getservbyname_r(name, proto, &b->getservbyname_result, b->getservbyname_buffer, THRI_FIXED_BUFFER, &found);
  return found;
}

struct hostent* ThrTsdGethostent(void) {
  thr_tsd_struct* b = ThrIGlobGet();
  if (!b) return nullptr;
  struct hostent* found = nullptr;
  int herr = 0;
  gethostent_r(&b->gethostent_result, b->gethostent_buffer, THRI_FIXED_BUFFER, &found, &herr);
  // herr starts at 0 and reaches h_errno only on failure, so a success does not change the
  // thread's h_errno.
  if (!found) h_errno = herr;
  return found;
}

struct hostent* ThrTsdGethostbyaddr(const void* addr, socklen_t len, int type) {
  thr_tsd_struct* b = ThrIGlobGet();
  if (!b) return nullptr;
  struct hostent* found = nullptr;
  int herr = 0;
  gethostbyaddr_r(addr, len, type, &b->gethostbyaddr_result, b->gethostbyaddr_buffer, THRI_FIXED_BUFFER, &found,
                  &herr);
  if (!found) h_errno = herr;
  return found;
}

struct hostent* ThrTsdGethostbyname(const char* name) {
  thr_tsd_struct* b = ThrIGlobGet();
  if (!b) return nullptr;
  struct hostent* found = nullptr;
  int herr = 0;
  gethostbyname_r(name, &b->gethostbyname_result, b->gethostbyname_buffer, THRI_FIXED_BUFFER, &found, &herr);
  if (!found) h_errno = herr;
  return found;
}

int ThrRand(unsigned int* seed) { return rand_r(seed); }
struct tm* ThrGmtime(const time_t* clock, struct tm* result) {
  return clib_gmtime_r(clock, result);
}
struct tm* ThrLocaltime(const time_t* clock, struct tm* result) {
  return clib_localtime_r(clock, result);
}
char* ThrCtime(const time_t* clock, char* buffer) { return clib_ctime_r(clock, buffer); }
char* ThrAsctime(const struct tm* tm, char* buffer) { return asctime_r(tm, buffer); }
char* ThrStrtok(char* s, const char* delim, char** save_ptr) { return strtok_rRFB(s, delim, save_ptr); }

QOR_UC* ThrStrError(int errnum, QOR_UC* buffer, int size) {
  if (size < 1) return nullptr;
  buffer[0] = 0;
  char text[1024];
  // The GNU strerror_r may return a static string instead of filling text, so only the returned
  // pointer is used.
  const char* t = strerror_r(errnum, text, sizeof text);  // GNU form
  // The length must be less than size to leave room for the terminator.
  if (t && strlen(t) < static_cast<size_t>(size)) {
    A7sToUcs(buffer, t);
  } else {
    // For example, errnum 5 with size 10 gives "(5) - err", which is the text cut to 9 characters
    // plus the terminator.
    snprintf(buffer, static_cast<size_t>(size), t ? "(%d) - error text too long" : "(%d) - illegal errno", errnum);
    buffer[size - 1] = 0;
  }
  return buffer;
}

}  // extern "C"
