// FileAccess internals: the wait for a file's exclusive flock, bounded in
// time (see "Waiting for a lock" in FileReplacement.hpp), and the looks at
// names that the wait and the writers share. A wait blocks in flock in a
// helper thread while the caller waits for it with a time limit (see
// LockWait.cpp); no signal handler is installed, and every signal stays
// with the process's own threads.
#ifndef BASISCLIENT_IO_FILEACCESS_IMPL_LOCKWAIT_HPP
#define BASISCLIENT_IO_FILEACCESS_IMPL_LOCKWAIT_HPP

#include <cstdint>

#include "BasisClient/IO/FileAccess/FileReplacement.hpp"
#include "BasisClient/System/UX.hpp"

namespace FileAccess {
namespace impl {

// The bound of one wait in milliseconds (LOCK_WAIT_SECONDS, or a test's).
uint32_t lockWaitMilliseconds();
// Calls the test seam hook, if any.
void seam(testing::Seam at, const char* path);

bool sameFile(const System::UX::statt& a, const System::UX::statt& b);
// The name itself is the regular file of status opened (lstat: no link
// followed).
bool namesFile(const char* name, const System::UX::statt& opened);
// The name leads to the file open as fd (links followed: a target).
bool leadsTo(const char* name, int fd);
// The name itself is the file open as fd, a regular one (a temporary file).
bool isNamed(const char* name, int fd);

// One try for the exclusive flock of fd: 0, EWOULDBLOCK while another holds
// a lock of it, else flock's errno.
int tryLock(int fd);
// Closes fd (the test seam CLOSING first).
void closeFile(int fd);
// Gives up the flock of fd, then closes it. Closing alone would not do: a
// child forked meanwhile shares the open file, and with it the lock, for as
// long as it lives. Harmless on a descriptor that holds no lock.
void unlockAndClose(int fd);
void pauseFor(uint32_t milliseconds);

// What a waiter does when the name no longer leads to the file it waited
// for, once the lock is granted.
enum Follow {
  NEVER_MOVES,  // a directory: no name to look at
  REPORT,       // the lock is given up and the caller told (kMoved)
  FOLLOW        // the lock is given up and the file now at the name waited for
};

// waitForLock's result when the name led to another file once the holder
// let go (REPORT, or FOLLOW when the name led to no regular file then); the
// lock is not held.
const SysRC kMoved = -2;

// The exclusive flock of fd (the file path, opened with flags), waiting
// while another holds a lock of it, at most the lock wait for each holder:
// SYSRC_OK, ETIMEDOUT, else flock's errno. With FOLLOW, fd may be replaced
// by the file the name leads to when the lock is granted (the old one
// closed); with REPORT, or FOLLOW when the name then leads to no regular
// file, kMoved. After ETIMEDOUT, fd is only to be closed (a helper may
// still lock it). A later wait for the same file may be handed a
// descriptor in place of its own fd (closed) once the lock is granted. The
// wait is a cancellation point, and the only one (a System::UX::
// CancelableWait: the caller's outermost CancelHold says whether a cancel
// acts there): a thread cancelled in it gives fd up (unlocked, closed) and
// leaves no lock or descriptor behind.
SysRC waitForLock(int& fd, const char* path, Follow follow = NEVER_MOVES, int flags = 0);

}  // namespace impl
}  // namespace FileAccess

#endif
