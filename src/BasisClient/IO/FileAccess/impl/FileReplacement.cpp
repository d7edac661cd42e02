// FileAccess: locked replacement of a whole file (see FileReplacement.hpp).
#include "BasisClient/IO/FileAccess/FileReplacement.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "BasisClient/StopWatch.hpp"

namespace FileAccess {

namespace UX = System::UX;

namespace {

// How often a name may change under a writer before it gives up. Each try
// waits for a live holder, so only changes by others count.
const int kAttempts = 1000;
// The longest pause between two tries for a lock another holds.
const uint32_t kLongestPause = 50;

uint32_t s_lockWait = 0;                 // milliseconds; 0: LOCK_WAIT_SECONDS
testing::SeamHook s_seamHook = nullptr;  // null: none

uint32_t lockWaitMilliseconds() {
  const uint32_t wait = __atomic_load_n(&s_lockWait, __ATOMIC_RELAXED);
  return wait != 0 ? wait : uint32_t(LOCK_WAIT_SECONDS) * 1000u;
}

void seam(testing::Seam at, const char* path) {
  const testing::SeamHook hook = __atomic_load_n(&s_seamHook, __ATOMIC_ACQUIRE);
  if (hook != nullptr) hook(at, path);
}

bool sameFile(const UX::statt& a, const UX::statt& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name leads to the file open as fd (stat follows links).
bool stillNamed(const char* name, const UX::statt& opened) {
  UX::statt named;
  return UX::stat(name, &named) == 0 && sameFile(named, opened);
}

// The name itself is the regular file open as fd (lstat: no link followed).
bool namesFile(const char* name, const UX::statt& opened) {
  UX::statt named;
  return UX::lstat(name, &named) == 0 && S_ISREG(named.st_mode) && sameFile(named, opened);
}

// One try for the exclusive flock of fd: 0, EWOULDBLOCK while another holds
// it, else flock's errno.
int tryLock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

void pause(uint32_t milliseconds) {
  struct timespec left = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

// The exclusive flock of fd (the file path), waiting while another holds it,
// at most the lock wait: SYSRC_OK, ETIMEDOUT, else flock's errno. A blocking
// flock would wait for as long as any reader of the file pleased.
SysRC waitForLock(int fd, const char* path) {
  int rc = tryLock(fd);
  if (rc != EWOULDBLOCK) return rc;
  seam(testing::LOCK_WAIT_BEGINS, path);
  const support::StopWatch watch(lockWaitMilliseconds());
  for (uint32_t next = 1;; next = next * 2 < kLongestPause ? next * 2 : kLongestPause) {
    const uint32_t left = watch.remaining();
    if (left == 0) return ETIMEDOUT;
    pause(next < left ? next : left);
    rc = tryLock(fd);
    if (rc != EWOULDBLOCK) return rc;
  }
}

// Gives up the flock of fd, then closes it. Closing alone would not do: a
// child forked meanwhile shares the open file, and with it the lock, for as
// long as it lives. Harmless on a descriptor that holds no lock.
void unlockAndClose(int fd) {
  ::flock(fd, LOCK_UN);
  UX::close(fd);
}

char* concatenate(const char* a, const char* b) {
  const size_t na = std::strlen(a), nb = std::strlen(b);
  char* text = static_cast<char*>(std::malloc(na + nb + 1));
  if (text == nullptr) return nullptr;
  std::memcpy(text, a, na);
  std::memcpy(text + na, b, nb + 1);
  return text;
}

char* copy(const char* text) { return concatenate(text, ""); }

// The directory that holds path ("." for a name without '/'); null without
// memory.
char* directoryOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return copy(".");
  if (slash == path) return copy("/");
  char* directory = static_cast<char*>(std::malloc(size_t(slash - path) + 1));
  if (directory == nullptr) return nullptr;
  std::memcpy(directory, path, size_t(slash - path));
  directory[slash - path] = '\0';
  return directory;
}

// Replaces text by a new one made as printf makes it (null without memory).
void setText(char*& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void setText(char*& text, const char* format, ...) {
  std::free(text);
  text = nullptr;
  va_list args;
  va_start(args, format);
  const int size = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (size < 0) return;
  text = static_cast<char*>(std::malloc(size_t(size) + 1));
  if (text == nullptr) return;
  va_start(args, format);
  vsnprintf(text, size_t(size) + 1, format, args);
  va_end(args);
}

void clearText(char*& text) {
  std::free(text);
  text = nullptr;
}

// "cannot <action> "<path>": <why>"; a lock that another kept is said so.
void describe(char*& text, SysRC rc, const char* action, const char* path) {
  if (rc == ETIMEDOUT) {
    const uint32_t wait = lockWaitMilliseconds();
    if (wait % 1000 == 0)
      setText(text, "cannot %s \"%s\": another process holds its lock; gave up after %u s", action, path,
              unsigned(wait / 1000));
    else
      setText(text, "cannot %s \"%s\": another process holds its lock; gave up after %u ms", action, path,
              unsigned(wait));
    return;
  }
  char buffer[128];
  setText(text, "cannot %s \"%s\": %s", action, path, strerror_r(rc, buffer, sizeof buffer));
}

// Puts from at to only while to names nothing. A file system without such a
// rename gets a link instead, which fails the same way, and loses from.
int renameWithoutReplacing(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  if (::link(from, to) != 0) return -1;
  UX::unlink(from);
  return 0;
}

// The name lock (see FileReplacement.hpp): the exclusive flock of the
// directory that holds a temporary name, held for one step.
class NameLock {
 public:
  NameLock() : m_fd(INVALID_FILE_DESCRIPTOR), m_directory(nullptr) {}
  ~NameLock() {
    release();
    std::free(m_directory);
  }
  NameLock(const NameLock&) = delete;
  NameLock& operator=(const NameLock&) = delete;

  // Takes the lock of the directory of path, waiting at most the lock wait.
  SysRC take(const char* path) {
    release();
    std::free(m_directory);
    m_directory = directoryOf(path);
    if (m_directory == nullptr) return ENOMEM;
    const int fd = UX::open(m_directory, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    const SysRC rc = waitForLock(fd, m_directory);
    if (rc != Diagnose::SYSRC_OK) {
      UX::close(fd);
      return rc;
    }
    m_fd = fd;
    return Diagnose::SYSRC_OK;
  }
  // Gives the lock up, then syncs the directory, so that a rename made
  // under it survives a crash: SYSRC_OK also where the file system cannot
  // sync a directory (EINVAL).
  SysRC releaseAndSync() {
    if (m_fd < 0) return EBADF;
    ::flock(m_fd, LOCK_UN);
    const SysRC rc = UX::fsync(m_fd) == 0 || errno == EINVAL ? Diagnose::SYSRC_OK : errno;
    UX::close(m_fd);
    m_fd = INVALID_FILE_DESCRIPTOR;
    return rc;
  }
  void release() {
    if (m_fd >= 0) unlockAndClose(m_fd);
    m_fd = INVALID_FILE_DESCRIPTOR;
  }
  const char* directory() const { return m_directory != nullptr ? m_directory : ""; }

 private:
  FileDescriptor m_fd;
  char* m_directory;
};

}  // namespace

// ---- LockedFile ------------------------------------------------------------------------

LockedFile::LockedFile() : m_fd(INVALID_FILE_DESCRIPTOR), m_path(nullptr), m_failure(nullptr) {
  std::memset(&m_status, 0, sizeof m_status);
}

LockedFile::~LockedFile() {
  release();
  std::free(m_failure);
}

void LockedFile::release() {
  if (m_fd >= 0) unlockAndClose(m_fd);
  m_fd = INVALID_FILE_DESCRIPTOR;
  std::free(m_path);
  m_path = nullptr;
}

SysRC LockedFile::lock(const char* name, bool forWriting, bool resolveLinks) {
  release();
  clearText(m_failure);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Non-blocking: a FIFO would wait for a writer before its type is seen.
    const int fd = UX::open(name, (forWriting ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      describe(m_failure, error, "open", name);
      return error;
    }
    UX::statt opened;
    const int error = UX::fstat(fd, &opened) != 0 ? errno : S_ISREG(opened.st_mode) ? 0 : EINVAL;
    if (error != 0) {
      UX::close(fd);
      if (error == EINVAL)
        setText(m_failure, "cannot lock \"%s\": not a regular file", name);
      else
        describe(m_failure, error, "look at", name);
      return error;
    }
    const SysRC rc = waitForLock(fd, name);
    if (rc != Diagnose::SYSRC_OK) {
      UX::close(fd);
      describe(m_failure, rc, "lock", name);
      return rc;
    }
    char* path = resolveLinks ? ::realpath(name, nullptr) : copy(name);
    if (path == nullptr && errno == ENOMEM) {
      unlockAndClose(fd);
      describe(m_failure, ENOMEM, "lock", name);
      return ENOMEM;
    }
    // A holder may have put a new file at the name while this one waited.
    if (path != nullptr && UX::fstat(fd, &m_status) == 0 && stillNamed(path, m_status)) {
      m_fd = fd;
      m_path = path;
      return Diagnose::SYSRC_OK;
    }
    std::free(path);
    unlockAndClose(fd);
  }
  setText(m_failure, "cannot lock \"%s\": the name kept changing", name);
  return EAGAIN;
}

// ---- FileReplacement -------------------------------------------------------------------

FileReplacement::FileReplacement(const char* target, const char* suffix, Options options)
    : m_name(copy(target)),
      m_suffix(copy(suffix)),
      m_options(options),
      m_path(nullptr),
      m_temporaryPath(nullptr),
      m_failure(nullptr),
      m_temporary(INVALID_FILE_DESCRIPTOR),
      m_synced(false),
      m_placed(false),
      m_observer(nullptr),
      m_context(nullptr) {
  std::memset(&m_temporaryStatus, 0, sizeof m_temporaryStatus);
}

FileReplacement::~FileReplacement() {
  reset();
  std::free(m_name);
  std::free(m_suffix);
  std::free(m_failure);
}

const char* FileReplacement::failure() const { return m_failure != nullptr ? m_failure : ""; }

SysRC FileReplacement::fail(SysRC rc, const char* action, const char* path) {
  describe(m_failure, rc, action, path);
  return rc;
}

void FileReplacement::reset() {
  if (m_temporary >= 0) {
    // A builder removes its own file while it holds the file's flock: no
    // other writer removes or renames a name that leads to it then, and
    // what an outsider put there instead is left.
    if (!m_placed && namesFile(m_temporaryPath, m_temporaryStatus)) UX::unlink(m_temporaryPath);
    unlockAndClose(m_temporary);
  }
  m_temporary = INVALID_FILE_DESCRIPTOR;
  m_target.release();
  std::free(m_path);
  std::free(m_temporaryPath);
  m_path = m_temporaryPath = nullptr;
  m_synced = m_placed = false;
}

SysRC FileReplacement::begin(int newFileMode) {
  reset();
  clearText(m_failure);
  if (m_name == nullptr || m_suffix == nullptr) return fail(ENOMEM, "replace", "");
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SysRC rc = m_target.lock(m_name, false, (m_options & FOLLOW_LINKS) != 0);
    if (rc == Diagnose::SYSRC_PATH_NOT_FOUND) {
      UX::statt named, reached;
      if (UX::lstat(m_name, &named) == 0) {
        if (S_ISLNK(named.st_mode) && UX::stat(m_name, &reached) != 0) {
          setText(m_failure, "cannot replace \"%s\": a symbolic link that leads nowhere", m_name);
          return rc;
        }
        continue;  // made by another writer meanwhile
      }
    } else if (rc != Diagnose::SYSRC_OK) {
      setText(m_failure, "%s", m_target.failure());
      return rc;
    }
    m_path = copy(hasCurrent() ? m_target.path() : m_name);
    m_temporaryPath = m_path != nullptr ? concatenate(m_path, m_suffix) : nullptr;
    if (m_temporaryPath == nullptr) {
      reset();
      return fail(ENOMEM, "replace", m_name);
    }
    rc = takeTemporary(hasCurrent() ? 0600 : newFileMode);
    if (rc != Diagnose::SYSRC_OK) {
      reset();
      return rc;
    }
    // Without a target, a writer that was first may have put one in place
    // while this one waited for the temporary name: lock that one instead.
    UX::statt now;
    if (hasCurrent() || UX::lstat(m_name, &now) != 0) {
      notify(LOCKED);
      return Diagnose::SYSRC_OK;
    }
    reset();
  }
  setText(m_failure, "cannot replace \"%s\": the name kept changing", m_name);
  return EAGAIN;
}

// Under the name lock (see FileReplacement.hpp): makes the temporary file
// and takes its flock, or judges what stands at the name.
SysRC FileReplacement::takeTemporary(int mode) {
  const char* path = m_temporaryPath;
  NameLock names;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SysRC rc = names.take(path);
    if (rc != Diagnose::SYSRC_OK) return fail(rc, "lock the directory", names.directory());
    int fd = UX::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode_t(mode & 07777));
    if (fd >= 0) {
      // Nobody has judged it yet: it is flocked before the name lock goes.
      // Only an outsider can have opened and locked it meanwhile.
      if (UX::fstat(fd, &m_temporaryStatus) != 0 || tryLock(fd) != 0) {
        UX::unlink(path);
        UX::close(fd);
        continue;
      }
      m_temporary = fd;
      return Diagnose::SYSRC_OK;
    }
    if (errno != EEXIST) return fail(errno, "make", path);
    UX::statt seen, st;
    if (UX::lstat(path, &seen) != 0) {
      if (errno == ENOENT) continue;
      return fail(errno, "look at", path);
    }
    seam(testing::LEFTOVER_SEEN, path);
    if (S_ISDIR(seen.st_mode)) return fail(EISDIR, "make", path);
    if (!S_ISREG(seen.st_mode) || seen.st_nlink > 1) {
      // No builder's file (builders make regular files with one link):
      // removed unopened. Opening a socket fails, a device's open may act,
      // and locking a second name of the target would wait for this
      // writer's own lock.
      if (UX::unlink(path) != 0 && errno != ENOENT) return fail(errno, "remove", path);
      continue;
    }
    if (seen.st_nlink == 0) {  // its builder is removing it
      names.release();
      pause(1);
      continue;
    }
    // A builder's file, its builder live or gone.
    const int other = UX::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (other < 0) {
      // Removed, or replaced by an outsider (ELOOP: by a link, ENXIO: by a socket).
      if (errno == ENOENT || errno == ELOOP || errno == ENXIO) continue;
      return fail(errno, "open", path);
    }
    if (UX::fstat(other, &st) != 0 || !sameFile(st, seen) || st.st_nlink != 1) {
      UX::close(other);
      continue;
    }
    const int locked = tryLock(other);
    if (locked == 0) {
      // No live builder: stale. Its builder may have removed it before
      // giving the flock up; only a file still named is removed.
      const bool named = namesFile(path, st);
      const int error = named && UX::unlink(path) != 0 && errno != ENOENT ? errno : 0;
      unlockAndClose(other);
      if (error != 0) return fail(error, "remove", path);
      continue;
    }
    if (locked != EWOULDBLOCK) {
      UX::close(other);
      return fail(locked, "lock", path);
    }
    // A live builder: wait for it without the name lock, then look again.
    names.release();
    rc = waitForLock(other, path);
    unlockAndClose(other);
    if (rc != Diagnose::SYSRC_OK) return fail(rc, "lock", path);
  }
  setText(m_failure, "cannot make \"%s\": the name kept changing", path);
  return EAGAIN;
}

SysRC FileReplacement::sync() {
  if (m_temporary < 0) return fail(EBADF, "sync", m_name != nullptr ? m_name : "");
  if (m_synced) return Diagnose::SYSRC_OK;
  if (UX::fsync(m_temporary) != 0) return fail(errno, "sync", m_temporaryPath);
  m_synced = true;
  notify(SYNCED);
  return Diagnose::SYSRC_OK;
}

SysRC FileReplacement::commit() {
  if (m_temporary < 0) return fail(EBADF, "commit", m_name != nullptr ? m_name : "");
  SysRC rc = sync();
  if (rc != Diagnose::SYSRC_OK) return rc;
  NameLock names;
  rc = names.take(m_temporaryPath);
  if (rc != Diagnose::SYSRC_OK) return fail(rc, "lock the directory", names.directory());
  if (!namesFile(m_temporaryPath, m_temporaryStatus)) {
    setText(m_failure, "cannot replace \"%s\": the temporary file \"%s\" was replaced by another", m_path,
            m_temporaryPath);
    return ESTALE;
  }
  // The temporary file's flock is held across the rename: no other writer
  // takes it for stale before it is in place.
  if (hasCurrent() ? UX::rename(m_temporaryPath, m_path) != 0 : renameWithoutReplacing(m_temporaryPath, m_path) != 0) {
    rc = errno;
    if (!hasCurrent() && rc == EEXIST) {
      names.release();
      reset();
      return Diagnose::SYSRC_ALREADY_EXISTS;
    }
    return fail(rc, "rename the temporary file over", m_path);
  }
  if (!namesFile(m_path, m_temporaryStatus)) {
    setText(m_failure, "cannot replace \"%s\": after the rename it is not the file written", m_path);
    return ESTALE;
  }
  m_placed = true;
  notify(PLACED);
  rc = names.releaseAndSync();
  notify(DIRECTORY_SYNCED);
  // Writers waiting for either lock go on, and find the new file.
  unlockAndClose(m_temporary);
  m_temporary = INVALID_FILE_DESCRIPTOR;
  m_target.release();
  if (rc != Diagnose::SYSRC_OK) return fail(rc, "sync the directory of", m_path);
  return Diagnose::SYSRC_OK;
}

// ---- directories -----------------------------------------------------------------------

SysRC syncDirectory(const char* directory) {
  const int fd = UX::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const SysRC rc = UX::fsync(fd) == 0 || errno == EINVAL ? Diagnose::SYSRC_OK : errno;
  UX::close(fd);
  return rc;
}

SysRC syncDirectoryOf(const char* path) {
  char* directory = directoryOf(path);
  if (directory == nullptr) return ENOMEM;
  const SysRC rc = syncDirectory(directory);
  std::free(directory);
  return rc;
}

// ---- test seams ------------------------------------------------------------------------

namespace testing {

void setLockWait(uint32_t milliseconds) { __atomic_store_n(&s_lockWait, milliseconds, __ATOMIC_RELAXED); }

void setSeamHook(SeamHook hook) { __atomic_store_n(&s_seamHook, hook, __ATOMIC_RELEASE); }

}  // namespace testing

}  // namespace FileAccess
