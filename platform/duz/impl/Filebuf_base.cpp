// The file layer under the file stream buffers, on POSIX calls.
#include "duz/impl/Filebuf_base.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "duz/ext/once_value"
#include "flat/nocancel.h"

// streamoff values are cast to off_t for lseek and pread, and this check keeps 64-bit offsets from
// being cut down.
static_assert(sizeof(off_t) == 8, "64-bit file offsets on every build");

namespace duz {
namespace impl {

Filebuf_base::Filebuf_base()
    : file_id_(-1), openmode_(IosOpenmode(0)), is_open_(false), should_close_(false), regular_file_(false) {}

Filebuf_base::~Filebuf_base() {
  if (is_open_) close();
}

namespace {
// The open(2) flags of a stream open mode; -1 for a mode no file can have.
int openFlags(IosOpenmode mode) {
  // Worked examples: in alone gives O_RDONLY; in|trunc gives -1; out alone gives
  // O_WRONLY|O_CREAT|O_TRUNC; in|out gives O_RDWR|O_CREAT without truncation; app alone gives
  // O_WRONLY|O_CREAT|O_APPEND.
  const bool in = mode & _S_in, out = mode & _S_out, app = mode & _S_app, trunc = mode & _S_trunc;
  if (app && trunc) return -1;
  if (!out && !app) return in && !trunc ? O_RDONLY : -1;
  int flags = (in ? O_RDWR : O_WRONLY) | O_CREAT;
  if (app) flags |= O_APPEND;
  if (trunc || (!in && !app)) flags |= O_TRUNC;
  return flags;
}
}  // namespace

void Filebuf_base::adopt_(int fd, IosOpenmode mode, bool should_close) {
  struct stat st;
  file_id_ = fd;
  openmode_ = mode;
  is_open_ = true;
  should_close_ = should_close;
  // A failed fstat counts as not regular.
  regular_file_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool Filebuf_base::open(const char* name, IosOpenmode mode, long permissions) {
  int flags = openFlags(mode);
  // An open stream is refused, so its descriptor is never overwritten and lost.
  if (is_open_ || name == nullptr || flags < 0) {
    errno = EINVAL;
    return false;
  }
  const flat::NoCancel noCancel;
  int fd;
  do {
    // Retried only on EINTR; any other failure returns false with errno from open.
    fd = ::open(name, flags | O_CLOEXEC, mode_t(permissions));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  adopt_(fd, mode, true);
  // The seek's errno is saved before close() and restored after it, so the caller sees why the
  // seek failed.
  if ((mode & _S_ate) && seek(0, _S_end) < 0) {
    int e = errno;
    close();
    errno = e;
    return false;
  }
  return true;
}

bool Filebuf_base::open(int fd, IosOpenmode mode) {
  // fcntl(F_GETFL) checks that the descriptor is open; when it fails, errno is left as fcntl set
  // it.
  if (is_open_ || fd < 0 || fcntl(fd, F_GETFL) < 0) {
    if (fd < 0 || is_open_) errno = EBADF;
    return false;
  }
  adopt_(fd, mode, false);
  return true;
}

bool Filebuf_base::close() {
  if (!is_open_) return false;
  const flat::NoCancel noCancel;
  bool ok = true;
  // A close interrupted by a signal has still released the descriptor.
  if (should_close_ && ::close(file_id_) != 0 && errno != EINTR) ok = false;
  // The state is cleared even when close failed, so a second close() returns false and the
  // destructor does not close again.
  file_id_ = -1;
  is_open_ = false;
  should_close_ = false;
  regular_file_ = false;
  return ok;
}

ptrdiff_t Filebuf_base::read(void* buf, size_t n) {
  const flat::NoCancel noCancel;
  for (;;) {
    ssize_t r = ::read(file_id_, buf, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

bool Filebuf_base::write(const void* data, size_t n) {
  const flat::NoCancel noCancel;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // A short write advances p and loops. For example, n=10 with 4 written continues with 6 left.
    ssize_t w = ::write(file_id_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

streamoff Filebuf_base::seek(streamoff off, IosSeekdir dir) {
  // Any direction other than beginning or current is taken as the end.
  int whence = dir == _S_beg ? SEEK_SET : dir == _S_cur ? SEEK_CUR : SEEK_END;
  return streamoff(lseek(file_id_, off_t(off), whence));
}

streamoff Filebuf_base::file_size() const {
  struct stat st;
  return fstat(file_id_, &st) == 0 ? streamoff(st.st_size) : -1;
}

ptrdiff_t Filebuf_base::read_at(streamoff off, void* buf, size_t n) {
  const flat::NoCancel noCancel;
  for (;;) {
    // pread leaves the descriptor's offset alone, so read, write and seek positions are
    // undisturbed.
    ssize_t r = pread(file_id_, buf, n, off_t(off));
    if (r >= 0 || errno != EINTR) return r;
  }
}

namespace {
size_t askPageSize() {
  long p = sysconf(_SC_PAGESIZE);
  // Falls back to 4096 when sysconf fails or gives a non-positive value.
  return p > 0 ? size_t(p) : size_t(4096);
}
}  // namespace

size_t Filebuf_base::page_size() { return once_value<size_t, &askPageSize>(); }

}  // namespace impl
}  // namespace duz
