// The byte stream of the client runtime's communication layer, and the base
// of streams that sit on another one (filters).
//
// Implementations report a closed or broken connection by raising an
// exception. A count of 0 is a normal result only in non-blocking mode,
// where it means that nothing is available yet. The int64_t reference of
// send and receive is a time, not a byte count: each implementation sets
// it to the microseconds of that one call (a filter counts the time spent
// in the stream below it), whatever it held before. A caller that wants
// the time of several calls adds them up itself: the socket communication
// sums the calls of one request or one reply, and the logon hands each
// exchange's times on as they are.
#ifndef PLATFORM_COMMUNICATION_RAW_STREAM_HPP
#define PLATFORM_COMMUNICATION_RAW_STREAM_HPP

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace Communication {
namespace Raw {

// Base pointer and byte length, as POSIX writev takes them.
typedef ::iovec IOVec;

class Stream {
 public:
  enum Mode { ModeBlocking = 0, ModeNonBlocking = 1 };

  virtual ~Stream() {}
  virtual void connect() = 0;
  // Accepts a connection whose first length bytes were already read into data.
  virtual void accept(const void* data, size_t length) = 0;
  virtual size_t send(const void* data, size_t length, int64_t& sendtime) = 0;
  // Gathering form: the count buffers in order.
  virtual size_t send(const IOVec* iov, size_t count, int64_t& sendtime) = 0;
  // Blocking form.
  virtual size_t receive(void* data, size_t length, int64_t& receivetime) = 0;
  virtual size_t receive(void* data, size_t length, Mode mode, int64_t& receivetime) = 0;
  virtual void shutdown() = 0;
  virtual Mode getMode() const = 0;
  virtual bool isEncrypted() const = 0;
  // Waits at most timeout milliseconds for bytes to read; what happens when
  // none arrive is the implementation's (the socket raises an error).
  virtual void waitMessage(unsigned long timeout) const = 0;
  virtual void setTimeout(unsigned int /*timeout*/) {}
};

// A stream over another one, which it does not own.
class Filter : public Stream {
 public:
  explicit Filter(Stream* predecessor) : m_Predecessor(predecessor) {}
  Stream* getPredecessor() const { return m_Predecessor; }
  Mode getMode() const override { return m_Predecessor->getMode(); }
  bool isEncrypted() const override { return m_Predecessor->isEncrypted(); }

 protected:
  Stream* m_Predecessor;
};

}  // namespace Raw
}  // namespace Communication

#endif
