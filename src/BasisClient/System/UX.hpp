// System::UX: one thin function per POSIX or System V call, with one retry
// policy for calls that are interrupted or fail spuriously.
//
// Each function returns what the glibc call returned, and after a failure
// errno is what the last attempt left. Nothing here throws, traces or
// allocates. The large-file forms of the calls are used throughout.
//
// Policies (a failure is the result -1 converted to the result type):
//   General         EINTR: call again at once, uncounted. errno 0: counted;
//                   the 10000th such failure is returned, otherwise the
//                   thread yields and calls again. Any other error: returned.
//   Read and write  as General, but the counted errors are EAGAIN and ENOMEM;
//                   errno 0 is returned at once.
//   Interrupt only  repeated while it fails with EINTR.
//   None            one call.
#ifndef BASISCLIENT_SYSTEM_UX_HPP
#define BASISCLIENT_SYSTEM_UX_HPP

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/select.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>

#include <cstddef>
#include <cstdint>

namespace System {
namespace UX {

typedef struct stat64 statt;
typedef struct statvfs64 statvfst;

// The argument of semctl, passed by value.
union semun {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
  struct seminfo* __buf;
};

namespace impl {

// How many counted failures a retried call may have before the last one is
// returned.
enum { MaxSpuriousFailures = 10000 };

template <class R>
inline R failureValue() {
  return R(-1);
}
template <>
inline void* failureValue<void*>() {
  return reinterpret_cast<void*>(intptr_t(-1));
}

// The retry loop. E1 and E2 are the errors that count as spurious; both 0
// selects the General policy (errno 0 counts). Between counted failures the
// thread yields the processor.
template <class R, int E1, int E2>
struct SafeCallAux {
  template <class F>
  static R exec(F call) {
    unsigned failures = 0;
    for (;;) {
      R r = call();
      if (r != failureValue<R>()) return r;
      const int err = errno;
      if (err == EINTR) continue;
      const bool counted = (E1 == 0 && E2 == 0) ? err == 0 : (err == E1 || err == E2);
      if (!counted) return r;
      if (++failures == unsigned(MaxSpuriousFailures)) return r;
      ::sched_yield();
      errno = err;
    }
  }
};

template <class R>
using General = SafeCallAux<R, 0, 0>;
template <class R>
using ReadWrite = SafeCallAux<R, ENOMEM, EAGAIN>;

// Repeats while the call fails with EINTR.
template <class R, class F>
R interruptOnly(F call) {
  for (;;) {
    R r = call();
    if (r != failureValue<R>() || errno != EINTR) return r;
  }
}

}  // namespace impl

// ---- General policy, integer result -----------------------------------------
// The mode is passed on only when O_CREAT is in the flags.
int open(const char* path, int flags, mode_t mode = 0);
// Never acts on a cancel: a close is where a destructor gives a descriptor up.
int close(int fd);
int fcntl(int fd, int cmd, intptr_t arg = 0);
int dup2(int oldfd, int newfd);
int pipe(int fds[2]);
int mkstemp(char* pattern);
int mkfifo(const char* path, mode_t mode);
int mkdir(const char* path, mode_t mode);
int rmdir(const char* path);
int unlink(const char* path);
int rename(const char* from, const char* to);
int chdir(const char* path);
int chmod(const char* path, mode_t mode);
int fchmod(int fd, mode_t mode);
int chown(const char* path, uid_t uid, gid_t gid);
int fchown(int fd, uid_t uid, gid_t gid);
int access(const char* path, int mode);
mode_t umask(mode_t mask);
int truncate(const char* path, int64_t length);
int ftrunc(int fd, int64_t length);
int stat(const char* path, statt* buf);
int lstat(const char* path, statt* buf);
int fstat(int fd, statt* buf);
int statvfs(const char* path, statvfst* buf);
int readdir_r(DIR* dir, struct dirent64* entry, struct dirent64** result);
int closedir(DIR* dir);
int fsync(int fd);
int fdatasync(int fd);
int poll(struct pollfd* fds, nfds_t n, int timeout);
int kill(pid_t pid, int sig);
pid_t waitpid(pid_t pid, int* status, int options);
pid_t fork();
pid_t vfork();
int execv(const char* path, char* const argv[]);
int execve(const char* path, char* const argv[], char* const envp[]);
int execvp(const char* file, char* const argv[]);
pid_t getpid();
pid_t getppid();
pid_t getsid(pid_t pid);
uid_t getuid();
uid_t geteuid();
gid_t getgid();
gid_t getegid();
int setuid(uid_t uid);
int setgid(gid_t gid);
int setreuid(uid_t ruid, uid_t euid);
int setregid(gid_t rgid, gid_t egid);
int shmget(key_t key, size_t size, int flags);
int shmctl(int id, int cmd, struct shmid_ds* buf);
int shmdt(const void* addr);
int semget(key_t key, int nsems, int flags);
int semop(int id, struct sembuf* ops, size_t nops);
int semctl(int id, int num, int cmd, semun arg);
int msgget(key_t key, int flags);
int msgsnd(int id, const void* msg, size_t size, int flags);
int msgctl(int id, int cmd, struct msqid_ds* buf);
int munmap(void* addr, size_t length);

// ---- General policy, other results --------------------------------------------
// Failure value: the all-ones pointer.
void* shmat(int id, const void* addr, int flags);
int64_t lseek(int fd, int64_t offset, int whence);

// ---- General policy: pipes with flags, calls relative to a directory ----------
int pipe2(int fds[2], int flags);
// The mode is passed on only when O_CREAT is in the flags.
int openat(int dirfd, const char* path, int flags, mode_t mode = 0);
int unlinkat(int dirfd, const char* path, int flags);
int fstatat(int dirfd, const char* path, statt* buf, int flags);

// ---- Failure value null: called exactly once ------------------------------------
DIR* opendir(const char* path);
// The stream takes over fd (closedir closes it).
DIR* fdopendir(int fd);
// The per-thread readdir64 of the kernel support library where it is linked.
struct dirent64* readdir(DIR* dir);
char* getcwd(char* buf, size_t size);

// ---- Read and write policy --------------------------------------------------------
ssize_t read(int fd, void* buf, size_t n);
ssize_t write(int fd, const void* buf, size_t n);
ssize_t readv(int fd, const struct iovec* iov, int count);
ssize_t writev(int fd, const struct iovec* iov, int count);
ssize_t pread(int fd, void* buf, size_t n, int64_t offset);
ssize_t pwrite(int fd, const void* buf, size_t n, int64_t offset);

// ---- Interrupt only ------------------------------------------------------------
int select(int nfds, fd_set* r, fd_set* w, fd_set* e, struct timeval* timeout);
ssize_t msgrcv(int id, void* msg, size_t size, long type, int flags);
// The offset is 64-bit (off_t), passed on whole to mmap64.
void* mmap(void* addr, size_t length, int prot, int flags, int fd, int64_t offset);

// ---- No retry ----------------------------------------------------------------------
int mprotect(void* addr, size_t length, int prot);

// Move all n bytes through repeated calls of the single-call function of the
// same family. Result: n when all moved; the count moved so far when a call
// returns 0; -1 when a call fails, even after partial progress. n = 0
// returns 0 without a call.
ssize_t readFull(int fd, void* buf, size_t n);
ssize_t writeFull(int fd, const void* buf, size_t n);
ssize_t preadFull(int fd, void* buf, size_t n, int64_t offset);
ssize_t pwriteFull(int fd, const void* buf, size_t n, int64_t offset);

// Waits msec milliseconds through select; its result (0 after the full wait).
int sleep(uint64_t msec);

// The GNU strerror_r text of err (in buffer or static), "<unknown>" for null.
const char* strerror(int err, char* buffer, size_t bufferSize);
// With forWhichSystemCall 1, ENOENT, EEXIST, EINVAL and ENOSPC have texts of
// their own; everything else is strerror's.
const char* translate_errno(int err, int forWhichSystemCall, char* buffer, size_t bufferSize);

// Anonymous read-write pages: sizeInBytes is rounded up to whole pages and
// written back. Null when the mapping fails.
void* allocSystemPagesUncached(size_t& sizeInBytes, bool shared);
// Unmaps sizeInBytes rounded up to whole pages; true on success.
bool freeSystemPagesUncached(void* start, size_t sizeInBytes);

// Returns 0 and leaves the stream alone.
int endmntent(FILE* stream);

// ---- Thread cancellation ------------------------------------------------------
// A call that writes a file or closes a descriptor acts on a cancel
// (pthread_cancel) only where it waits: elsewhere a cancelled thread would
// unwind with a lock, a descriptor or a half-made file left behind, or act
// inside a destructor, where a forced unwind is std::terminate. Such a call
// holds a CancelHold for its whole length, and each of its waits is a
// CancelableWait.

// Cancellation disabled while the object lives, the thread's own state
// given back at its end. WAITS_MAY_ACT: a CancelableWait inside lets the
// state act that the thread had before its outermost hold (the code under
// the hold unwinds cleanly from its waits). WAITS_TOO: no wait inside acts
// either (code that would leave something behind when unwound).
// TYPE_DEFERRED: the type is deferred too while the object lives, and the
// thread's own type given back at its end, so that a cancel acts at the
// cancellation point of a wait even in a thread of the asynchronous type
// (code that runs on a host's threads and its waits lets act, such as a
// logon); TYPE_KEPT leaves the type as it is.
class CancelHold {
 public:
  enum Waits { WAITS_MAY_ACT, WAITS_TOO };
  enum Type { TYPE_KEPT, TYPE_DEFERRED };
  explicit CancelHold(Waits waits = WAITS_MAY_ACT, Type type = TYPE_KEPT);
  ~CancelHold();
  CancelHold(const CancelHold&) = delete;
  CancelHold& operator=(const CancelHold&) = delete;

 private:
  int m_state;      // the thread's state before
  int m_type;       // the thread's type before; -1: left as it was
  int m_waitState;  // what a wait let act before
};

// Sole owner of a descriptor (-1: none), closed when the object goes unless
// released. The close acts on no cancel (a destructor is where it runs) and
// is made once: after EINTR the number is no longer this object's.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : m_fd(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }
  // Gives up ownership: the descriptor, which the object no longer closes.
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd;
};

// A wait inside a CancelHold: the state of the thread outside its holds
// while the object lives (unchanged outside any hold), then disabled again.
class CancelableWait {
 public:
  CancelableWait();
  ~CancelableWait();
  CancelableWait(const CancelableWait&) = delete;
  CancelableWait& operator=(const CancelableWait&) = delete;

 private:
  int m_state;  // -1: left as it was
};

}  // namespace UX
}  // namespace System

#endif
