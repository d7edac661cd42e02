/*
 * SQLAllocEnv constructs an ODBC_Environment with placement new on the runtime's global allocator
 * and checks that it is valid. It then counts it in ODBC_Environment::m_envcnt before handing out
 * its handle. SQLFreeEnv undoes these steps. The output handle is nulled first, so every failure
 * after that point leaves it null.
 */
#include "Interfaces/ODBC/ODBC_Handles.hpp"

#include <new>

#include "duz/bad_alloc"

SQLRETURN SQLAllocEnv(SQLHENV* environmentHandle) {
  if (environmentHandle == nullptr) return sql_invalid_handle;
  *environmentHandle = nullptr;
  VELDRA::Runtime* runtime = ODBC_Runtime::getRuntime();
  if (runtime == nullptr) return sql_error;
  duz::allocator& allocator = runtime->global_allocator();
  void* memory;
  try {
    memory = allocator.allocate(sizeof(ODBC_Environment));
  } catch (const duz::bad_alloc&) {
    return sql_error;
  }
  ODBC_Environment* environment = new (memory) ODBC_Environment();
  // An invalid environment is destroyed and its storage returned before the error, so the live
  // count is left unchanged.
  if (!environment->isValid()) {
    environment->~ODBC_Environment();
    allocator.deallocate(memory);
    return sql_error;
  }
  __atomic_add_fetch(&ODBC_Environment::m_envcnt, 1u, __ATOMIC_RELAXED);
  *environmentHandle = ODBC_Environment::toHandle(environment);
  return sql_success;
}

SQLRETURN SQLFreeEnv(SQLHENV environmentHandle) {
  ODBC_Environment* environment = ODBC_Environment::fromHandle(environmentHandle);
  if (environment == nullptr) return sql_invalid_handle;
  VELDRA::Runtime* runtime = ODBC_Runtime::getRuntime();
  // The destructor runs before the storage goes back to the same global allocator it came from.
  environment->~ODBC_Environment();
  runtime->global_allocator().deallocate(environment);
  __atomic_sub_fetch(&ODBC_Environment::m_envcnt, 1u, __ATOMIC_RELAXED);
  return sql_success;
}
