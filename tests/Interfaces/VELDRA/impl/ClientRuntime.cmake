# Tests of the client runtime in Interfaces/VELDRA/impl/ (program
# client_runtime_tests; the folder's other tests belong to
# client_support_tests, see impl.cmake). Paths relative to tests/.
target_sources(client_runtime_tests PRIVATE
  Interfaces/VELDRA/impl/ClientRuntimeFork_test.cpp
  Interfaces/VELDRA/impl/ClientRuntimeLocks_test.cpp
  Interfaces/VELDRA/impl/ClientRuntimeTrace_test.cpp
  Interfaces/VELDRA/impl/ClientRuntime_test.cpp
  Interfaces/VELDRA/impl/ClientTraceOptions_test.cpp
  Interfaces/VELDRA/impl/FetchChunk_test.cpp
  Interfaces/VELDRA/impl/LOBHost_test.cpp
  Interfaces/VELDRA/impl/MERUStreamTranslator_test.cpp
  Interfaces/VELDRA/impl/SingleThreadClientRuntime_test.cpp
  Interfaces/VELDRA/impl/client_runtime_home.cpp
)
set_source_files_properties(Interfaces/VELDRA/impl/ClientRuntimeTrace_test.cpp PROPERTIES COMPILE_DEFINITIONS
  "VELDRA_TEST_TRACECTL=\"$<TARGET_FILE:tracectl>\"")
add_dependencies(client_runtime_tests tracectl)
