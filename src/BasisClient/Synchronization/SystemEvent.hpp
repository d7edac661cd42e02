// Events: a flag threads can wait for. set raises it and wakes waiters,
// reset lowers it. A manual-reset event stays raised until reset and set
// wakes all waiters; an auto-reset event is lowered again by the wait that
// sees it, and set wakes one. Time-outs are in microseconds (0 waits without
// limit); a timed wait returns true when the time ran out. No operation lets
// an exception out: a failing lock inside ends the process.
#ifndef BASISCLIENT_SYNCHRONIZATION_SYSTEMEVENT_HPP
#define BASISCLIENT_SYNCHRONIZATION_SYSTEMEVENT_HPP

#include <cstdint>

#include "BasisClient/Synchronization/SystemCondVariable.hpp"
#include "BasisClient/Synchronization/SystemMutex.hpp"

namespace Synchronization {

namespace impl {
// The layout both events share.
class EventBase {
 public:
  EventBase(bool autoReset, bool initSet)
      : m_IsSignaled(initSet ? 1u : 0u), m_AutoReset(autoReset ? 0u : 1u) {}
  EventBase(const EventBase&) = delete;
  EventBase& operator=(const EventBase&) = delete;

 protected:
  // Under the mutex: waits until raised or until the end time (getMicroTimer)
  // passes; true on time-out.
  bool waitRaisedUntil(uint64_t endTime) noexcept;

  uint32_t m_IsSignaled;       // 1 while raised
  const uint32_t m_AutoReset;  // what a completed wait leaves: 1 manual-reset, 0 auto-reset
  SystemMutex m_Mutex;
  SystemCondVariable m_CondVar;
};
}  // namespace impl

class SystemEvent : public impl::EventBase {
 public:
  SystemEvent(bool autoReset, bool initSet) : impl::EventBase(autoReset, initSet) {}
  // True when it raised the event; false (nobody woken) when it was raised.
  bool set() noexcept;
  // True when it lowered the event.
  bool reset() noexcept;
  bool isSet() const noexcept;
  void wait() noexcept;
  // Lowers the event afterwards whatever its kind.
  void waitReset() noexcept;
  bool timedWait(uint64_t timeout) noexcept;
  bool timedWaitReset(uint64_t timeout) noexcept;
};

class SimpleSystemEvent : public impl::EventBase {
 public:
  SimpleSystemEvent(bool autoReset, bool initSet) : impl::EventBase(autoReset, initSet) {}
  void set() noexcept;
  void reset() noexcept;
  void wait() noexcept;
  bool timedWait(uint64_t timeout) noexcept;
};

}  // namespace Synchronization

#endif
