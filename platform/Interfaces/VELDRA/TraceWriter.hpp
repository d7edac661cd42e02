// The client library's trace writer: the trace file of one client runtime
// and the trace streams the client library writes into it. The runtime owns
// one writer and hands it out as its trace context.
//
// The file is named by setFileName ("%p" stands for the process id; null or
// empty: the trace goes nowhere), opened on the first write, appended to and
// created with mode 0600. With a maximum size set, a write that would take
// the file beyond it starts the file anew. Nothing is buffered in the writer:
// each write reaches the file at once, so flush() has nothing to do. A write
// and a close act on no cancel (pthread_cancel): streams write from their
// destructors.
//
// Every thread may write; one recursive mutex orders the writes, and Scope
// holds it across several writes that belong together. getTraceStream gives
// each thread a stream of its own (a trace stream holder of the runtime's
// holder map), which hands its text to write() on every flush and whenever
// its buffer is full.
//
// In the child of a fork the writer is first used after the runtime has
// completed the fork (ClientRuntime::completeFork): every call that takes
// the lock completes it first, so the parent's descriptor is closed and a
// lock that a parent thread held is freed (afterFork) before it is taken.
// The lock is freed in the child rather than held off by the fork gate:
// trace lines are written from inside the gate as well, and a holder that
// waited to enter it would close a circle with a fork waiting for them.
#ifndef PLATFORM_INTERFACES_VELDRA_TRACEWRITER_HPP
#define PLATFORM_INTERFACES_VELDRA_TRACEWRITER_HPP

#include <cstddef>
#include <cstdint>

#include "BasisClient/Synchronization/SystemMutex.hpp"
#include "Interfaces/VELDRA/impl/Runtime.hpp"
#include "duz/string"

namespace VELDRA {

class TraceWriter : public Runtime::TraceContext {
 public:
  enum { FILENAME_SIZE = 1024 };

  explicit TraceWriter(Runtime& runtime);
  ~TraceWriter() override;
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  Runtime* getRuntime() override { return &m_runtime; }
  // The calling thread's stream while the runtime's flag word has a bit of
  // category (getTraceStream(): any bit); null otherwise.
  duz::ostream* getTraceStream(int category) override;
  duz::ostream* getTraceStream() override;

  // Closes the open file; the next write opens the new one. A name of
  // FILENAME_SIZE characters or more is refused (false, nothing changes).
  bool setFileName(const char* name);
  // The name as set ("" when none).
  void getFileName(duz::string& name) const;
  // 0: no limit.
  void setMaximumSize(int64_t size);
  int64_t getMaximumSize() const;
  bool isOpen() const;

  void write(const char* text, size_t length);
  void flush();
  void close();

  // Called by the runtime in the child of a fork, before anything else
  // uses the writer: closes the descriptor inherited from the parent and
  // gives the writer a free lock.
  void afterFork();

  // Holds the writer for the scope: the writes of this thread inside stay
  // together.
  class Scope {
   public:
    explicit Scope(TraceWriter& writer);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    TraceWriter& m_writer;
  };

 private:
  duz::ostream* streamOfThisThread();
  bool openLocked();
  void closeLocked();

  Runtime& m_runtime;
  mutable Synchronization::SystemMutex m_mutex;
  int m_fd;
  int64_t m_size;     // bytes in the open file
  int64_t m_maxsize;  // 0: unlimited
  char m_filename[FILENAME_SIZE];
};

}  // namespace VELDRA

#endif
