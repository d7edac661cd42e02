// Counting semaphores over unnamed POSIX semaphores, private to the
// process. Units are taken and given back one at a time; interrupted waits
// are repeated; any other failure of the system call raises
// Diagnose::AssertError. Time-outs are in microseconds; a timed wait returns
// true when the time ran out.
#ifndef BASISCLIENT_SYNCHRONIZATION_SYSTEMSEMAPHORE_HPP
#define BASISCLIENT_SYNCHRONIZATION_SYSTEMSEMAPHORE_HPP

#include <semaphore.h>

#include <cstdint>

namespace Synchronization {

namespace impl {
// Storage of the POSIX semaphore: 16 bytes on i386, the real size on every
// build.
union SemaphoreStorage {
  alignas(sem_t) unsigned char bytes[sizeof(sem_t)];
  uintptr_t alignment;
};
#if defined(__i386__)
static_assert(sizeof(sem_t) == 16, "the i386 semaphore is 16 bytes");
#endif
static_assert(sizeof(SemaphoreStorage) == sizeof(sem_t), "the storage holds the semaphore");
}  // namespace impl

class SystemSemaphore {
 public:
  explicit SystemSemaphore(uint64_t initialCount = 0);
  // Posts while sem_destroy reports the semaphore busy, then destroys it.
  ~SystemSemaphore();
  SystemSemaphore(const SystemSemaphore&) = delete;
  SystemSemaphore& operator=(const SystemSemaphore&) = delete;

  void signal() {
    if (::sem_post(posix()) != 0) signalFailed();
  }
  void signal(uint64_t count);
  void wait() {
    while (::sem_wait(posix()) != 0) waitFailed();
  }
  void wait(uint64_t count);
  // One unit if there is one; never waits.
  bool tryWait();
  // count units or none: the units taken are given back when one is
  // missing. Not atomic against other threads.
  bool tryWait(uint64_t count);

 protected:
  [[noreturn]] static void signalFailed();
  // Returns for EINTR (the wait is repeated); any other error is fatal.
  static void waitFailed();
  sem_t* posix() const { return reinterpret_cast<sem_t*>(const_cast<unsigned char*>(m_SemSpace.bytes)); }
  impl::SemaphoreStorage m_SemSpace;
};

class SystemTimedSemaphore : public SystemSemaphore {
 public:
  explicit SystemTimedSemaphore(uint64_t initialCount = 0) : SystemSemaphore(initialCount) {}
  // 0 waits without limit and returns false.
  bool timedWait(uint64_t timeout);
  // count units against one deadline; on time-out the units taken so far
  // are given back. A count of 0 with a time-out still takes one unit.
  bool timedWait(uint64_t timeout, uint64_t count);
  // True when the value is 0.
  bool isInUse() const volatile;
};

}  // namespace Synchronization

#endif
