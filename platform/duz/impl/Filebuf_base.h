// duz::impl::Filebuf_base: the file layer under the file stream buffers: a
// descriptor with its open mode, read and write with retries, seeking, the
// file size, and windows of a regular file read at an offset.
//
// Windows are read with pread into the caller's memory instead of being
// mapped: a file that another process truncates while it is being read then
// ends early instead of killing the reader with SIGBUS.
//
// Opening, reading, writing and closing hold cancellation (pthread_cancel)
// off (flat::NoCancel): a stream is never unwound halfway through one of
// them, and no stream's destructor is where a cancel acts. A cancel that
// came meanwhile acts at the caller's next cancellation point.
#ifndef PLATFORM_DUZ_IMPL_FILEBUF_BASE_H
#define PLATFORM_DUZ_IMPL_FILEBUF_BASE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "duz/iosfwd"

namespace duz {
namespace impl {

class Filebuf_base {
 public:
  // Closed.
  Filebuf_base();
  Filebuf_base(const Filebuf_base&) = delete;
  Filebuf_base& operator=(const Filebuf_base&) = delete;
  // Closes a file this layer opened.
  ~Filebuf_base();

  // in alone opens for reading; out alone (or with trunc) creates the file
  // or empties it; app appends; in|out reads and writes without emptying;
  // ate starts at the end. New files get permissions & ~umask. Records the
  // mode and whether the file is regular; false (errno set) on failure or
  // when already open.
  bool open(const char* name, IosOpenmode mode, long permissions = 0666);
  // Adopts an open descriptor; it is not closed by close().
  bool open(int fd, IosOpenmode mode);
  // false when the close failed (the descriptor is gone either way).
  bool close();

  // Bytes read, 0 at the end, negative on an error; EINTR is retried.
  ptrdiff_t read(void* buf, size_t n);
  // Whether all n bytes were written (short writes and EINTR continue).
  bool write(const void* data, size_t n);
  // The new offset, or -1.
  streamoff seek(streamoff off, IosSeekdir dir);
  // The size now, or -1.
  streamoff file_size() const;
  // Reads up to n bytes at off into buf without moving the offset; the
  // count read (short or 0 once the file ends there), negative on an error.
  ptrdiff_t read_at(streamoff off, void* buf, size_t n);
  static size_t page_size();

  bool is_open() const { return is_open_; }
  bool regular_file() const { return regular_file_; }
  IosOpenmode o_mode() const { return openmode_; }
  bool in_binary_mode() const { return true; }
  bool should_close() const { return should_close_; }
  int get_fd() const { return file_id_; }
  static streamoff get_offset(const char* first, const char* last) { return last - first; }

 private:
  void adopt_(int fd, IosOpenmode mode, bool should_close);

  int file_id_;
  IosOpenmode openmode_;
  bool is_open_;
  bool should_close_;
  bool regular_file_;
};

}  // namespace impl
}  // namespace duz

#endif
