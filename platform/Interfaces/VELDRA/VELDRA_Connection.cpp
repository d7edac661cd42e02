/*
 * A connection that counts commit and rollback calls and answers both with the stored result,
 * which is VELDRA_OK from construction.
 */
#include "Interfaces/VELDRA/VELDRA_Connection.hpp"

VELDRA_Connection::VELDRA_Connection(duz::allocator& allocator)
    : m_allocator(allocator), m_result(VELDRA_OK), m_commits(0), m_rollbacks(0) {}

VELDRA_Connection::~VELDRA_Connection() {}

VELDRA_Retcode VELDRA_Connection::commit() {
  ++m_commits;
  return m_result;
}

VELDRA_Retcode VELDRA_Connection::rollback() {
  ++m_rollbacks;
  return m_result;
}

void VELDRA_Connection::destroy(VELDRA_Connection* connection) {
  if (connection == nullptr) return;
  // The allocator reference is taken before the destructor runs, because it lives inside the
  // object that is being destroyed.
  duz::allocator& allocator = connection->m_allocator;
  connection->~VELDRA_Connection();
  allocator.deallocate(connection);
}
