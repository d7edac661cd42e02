// VELDRA_Environment: the client library's environment object, which the
// ODBC environment owns: made on the runtime's global allocator with the
// runtime, it hands out that allocator and makes client connections.
//
// This stand-in keeps the runtime and its allocator and makes stand-in
// connections (VELDRA_Connection.hpp); it counts the environments alive in
// the process, for tests.
#ifndef PLATFORM_INTERFACES_VELDRA_VELDRA_ENVIRONMENT_HPP
#define PLATFORM_INTERFACES_VELDRA_VELDRA_ENVIRONMENT_HPP

#include <cstdint>

#include "Interfaces/VELDRA/VELDRA_Connection.hpp"
#include "Interfaces/VELDRA/impl/Runtime.hpp"

class VELDRA_Environment {
 public:
  explicit VELDRA_Environment(VELDRA::Runtime* runtime);
  ~VELDRA_Environment();
  VELDRA_Environment(const VELDRA_Environment&) = delete;
  VELDRA_Environment& operator=(const VELDRA_Environment&) = delete;

  // The allocator the environment lives in: the runtime's global allocator.
  duz::allocator* getAllocator() const { return m_allocator; }
  VELDRA::Runtime* getRuntime() const { return m_runtime; }
  // A new connection on the environment's allocator (VELDRA_Connection::
  // destroy gives it back); raises duz::bad_alloc when memory runs out.
  VELDRA_Connection* createConnection() const;

  // Environments constructed and not yet destroyed in this process.
  static int32_t alive();

 private:
  VELDRA::Runtime* m_runtime;
  duz::allocator* m_allocator;
};

#endif
