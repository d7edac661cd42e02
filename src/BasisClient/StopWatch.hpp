// support::StopWatch: a timeout that runs from the moment it is started, on
// the monotonic clock, and the one place that turns it into "milliseconds
// left". A logon, the socket communication and the plain socket under it
// each start one for their whole operation and hand what is left to the
// calls below them, so that a timeout bounds the operation, not each call.
//
// Milliseconds throughout; a timeout of 0 means none, and so does
// NO_TIMEOUT (all bits set), the value by which the runtime and the socket
// say "none". The clock is CLOCK_MONOTONIC: a change of the wall clock
// neither ends a timeout early nor stretches it. Times are whole
// milliseconds of that clock, so a timeout runs out within a millisecond of
// its exact end. Each query reads the clock once (a vDSO call, no system
// call); the object itself is two numbers and may be copied freely.
#ifndef BASISCLIENT_STOPWATCH_HPP
#define BASISCLIENT_STOPWATCH_HPP

#include <cstdint>

namespace support {

class StopWatch {
 public:
  enum : uint32_t { NO_TIMEOUT = 0xFFFFFFFFu };

  // Starts now with timeout milliseconds; 0 and NO_TIMEOUT mean none.
  explicit StopWatch(uint32_t timeout) : m_start(nowMilliseconds()), m_timeout(timeout == NO_TIMEOUT ? 0 : timeout) {}
  // One whose time has run out from the start: what a timeout of 0 means
  // to a call that is to fail as soon as it would wait.
  static StopWatch runOut() { return StopWatch(0, 1); }

  bool hasTimeout() const { return m_timeout != 0; }
  // The timeout it was started with; 0 for none.
  uint32_t timeout() const { return uint32_t(m_timeout); }
  // Milliseconds left, 0 once the timeout has run out; NO_TIMEOUT without a
  // timeout. With one it never exceeds the timeout it was started with.
  uint32_t remaining() const;
  // True once a timeout has run out; never without one.
  bool expired() const { return hasTimeout() && remaining() == 0; }

  // The monotonic clock (time since some fixed point before the process
  // started).
  static uint64_t nowMilliseconds();
  static uint64_t nowMicroseconds();

 private:
  StopWatch(uint64_t start, uint64_t timeout) : m_start(start), m_timeout(timeout) {}

  uint64_t m_start;    // nowMilliseconds() when started
  uint64_t m_timeout;  // milliseconds; 0: none
};

}  // namespace support

#endif
