// FileAccess: the runtime's exception-free layer over files.
//
// Free functions over file names and raw descriptors. None of them throws:
// each reports through its result (a SysRC of 0 or the failing call's errno,
// or a sentinel) and leaves the system error number in errno. "errno
// cleared" below means errno is set to 0 before the system call, so a caller
// can tell a failure from a value. Every system call goes through the
// retrying wrappers of System::UX, so EINTR never reaches a caller.
// Directories and path strings: Directory.hpp.
#ifndef BASISCLIENT_IO_FILEACCESS_SIMPLEFILE_HPP
#define BASISCLIENT_IO_FILEACCESS_SIMPLEFILE_HPP

#include <cstdint>

#include "BasisClient/Diagnose/SystemError.hpp"
#include "BasisClient/System/UX.hpp"
#include "duz/exception"
#include "duz/iosfwd"

namespace FileAccess {

typedef Diagnose::SysRC SysRC;
typedef int32_t FileDescriptor;
const FileDescriptor INVALID_FILE_DESCRIPTOR = -1;
typedef uint64_t DeviceID;

enum Mode { MODE_READ = 0, MODE_WRITE = 1, MODE_READWRITE = 2 };

enum Flags {
  FLAG_ASYNC_DIRECT = 1,    // O_DIRECT
  FLAG_MUST_EXIST = 2,      // no O_CREAT
  FLAG_MUST_NOT_EXIST = 4,  // O_CREAT | O_EXCL
  FLAG_TRUNCATE = 8,        // O_TRUNC
  FLAG_APPEND = 16,         // O_APPEND
  FLAG_NO_LOCK = 32,        // several writers: no write lock
  ALL_FLAGS = 63
};

enum AccessRights {
  INVALID_ACCESS_RIGHTS = -1,
  NO_ACCESS_RIGHTS = 0,
  OWNER_READ = 0400,
  OWNER_WRITE = 0200,
  OWNER_EXECUTE = 0100,
  GROUP_READ = 040,
  GROUP_WRITE = 020,
  GROUP_EXECUTE = 010,
  OTHER_READ = 04,
  OTHER_WRITE = 02,
  OTHER_EXECUTE = 01,
  DEFAULT_ACCESS_RIGHTS = 0664,
  RESTRICTED_ACCESS_RIGHTS = 0640,
  FULL_READ_ACCESS_RIGHTS = 0444,
  FULL_WRITE_ACCESS_RIGHTS = 0222,
  FULL_EXECUTE_ACCESS_RIGHTS = 0111,
  FULL_ACCESS_RIGHTS = 0777
};

// The process's file-mode creation mask as it was when the program was
// loaded (later changes are not seen). Read from the "Umask:" line of
// /proc/self/status; only where that is missing is the mask set to 0 and
// back, which races with threads that create files at that moment.
extern int32_t UMASK;

// Sole owner of one descriptor, closed by the destructor without acting on
// a cancel; release() gives it up.
typedef System::UX::Descriptor FileGuard;

// Opens name: MODE_READ read-only, MODE_WRITE write-only, MODE_READWRITE
// both; created with access & 0777 (less the creation mask) unless
// FLAG_MUST_EXIST; flags as their comments say. A writing open without
// FLAG_NO_LOCK then takes a non-blocking write lock over the whole file;
// when another process holds a conflicting lock the descriptor is closed,
// lockError set, errno = the lock's error and -1 returned. With
// FLAG_TRUNCATE the file is truncated only once the lock is held, so a
// refused writer never empties a file that another one is writing; only a
// regular file is truncated (a device or FIFO has nothing to cut), and a
// failed truncation closes the descriptor and returns -1 with errno set but
// lockError false. The descriptor is close-on-exec.
FileDescriptor fileOpen(const char* name, Mode mode, int access, int flags, bool& lockError);
inline FileDescriptor fileOpen(const char* name, Mode mode, int access, int flags) {
  bool lockError;
  return fileOpen(name, mode, access, flags, lockError);
}

// One non-blocking record-lock request over the whole file (0 to the end,
// however it grows): write lock for lock && exclusive, read lock for lock
// alone, unlock otherwise. A conflicting lock fails at once.
SysRC fileLock(FileDescriptor fd, bool lock, bool exclusive);
inline SysRC fileLockExclusive(FileDescriptor fd) { return fileLock(fd, true, true); }
inline SysRC fileUnlock(FileDescriptor fd) { return fileLock(fd, false, false); }
SysRC fileClose(FileDescriptor fd);

// One read or write call: bytes moved (0 at the end of a file), -1 on failure.
int64_t fileRead(FileDescriptor fd, void* buffer, unsigned size);
int64_t fileWrite(FileDescriptor fd, const void* data, unsigned size);

SysRC fileSync(FileDescriptor fd);
SysRC fileDataSync(FileDescriptor fd);
// fsync, tried again after 500 ms when it fails with EINTR, EIO, EAGAIN or
// ENOSPC, at most 4 attempts in all. SYSRC_OK, or the last failure's error.
SysRC forceFileSync(FileDescriptor fd);
SysRC fileResize(FileDescriptor fd, uint64_t newSize);

// Size from stat or fstat; -1 on failure. errno cleared.
int64_t fileSize(const char* name);
int64_t fileSize(FileDescriptor fd);
// Modification time in milliseconds since 1970-01-01 00:00:00 UTC (a time
// before 1970 gives the two's complement of the negative count); 0 on
// failure. errno cleared.
uint64_t fileModificationTimeUTC(const char* name);
uint64_t fileModificationTimeUTC(FileDescriptor fd);
// The local wall-clock modification time counted in milliseconds as if it
// were UTC; 0 on failure, and 0 with errno EOVERFLOW for a local date
// outside 1970-01-01 to 9999-12-31. errno cleared.
uint64_t fileModificationTime(const char* name);
uint64_t fileModificationTime(FileDescriptor fd);

// stat succeeds and names a regular file (stat follows links).
bool fileExists(const char* name);
SysRC fileDelete(const char* name);
SysRC fileRename(const char* from, const char* to);
// Copies source to destination in 4096-byte blocks. The destination is
// opened for writing (created with DEFAULT_ACCESS_RIGHTS, exclusively when
// createNew, at its end when append) and write-locked like every writing
// open; without append it is cut to the copied size afterwards, so no tail
// of its former content stays. forceSync: forceFileSync on the destination,
// whose failure is the result. SYSRC_OK or the first error. A destination
// that is not a regular file (a device, a FIFO) is written but not cut.
// Acts on no cancel (pthread_cancel) while it runs.
SysRC fileCopy(const char* source, const char* destination, bool createNew, bool append,
               bool forceSync);

// mode & 0777 from stat, or INVALID_ACCESS_RIGHTS.
int getPermissions(const char* name);
// chmod with perm & 0777.
SysRC setPermissions(const char* name, int perm);
// Gives the owner read and write (and execute, for a directory) unless the
// owner may write already; changed tells whether owner-write was added.
// errno cleared.
SysRC makeWritable(const char* name, bool& changed);
// Removes owner write and adds owner read; changed false when owner write
// was not set (nothing is changed then). errno cleared.
SysRC makeReadOnly(const char* name, bool& changed);
// Device number from stat; all bits set on failure.
DeviceID getDeviceID(const char* name);
// Bytes free for unprivileged users (statvfs); all bits set on failure.
uint64_t freeSpace(const char* path);
// ~UMASK & 0777.
int getAllowedOpenFileAccessRights();

}  // namespace FileAccess

namespace duz {
// "DIRECT|MUST_EXIST|TRUNCATE|APPEND|MULTI_WRITERS" for the flags set (bit
// 4 has no name); "<none>" when no name was written.
ostream& operator<<(ostream& os, FileAccess::Flags flags);
// "rw-r--r--" for 0644; "<INVALID>" for -1.
ostream& operator<<(ostream& os, FileAccess::AccessRights rights);
// The texts above as the message arguments "flags" and "accessrights".
exception& operator<<(exception& e, FileAccess::Flags flags);
exception& operator<<(exception& e, FileAccess::AccessRights rights);
}  // namespace duz

#endif
