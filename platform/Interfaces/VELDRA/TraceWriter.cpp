/*
 * Implements the trace writer. Each thread's text gathers in a 512-byte stream buffer, which
 * passes it to write() on a flush or when the buffer is full. write() takes the recursive mutex,
 * opens the named file when it is needed, starts the file anew before the maximum would be passed,
 * and loops until every byte is out. Every call that locks first completes a pending fork, so a
 * child never waits on a lock its parent held.
 */
#include "Interfaces/VELDRA/TraceWriter.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "BasisClient/Execution/Thread.hpp"
#include "BasisClient/System/UX.hpp"
#include "Interfaces/VELDRA/TraceStreamHolder.hpp"
#include "Interfaces/VELDRA/impl/PendingFork.hpp"
#include "Interfaces/tools/Configuration.hpp"

namespace VELDRA {

namespace {

// name with each "%p" replaced by the process id, cut to size - 1.
void expandName(const char* name, char* path, size_t size) {
  char pid[16];
  snprintf(pid, sizeof pid, "%d", int(getpid()));
  size_t out = 0;
  // The test out + 1 < size keeps a byte for the terminator. For example, "t%p.trc" with pid 42
  // gives "t42.trc", and with size 4 it gives "t42".
  for (const char* p = name; *p != '\0' && out + 1 < size; ++p) {
    if (p[0] == '%' && p[1] == 'p') {
      for (const char* d = pid; *d != '\0' && out + 1 < size; ++d) path[out++] = *d;
      // Skips the 'p' of the pair; a '%' not followed by 'p' is copied as it is.
      ++p;
    } else {
      path[out++] = *p;
    }
  }
  path[out] = '\0';
}

}  // namespace

TraceWriter::TraceWriter(Runtime& runtime) : m_runtime(runtime), m_fd(-1), m_size(0), m_maxsize(0) {
  m_filename[0] = '\0';
}

TraceWriter::~TraceWriter() { closeLocked(); }

duz::ostream* TraceWriter::getTraceStream(int category) {
  Runtime::TaskTraceContext* context = m_runtime.getTaskTraceContext();
  // For example, category 16 with flags 1 gives null.
  if (context == nullptr || (context->flags & uint32_t(category)) == 0) return nullptr;
  return streamOfThisThread();
}

duz::ostream* TraceWriter::getTraceStream() {
  Runtime::TaskTraceContext* context = m_runtime.getTaskTraceContext();
  if (context == nullptr || context->flags == 0) return nullptr;
  return streamOfThisThread();
}

duz::ostream* TraceWriter::streamOfThisThread() {
  completePendingFork();
  duz::smart_ptr<Runtime::TraceStreamHolderMap>& holders = m_runtime.getTraceStreamHolderMap();
  // With no holder map there is no stream.
  if (!holders.is_valid()) return nullptr;
  const uint64_t key = Execution::Thread::getCurrentThreadID();
  // The lock guards the map that all threads share; the key is the calling thread's id.
  Synchronization::UncheckedSystemMutexScope lock(m_mutex);
  Runtime::TraceStreamHolderMap::iterator found = holders->find(key);
  if (found != holders->end()) return &found->second->stream();
  duz::allocator& allocator = clientlib_allocator();
  void* memory = allocator.allocate(sizeof(TraceStreamHolder));
  // The holder is built in the client library allocator, which the runtime gives it back to. If
  // the insert throws, the holder is destroyed and freed before the rethrow.
  TraceStreamHolder* holder = new (memory) TraceStreamHolder(*this);
  try {
    holders->insert(Runtime::TraceStreamHolderMap::value_type(key, holder));
  } catch (...) {
    holder->~TraceStreamHolder();
    allocator.deallocate(memory);
    throw;
  }
  return &holder->stream();
}

bool TraceWriter::setFileName(const char* name) {
  if (name == nullptr) name = "";
  const size_t length = strnlen(name, FILENAME_SIZE);
  // strnlen stops at FILENAME_SIZE, so a name of 1024 or more characters is refused before
  // anything changes.
  if (length >= size_t(FILENAME_SIZE)) return false;
  completePendingFork();
  Synchronization::UncheckedSystemMutexScope lock(m_mutex);
  // With the same name, the open file stays open.
  if (strcmp(name, m_filename) == 0) return true;
  closeLocked();
  // length + 1 copies the terminator as well.
  memcpy(m_filename, name, length + 1);
  return true;
}

void TraceWriter::getFileName(duz::string& name) const {
  completePendingFork();
  Synchronization::UncheckedSystemMutexScope lock(m_mutex);
  name.assign(m_filename);
}

void TraceWriter::setMaximumSize(int64_t size) {
  completePendingFork();
  Synchronization::UncheckedSystemMutexScope lock(m_mutex);
  // A negative size becomes 0, which means no limit.
  m_maxsize = size < 0 ? 0 : size;
}

int64_t TraceWriter::getMaximumSize() const {
  completePendingFork();
  Synchronization::UncheckedSystemMutexScope lock(m_mutex);
  return m_maxsize;
}

bool TraceWriter::isOpen() const {
  completePendingFork();
  Synchronization::UncheckedSystemMutexScope lock(m_mutex);
  return m_fd >= 0;
}

void TraceWriter::write(const char* text, size_t length) {
  if (text == nullptr || length == 0) return;
  // Trace streams write from their destructors (a call frame's end, a
  // thread's stream holder): a cancel never acts here.
  const System::UX::CancelHold hold;
  completePendingFork();
  Synchronization::UncheckedSystemMutexScope lock(m_mutex);
  if (m_fd < 0 && !openLocked()) return;
  // Only a file that already holds bytes is cut. For example, with max 1000 and size 900, a write
  // of 200 truncates to 0, and O_APPEND puts the text at the new end. A write larger than the
  // maximum into an empty file is written whole.
  if (m_maxsize > 0 && m_size > 0 && m_size + int64_t(length) > m_maxsize) {
    if (::ftruncate(m_fd, 0) == 0) m_size = 0;
  }
  while (length > 0) {
    const ssize_t n = ::write(m_fd, text, length);
    // Interrupted writes are retried, and short writes continue with the rest of the text.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A trace that cannot be written must not fail the caller.
      closeLocked();
      return;
    }
    text += n;
    length -= size_t(n);
    m_size += n;
  }
}

// Nothing is buffered here, so flush only completes a pending fork.
void TraceWriter::flush() { completePendingFork(); }

void TraceWriter::close() {
  completePendingFork();
  Synchronization::UncheckedSystemMutexScope lock(m_mutex);
  closeLocked();
}

void TraceWriter::afterFork() {
  // The parent's threads are gone: whoever held the lock never releases it.
  new (&m_mutex) Synchronization::SystemMutex();
  // The child closes its inherited copy of the descriptor; the parent's stays open.
  closeLocked();
}

bool TraceWriter::openLocked() {
  if (m_filename[0] == '\0') return false;
  // The 32 extra bytes leave room for process ids in place of "%p"; a longer path is cut.
  char path[FILENAME_SIZE + 32];
  expandName(m_filename, path, sizeof path);
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // m_size starts at the file's existing length, so the maximum counts earlier content. A failed
  // lseek counts as 0.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  m_size = end > 0 ? int64_t(end) : 0;
  m_fd = fd;
  return true;
}

void TraceWriter::closeLocked() {
  if (m_fd < 0) return;
  // The hold keeps close from acting on a cancel.
  const System::UX::CancelHold hold;
  ::close(m_fd);
  m_fd = -1;
  m_size = 0;
}

TraceWriter::Scope::Scope(TraceWriter& writer) : m_writer(writer) {
  // Completes the fork before locking, as every other lock taker does; since the mutex is
  // recursive, write() can take it again inside the scope.
  completePendingFork();
  m_writer.m_mutex.lock();
}

TraceWriter::Scope::~Scope() { m_writer.m_mutex.unlock(); }

TraceStreamHolder::Buffer::Buffer(TraceWriter& writer) : m_writer(writer) { setp(m_text, m_text + SIZE); }

int TraceStreamHolder::Buffer::sync() {
  // Hands the used bytes to the writer, then resets the buffer to empty.
  if (pptr() > pbase()) m_writer.write(pbase(), size_t(pptr() - pbase()));
  setp(m_text, m_text + SIZE);
  return 0;
}

TraceStreamHolder::Buffer::int_type TraceStreamHolder::Buffer::overflow(int_type c) {
  // Called when the buffer is full: it flushes first, then stores c in the empty buffer. For EOF
  // it only flushes.
  sync();
  if (c == int_type(-1)) return 0;
  *pptr() = char(c);
  pbump(1);
  return c;
}

TraceStreamHolder::TraceStreamHolder(TraceWriter& writer) : m_buffer(writer), m_stream(&m_buffer) {}

// Passes what the buffer still holds to the writer.
TraceStreamHolder::~TraceStreamHolder() { m_stream.flush(); }

}  // namespace VELDRA
