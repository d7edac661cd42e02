/*
 * Hands fork handlers to pthread_atfork, but once markLoaded has run at priority FORKHOLD_LOADED,
 * any further registration prints a message to standard error and aborts the process.
 */
#include "flat/atfork.h"

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include "flat/forkhold.h"

namespace {

bool s_loaded = false;

// After every registration of the library.
__attribute__((constructor(FORKHOLD_LOADED))) void markLoaded() { __atomic_store_n(&s_loaded, true, __ATOMIC_RELEASE); }

}  // namespace

namespace flat {

void registerForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) {
  // The acquire load pairs with markLoaded's release store.
  if (__atomic_load_n(&s_loaded, __ATOMIC_ACQUIRE)) {
    static const char kMessage[] = "fork handlers registered after load\n";
    (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    ::abort();
  }
  pthread_atfork(prepare, parent, child);
}

}  // namespace flat
