// Serialises the standard-error copies of crash reports of several threads.
#ifndef BASISCLIENT_IMPL_CRASHREPORTLOCK_HPP
#define BASISCLIENT_IMPL_CRASHREPORTLOCK_HPP

#include <pthread.h>

namespace Basis {
namespace impl {

class CrashReportLock {
 public:
  CrashReportLock() { ::pthread_mutex_lock(&s_mutex); }
  ~CrashReportLock() { ::pthread_mutex_unlock(&s_mutex); }
  CrashReportLock(const CrashReportLock&) = delete;
  CrashReportLock& operator=(const CrashReportLock&) = delete;

 private:
  static pthread_mutex_t s_mutex;
};

}  // namespace impl
}  // namespace Basis

#endif
