// VELDRA_Connection: the client library's connection object as far as the
// ODBC environment relies on it: commit and rollback end its transaction and
// answer VELDRA_NOT_OK on failure.
//
// This stand-in counts the calls and answers with the result the test set
// (VELDRA_OK until then). Made by VELDRA_Environment::createConnection on the
// environment's allocator, to which destroy gives it back.
#ifndef PLATFORM_INTERFACES_VELDRA_VELDRA_CONNECTION_HPP
#define PLATFORM_INTERFACES_VELDRA_VELDRA_CONNECTION_HPP

#include <cstdint>

#include "Interfaces/VELDRA/impl/Retcode.hpp"
#include "duz/allocator"

// The client interface's boolean.
typedef uint8_t VELDRA_Bool;

class VELDRA_Connection {
 public:
  explicit VELDRA_Connection(duz::allocator& allocator);
  ~VELDRA_Connection();
  VELDRA_Connection(const VELDRA_Connection&) = delete;
  VELDRA_Connection& operator=(const VELDRA_Connection&) = delete;

  VELDRA_Retcode commit();
  VELDRA_Retcode rollback();

  // Runs the destructor and gives the storage back to its allocator.
  static void destroy(VELDRA_Connection* connection);

  // Stand-in controls.
  void setTransactionResult(VELDRA_Retcode result) { m_result = result; }
  uint32_t commits() const { return m_commits; }
  uint32_t rollbacks() const { return m_rollbacks; }
  duz::allocator& getAllocator() const { return m_allocator; }

 private:
  duz::allocator& m_allocator;
  VELDRA_Retcode m_result;
  uint32_t m_commits;
  uint32_t m_rollbacks;
};

#endif
