// The fork gate's rules among threads: a waiting writer holds ordinary
// entries off (writers first) but lets a thread inside a first
// initialisation in; an active writer holds every entry off; the last thread
// to leave wakes the waiting writer; a thread inside, or initialising, is
// refused the exclusive hold at once; a child forked from inside has a gate
// of its own, entered once; a writer waits for a thread inside on any slot
// (the highest taken, the shared one, one given back and taken again), and
// forks made while threads on slots of their own take gated locks leave no
// lock held in the child. Each case runs in a child process with a
// deadline, where a lost wake-up or a missed thread shows as a hang.
#include "BasisClient/Execution/ForkGate.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "BasisClient/Execution/GatedScope.hpp"
#include "BasisClient/Execution/InitMutex.hpp"
#include "BasisClient/Synchronization/SystemMutex.hpp"
#include "krn/thr/thread_state.h"
#include "support/emulation.h"
#include "support/forked_child.h"

namespace {

using Execution::ForkGate;
using Execution::testing::kOwnSlots;
using Execution::testing::threadsInside;
using Execution::testing::threadSlot;

Execution::InitMutex s_gateInit("test/fork gate");

void expectGateRunPassed(const veldra_test::ForkedChild& run, const std::string& what) {
  const std::string excuse = veldra_test::hangExcuse(run);
  if (!excuse.empty()) {
    std::printf("%s: the run hung %s: reported, not failed\n", what.c_str(), excuse.c_str());
    return;
  }
  EXPECT_EQ(run.describe(), "exit 0") << what << ", " << veldra_test::describeWait(run);
}

// Spins (yielding) until flag is set.
void awaitSet(const std::atomic<bool>& flag) {
  while (!flag) std::this_thread::yield();
}

// A thread that takes the gate exclusively and holds it until released.
struct GateWriter {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> holds{false}, release{false}, taken{false};
  std::thread thread;
  void start() {
    thread = std::thread([this] {
      tid = veldra_test::callingThreadId();
      taken = ForkGate::lockExclusive();
      holds = true;
      awaitSet(release);
      if (taken) ForkGate::unlockExclusive();
    });
    while (tid.load() == 0) std::this_thread::yield();
  }
  // True once the writer is seen asleep without the gate.
  bool waits() { return veldra_test::waitUntilAsleep(tid.load(), [this] { return holds.load(); }) && !holds; }
};

// A thread that enters (as a first initialisation's, when initialising) and
// stays inside until released.
struct GateEntrant {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> inside{false}, release{false};
  std::thread thread;
  void start(bool initialising) {
    thread = std::thread([this, initialising] {
      tid = veldra_test::callingThreadId();
      if (initialising) s_gateInit.lock();
      ForkGate::enter();
      inside = true;
      awaitSet(release);
      ForkGate::leave();
      if (initialising) s_gateInit.unlock();
    });
    while (tid.load() == 0) std::this_thread::yield();
  }
  // True once the entrant is seen asleep outside.
  bool heldOff() { return veldra_test::waitUntilAsleep(tid.load(), [this] { return inside.load(); }) && !inside; }
};

struct GateEntryRow {
  const char* name;
  bool initialising;  // the entrant is inside a first initialisation
  bool writerActive;  // the writer holds the gate (else it waits for a thread inside)
  bool entersAtOnce;
};

void PrintTo(const GateEntryRow& row, std::ostream* out) { *out << row.name; }

const GateEntryRow kGateEntryRows[] = {
    {"OrdinaryBehindWaitingWriter", false, false, false},
    {"InitialisingPastWaitingWriter", true, false, true},
    {"OrdinaryBehindActiveWriter", false, true, false},
    {"InitialisingBehindActiveWriter", true, true, false},
};

// The steps of one row, in a child; 0, or the step that failed.
int runGateEntryRow(const GateEntryRow& row) {
  GateEntrant first;  // inside before the writer comes (a waiting writer only)
  GateWriter writer;
  GateEntrant entrant;
  if (!row.writerActive) {
    first.start(false);
    awaitSet(first.inside);
  }
  writer.start();
  if (row.writerActive) {
    awaitSet(writer.holds);
    if (!writer.taken) return 1;
  } else if (!writer.waits()) {
    return 2;
  }
  entrant.start(row.initialising);
  if (row.entersAtOnce) {
    awaitSet(entrant.inside);
  } else if (!entrant.heldOff()) {
    return 3;
  }
  if (threadsInside() != (row.writerActive ? 0u : 1u) + (row.entersAtOnce ? 1u : 0u)) return 4;
  if (!row.writerActive) {
    // The first leaves: the writer still waits for an entrant inside, else
    // the last one out wakes it and it holds the gate.
    first.release = true;
    first.thread.join();
    if (row.entersAtOnce) {
      if (!writer.waits()) return 5;
      entrant.release = true;
      awaitSet(writer.holds);
      entrant.thread.join();
      writer.release = true;
      writer.thread.join();
      return writer.taken && threadsInside() == 0 ? 0 : 6;
    }
    awaitSet(writer.holds);
    if (!writer.taken || !entrant.heldOff()) return 7;
  }
  // The held entrant enters once the writer lets the gate go.
  writer.release = true;
  writer.thread.join();
  awaitSet(entrant.inside);
  if (threadsInside() != 1) return 8;
  entrant.release = true;
  entrant.thread.join();
  return threadsInside() == 0 ? 0 : 9;
}

class ForkGateEntry : public ::testing::TestWithParam<GateEntryRow> {};

TEST_P(ForkGateEntry, AnEntryMeetsAWriter) {
  const veldra_test::ForkedChild run = veldra_test::runWithDeadline([] { return runGateEntryRow(GetParam()); });
  expectGateRunPassed(run, std::string(GetParam().name) +
                             " (exit 1: no hold, 2: the writer did not wait, 3: the entrant was not held off, "
                             "4: threads inside, 5: the writer did not wait for the entrant, 6: after, 7: the "
                             "entrant entered past the active writer, 8, 9: threads inside; hung: a wake-up lost)");
}

INSTANTIATE_TEST_SUITE_P(Rows, ForkGateEntry, ::testing::ValuesIn(kGateEntryRows),
                         [](const ::testing::TestParamInfo<GateEntryRow>& info) { return std::string(info.param.name); });

// A thread inside, or inside a first initialisation, is refused the
// exclusive hold without waiting for the threads inside.
TEST(ForkGate, AThreadInsideOrInitialisingIsRefusedTheExclusiveHoldAtOnce) {
  const veldra_test::ForkedChild run = veldra_test::runWithDeadline([] {
    GateEntrant other;
    other.start(false);
    awaitSet(other.inside);
    ForkGate::enter();
    const bool inside = ForkGate::lockExclusive();
    ForkGate::leave();
    s_gateInit.lock();
    const bool initialising = ForkGate::lockExclusive();
    s_gateInit.unlock();
    other.release = true;
    other.thread.join();
    if (inside || initialising) return 1;
    if (!ForkGate::lockExclusive()) return 2;
    ForkGate::unlockExclusive();
    return 0;
  });
  expectGateRunPassed(run, "exit 1: a hold was granted, 2: refused with no thread inside");
}

// A thread that forks from inside does not wait for another thread inside;
// its child's gate counts the forking thread's entry only, so a writer
// there waits for that one alone.
TEST(ForkGate, AChildForkedFromInsideHasAGateOfItsOwnEnteredOnce) {
  const veldra_test::ForkedChild run = veldra_test::runWithDeadline([] {
    GateEntrant other;
    other.start(false);
    awaitSet(other.inside);
    const uint32_t forks = ForkGate::forksHeldOff();
    ForkGate::enter();
    const veldra_test::ForkedChild child = veldra_test::runForkedChild([forks] {
      if (!ForkGate::inside() || threadsInside() != 1) return false;
      ForkGate::leave();
      if (threadsInside() != 0 || !ForkGate::lockExclusive()) return false;
      ForkGate::unlockExclusive();
      return ForkGate::forksHeldOff() == forks;
    });
    ForkGate::leave();
    other.release = true;
    other.thread.join();
    if (child.describe() != "exit 0") return 1;
    // A fork from outside waits, and is counted.
    if (veldra_test::runForkedChild([] { return threadsInside() == 0; }).describe() != "exit 0") return 2;
    return ForkGate::forksHeldOff() == forks + 1 ? 0 : 3;
  });
  expectGateRunPassed(run, "exit 1: the child of the fork from inside, 2: a later fork, 3: the forks counted");
}

// A thread that takes a slot (one entry and leave), then goes through the
// steps it is given: enter and stay, leave, end. Its stack is small, so
// that a child can run more threads than there are slots.
class SlotThread {
 public:
  enum Step { Park, Enter, Leave, End };
  SlotThread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    m_started = pthread_create(&m_thread, &attr, run, this) == 0;
    pthread_attr_destroy(&attr);
    if (m_started) await(Park);
  }
  ~SlotThread() { end(); }
  SlotThread(const SlotThread&) = delete;
  SlotThread& operator=(const SlotThread&) = delete;

  bool started() const { return m_started; }
  uint32_t slot() const { return m_slot; }
  pid_t tid() const { return m_tid; }
  // Gives the thread a step and waits until it has made it.
  void go(Step step) {
    if (!m_started) return;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_step = step;
    }
    m_changed.notify_all();
    if (step != End) await(step);
  }
  void end() {
    if (!m_started) return;
    go(End);
    pthread_join(m_thread, nullptr);
    m_started = false;
  }

 private:
  static void* run(void* self) {
    SlotThread& t = *static_cast<SlotThread*>(self);
    t.m_tid = veldra_test::callingThreadId();
    ForkGate::enter();
    ForkGate::leave();
    t.m_slot = threadSlot();
    t.done(Park);
    for (Step step = Park; step != End;) {
      {
        std::unique_lock<std::mutex> hold(t.m_lock);
        t.m_changed.wait(hold, [&] { return t.m_step != step; });
        step = t.m_step;
      }
      if (step == Enter) ForkGate::enter();
      if (step == Leave) ForkGate::leave();
      t.done(step);
    }
    return nullptr;
  }
  void done(Step step) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_done = step;
    }
    m_changed.notify_all();
  }
  void await(Step step) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [&] { return m_done == step; });
  }

  pthread_t m_thread;
  bool m_started = false;
  std::atomic<pid_t> m_tid{0};
  std::atomic<uint32_t> m_slot{0};
  std::mutex m_lock;
  std::condition_variable m_changed;
  Step m_step = Park;
  Step m_done = End;
};

enum class SlotCase { Highest, Shared, GivenBack };

struct SlotRow {
  const char* name;
  SlotCase slot;
};

void PrintTo(const SlotRow& row, std::ostream* out) { *out << row.name; }

const SlotRow kSlotRows[] = {
    {"HighestSlotTaken", SlotCase::Highest},
    {"SharedSlot", SlotCase::Shared},
    {"SlotGivenBackAndTakenAgain", SlotCase::GivenBack},
};

// The steps of one row, in a child; 0, or the step that failed.
int runSlotRow(const SlotRow& row) {
  // The child's slots are free but the forking thread's.
  const uint32_t mine = threadSlot();
  std::vector<std::unique_ptr<SlotThread>> parked;
  std::unique_ptr<SlotThread> entrant;
  switch (row.slot) {
    case SlotCase::Highest:
      // Parked threads fill the slots up to above this thread's; the
      // entrant takes the next.
      do {
        parked.emplace_back(new SlotThread);
        if (!parked.back()->started()) return 1;
      } while (mine < kOwnSlots && parked.back()->slot() < mine);
      entrant.reset(new SlotThread);
      if (entrant->slot() != parked.back()->slot() + 1) return 2;
      break;
    case SlotCase::Shared:
      // Parked threads take every slot of a thread's own; the entrant
      // shares one.
      for (uint32_t i = 0; i <= kOwnSlots && (entrant == nullptr || entrant->slot() != kOwnSlots); ++i) {
        if (entrant != nullptr) parked.push_back(std::move(entrant));
        entrant.reset(new SlotThread);
        if (!entrant->started()) return 1;
      }
      if (entrant->slot() != kOwnSlots) return 2;
      parked.emplace_back(new SlotThread);  // also shares it, and stays outside
      if (parked.back()->slot() != kOwnSlots) return 2;
      break;
    case SlotCase::GivenBack: {
      parked.emplace_back(new SlotThread);
      SlotThread first;
      const uint32_t slot = first.slot();
      first.end();
      entrant.reset(new SlotThread);
      if (entrant->slot() != slot) return 2;
      break;
    }
  }
  entrant->go(SlotThread::Enter);
  if (threadsInside() != 1) return 3;
  GateWriter writer;
  writer.start();
  if (!writer.waits()) return 4;
  entrant->go(SlotThread::Leave);
  awaitSet(writer.holds);
  writer.release = true;
  writer.thread.join();
  if (!writer.taken) return 5;
  return threadsInside() == 0 ? 0 : 6;
}

class ForkGateSlot : public ::testing::TestWithParam<SlotRow> {};

TEST_P(ForkGateSlot, AWriterWaitsForTheThreadInside) {
  const veldra_test::ForkedChild run = veldra_test::runWithDeadline([] { return runSlotRow(GetParam()); });
  expectGateRunPassed(run, std::string(GetParam().name) +
                               " (exit 1: a thread not started, 2: not on the slot the row names, 3: threads "
                               "inside, 4: the writer did not wait for the thread inside, 5: no hold, 6: after)");
}

INSTANTIATE_TEST_SUITE_P(Rows, ForkGateSlot, ::testing::ValuesIn(kSlotRows),
                         [](const ::testing::TestParamInfo<SlotRow>& info) { return std::string(info.param.name); });

// Threads, each on a slot of its own and with a lock of its own, take their
// lock inside the gate over and over, ending and making way for new threads
// (which take the slots given back) now and then, while this thread forks:
// each child takes every lock, so a fork that missed a thread inside leaves
// a child that waits for good on that thread's lock. No two threads alive
// at once have the same slot of their own.
TEST(ForkGate, ForksMadeWhileThreadsTakeGatedLocksLeaveNoLockHeld) {
  const veldra_test::ForkedChild run = veldra_test::runWithDeadline([] {
    const int kThreads = 6;
    const int kForks = veldra_test::running_emulated() ? 15 : 40;
    Synchronization::SystemMutex locks[kThreads];
    std::atomic<bool> owned[kOwnSlots] = {};
    std::atomic<bool> stop{false}, shared{false};
    std::atomic<unsigned> rounds{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kThreads; ++i)
      workers.emplace_back([&, i] {
        while (!stop) {
          // One thread's life: a slot taken, many holds, the slot given back.
          std::thread life([&] {
            Execution::lockGated(locks[i], "test/own");
            const uint32_t slot = threadSlot();
            const bool mine = slot < kOwnSlots && !owned[slot].exchange(true);
            if (!mine) shared = true;
            Execution::unlockGated(locks[i]);
            // Each hold lasts a while, so that a thread a fork missed is
            // most likely caught holding its lock.
            for (int n = 0; n < 2000 && !stop; ++n) {
              Execution::GatedScope<Synchronization::SystemMutex> hold(locks[i], "test/own");
              for (volatile int spin = 0; spin < 300; spin = spin + 1) {}
            }
            if (mine) owned[slot] = false;
            ++rounds;
          });
          life.join();
        }
      });
    while (rounds.load() < unsigned(kThreads)) std::this_thread::yield();
    int failed = 0;
    for (int f = 0; f < kForks && failed == 0; ++f) {
      const veldra_test::ForkedChild child = veldra_test::runForkedChild([&] {
        for (Synchronization::SystemMutex& lock : locks)
          Execution::GatedScope<Synchronization::SystemMutex> hold(lock, "test/own");
        return true;
      });
      if (child.describe() != "exit 0") failed = f + 1;
    }
    stop = true;
    for (std::thread& worker : workers) worker.join();
    if (failed != 0) std::printf("fork %d: the child did not finish\n", failed);
    return failed != 0 ? 1 : shared ? 2 : 0;
  });
  expectGateRunPassed(run,
                      "exit 1: a child did not finish (a lock held by a thread the fork missed), 2: two threads "
                      "had one slot");
}

}  // namespace
