// Trace statements and the process-wide trace output handler.
//
// One Diagnose::TraceStream is one trace statement: built on the caller's
// stack with a topic, a level, a source file and a line, written with the
// template library's stream operators, and handed in chunks of at most 511
// characters (when its buffer is full, on every flush and at its end) to
// the output handler the host program installed. Without a handler the
// text is dropped.
//
// A statement is active when its topic has a key and the topic's level
// reaches the statement's level. An inactive statement costs its
// construction only: it takes no time stamp, no lock and allocates
// nothing; the stream is put into the bad state, so insertions do nothing.
// Active statements allocate nothing either: the buffer is inside the
// object.
//
//   Diagnose::TraceStream ts(MY_TOPIC, Diagnose::Trace_Error, __FILE__, __LINE__);
//   ts << "connect failed: " << rc;      // one line, ended by the destructor
//
// Diagnose::TraceEntryExit writes "Enter <function>" and, when it ends,
// "Exit <function>(<n>usec)" as statements of their own.
//
// A handler derives from TraceBaseOutputHandler and TraceOutputHandler. Its
// doOutput is called concurrently from every tracing thread, with
// cancellation (pthread_cancel) disabled; installing or
// removing a handler waits until statements still using the previous one
// have finished their chunk.
#ifndef BASISCLIENT_DIAGNOSE_TRACESTREAM_HPP
#define BASISCLIENT_DIAGNOSE_TRACESTREAM_HPP

#include <cstdint>

#include "BasisClient/Container/SafePointerHolder.hpp"
#include "BasisClient/Diagnose/DiagTopic.hpp"
#include "duz/allocator"
#include "duz/ostream"
#include "duz/streambuf"

namespace Diagnose {

class TraceStream;

namespace impl {

// The statement's buffer: 512 characters, of which a chunk uses at most
// 511; the last position takes the terminating zero.
class TraceBuffer : public duz::basic_streambuf<char> {
 public:
  enum { BUFFER_SIZE = 512 };

  class Callback {
   public:
    virtual void flushTraceBuffer(const char* text) = 0;
    virtual ~Callback() {}
  };

  explicit TraceBuffer(Callback* cb) : m_pCB(cb) { setp(m_Buffer, m_Buffer + BUFFER_SIZE - 1); }
  TraceBuffer(const TraceBuffer&) = delete;
  TraceBuffer& operator=(const TraceBuffer&) = delete;

 protected:
  // Hands the text to the callback (zero-terminated) and empties the put
  // area; 0.
  int sync() override;
  // A full put area is synced first; end of file gives 0.
  int_type overflow(int_type c) override;

 private:
  Callback* m_pCB;
  char m_Buffer[BUFFER_SIZE];
};

}  // namespace impl

class TraceOutputHandler {
 public:
  // One chunk of statement at level; true when it was taken.
  virtual bool doOutput(TraceStream& statement, TraceLevel level, const char* text) = 0;
  virtual ~TraceOutputHandler() {}
};

class TraceBaseOutputHandler;
typedef duz::refcounted_handle<TraceBaseOutputHandler> TraceOutputHandlerHandle;

class TraceBaseOutputHandler : public duz::allocated_refcounted {
 public:
  explicit TraceBaseOutputHandler(duz::allocator& a) : duz::allocated_refcounted(a) {}
  virtual void flush() = 0;
  virtual void shutdown() = 0;

  // A handle on the installed handler (empty when none).
  static Container::SafePointerHandle<TraceBaseOutputHandler> getOutputHandler();
  // Installs handler (which must be valid; the caller's handle is left
  // empty), flushes it, and returns the previous one. Waits until
  // statements still using the previous handler have let go of it.
  static TraceOutputHandlerHandle setOutputHandler(TraceOutputHandlerHandle& handler);
  // Removes the handler and returns it; shutdown() is not called.
  static TraceOutputHandlerHandle resetOutputHandler();
};

class TraceStream : public impl::TraceBuffer,
                    public impl::TraceBuffer::Callback,
                    public duz::basic_ostream<char> {
 public:
  TraceStream(const TraceTopic& topic, TraceLevel level, const char* fileName, int line);
  // Active: a newline and a flush, which hands over the last chunk.
  ~TraceStream() override;

  bool isTraceActive() const { return m_IsTraceOn; }
  const TraceTopic& getTopic() const { return m_Topic; }
  TraceLevel getLevel() const { return m_Level; }
  const char* getFileName() const { return m_FileName; }
  // After the last '/', else the last '\\', else the whole name; "" for a
  // null file name; null for an inactive statement.
  const char* getBaseName() const { return m_BaseName; }
  int getLineNumber() const { return m_LineNumber; }
  // Chunks the handler has taken so far.
  int getBufferIndex() const { return m_BufferIndex; }
  // Microsecond timer at the start of an active statement.
  uint64_t getTimestamp() const { return m_Timestamp; }
  bool isClosed() const { return m_IsClosed; }

  void flushTraceBuffer(const char* text) override;

  // flush() of the installed handler, if any.
  static void flushTrace();

  // Whether a statement of topic at level would be active.
  static bool isActive(const TraceTopic& topic, TraceLevel level) {
    return topic.m_Topic.m_pTopicKey != nullptr &&
           int8_t(topic.m_Topic.getActiveLevel()) >= int8_t(level);
  }

 private:
  const TraceTopic& m_Topic;
  TraceLevel m_Level;
  const bool m_IsTraceOn;
  bool m_IsClosed;
  const char* m_FileName;
  const char* m_BaseName;
  const int m_LineNumber;
  int m_BufferIndex;
  uint64_t m_Timestamp;
};

class TraceStreamSPI {
 public:
  // As TraceStream::flushTrace.
  static void shutdownTrace();
};

// Function entry and exit lines, each a statement of its own; the exit line
// gives the microseconds spent. Inactive (topic off for the level) it does
// nothing at all.
class TraceEntryExit {
 public:
  TraceEntryExit(const TraceTopic& topic, TraceLevel level, const char* funcName,
                 const char* fileName, int line)
      : m_pStream(nullptr), m_IsActive(TraceStream::isActive(topic, level)), m_pFuncName(funcName) {
    if (m_IsActive) traceEntry(topic, level, funcName, fileName, line);
  }
  virtual ~TraceEntryExit() {
    if (m_IsActive) traceExit(nullptr, 0, true);
  }
  TraceEntryExit(const TraceEntryExit&) = delete;
  TraceEntryExit& operator=(const TraceEntryExit&) = delete;

  // "Enter <funcName>", flushed; the statement stays open for argument
  // lines written through getStream().
  void traceEntry(const TraceTopic& topic, TraceLevel level, const char* funcName,
                  const char* fileName, int line);
  // "Exit <funcName>(<n>usec)", or while an exception unwinds "ExcExit ..."
  // followed by the pending exceptions; ends the statement. newStatement
  // writes the exit line as a statement of its own (a null file name or
  // line 0 keeps the entry's).
  void traceExit(const char* fileName, int line, bool newStatement);
  TraceStream* getStream() const { return m_pStream; }
  bool isTraceActive() const { return m_IsActive; }

 private:
  TraceStream* m_pStream;
  alignas(TraceStream) unsigned char m_StreamObjSpace[sizeof(TraceStream)];
  bool m_IsActive;
  const char* m_pFuncName;
};
static_assert(sizeof(TraceEntryExit) >= sizeof(TraceStream) + sizeof(void*),
              "the entry/exit tracer holds one statement in place");

}  // namespace Diagnose

// One statement on topic at level, composed only when the topic admits it;
// text is a chain of stream insertions.
#define DIAGNOSE_TRACE(topic, level, text)                                     \
  do {                                                                         \
    if (Diagnose::TraceStream::isActive(topic, level)) {                       \
      Diagnose::TraceStream diagnoseTrace_(topic, level, __FILE__, __LINE__); \
      diagnoseTrace_ << text;                                                  \
    }                                                                          \
  } while (0)

#endif
