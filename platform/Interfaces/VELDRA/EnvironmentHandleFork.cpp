#include "Interfaces/VELDRA/EnvironmentHandleFork.hpp"

namespace VELDRA {

namespace {
// Written only in a child's fork handler, where one thread runs.
uint32_t s_environmentsHandled = 0;
}  // namespace

void EnvironmentHandleFork(Runtime::EnvironmentList* list) {
  if (list == nullptr) return;
  uint32_t seen = 0;
  for (Runtime::EnvironmentList* node = list->next; node != nullptr && node != list && seen < ENVIRONMENT_LIMIT;
       node = node->next)
    ++seen;
  __atomic_store_n(&s_environmentsHandled, s_environmentsHandled + seen, __ATOMIC_RELAXED);
}

uint32_t environmentsHandledAtFork() { return __atomic_load_n(&s_environmentsHandled, __ATOMIC_RELAXED); }

}  // namespace VELDRA
