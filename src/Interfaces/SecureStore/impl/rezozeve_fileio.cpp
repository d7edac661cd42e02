// Secure storage: whole reads and writes over descriptors, and the creation
// and opening of the store's files.
#include "Interfaces/SecureStore/impl/rezozeve_internal.h"

#include "BasisClient/IO/FileAccess/FileReplacement.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

// Reads until n bytes arrive or pread returns 0 at end of file, so a short count means the file
// ended: asking 100 bytes at offset 60 of a 120-byte file gives 60.
long long rezozeve_preadAll(int fd, void* buf, size_t n, long long offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, static_cast<char*>(buf) + done, n - done, off_t(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += size_t(r);
  }
  return (long long)done;
}

bool rezozeve_pwriteAll(int fd, const void* buf, size_t n, long long offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pwrite(fd, static_cast<const char*>(buf) + done, n - done, off_t(offset + done));
    if (r < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure too; otherwise the loop could spin forever without
    // progress.
    if (r <= 0) return false;
    done += size_t(r);
  }
  return true;
}

int rezozeve_readFile(int fd, unsigned char** ppData, size_t* pSize) {
  *ppData = nullptr;
  *pSize = 0;
  struct stat st;
  if (fstat(fd, &st) != 0) return 1;
  // An empty file is success with null data and size 0.
  if (st.st_size <= 0) return 0;
  // A size that cannot fit in size_t is reported as low memory rather than attempted.
  if (uint64_t(st.st_size) >= SIZE_MAX) return VUZO_ZORI_RC_LOW_MEMORY;
  size_t size = size_t(st.st_size);
  unsigned char* p = ZORI_ALLOC_RAW(size);
  if (!p) return VUZO_ZORI_RC_LOW_MEMORY;
  long long got = rezozeve_preadAll(fd, p, size, 0);
  if (got < 0) {
    ZORI_FREE(p);
    return 1;
  }
  *ppData = p;
  *pSize = size_t(got);
  // The size kept is the count actually read, which is smaller than the block if the file shrank
  // after fstat.
  return 0;
}

int rezozeve_createFile(const char* pPath) {
  int fd;
  do {
    // O_EXCL makes the open fail with EEXIST when the path already exists, so an existing file is
    // never reused.
    fd = open(pPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool rezozeve_syncDirectory(const char* pDir) { return FileAccess::syncDirectory(pDir) == Diagnose::SYSRC_OK; }

int rezozeve_openRegular(const char* pPath, int flags) {
  int fd;
  do {
    // O_NONBLOCK keeps the open from waiting on a FIFO; it is switched off below once the file is
    // known to be regular.
    fd = open(pPath, flags | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fd;
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = EINVAL;
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    error = errno;
  if (error == 0) return fd;
  close(fd);
  // The error is saved before close and restored after it, so close cannot overwrite the errno the
  // caller sees.
  errno = error;
  return -1;
}

int rezozeve_openRead(const char* pPath) { return rezozeve_openRegular(pPath, O_RDONLY); }
