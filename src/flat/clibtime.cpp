// Time conversions and environment changes under the lock "flat/clib"
// (flat/clibcall.h).
#include <pthread.h>
#include <stdlib.h>

#include "flat/clibcall.h"
#include "flat/forkhold.h"
#include "flat/nocancel.h"

namespace {

forkhold::Mutex clib_lock;

// Its holders call only the C library's function (flat/clibcall.h).
__attribute__((constructor(FORKHOLD_CLIB))) void holdClibLockAcrossForks() { ForkHold<&clib_lock>::registerHandlers(); }

// No cancel acts inside: a cancelled holder would keep both locks.
class Held {
 public:
  Held() { clib_lock.lock(); }
  ~Held() { clib_lock.unlock(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  const flat::NoCancel noCancel_;
};

}  // namespace

extern "C" {

struct tm* clib_localtime_r(const time_t* t, struct tm* result) {
  Held held;
  return localtime_r(t, result);
}

struct tm* clib_gmtime_r(const time_t* t, struct tm* result) {
  Held held;
  return gmtime_r(t, result);
}

char* clib_ctime_r(const time_t* t, char* buffer) {
  Held held;
  return ctime_r(t, buffer);
}

time_t clib_mktime(struct tm* tm) {
  Held held;
  return mktime(tm);
}

time_t clib_timegm(struct tm* tm) {
  Held held;
  return timegm(tm);
}

size_t clib_strftime(char* text, size_t size, const char* format, const struct tm* tm) {
  Held held;
  return strftime(text, size, format, tm);
}

int clib_putenv(char* nameValue) {
  Held held;
  return putenv(nameValue);
}

}  // extern "C"
