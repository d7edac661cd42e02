// FileAccess: open flags, whole-file write locks, copy and sync, stat queries
// and the texts of the flag and permission types.
#include "BasisClient/IO/FileAccess/SimpleFile.hpp"

#include <fcntl.h>
#include <time.h>

#include <cstring>

#include "BasisClient/System/UX.hpp"
#include "duz/ostream"
#include "duz/strstream"
#include "duz/time"
#include "flat/clibcall.h"

namespace FileAccess {

namespace {

// The mask from the "Umask:" line of /proc/self/status (octal); -1 when the
// file or the line is missing (kernels before 4.7, no /proc).
int32_t umaskFromProcStatus() {
  const int fd = System::UX::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[8192];
  // Reads at most 8191 bytes so the terminating NUL always fits; a Umask line beyond that point is
  // treated as missing.
  const ssize_t n = System::UX::readFull(fd, text, sizeof text - 1);
  System::UX::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  // The leading newline makes only a line that starts with "Umask:" match; the first line of the
  // file can never match.
  static const char kKey[] = "\nUmask:";
  const char* line = std::strstr(text, kKey);
  if (line == nullptr) return -1;
  // sizeof counts the key's NUL, hence the minus one, so p starts just after the colon.
  const char* p = line + sizeof kKey - 1;
  while (*p == ' ' || *p == '\t') ++p;
  int32_t mask = 0;
  int digits = 0;
  // Takes up to four octal digits; for "\t0022\n" the mask runs 0, 0, 2, then 2*8+2 = 18, which is
  // octal 022.
  for (; *p >= '0' && *p <= '7' && digits < 4; ++p, ++digits) mask = mask * 8 + (*p - '0');
  // Rejects a line with no digits, or digits followed by anything but the end of the line or text,
  // such as a fifth digit or an 8.
  if (digits == 0 || (*p != '\n' && *p != '\0')) return -1;
  return mask;
}

int32_t loadUmask() {
  const int32_t mask = umaskFromProcStatus();
  if (mask >= 0) return mask;
  // Fallback: set and restore, which another thread creating a file at this
  // moment would see.
  const mode_t previous = System::UX::umask(0);
  // umask has no query of its own: setting 0 returns the old mask, which is put back at once.
  System::UX::umask(previous);
  return static_cast<int32_t>(previous);
}

int openFlags(Mode mode, int flags) {
  // A program this process starts never inherits the descriptor.
  int sys = O_CLOEXEC | (mode == MODE_WRITE ? O_WRONLY : mode == MODE_READWRITE ? O_RDWR : O_RDONLY);
  if (flags & FLAG_ASYNC_DIRECT) sys |= O_DIRECT;
  // Without FLAG_MUST_EXIST a missing file is created; FLAG_MUST_NOT_EXIST adds O_CREAT back with
  // O_EXCL, so it wins when both flags are set.
  if (!(flags & FLAG_MUST_EXIST)) sys |= O_CREAT;
  if (flags & FLAG_MUST_NOT_EXIST) sys |= O_CREAT | O_EXCL;
  if (flags & FLAG_TRUNCATE) sys |= O_TRUNC;
  if (flags & FLAG_APPEND) sys |= O_APPEND;
  return sys;
}

// Maps the 0 or nonzero result of a UX wrapper to a SysRC, taking any failure's code from
// Diagnose::getSystemError.
SysRC resultOf(int rc) { return rc == 0 ? Diagnose::SYSRC_OK : Diagnose::getSystemError(); }

// Cuts a regular file to size. Devices and FIFOs have no length to cut (and
// ftruncate refuses them): for them this succeeds without a call.
SysRC cutRegularFile(int fd, uint64_t size) {
  System::UX::statt st;
  if (System::UX::fstat(fd, &st) != 0) return Diagnose::getSystemError();
  if (!S_ISREG(st.st_mode)) return Diagnose::SYSRC_OK;
  return resultOf(System::UX::ftrunc(fd, static_cast<int64_t>(size)));
}

// The local date and time of seconds as milliseconds counted as if UTC.
uint64_t localMilliseconds(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local;
  if (clib_localtime_r(&t, &local) == nullptr) return 0;
  const long year = long(local.tm_year) + 1900;
  // Years outside 1970..9999 return 0 with errno EOVERFLOW; the callers clear errno first, so 0
  // with errno 0 is a real time and not a failure.
  if (year < 1970 || year > 9999) {
    errno = EOVERFLOW;
    return 0;
  }
  try {
    // Any exception from building the date is also reported as EOVERFLOW. The time of day adds
    // (h*3600+m*60+s)*1000, e.g. 03:00:05 gives 10,805,000.
    const duz::time_date date(unsigned(year), unsigned(local.tm_mon + 1), unsigned(local.tm_mday));
    return uint64_t(date.days()) * 86400000u +
           uint64_t(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000u;
  } catch (...) {
    errno = EOVERFLOW;
    return 0;
  }
}

}  // namespace

// Computed once during static initialisation; a later umask change is not seen by
// getAllowedOpenFileAccessRights.
int32_t UMASK = loadUmask();

FileDescriptor fileOpen(const char* name, Mode mode, int access, int flags, bool& lockError) {
  // lockError is set only when the open succeeded and the lock was refused, so a caller can tell
  // this apart from a failed open.
  lockError = false;
  // Read-only opens and FLAG_NO_LOCK opens take no lock and return straight after open.
  const bool locks = mode != MODE_READ && !(flags & FLAG_NO_LOCK);
  int sys = openFlags(mode, flags);
  // A writer that is refused its lock must not have emptied the file: cut it
  // only once the lock is held.
  const bool truncateLocked = locks && (sys & O_TRUNC) != 0;
  if (truncateLocked) sys &= ~O_TRUNC;
  // Only the nine permission bits are passed; the kernel still applies the umask to a newly
  // created file.
  const FileDescriptor fd = System::UX::open(name, sys, static_cast<mode_t>(access & 0777));
  if (fd < 0 || !locks) return fd;
  // Exclusive and non-waiting: another process that holds any lock on the file makes this fail at
  // once.
  SysRC rc = fileLock(fd, true, true);
  lockError = rc != Diagnose::SYSRC_OK;
  if (rc == Diagnose::SYSRC_OK && truncateLocked) rc = cutRegularFile(fd, 0);
  if (rc == Diagnose::SYSRC_OK) return fd;
  // Closing the descriptor releases the lock; errno is set after close so the caller reads the
  // lock or truncation error, not close's.
  System::UX::close(fd);
  errno = rc;
  return INVALID_FILE_DESCRIPTOR;
}

SysRC fileLock(FileDescriptor fd, bool lock, bool exclusive) {
  struct flock request;
  std::memset(&request, 0, sizeof request);
  // l_len 0 with start 0 from SEEK_SET covers the whole file, including bytes later appended.
  // fcntl locks belong to the process, so they never conflict with another descriptor of this same
  // process.
  request.l_type = !lock ? F_UNLCK : exclusive ? F_WRLCK : F_RDLCK;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;
  static_assert(sizeof request.l_start == 8, "64-bit lock offsets");
  return resultOf(System::UX::fcntl(fd, F_SETLK, reinterpret_cast<intptr_t>(&request)));
}

SysRC fileClose(FileDescriptor fd) { return resultOf(System::UX::close(fd)); }

int64_t fileRead(FileDescriptor fd, void* buffer, unsigned size) {
  return System::UX::read(fd, buffer, size);
}

int64_t fileWrite(FileDescriptor fd, const void* data, unsigned size) {
  return System::UX::write(fd, data, size);
}

SysRC fileSync(FileDescriptor fd) { return resultOf(System::UX::fsync(fd)); }

SysRC fileDataSync(FileDescriptor fd) { return resultOf(System::UX::fdatasync(fd)); }

SysRC forceFileSync(FileDescriptor fd) {
  enum { kAttempts = 4, kPauseMs = 500 };
  SysRC rc = Diagnose::SYSRC_OK;
  for (int attempt = 1;; ++attempt) {
    rc = fileSync(fd);
    if (rc == Diagnose::SYSRC_OK) return rc;
    // SysRC values are compared with errno numbers; only these four are retried, and any other
    // code returns at once.
    const bool transient = rc == EINTR || rc == EIO || rc == EAGAIN || rc == ENOSPC;
    // At most four fsync calls with three pauses of kPauseMs between them.
    if (!transient || attempt == kAttempts) return rc;
    System::UX::sleep(kPauseMs);
  }
}

SysRC fileResize(FileDescriptor fd, uint64_t newSize) {
  // Unlike cutRegularFile this does not check the file type, so the ftrunc call is made for
  // devices and FIFOs as well.
  return resultOf(System::UX::ftrunc(fd, static_cast<int64_t>(newSize)));
}

int64_t fileSize(const char* name) {
  // errno is cleared first, as in the other stat queries.
  errno = 0;
  System::UX::statt st;
  return System::UX::stat(name, &st) == 0 ? int64_t(st.st_size) : -1;
}

int64_t fileSize(FileDescriptor fd) {
  errno = 0;
  System::UX::statt st;
  return System::UX::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

uint64_t fileModificationTimeUTC(const char* name) {
  errno = 0;
  System::UX::statt st;
  if (System::UX::stat(name, &st) != 0) return 0;
  // Whole seconds only; the fraction of the modification time is dropped.
  return uint64_t(int64_t(st.st_mtime)) * 1000u;
}

uint64_t fileModificationTimeUTC(FileDescriptor fd) {
  errno = 0;
  System::UX::statt st;
  if (System::UX::fstat(fd, &st) != 0) return 0;
  return uint64_t(int64_t(st.st_mtime)) * 1000u;
}

uint64_t fileModificationTime(const char* name) {
  errno = 0;
  System::UX::statt st;
  if (System::UX::stat(name, &st) != 0) return 0;
  // Returns 0 when stat fails; errno, cleared above, tells a failure apart from a real time of 0.
  return localMilliseconds(st.st_mtime);
}

uint64_t fileModificationTime(FileDescriptor fd) {
  errno = 0;
  System::UX::statt st;
  if (System::UX::fstat(fd, &st) != 0) return 0;
  return localMilliseconds(st.st_mtime);
}

bool fileExists(const char* name) {
  System::UX::statt st;
  // Directories, devices and names whose stat fails all count as not existing.
  return System::UX::stat(name, &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
}

SysRC fileDelete(const char* name) { return resultOf(System::UX::unlink(name)); }

SysRC fileRename(const char* from, const char* to) {
  return resultOf(System::UX::rename(from, to));
}

SysRC fileCopy(const char* source, const char* destination, bool createNew, bool append,
               bool forceSync) {
  // Both descriptors and a half-made copy are left behind only by a call
  // that returns.
  const System::UX::CancelHold hold;
  // Opened in read mode, so the source takes no lock.
  const FileDescriptor in = fileOpen(source, MODE_READ, DEFAULT_ACCESS_RIGHTS, FLAG_MUST_EXIST);
  if (in < 0) return Diagnose::getSystemError();
  FileGuard inGuard(in);
  const int flags = (createNew ? FLAG_MUST_NOT_EXIST : 0) | (append ? FLAG_APPEND : 0);
  // Opening for writing takes the exclusive lock; without createNew a missing destination is
  // created, and an existing one is not truncated at open.
  const FileDescriptor out = fileOpen(destination, MODE_WRITE, DEFAULT_ACCESS_RIGHTS, flags);
  if (out < 0) return Diagnose::getSystemError();
  FileGuard outGuard(out);  // closed first

  char block[4096];
  uint64_t copied = 0;
  for (;;) {
    const ssize_t got = System::UX::read(in, block, sizeof block);
    if (got < 0) return Diagnose::getSystemError();
    if (got == 0) break;
    // Every byte read is written, or the copy fails: a short write with no
    // error number left would otherwise pass as a complete copy.
    errno = 0;
    const ssize_t put = System::UX::writeFull(out, block, size_t(got));
    if (put != got) return put < 0 && errno != 0 ? Diagnose::getSystemError() : EIO;
    copied += uint64_t(got);
  }
  if (!append) {
    // An existing destination is overwritten in place, so its old tail is cut: 4,000 bytes copied
    // over a 10,000-byte file leave 4,000.
    const SysRC rc = cutRegularFile(out, copied);
    if (rc != Diagnose::SYSRC_OK) return rc;
  }
  // The sync comes after the cut, so the final length is synced too.
  return forceSync ? forceFileSync(out) : Diagnose::SYSRC_OK;
}

int getPermissions(const char* name) {
  System::UX::statt st;
  if (System::UX::stat(name, &st) != 0) return INVALID_ACCESS_RIGHTS;
  return int(st.st_mode & 0777);
}

SysRC setPermissions(const char* name, int perm) {
  // chmod sets the whole mode, so masking to 0777 also clears setuid, setgid and sticky bits.
  return resultOf(System::UX::chmod(name, static_cast<mode_t>(perm & 0777)));
}

SysRC makeWritable(const char* name, bool& changed) {
  errno = 0;
  System::UX::statt st;
  if (System::UX::stat(name, &st) != 0) return Diagnose::getSystemError();
  const bool isDir = S_ISDIR(st.st_mode);
  const bool ownerWrite = (st.st_mode & S_IWUSR) != 0;
  // Nothing is done when the owner may already write, except for a directory that lacks owner
  // execute and so cannot be entered.
  if (ownerWrite && !(isDir && !(st.st_mode & S_IXUSR))) {
    changed = false;
    return Diagnose::SYSRC_OK;
  }
  mode_t mode = st.st_mode & 07777;
  if (isDir) mode |= S_IXUSR;
  mode |= S_IRUSR | S_IWUSR;
  if (System::UX::chmod(name, mode) != 0) return Diagnose::getSystemError();
  // Reports only a newly granted owner write; a directory that gained only execute gives false
  // although chmod ran.
  changed = !ownerWrite;
  return Diagnose::SYSRC_OK;
}

SysRC makeReadOnly(const char* name, bool& changed) {
  errno = 0;
  System::UX::statt st;
  if (System::UX::stat(name, &st) != 0) return Diagnose::getSystemError();
  if (!(st.st_mode & S_IWUSR)) {
    changed = false;
    return Diagnose::SYSRC_OK;
  }
  // Only owner write is removed, and owner read is added; group and others keep any write
  // permission they had.
  const mode_t mode = ((st.st_mode & 07777) & ~mode_t(S_IWUSR)) | S_IRUSR;
  if (System::UX::chmod(name, mode) != 0) return Diagnose::getSystemError();
  changed = true;
  return Diagnose::SYSRC_OK;
}

DeviceID getDeviceID(const char* name) {
  System::UX::statt st;
  if (System::UX::stat(name, &st) != 0) return ~DeviceID(0);
  return DeviceID(st.st_dev);
}

uint64_t freeSpace(const char* path) {
  System::UX::statvfst vfs;
  if (System::UX::statvfs(path, &vfs) != 0) return ~uint64_t(0);
  // Fragment size times the blocks available to unprivileged users, e.g. 4096 * 1000 = 4,096,000
  // bytes; all ones when statvfs fails.
  return uint64_t(vfs.f_frsize) * uint64_t(vfs.f_bavail);
}

// With UMASK 022 this gives ~022 & 0777 = 0755.
int getAllowedOpenFileAccessRights() { return ~UMASK & 0777; }

}  // namespace FileAccess

namespace duz {

ostream& operator<<(ostream& os, FileAccess::Flags flags) {
  static const struct {
    int bit;
    const char* name;
  } kNames[] = {{FileAccess::FLAG_ASYNC_DIRECT, "DIRECT"},
                {FileAccess::FLAG_MUST_EXIST, "MUST_EXIST"},
                {FileAccess::FLAG_TRUNCATE, "TRUNCATE"},
                {FileAccess::FLAG_APPEND, "APPEND"},
                {FileAccess::FLAG_NO_LOCK, "MULTI_WRITERS"}};
  bool any = false;
  for (const auto& n : kNames) {
    if (!(flags & n.bit)) continue;
    if (any) os << "|";
    os << n.name;
    any = true;
  }
  if (!any) os << "<none>";
  return os;
}

ostream& operator<<(ostream& os, FileAccess::AccessRights rights) {
  if (rights == FileAccess::INVALID_ACCESS_RIGHTS) return os << "<INVALID>";
  char text[10];
  static const char kLetters[] = "rwxrwxrwx";
  // 0400 >> i walks from owner read down to others execute, so 0640 prints "rw-r-----".
  for (int i = 0; i < 9; ++i) text[i] = (rights & (0400 >> i)) ? kLetters[i] : '-';
  text[9] = '\0';
  return os << static_cast<const char*>(text);
}

exception& operator<<(exception& e, FileAccess::Flags flags) {
  return e << message_argument_any<FileAccess::Flags, 256>("flags", flags);
}

exception& operator<<(exception& e, FileAccess::AccessRights rights) {
  return e << message_argument_any<FileAccess::AccessRights, 16>("accessrights", rights);
}

}  // namespace duz
