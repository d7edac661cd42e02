// The client library's fork handling of its environments: called in the
// child of a fork, from the runtime's child handler, with the head of a
// runtime's environment list.
//
// It runs where the child has one thread and other threads of the parent
// may have held any lock when they were copied: it takes no lock, does no
// I/O and allocates nothing. This stand-in walks the list and counts the
// environments it was handed.
#ifndef PLATFORM_INTERFACES_VELDRA_ENVIRONMENTHANDLEFORK_HPP
#define PLATFORM_INTERFACES_VELDRA_ENVIRONMENTHANDLEFORK_HPP

#include <cstdint>

#include "Interfaces/VELDRA/impl/Runtime.hpp"

namespace VELDRA {

// A null list is ignored. The walk stops at the head, at a null link, or
// after ENVIRONMENT_LIMIT nodes (a list another thread was changing when the
// parent forked may be torn).
void EnvironmentHandleFork(Runtime::EnvironmentList* list);

enum : uint32_t { ENVIRONMENT_LIMIT = 1u << 20 };

// Environments counted by every call in this process and the parents it was
// forked from (for tests).
uint32_t environmentsHandledAtFork();

}  // namespace VELDRA

#endif
