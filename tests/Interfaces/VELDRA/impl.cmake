# Tests of the client interface's error definitions, the trace flag string
# and the size reader (paths relative to tests/).
target_sources(client_support_tests PRIVATE
  Interfaces/VELDRA/impl/ErrorDefinitions_test.cpp
  Interfaces/VELDRA/impl/TraceFlags_test.cpp
  Interfaces/VELDRA/impl/TraceSharedMemory_test.cpp
)
