# Tests of the secure store's error definitions (paths relative to tests/).
target_sources(client_support_tests PRIVATE
  Interfaces/SecureStore/impl/ErrorRegistry_test.cpp
)
