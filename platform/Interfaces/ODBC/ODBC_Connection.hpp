// ODBC_Connection: the client library's ODBC connection handle object, as
// far as the ODBC environment relies on it: the client connection it owns
// (m_connection) and whether a transaction is open on it
// (m_incompleteTransaction). The environment that lists it destroys it and
// gives its storage back to the environment's allocator.
//
// This stand-in owns its client connection and gives it back to that
// connection's allocator when it is destroyed.
#ifndef PLATFORM_INTERFACES_ODBC_ODBC_CONNECTION_HPP
#define PLATFORM_INTERFACES_ODBC_ODBC_CONNECTION_HPP

#include "Interfaces/VELDRA/VELDRA_Connection.hpp"
#include "duz/allocator"

class ODBC_Connection {
 public:
  // Takes over connection (may be null).
  explicit ODBC_Connection(VELDRA_Connection* connection);
  ~ODBC_Connection();
  ODBC_Connection(const ODBC_Connection&) = delete;
  ODBC_Connection& operator=(const ODBC_Connection&) = delete;

  // A connection object on allocator over a client connection.
  static ODBC_Connection* create(duz::allocator& allocator, VELDRA_Connection* connection);

  VELDRA_Connection* m_connection;
  VELDRA_Bool m_incompleteTransaction;

  // Connection objects destroyed in this process, for tests.
  static uint32_t destroyed();
};

#endif
