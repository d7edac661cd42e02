# Benchmarks of the client support conversions (paths relative to bench/).
veldra_bench(encoded_string_bench SOURCES Interfaces/VELDRA/impl/encoded_string_bench.cpp LIBS client_support)
# The client runtime's trace checks, counter and mutex against their floors.
veldra_bench(client_runtime_bench SOURCES Interfaces/VELDRA/impl/client_runtime_bench.cpp LIBS client_runtime)
# runtime_home.h makes the runtime's profile folder with tests/support/.
target_include_directories(client_runtime_bench PRIVATE ${VELDRA_SOURCE_ROOT}/tests)
# A session over loopback: round trips, replies of 1 to 100 MiB and whole logons
# against plain sockets; the logons run against the test server of tests/.
veldra_bench(session_bench SOURCES Interfaces/VELDRA/impl/session_bench.cpp
             ${VELDRA_SOURCE_ROOT}/tests/Interfaces/VELDRA/server/TestServer.cpp
             ${VELDRA_SOURCE_ROOT}/tests/Interfaces/VELDRA/server/DataReplies.cpp
             LIBS client_runtime communication_platform)
target_include_directories(session_bench PRIVATE ${VELDRA_SOURCE_ROOT}/tests)
# The fetch chunk's row walk against precomputed offsets, setRow backwards
# with and without the sparse row index, the batch stream's rows against
# a memcpy of their bytes.
veldra_bench(result_data_bench SOURCES Interfaces/VELDRA/impl/result_data_bench.cpp LIBS client_runtime)
target_include_directories(result_data_bench PRIVATE ${VELDRA_SOURCE_ROOT}/tests)
