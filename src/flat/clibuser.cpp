// User lookups, and the process's first one at load (flat/clibcall.h).
#include <unistd.h>

#include "flat/clibcall.h"

namespace {

void lookUp(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];  // reads the configuration and binds the modules also when too small
  (void)getpwuid_r(uid, &entry, buffer, sizeof buffer, &found);
}

// Before the program's threads start: no fork can cut it.
__attribute__((constructor)) void firstLookupAtLoad() {
  lookUp(geteuid());
  if (getuid() != geteuid()) lookUp(getuid());
}

}  // namespace

extern "C" int clib_getpwuid_r(uid_t uid, struct passwd* entry, char* buffer, size_t size, struct passwd** found) {
  return getpwuid_r(uid, entry, buffer, size, found);
}
