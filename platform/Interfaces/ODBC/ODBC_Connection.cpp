/*
 * Builds an ODBC_Connection in place on the caller's allocator around a client connection it then
 * owns. The destructor hands that connection to VELDRA_Connection::destroy and counts each
 * destruction in a process-wide counter, updated with relaxed atomics, that tests read through
 * destroyed().
 */
#include "Interfaces/ODBC/ODBC_Connection.hpp"

#include <new>

namespace {
uint32_t s_destroyed = 0;
}  // namespace

ODBC_Connection::ODBC_Connection(VELDRA_Connection* connection)
    : m_connection(connection), m_incompleteTransaction(0) {}

ODBC_Connection::~ODBC_Connection() {
  VELDRA_Connection::destroy(m_connection);
  m_connection = nullptr;
  __atomic_add_fetch(&s_destroyed, 1u, __ATOMIC_RELAXED);
}

ODBC_Connection* ODBC_Connection::create(duz::allocator& allocator, VELDRA_Connection* connection) {
  void* memory = allocator.allocate(sizeof(ODBC_Connection));
  return new (memory) ODBC_Connection(connection);
}

uint32_t ODBC_Connection::destroyed() { return __atomic_load_n(&s_destroyed, __ATOMIC_RELAXED); }
