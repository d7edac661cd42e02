# Tests of the client library's stand-ins that the client runtime calls
# (program client_runtime_tests; paths relative to tests/).
target_sources(client_runtime_tests PRIVATE
  platform/Interfaces/VELDRA/ClientLibrary_test.cpp
)
