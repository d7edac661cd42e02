/*
 * Builds environments that count how many are alive in a process-wide relaxed atomic counter, and
 * places each new connection with placement new in storage from the runtime's global allocator,
 * which VELDRA_Connection::destroy gives back.
 */
#include "Interfaces/VELDRA/VELDRA_Environment.hpp"

#include <new>

namespace {
int32_t s_alive = 0;
}  // namespace

VELDRA_Environment::VELDRA_Environment(VELDRA::Runtime* runtime)
    : m_runtime(runtime), m_allocator(&runtime->global_allocator()) {
  __atomic_add_fetch(&s_alive, 1, __ATOMIC_RELAXED);
}

VELDRA_Environment::~VELDRA_Environment() { __atomic_sub_fetch(&s_alive, 1, __ATOMIC_RELAXED); }

VELDRA_Connection* VELDRA_Environment::createConnection() const {
  void* memory = m_allocator->allocate(sizeof(VELDRA_Connection));
  return new (memory) VELDRA_Connection(*m_allocator);
}

int32_t VELDRA_Environment::alive() { return __atomic_load_n(&s_alive, __ATOMIC_RELAXED); }
