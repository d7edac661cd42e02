# Tests of the secure user store reader (program client_runtime_tests; the
# folder's other tests belong to client_support_tests, see impl.cmake).
# Paths relative to tests/.
target_sources(client_runtime_tests PRIVATE
  Interfaces/SecureStore/impl/SecureStore_test.cpp
)
