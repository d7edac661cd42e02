// Synchronization::SystemCondVariable: a POSIX condition variable for the
// recursive SystemMutex. A wait releases the mutex completely, however often
// its owner locked it, and gives the owner its count back afterwards.
#ifndef BASISCLIENT_SYNCHRONIZATION_SYSTEMCONDVARIABLE_HPP
#define BASISCLIENT_SYNCHRONIZATION_SYSTEMCONDVARIABLE_HPP

#include <pthread.h>

#include <cstdint>

#include "BasisClient/Synchronization/SystemMutex.hpp"

namespace Synchronization {

class SystemCondVariable {
 public:
  SystemCondVariable();
  ~SystemCondVariable();
  SystemCondVariable(const SystemCondVariable&) = delete;
  SystemCondVariable& operator=(const SystemCondVariable&) = delete;

  void signal();
  void broadcast();
  // The caller must hold mutex (a fatal assertion otherwise).
  void wait(SystemMutex& mutex);
  // At most timeout microseconds (0 waits without limit); true when the time
  // ran out, false when woken. The mutex is held again either way.
  bool timedWait(SystemMutex& mutex, uint64_t timeout);

 private:
  pthread_cond_t* posix() { return reinterpret_cast<pthread_cond_t*>(m_CVobj.bytes); }
  static void checkHeld(SystemMutex& mutex);
  static void checkReleased(SystemMutex& mutex);

  union {
    alignas(pthread_cond_t) unsigned char bytes[sizeof(pthread_cond_t)];
    uintptr_t alignment;
  } m_CVobj;
  static_assert(sizeof(pthread_cond_t) == 48, "the condition variable is 48 bytes");
};

}  // namespace Synchronization

#endif
