#include "BasisClient/StopWatch.hpp"

#include <time.h>

namespace support {

uint64_t StopWatch::nowMicroseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

uint64_t StopWatch::nowMilliseconds() { return nowMicroseconds() / 1000u; }

uint32_t StopWatch::remaining() const {
  if (m_timeout == 0) return NO_TIMEOUT;
  const uint64_t now = nowMilliseconds();
  const uint64_t end = m_start + m_timeout;
  // The clock never goes back, so what is left is at most the timeout,
  // which is below NO_TIMEOUT.
  return now >= end ? 0 : uint32_t(end - now);
}

}  // namespace support
