// FileAccess: locked replacement of a whole file (see FileReplacement.hpp).
#include "BasisClient/IO/FileAccess/FileReplacement.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace FileAccess {

namespace UX = System::UX;

namespace {

// How often a name may change under a writer before it gives up. Each try
// waits for a live holder, so only changes by others count.
const int kAttempts = 1000;

bool sameFile(const UX::statt& a, const UX::statt& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name still leads to the file open as fd (stat follows links).
bool stillNamed(const char* name, const UX::statt& opened) {
  UX::statt named;
  return UX::stat(name, &named) == 0 && sameFile(named, opened);
}

SysRC lockExclusive(int fd) {
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return errno;
  return Diagnose::SYSRC_OK;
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

// Removes what stands at path unopened, as lstat saw it, unless another
// writer has put its own file there since. A name there that no longer is
// what was seen is left: SYSRC_OK, and the caller looks again.
SysRC removeLeftover(const char* path, const UX::statt& seen) {
  UX::statt now;
  if (UX::lstat(path, &now) != 0) return errno == ENOENT ? Diagnose::SYSRC_OK : errno;
  if (sameFile(now, seen) && UX::unlink(path) != 0 && errno != ENOENT) return errno;
  return Diagnose::SYSRC_OK;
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

}  // namespace

// ---- LockedFile ------------------------------------------------------------------------

LockedFile::LockedFile() : m_fd(INVALID_FILE_DESCRIPTOR), m_path(nullptr) {
  std::memset(&m_status, 0, sizeof m_status);
}

LockedFile::~LockedFile() { release(); }

void LockedFile::release() {
  if (m_fd >= 0) unlockAndClose(m_fd);
  m_fd = INVALID_FILE_DESCRIPTOR;
  std::free(m_path);
  m_path = nullptr;
}

SysRC LockedFile::lock(const char* name, bool forWriting, bool resolveLinks) {
  release();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Non-blocking: a FIFO would wait for a writer before its type is seen.
    const int fd = UX::open(name, (forWriting ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    UX::statt opened;
    const int error = UX::fstat(fd, &opened) != 0 ? errno : S_ISREG(opened.st_mode) ? 0 : EINVAL;
    if (error != 0) {
      UX::close(fd);
      return error;
    }
    const SysRC rc = lockExclusive(fd);
    if (rc != Diagnose::SYSRC_OK) {
      UX::close(fd);
      return rc;
    }
    char* path = resolveLinks ? ::realpath(name, nullptr) : copy(name);
    if (path == nullptr && errno == ENOMEM) {
      unlockAndClose(fd);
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
  return EAGAIN;
}

// ---- FileReplacement -------------------------------------------------------------------

FileReplacement::FileReplacement(const char* target, const char* suffix, Options options)
    : m_name(copy(target)),
      m_suffix(copy(suffix)),
      m_options(options),
      m_path(nullptr),
      m_temporaryPath(nullptr),
      m_temporary(INVALID_FILE_DESCRIPTOR),
      m_synced(false),
      m_placed(false),
      m_observer(nullptr),
      m_context(nullptr) {}

FileReplacement::~FileReplacement() {
  reset();
  std::free(m_name);
  std::free(m_suffix);
}

void FileReplacement::reset() {
  if (m_temporary >= 0) {
    // Still ours while its lock is held; once placed, the name is another's.
    if (!m_placed) UX::unlink(m_temporaryPath);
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
  if (m_name == nullptr || m_suffix == nullptr) return ENOMEM;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SysRC rc = m_target.lock(m_name, false, (m_options & FOLLOW_LINKS) != 0);
    if (rc == Diagnose::SYSRC_PATH_NOT_FOUND) {
      UX::statt named, reached;
      if (UX::lstat(m_name, &named) == 0) {
        if (S_ISLNK(named.st_mode) && UX::stat(m_name, &reached) != 0) return rc;  // a link to nothing
        continue;                                                                  // made by another writer meanwhile
      }
    } else if (rc != Diagnose::SYSRC_OK) {
      return rc;
    }
    m_path = copy(hasCurrent() ? m_target.path() : m_name);
    m_temporaryPath = m_path != nullptr ? concatenate(m_path, m_suffix) : nullptr;
    if (m_temporaryPath == nullptr) {
      reset();
      return ENOMEM;
    }
    rc = takeTemporary(hasCurrent() ? 0600 : newFileMode);
    if (rc != Diagnose::SYSRC_OK) {
      reset();
      return rc;
    }
    // Without a target, a writer that was first may have put one in place
    // while this one waited for the temporary file: lock that one instead.
    UX::statt now;
    if (hasCurrent() || UX::lstat(m_name, &now) != 0) {
      notify(LOCKED);
      return Diagnose::SYSRC_OK;
    }
    reset();
  }
  return EAGAIN;
}

SysRC FileReplacement::takeTemporary(int mode) {
  const char* path = m_temporaryPath;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd = UX::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode_t(mode & 07777));
    const bool created = fd >= 0;
    UX::statt seen = {}, st;
    if (!created) {
      if (errno != EEXIST) return errno;
      // Left by another writer, live or killed; never written through, and
      // looked at before it is opened: opening a socket fails, a device's
      // open may act.
      if (UX::lstat(path, &seen) != 0) {
        if (errno == ENOENT) continue;
        return errno;
      }
      if (S_ISDIR(seen.st_mode)) return EISDIR;
      if (!S_ISREG(seen.st_mode) || seen.st_nlink != 1) {
        // Not a builder's file: locking a second name of the target would
        // wait for this writer's own lock.
        const SysRC rc = removeLeftover(path, seen);
        if (rc != Diagnose::SYSRC_OK) return rc;
        continue;
      }
      fd = UX::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) {
        // Replaced since it was seen (ELOOP: by a link, ENXIO: by a socket).
        if (errno == ENOENT || errno == ELOOP || errno == ENXIO) continue;
        return errno;
      }
    }
    if (UX::fstat(fd, &st) != 0) {
      const int error = errno;
      UX::close(fd);
      return error;
    }
    // Removed as stale by another writer since it was opened, or not the
    // file seen: look again.
    if (st.st_nlink == 0 || (!created && !sameFile(st, seen))) {
      UX::close(fd);
      continue;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {  // given a second name meanwhile
      UX::close(fd);
      const SysRC rc = removeLeftover(path, st);
      if (rc != Diagnose::SYSRC_OK) return rc;
      continue;
    }
    // The flock comes after the creation: a writer that took it first in
    // between removed the file as stale, which the name then shows.
    const SysRC rc = lockExclusive(fd);
    if (rc != Diagnose::SYSRC_OK) {
      UX::close(fd);
      return rc;
    }
    const bool named = stillNamed(path, st);
    if (created && named) {
      m_temporary = fd;
      return Diagnose::SYSRC_OK;
    }
    // A file whose lock could be taken has no live builder: it is stale.
    if (named) UX::unlink(path);
    unlockAndClose(fd);
  }
  return EAGAIN;
}

SysRC FileReplacement::sync() {
  if (m_temporary < 0) return EBADF;
  if (m_synced) return Diagnose::SYSRC_OK;
  if (UX::fsync(m_temporary) != 0) return errno;
  m_synced = true;
  notify(SYNCED);
  return Diagnose::SYSRC_OK;
}

SysRC FileReplacement::commit() {
  if (m_temporary < 0) return EBADF;
  SysRC rc = sync();
  if (rc != Diagnose::SYSRC_OK) return rc;
  // The temporary file's lock is held across the rename: no other writer
  // takes the file for stale before it is in place.
  if (hasCurrent() ? UX::rename(m_temporaryPath, m_path) != 0 : renameWithoutReplacing(m_temporaryPath, m_path) != 0) {
    rc = errno;
    if (!hasCurrent() && rc == EEXIST) {
      reset();
      return Diagnose::SYSRC_ALREADY_EXISTS;
    }
    return rc;
  }
  m_placed = true;
  notify(PLACED);
  rc = syncDirectoryOf(m_path);
  notify(DIRECTORY_SYNCED);
  // Writers waiting for either lock go on, and find the new file.
  unlockAndClose(m_temporary);
  m_temporary = INVALID_FILE_DESCRIPTOR;
  m_target.release();
  return rc;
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
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return syncDirectory(".");
  if (slash == path) return syncDirectory("/");
  char* directory = static_cast<char*>(std::malloc(size_t(slash - path) + 1));
  if (directory == nullptr) return ENOMEM;
  std::memcpy(directory, path, size_t(slash - path));
  directory[slash - path] = '\0';
  const SysRC rc = syncDirectory(directory);
  std::free(directory);
  return rc;
}

}  // namespace FileAccess
