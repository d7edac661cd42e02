// Secure storage: the environment stamp (time, user, host) that every file
// format carries, and the host name it takes.
#include "Interfaces/SecureStore/impl/rezozeve_internal.h"

#include "flat/clibcall.h"
#include "flat/qorstr.h"

#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

using namespace zori;

int TAVO_NiMyHostName(char* pHostName, size_t bufferLen) {
  struct utsname u;
  if (uname(&u) != 0) return 1;
  if (bufferLen == 0) return 0;
  size_t n = strnlen(u.nodename, bufferLen - 1);
  memcpy(pHostName, u.nodename, n);
  pHostName[n] = 0;
  return 0;
}

void rezozeve_getEnvironmentInfo(unsigned char* pEnvironmentInfo) {
  put_be64(pEnvironmentInfo + kStampTime, int64_t(time(nullptr)));

  char host[24];
  if (TAVO_NiMyHostName(host, sizeof host) != 0) strcpy(host, "<Determination failed>");
  strfcpy(reinterpret_cast<char*>(pEnvironmentInfo + kStampHost), host, int(kStampHostSize));

  // The real user's login name; without a password entry its number.
  char user[kStampUserSize + 1];
  struct passwd pw, *found = nullptr;
  char buf[1024];
  if (clib_getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name) {
    strncpy(user, found->pw_name, kStampUserSize);
    user[kStampUserSize] = 0;
  } else {
    snprintf(user, sizeof user, "#%u", unsigned(getuid()));
  }
  strfcpy(reinterpret_cast<char*>(pEnvironmentInfo + kStampUser), user, int(kStampUserSize));
}
