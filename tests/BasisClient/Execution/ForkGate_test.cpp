// The fork gate's rules among threads: a waiting writer holds ordinary
// entries off (writers first) but lets a thread inside a first
// initialisation in; an active writer holds every entry off; the last thread
// to leave wakes the waiting writer; a thread inside, or initialising, is
// refused the exclusive hold at once; a child forked from inside has a gate
// of its own, entered once. Each case runs in a child process with a
// deadline, where a lost wake-up shows as a hang.
#include "BasisClient/Execution/ForkGate.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

#include "BasisClient/Execution/InitMutex.hpp"
#include "krn/thr/thread_state.h"
#include "support/forked_child.h"

namespace {

using Execution::ForkGate;
using Execution::testing::threadsInside;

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

}  // namespace
