// FileAccess: locked replacement of a whole file (see FileReplacement.hpp).
#include "BasisClient/IO/FileAccess/FileReplacement.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "BasisClient/IO/FileAccess/impl/LockWait.hpp"

namespace FileAccess {

namespace UX = System::UX;
using namespace impl;

namespace {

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

// The lock wait in words ("20 s", or "1500 ms" for a bound a test set).
struct WaitText {
  char text[24];
  WaitText() {
    const uint32_t wait = lockWaitMilliseconds();
    if (wait % 1000 == 0)
      snprintf(text, sizeof text, "%u s", unsigned(wait / 1000));
    else
      snprintf(text, sizeof text, "%u ms", unsigned(wait));
  }
};

// "cannot <action> "<path>": <why>"; a lock that another kept is said so.
void describe(char*& text, SysRC rc, const char* action, const char* path) {
  if (rc == ETIMEDOUT) {
    setText(text, "cannot %s \"%s\": another process holds its lock; gave up after %s", action, path, WaitText().text);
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
  NameLock() : m_fd(INVALID_FILE_DESCRIPTOR), m_locked(false), m_directory(nullptr) {}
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
    int fd = UX::open(m_directory, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    const SysRC rc = waitForLock(fd, m_directory);
    if (rc != Diagnose::SYSRC_OK) {
      closeFile(fd);
      return rc;
    }
    m_fd = fd;
    m_locked = true;
    return Diagnose::SYSRC_OK;
  }
  // Gives the lock up; the directory stays open for syncAndClose.
  void unlock() {
    if (m_locked) ::flock(m_fd, LOCK_UN);
    m_locked = false;
  }
  // Gives the lock up, then syncs the directory, so that a rename made
  // under it survives a crash: SYSRC_OK also where the file system cannot
  // sync a directory (EINVAL).
  SysRC syncAndClose() {
    if (m_fd < 0) return EBADF;
    unlock();
    const SysRC rc = UX::fsync(m_fd) == 0 || errno == EINVAL ? Diagnose::SYSRC_OK : errno;
    closeFile(m_fd);
    m_fd = INVALID_FILE_DESCRIPTOR;
    return rc;
  }
  void release() {
    if (m_fd >= 0) unlockAndClose(m_fd);
    m_fd = INVALID_FILE_DESCRIPTOR;
    m_locked = false;
  }
  bool held() const { return m_locked; }
  const char* directory() const { return m_directory != nullptr ? m_directory : ""; }

 private:
  FileDescriptor m_fd;
  bool m_locked;
  char* m_directory;
};

}  // namespace

// ---- LockedFile ------------------------------------------------------------------------

LockedFile::LockedFile() : m_fd(INVALID_FILE_DESCRIPTOR), m_path(nullptr), m_failure(nullptr) {
  std::memset(&m_status, 0, sizeof m_status);
}

LockedFile::~LockedFile() {
  const UX::CancelHold hold;
  release();
  std::free(m_failure);
}

void LockedFile::release() {
  const UX::CancelHold hold;
  if (m_fd >= 0) unlockAndClose(m_fd);
  m_fd = INVALID_FILE_DESCRIPTOR;
  std::free(m_path);
  m_path = nullptr;
}

SysRC LockedFile::lock(const char* name, bool forWriting, bool resolveLinks) {
  const UX::CancelHold hold;
  release();
  clearText(m_failure);
  // Each round waits for the holder of the file the name led to; a name
  // that changed meanwhile was replaced by a writer that held the lock, and
  // the next round waits afresh for the file it put there.
  for (;;) {
    // Non-blocking: a FIFO would wait for a writer before its type is seen.
    const int flags = (forWriting ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = UX::open(name, flags);
    if (fd < 0) {
      const int error = errno;
      describe(m_failure, error, "open", name);
      return error;
    }
    UX::statt opened;
    const int error = UX::fstat(fd, &opened) != 0 ? errno : S_ISREG(opened.st_mode) ? 0 : EINVAL;
    if (error != 0) {
      closeFile(fd);
      if (error == EINVAL)
        setText(m_failure, "cannot lock \"%s\": not a regular file", name);
      else
        describe(m_failure, error, "look at", name);
      return error;
    }
    const SysRC rc = waitForLock(fd, name, FOLLOW, flags);
    if (rc == kMoved) {
      unlockAndClose(fd);
      continue;
    }
    if (rc != Diagnose::SYSRC_OK) {
      closeFile(fd);
      describe(m_failure, rc, "lock", name);
      return rc;
    }
    // The name as it is now (gone: the next open says so), and the status
    // as the lock found the file (a holder may have changed it in place).
    char* path = resolveLinks ? ::realpath(name, nullptr) : copy(name);
    UX::statt named;
    int failed = path == nullptr ? errno : UX::stat(path, &named) != 0 ? errno : 0;
    const bool gone = failed == ENOENT;
    if (gone) failed = 0;
    if (failed == 0 && UX::fstat(fd, &m_status) != 0) failed = errno;
    if (failed != 0) {
      std::free(path);
      unlockAndClose(fd);
      describe(m_failure, failed, "lock", name);
      return failed;
    }
    // A holder may have put a new file at the name while this one waited.
    if (!gone && sameFile(named, m_status)) {
      m_fd = fd;
      m_path = path;
      return Diagnose::SYSRC_OK;
    }
    std::free(path);
    unlockAndClose(fd);
  }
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
  const UX::CancelHold hold;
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

// The name lock guards the temporary name, but the caller asked about the
// file replaced: the text names that file, then the directory.
SysRC FileReplacement::failNameLock(SysRC rc, const char* directory) {
  if (rc == ETIMEDOUT) {
    setText(m_failure,
            "cannot replace \"%s\": another process holds the lock of its directory \"%s\"; gave up after %s", m_path,
            directory, WaitText().text);
  } else {
    char buffer[128];
    setText(m_failure, "cannot replace \"%s\": cannot lock its directory \"%s\": %s", m_path, directory,
            strerror_r(rc, buffer, sizeof buffer));
  }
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
  const UX::CancelHold hold;
  reset();
  clearText(m_failure);
  if (m_name == nullptr || m_suffix == nullptr) return fail(ENOMEM, "replace", "");
  // A round begins again only when another writer made or replaced the
  // target meanwhile; its waits start afresh.
  for (;;) {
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
}

// Under the name lock (see FileReplacement.hpp): makes the temporary file
// and takes its flock, or judges what stands at the name.
SysRC FileReplacement::takeTemporary(int mode) {
  const char* path = m_temporaryPath;
  NameLock names;
  // Each round that does not end the step found the name changed (made,
  // removed, replaced) and looks again; the name lock is kept from one round
  // to the next but where the round waited (and gave it up for that).
  for (;;) {
    SysRC rc = names.held() ? Diagnose::SYSRC_OK : names.take(path);
    if (rc != Diagnose::SYSRC_OK) return failNameLock(rc, names.directory());
    int fd = UX::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode_t(mode & 07777));
    if (fd >= 0) {
      // Nobody has judged it yet: it is flocked before the name lock goes.
      // Only an outsider can have opened and locked it meanwhile.
      const int error = UX::fstat(fd, &m_temporaryStatus) != 0 ? errno : tryLock(fd);
      if (error != 0) {
        UX::unlink(path);
        closeFile(fd);
        if (error == EWOULDBLOCK) continue;
        return fail(error, "lock", path);
      }
      m_temporary = fd;
      seam(testing::TEMPORARY_LOCKED, path);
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
      pauseFor(1);
      continue;
    }
    // A builder's file, its builder live or gone.
    int other = UX::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (other < 0) {
      // Removed, or replaced by an outsider (ELOOP: by a link, ENXIO: by a socket).
      if (errno == ENOENT || errno == ELOOP || errno == ENXIO) continue;
      return fail(errno, "open", path);
    }
    if (UX::fstat(other, &st) != 0) {
      const int error = errno;
      closeFile(other);
      return fail(error, "look at", path);
    }
    if (!sameFile(st, seen) || st.st_nlink != 1) {
      closeFile(other);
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
      closeFile(other);
      return fail(locked, "lock", path);
    }
    // A live builder: wait for it without the name lock, then look again.
    names.release();
    rc = waitForLock(other, path, REPORT);
    unlockAndClose(other);
    if (rc != Diagnose::SYSRC_OK && rc != kMoved) return fail(rc, "lock", path);
  }
}

SysRC FileReplacement::sync() {
  const UX::CancelHold hold;
  if (m_temporary < 0) return fail(EBADF, "sync", m_name != nullptr ? m_name : "");
  if (m_synced) return Diagnose::SYSRC_OK;
  if (UX::fsync(m_temporary) != 0) return fail(errno, "sync", m_temporaryPath);
  m_synced = true;
  notify(SYNCED);
  return Diagnose::SYSRC_OK;
}

SysRC FileReplacement::commit() {
  const UX::CancelHold hold;
  if (m_temporary < 0) return fail(EBADF, "commit", m_name != nullptr ? m_name : "");
  SysRC rc = sync();
  if (rc != Diagnose::SYSRC_OK) return rc;
  NameLock names;
  rc = names.take(m_temporaryPath);
  if (rc != Diagnose::SYSRC_OK) return failNameLock(rc, names.directory());
  if (!namesFile(m_temporaryPath, m_temporaryStatus)) {
    setText(m_failure, "cannot replace \"%s\": the temporary file \"%s\" was replaced by another", m_path,
            m_temporaryPath);
    return ESTALE;
  }
  seam(testing::BEFORE_RENAME, m_temporaryPath);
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
  // The locks go before the directory is synced, so that the next writer
  // goes on meanwhile: the name lock first, then the new file's (in place,
  // it is the target and its lock the target's: the old file's waiters,
  // woken next, find it free), then the old file's.
  names.unlock();
  unlockAndClose(m_temporary);
  m_temporary = INVALID_FILE_DESCRIPTOR;
  m_target.release();
  rc = names.syncAndClose();
  notify(DIRECTORY_SYNCED);
  if (rc != Diagnose::SYSRC_OK) return fail(rc, "sync the directory of", m_path);
  return Diagnose::SYSRC_OK;
}

// ---- directories -----------------------------------------------------------------------

SysRC syncDirectory(const char* directory) {
  const UX::CancelHold hold;
  const int fd = UX::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const SysRC rc = UX::fsync(fd) == 0 || errno == EINVAL ? Diagnose::SYSRC_OK : errno;
  closeFile(fd);
  return rc;
}

SysRC syncDirectoryOf(const char* path) {
  char* directory = directoryOf(path);
  if (directory == nullptr) return ENOMEM;
  const SysRC rc = syncDirectory(directory);
  std::free(directory);
  return rc;
}

}  // namespace FileAccess
