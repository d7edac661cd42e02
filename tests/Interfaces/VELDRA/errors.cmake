# Tests of the client interface's error definitions (paths relative to tests/).
target_sources(client_support_tests PRIVATE
  Interfaces/VELDRA/impl/ErrorDefinitions_test.cpp
)
