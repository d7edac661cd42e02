// System call wrappers with their retry policies.
#include "BasisClient/System/UX.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace System {
namespace UX {

using impl::General;
using impl::ReadWrite;
using impl::interruptOnly;

// Thin wrappers over POSIX calls, each routed through one of three policies: General<T>::exec for
// most calls, ReadWrite<T>::exec for data transfer, and interruptOnly<T> for select, msgrcv and
// mmap. Calls that cannot fail, or whose failure is a null pointer, go to the library directly.
// The Full functions loop over the single-shot read and write wrappers until every byte has moved.
// The page allocators round sizes to whole pages before they reach mmap and munmap. CancelHold and
// CancelableWait share the thread-local t_waitState, so a wait inside a hold sees the cancel state
// that hold chose. open passes mode only when O_CREAT is set.
int open(const char* path, int flags, mode_t mode) {
  if (flags & O_CREAT) return General<int>::exec([&] { return ::open64(path, flags, mode); });
  return General<int>::exec([&] { return ::open64(path, flags); });
}
// close is a cancellation point, so the hold disables cancellation for the call. WAITS_TOO also
// keeps any CancelableWait reached inside it from turning cancellation back on, so close either
// finishes or fails but is never cut off by a cancel.
int close(int fd) {
  const CancelHold hold(CancelHold::WAITS_TOO);
  return General<int>::exec([&] { return ::close(fd); });
}
int fcntl(int fd, int cmd, intptr_t arg) {
  return General<int>::exec([&] { return ::fcntl(fd, cmd, arg); });
}
int dup2(int oldfd, int newfd) { return General<int>::exec([&] { return ::dup2(oldfd, newfd); }); }
int pipe(int fds[2]) { return General<int>::exec([&] { return ::pipe(fds); }); }
int mkstemp(char* pattern) { return General<int>::exec([&] { return ::mkstemp(pattern); }); }
int mkfifo(const char* path, mode_t mode) {
  return General<int>::exec([&] { return ::mkfifo(path, mode); });
}
int mkdir(const char* path, mode_t mode) {
  return General<int>::exec([&] { return ::mkdir(path, mode); });
}
int rmdir(const char* path) { return General<int>::exec([&] { return ::rmdir(path); }); }
int unlink(const char* path) { return General<int>::exec([&] { return ::unlink(path); }); }
int rename(const char* from, const char* to) {
  return General<int>::exec([&] { return ::rename(from, to); });
}
int chdir(const char* path) { return General<int>::exec([&] { return ::chdir(path); }); }
int chmod(const char* path, mode_t mode) {
  return General<int>::exec([&] { return ::chmod(path, mode); });
}
int fchmod(int fd, mode_t mode) { return General<int>::exec([&] { return ::fchmod(fd, mode); }); }
int chown(const char* path, uid_t uid, gid_t gid) {
  return General<int>::exec([&] { return ::chown(path, uid, gid); });
}
int fchown(int fd, uid_t uid, gid_t gid) {
  return General<int>::exec([&] { return ::fchown(fd, uid, gid); });
}
int access(const char* path, int mode) {
  return General<int>::exec([&] { return ::access(path, mode); });
}
// umask always succeeds, so no retry policy is applied.
mode_t umask(mode_t mask) { return ::umask(mask); }
int truncate(const char* path, int64_t length) {
  return General<int>::exec([&] { return ::truncate64(path, length); });
}
int ftrunc(int fd, int64_t length) {
  return General<int>::exec([&] { return ::ftruncate64(fd, length); });
}
int stat(const char* path, statt* buf) {
  return General<int>::exec([&] { return ::stat64(path, buf); });
}
int lstat(const char* path, statt* buf) {
  return General<int>::exec([&] { return ::lstat64(path, buf); });
}
int fstat(int fd, statt* buf) { return General<int>::exec([&] { return ::fstat64(fd, buf); }); }
int statvfs(const char* path, statvfst* buf) {
  return General<int>::exec([&] { return ::statvfs64(path, buf); });
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
int readdir_r(DIR* dir, struct dirent64* entry, struct dirent64** result) {
  return General<int>::exec([&] { return ::readdir64_r(dir, entry, result); });
}
#pragma GCC diagnostic pop
int closedir(DIR* dir) { return General<int>::exec([&] { return ::closedir(dir); }); }
int fsync(int fd) { return General<int>::exec([&] { return ::fsync(fd); }); }
int fdatasync(int fd) { return General<int>::exec([&] { return ::fdatasync(fd); }); }
int poll(struct pollfd* fds, nfds_t n, int timeout) {
  return General<int>::exec([&] { return ::poll(fds, n, timeout); });
}
int kill(pid_t pid, int sig) { return General<int>::exec([&] { return ::kill(pid, sig); }); }
pid_t waitpid(pid_t pid, int* status, int options) {
  return General<pid_t>::exec([&] { return ::waitpid(pid, status, options); });
}
pid_t fork() { return General<pid_t>::exec([] { return ::fork(); }); }
pid_t vfork() {
  // vfork's child must not return from the frame that called it, so no
  // retry loop can wrap it: the plain fork gives the same result here.
  return General<pid_t>::exec([] { return ::fork(); });
}
int execv(const char* path, char* const argv[]) {
  return General<int>::exec([&] { return ::execv(path, argv); });
}
int execve(const char* path, char* const argv[], char* const envp[]) {
  return General<int>::exec([&] { return ::execve(path, argv, envp); });
}
int execvp(const char* file, char* const argv[]) {
  return General<int>::exec([&] { return ::execvp(file, argv); });
}
// These identity queries always succeed, so they skip the retry wrapper; getsid can fail and is
// wrapped.
pid_t getpid() { return ::getpid(); }
pid_t getppid() { return ::getppid(); }
pid_t getsid(pid_t pid) { return General<pid_t>::exec([&] { return ::getsid(pid); }); }
uid_t getuid() { return ::getuid(); }
uid_t geteuid() { return ::geteuid(); }
gid_t getgid() { return ::getgid(); }
gid_t getegid() { return ::getegid(); }
int setuid(uid_t uid) { return General<int>::exec([&] { return ::setuid(uid); }); }
int setgid(gid_t gid) { return General<int>::exec([&] { return ::setgid(gid); }); }
int setreuid(uid_t ruid, uid_t euid) {
  return General<int>::exec([&] { return ::setreuid(ruid, euid); });
}
int setregid(gid_t rgid, gid_t egid) {
  return General<int>::exec([&] { return ::setregid(rgid, egid); });
}
int shmget(key_t key, size_t size, int flags) {
  return General<int>::exec([&] { return ::shmget(key, size, flags); });
}
int shmctl(int id, int cmd, struct shmid_ds* buf) {
  return General<int>::exec([&] { return ::shmctl(id, cmd, buf); });
}
int shmdt(const void* addr) { return General<int>::exec([&] { return ::shmdt(addr); }); }
int semget(key_t key, int nsems, int flags) {
  return General<int>::exec([&] { return ::semget(key, nsems, flags); });
}
int semop(int id, struct sembuf* ops, size_t nops) {
  return General<int>::exec([&] { return ::semop(id, ops, nops); });
}
int semctl(int id, int num, int cmd, semun arg) {
  return General<int>::exec([&] { return ::semctl(id, num, cmd, arg); });
}
int msgget(key_t key, int flags) { return General<int>::exec([&] { return ::msgget(key, flags); }); }
int msgsnd(int id, const void* msg, size_t size, int flags) {
  return General<int>::exec([&] { return ::msgsnd(id, msg, size, flags); });
}
int msgctl(int id, int cmd, struct msqid_ds* buf) {
  return General<int>::exec([&] { return ::msgctl(id, cmd, buf); });
}
int munmap(void* addr, size_t length) {
  return General<int>::exec([&] { return ::munmap(addr, length); });
}

void* shmat(int id, const void* addr, int flags) {
  return General<void*>::exec([&] { return ::shmat(id, addr, flags); });
}
int64_t lseek(int fd, int64_t offset, int whence) {
  // The cast fixes the lambda's return type to int64_t so that it matches General<int64_t> on any
  // platform where off64_t is a different type.
  return General<int64_t>::exec([&] { return int64_t(::lseek64(fd, offset, whence)); });
}

int pipe2(int fds[2], int flags) { return General<int>::exec([&] { return ::pipe2(fds, flags); }); }
// As in open, mode is passed only with O_CREAT; without that flag the three-argument form is
// called.
int openat(int dirfd, const char* path, int flags, mode_t mode) {
  return General<int>::exec([&] {
    return (flags & O_CREAT) != 0 ? ::openat64(dirfd, path, flags, mode) : ::openat64(dirfd, path, flags);
  });
}
int unlinkat(int dirfd, const char* path, int flags) {
  return General<int>::exec([&] { return ::unlinkat(dirfd, path, flags); });
}
int fstatat(int dirfd, const char* path, statt* buf, int flags) {
  return General<int>::exec([&] { return ::fstatat64(dirfd, path, buf, flags); });
}

// These return a pointer, null on failure with errno set by the library, so they bypass the
// policies. readdir also returns null at the end of the directory.
DIR* opendir(const char* path) { return ::opendir(path); }
DIR* fdopendir(int fd) { return ::fdopendir(fd); }
struct dirent64* readdir(DIR* dir) { return ::readdir64(dir); }
char* getcwd(char* buf, size_t size) { return ::getcwd(buf, size); }

// One call may move fewer than n bytes; readFull and the other Full functions build on these
// wrappers to move a whole buffer.
ssize_t read(int fd, void* buf, size_t n) {
  return ReadWrite<ssize_t>::exec([&] { return ::read(fd, buf, n); });
}
ssize_t write(int fd, const void* buf, size_t n) {
  return ReadWrite<ssize_t>::exec([&] { return ::write(fd, buf, n); });
}
ssize_t readv(int fd, const struct iovec* iov, int count) {
  return ReadWrite<ssize_t>::exec([&] { return ::readv(fd, iov, count); });
}
ssize_t writev(int fd, const struct iovec* iov, int count) {
  return ReadWrite<ssize_t>::exec([&] { return ::writev(fd, iov, count); });
}
ssize_t pread(int fd, void* buf, size_t n, int64_t offset) {
  return ReadWrite<ssize_t>::exec([&] { return ::pread64(fd, buf, n, offset); });
}
ssize_t pwrite(int fd, const void* buf, size_t n, int64_t offset) {
  return ReadWrite<ssize_t>::exec([&] { return ::pwrite64(fd, buf, n, offset); });
}

// select, msgrcv and mmap use the interruptOnly policy rather than General; sleep below relies on
// this select.
int select(int nfds, fd_set* r, fd_set* w, fd_set* e, struct timeval* timeout) {
  return interruptOnly<int>([&] { return ::select(nfds, r, w, e, timeout); });
}
ssize_t msgrcv(int id, void* msg, size_t size, long type, int flags) {
  return interruptOnly<ssize_t>([&] { return ::msgrcv(id, msg, size, type, flags); });
}
void* mmap(void* addr, size_t length, int prot, int flags, int fd, int64_t offset) {
  return interruptOnly<void*>([&] { return ::mmap64(addr, length, prot, flags, fd, offset); });
}

// Called directly, with no retry policy.
int mprotect(void* addr, size_t length, int prot) { return ::mprotect(addr, length, prot); }

namespace {

// The loop shared by the four Full functions; step(p, left, offset) moves
// at most left bytes at p.
template <class Step>
ssize_t transferAll(char* p, size_t n, int64_t offset, Step step) {
  // done counts the bytes moved so far; each step gets the unmoved rest and an offset advanced by
  // done. For example, with n = 10 and steps that move 4 and then 6 bytes, the loop returns 10.
  size_t done = 0;
  while (done < n) {
    ssize_t r = step(p + done, n - done, offset + int64_t(done));
    // An error returns -1 even after earlier steps have moved bytes, so the caller cannot tell how
    // much was done.
    if (r < 0) return -1;
    // A zero result ends the loop with a short count. For example, a read that hits end of file
    // after 4 of 10 bytes returns 4, and the caller must compare the result with n.
    if (r == 0) break;
    done += size_t(r);
  }
  return ssize_t(done);
}

}  // namespace

ssize_t readFull(int fd, void* buf, size_t n) {
  return transferAll(static_cast<char*>(buf), n, 0,
                     [fd](char* p, size_t k, int64_t) { return read(fd, p, k); });
}
ssize_t writeFull(int fd, const void* buf, size_t n) {
  // The const_cast only fits transferAll's char* parameter; the write lambda only reads through p.
  return transferAll(const_cast<char*>(static_cast<const char*>(buf)), n, 0,
                     [fd](char* p, size_t k, int64_t) { return write(fd, p, k); });
}
// Unlike readFull, the offset here matters: each pread goes to offset + done, and the descriptor's
// file position is not used.
ssize_t preadFull(int fd, void* buf, size_t n, int64_t offset) {
  return transferAll(static_cast<char*>(buf), n, offset,
                     [fd](char* p, size_t k, int64_t o) { return pread(fd, p, k, o); });
}
ssize_t pwriteFull(int fd, const void* buf, size_t n, int64_t offset) {
  return transferAll(const_cast<char*>(static_cast<const char*>(buf)), n, offset,
                     [fd](char* p, size_t k, int64_t o) { return pwrite(fd, p, k, o); });
}

int sleep(uint64_t msec) {
  struct timeval tv;
  // Splits the milliseconds into seconds and microseconds. For example, msec = 2500 gives tv_sec 2
  // and tv_usec 500000. An empty select then just waits for that time and returns select's result.
  tv.tv_sec = time_t(msec / 1000);
  tv.tv_usec = suseconds_t((msec % 1000) * 1000);
  return UX::select(0, nullptr, nullptr, nullptr, &tv);
}

const char* strerror(int err, char* buffer, size_t bufferSize) {
  // This is the strerror_r variant that returns a pointer. That pointer, not buffer, must be used,
  // because the text may be a fixed string that was never copied into buffer.
  const char* text = ::strerror_r(err, buffer, bufferSize);
  return text != nullptr ? text : "<unknown>";
}

const char* translate_errno(int err, int forWhichSystemCall, char* buffer, size_t bufferSize) {
  // Only forWhichSystemCall == 1 has its own texts, and only for these four errno values. Every
  // other pair falls through to strerror.
  if (forWhichSystemCall == 1) {
    switch (err) {
      case ENOENT:
        return "ENOENT: identifier does not exist";
      case EEXIST:
        return "EEXIST: identifier already exists";
      case EINVAL:
        return "EINVAL: invalid parameter passed";
      case ENOSPC:
        return "ENOSPC: system imposed limit exceeded";
      default:
        break;
    }
  }
  return strerror(err, buffer, bufferSize);
}

namespace {
size_t roundToPages(size_t n) {
  const size_t page = size_t(::getpagesize());
  // Rounds up to a multiple of the page size. With a 4096-byte page, 5000 becomes 8192, 4096 stays
  // 4096, and 0 stays 0.
  return (n + page - 1) / page * page;
}
}  // namespace

void* allocSystemPagesUncached(size_t& sizeInBytes, bool shared) {
  // sizeInBytes is rewritten to the rounded size, so the caller learns how much was mapped. The
  // mapping is anonymous and zero-filled, and MAP_FAILED becomes nullptr.
  sizeInBytes = roundToPages(sizeInBytes);
  void* p = mmap(nullptr, sizeInBytes, PROT_READ | PROT_WRITE,
                 (shared ? MAP_SHARED : MAP_PRIVATE) | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool freeSystemPagesUncached(void* start, size_t sizeInBytes) {
  // The size is rounded again, so passing either the original or the rounded size unmaps the same
  // pages.
  return munmap(start, roundToPages(sizeInBytes)) == 0;
}

int endmntent(FILE*) { return 0; }

namespace {
// What a CancelableWait lets act in this thread: the state outside its
// holds, PTHREAD_CANCEL_DISABLE under a WAITS_TOO hold, kOutsideHolds
// outside any hold.
const int kOutsideHolds = -1;
thread_local int t_waitState = kOutsideHolds;
}  // namespace

// The previous t_waitState is kept in m_waitState so that nested holds unwind correctly. m_type
// stays -1 unless the cancel type was changed. A WAITS_TOO hold makes waits inside it keep
// cancellation off. A plain hold records the state from before the outermost hold, and an inner
// plain hold keeps what an outer hold set.
CancelHold::CancelHold(Waits waits, Type type) : m_type(-1), m_waitState(t_waitState) {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_state);
  if (type == TYPE_DEFERRED) pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &m_type);
  if (waits == WAITS_TOO)
    t_waitState = PTHREAD_CANCEL_DISABLE;
  else if (t_waitState == kOutsideHolds)
    t_waitState = m_state;
}

// Restores in reverse order of the constructor: the shared wait state, then the cancel type if it
// was changed, then the cancel state.
CancelHold::~CancelHold() {
  t_waitState = m_waitState;
  if (m_type != -1) pthread_setcanceltype(m_type, nullptr);
  pthread_setcancelstate(m_state, nullptr);
}

Descriptor::~Descriptor() {
  // A negative m_fd means no descriptor is owned. Otherwise ::close is called once, without a
  // retry policy, under a WAITS_TOO hold, and its result is ignored.
  if (m_fd < 0) return;
  const CancelHold hold(CancelHold::WAITS_TOO);
  ::close(m_fd);
}

CancelableWait::CancelableWait() : m_state(-1) {
  // Outside any hold nothing changes, and m_state stays -1 so the destructor does nothing. Inside
  // a plain hold begun while cancellation was enabled, cancellation is re-enabled for the wait's
  // lifetime. Under a WAITS_TOO hold it stays disabled.
  if (t_waitState != kOutsideHolds) pthread_setcancelstate(t_waitState, &m_state);
}

CancelableWait::~CancelableWait() {
  if (m_state != -1) pthread_setcancelstate(m_state, nullptr);
}

}  // namespace UX
}  // namespace System
