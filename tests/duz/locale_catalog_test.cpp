// The catalogue of category handles across a fork.
#include "duz/base/impl/locale/locale_catalog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "duz/base/impl/locale/spin_lock_scope.h"
#include "duz/locale"
#include "support/forked_child.h"

#if defined(__SANITIZE_THREAD__)
// The child of a fork made while another thread runs lists that thread as
// leaked when it ends; the fork test here makes such children on purpose.
extern "C" __attribute__((weak)) const char* __tsan_default_options() { return "report_thread_leaks=0"; }
#endif

namespace {

namespace di = duz::impl;

// A fork while another thread holds a category's word exclusively waits
// until it lets go, and the child makes a named locale through the
// catalogue and reads the category's entry. The holder keeps the word long
// enough for the fork to begin meanwhile; the outcome does not depend on it.
TEST(LocaleCatalog, ForkWhileAnotherThreadHoldsAWordTHREADS) {
  const char* const name = "C.UTF-8";  // built into the C library
  for (int category = di::catalog_ctype; category <= di::catalog_codecvt; ++category) {
    SCOPED_TRACE(category);
    std::atomic<bool> held{false};
    veldra_test::expectFinished(veldra_test::forkWhileAnotherThreadHolds(
        [category, &held] {
          di::SpinLockScope::Exclusive hold(di::catalogWord(category));
          held = true;
          usleep(200 * 1000);
        },
        [&held] { return held.load(); },
        [category, name] {
          duz::locale named(name);
          di::catalogUsers(category, name);  // a shared hold of the word
          return 0;
        },
        [&held] { held = false; }));
  }
}

}  // namespace
