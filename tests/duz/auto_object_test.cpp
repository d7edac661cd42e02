/*
 * Tests a slot that builds its object inside its own storage. emplace destroys any held object
 * before it constructs the next one, and reset does nothing when the slot is empty. While the
 * object's destructor runs, the slot already reads as unset, and a constructor that throws leaves
 * the slot empty. Probe::alive counts live instances, so a leak or a double destruction shows up
 * as a nonzero or negative count.
 */
#include "duz/auto_object"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Records, when destroyed, whether its slot still pointed at it.
struct Probe {
  static int alive;
  duz::auto_object<Probe>* slot;
  bool* saw_slot_set;
  explicit Probe(duz::auto_object<Probe>* s = nullptr, bool* seen = nullptr) : slot(s), saw_slot_set(seen) {
    ++alive;
  }
  ~Probe() {
    // Reads the slot's validity from inside the destructor, so the test can tell whether the slot
    // was cleared before destruction began.
    if (slot != nullptr && saw_slot_set != nullptr) *saw_slot_set = slot->is_valid();
    --alive;
  }
};
int Probe::alive = 0;

struct Throws {
  explicit Throws(int) { throw std::runtime_error("no"); }
};

TEST(AutoObject, HoldsTheObjectInsideItselfAndDestroysItOnce) {
  {
    duz::auto_object<Probe> slot;
    EXPECT_FALSE(slot.is_valid());
    EXPECT_EQ(slot.get(), nullptr);
    Probe& p = slot.emplace();
    EXPECT_EQ(&p, slot.get());
    // In-place: the object lies within the slot, no allocation.
    const char* lo = reinterpret_cast<const char*>(&slot);
    const char* at = reinterpret_cast<const char*>(slot.get());
    EXPECT_GE(at, lo);
    // Both ends of the object must fall within the slot's own bytes, which shows that no separate
    // block holds it.
    EXPECT_LE(at + sizeof(Probe), lo + sizeof(slot));
    EXPECT_EQ(Probe::alive, 1);
    slot.emplace();  // the first one goes before the second is built
    EXPECT_EQ(Probe::alive, 1);
    slot.reset();
    EXPECT_EQ(Probe::alive, 0);
    slot.reset();  // empty: nothing
    EXPECT_EQ(Probe::alive, 0);
    slot.emplace();
  }
  EXPECT_EQ(Probe::alive, 0);
}

TEST(AutoObject, PointerIsClearedBeforeTheObjectIsDestroyed) {
  bool saw_set = true;
  {
    duz::auto_object<Probe> slot;
    slot.emplace(&slot, &saw_set);
  }
  EXPECT_FALSE(saw_set);
  saw_set = true;
  duz::auto_object<Probe> slot;
  slot.emplace(&slot, &saw_set);
  slot.reset();
  EXPECT_FALSE(saw_set);
}

TEST(AutoObject, FailedConstructionLeavesTheSlotEmpty) {
  duz::auto_object<Throws> slot;
  EXPECT_THROW(slot.emplace(1), std::runtime_error);
  EXPECT_FALSE(slot.is_valid());
}

}  // namespace
