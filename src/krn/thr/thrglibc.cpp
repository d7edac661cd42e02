// glibc's static-result calls replaced by their per-thread forms for every
// caller in the program. Linked into tracectl only: the client library must
// not change its host program's glibc.
//
// With _TIME_BITS=64 on i386 the headers redirect localtime, gmtime and
// ctime to their 64-bit names (__localtime64 ...), and with
// _FILE_OFFSET_BITS=64 readdir to readdir64: defining the functions under the
// declared names defines exactly the symbols the program calls on each build.
#include <dirent.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <shadow.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "krn/thr/thruxi.h"

extern "C" {

struct tm* localtime(const time_t* clock) noexcept { return ThrTsdLocaltime(clock); }
struct tm* gmtime(const time_t* clock) noexcept { return ThrTsdGmtime(clock); }
char* ctime(const time_t* clock) noexcept { return ThrTsdCtime(clock); }
char* asctime(const struct tm* tm) noexcept { return ThrTsdAsctime(tm); }
char* strtok(char* s, const char* delim) noexcept { return ThrTsdStrtok(s, delim); }
int rand(void) noexcept { return ThrTsdRand(); }
struct dirent64* readdir64(DIR* dir) { return ThrTsdReaddir64(dir); }
char* ttyname(int fd) noexcept { return ThrTsdTtyname(fd); }
char* getlogin(void) { return ThrTsdGetlogin(); }
struct passwd* getpwuid(uid_t uid) { return ThrTsdGetpwuid(uid); }
struct passwd* getpwnam(const char* name) { return ThrTsdGetpwnam(name); }
struct passwd* getpwent(void) { return ThrTsdGetpwent(); }
struct group* getgrgid(gid_t gid) { return ThrTsdGetgrgid(gid); }
struct group* getgrnam(const char* name) { return ThrTsdGetgrnam(name); }
struct spwd* getspent(void) { return ThrTsdGetspent(); }
struct servent* getservent(void) { return ThrTsdGetservent(); }
struct servent* getservbyport(int port, const char* proto) { return ThrTsdGetservbyport(port, proto); }
struct servent* getservbyname(const char* name, const char* proto) { return ThrTsdGetservbyname(name, proto); }
struct hostent* gethostent(void) { return ThrTsdGethostent(); }
struct hostent* gethostbyaddr(const void* addr, socklen_t len, int type) {
  return ThrTsdGethostbyaddr(addr, len, type);
}
struct hostent* gethostbyname(const char* name) { return ThrTsdGethostbyname(name); }

}  // extern "C"
