# Tests of the client runtime in Interfaces/VELDRA/impl/ (program
# client_runtime_tests; the folder's other tests belong to
# client_support_tests, see impl.cmake). Paths relative to tests/.
target_sources(client_runtime_tests PRIVATE
  Interfaces/VELDRA/impl/ClientRuntimeFork_test.cpp
  Interfaces/VELDRA/impl/ClientRuntimeLocks_test.cpp
  Interfaces/VELDRA/impl/ClientRuntimeTrace_test.cpp
  Interfaces/VELDRA/impl/ClientRuntime_test.cpp
  Interfaces/VELDRA/impl/ClientTraceOptions_test.cpp
  Interfaces/VELDRA/impl/BatchStream_test.cpp
  Interfaces/VELDRA/impl/FetchChunk_test.cpp
  Interfaces/VELDRA/impl/LOBHost_test.cpp
  Interfaces/VELDRA/impl/LOBHostReadLOB_test.cpp
  Interfaces/VELDRA/impl/MERUStreamServer_test.cpp
  Interfaces/VELDRA/impl/MERUStreamTranslator_test.cpp
  Interfaces/VELDRA/impl/SingleThreadClientRuntime_test.cpp
  Interfaces/VELDRA/impl/client_runtime_home.cpp
)
set_source_files_properties(Interfaces/VELDRA/impl/ClientRuntimeTrace_test.cpp PROPERTIES COMPILE_DEFINITIONS
  "VELDRA_TEST_TRACECTL=\"$<TARGET_FILE:tracectl>\"")
add_dependencies(client_runtime_tests tracectl)

# The logon against the test server of tests/Interfaces/VELDRA/server/.
target_sources(client_runtime_tests PRIVATE
  Interfaces/VELDRA/impl/ClientRuntimeLogon_test.cpp
  Interfaces/VELDRA/impl/ClientRuntimeLogonCancel_test.cpp
  Interfaces/VELDRA/server/DataReplies.cpp
  Interfaces/VELDRA/server/TestServer.cpp
)
# The test server's TLS runs over the byte stream of the plain socket.
target_link_libraries(client_runtime_tests PRIVATE communication_platform)
set_source_files_properties(Interfaces/VELDRA/impl/ClientRuntimeLogon_test.cpp PROPERTIES COMPILE_DEFINITIONS
  "VELDRA_TEST_LOGON_PACKETS=\"${VELDRA_SOURCE_ROOT}/tests/Interfaces/VELDRA/impl/logon_packets.py\";VELDRA_TEST_PROJECT_VERSION=\"${PROJECT_VERSION}\"")

# Connection URIs, the request packet, the reply reader, and the socket
# communication against framing_server.py and, with TLS, openssl s_server;
# the timing contract of the byte streams under it.
target_sources(client_runtime_tests PRIVATE
  Interfaces/VELDRA/impl/ConnectionURI_test.cpp
  Interfaces/VELDRA/impl/ReplySegment_test.cpp
  Interfaces/VELDRA/impl/RequestPacket_test.cpp
  Interfaces/VELDRA/impl/SocketCommunication_test.cpp
  Interfaces/VELDRA/impl/SocketCommunicationStreams_test.cpp
  Interfaces/VELDRA/impl/SocketCommunicationTls_test.cpp
)
set_source_files_properties(Interfaces/VELDRA/impl/SocketCommunication_test.cpp PROPERTIES COMPILE_DEFINITIONS
  "VELDRA_TEST_FRAMING_SERVER=\"${VELDRA_SOURCE_ROOT}/tests/Interfaces/VELDRA/impl/framing_server.py\"")

# The test server as a program of its own (tests/Interfaces/VELDRA/server/).
add_executable(veldra_test_server Interfaces/VELDRA/server/main.cpp Interfaces/VELDRA/server/TestServer.cpp
  Interfaces/VELDRA/server/DataReplies.cpp)
target_include_directories(veldra_test_server PRIVATE ${VELDRA_SOURCE_ROOT}/tests)
target_link_libraries(veldra_test_server PRIVATE client_runtime communication_platform)

# A preloaded library that holds the first atexit after the test arms it
# (timing only), for the tests of exit handlers registered at a first
# initialisation; no sanitizer in it.
add_library(veldra_slow_atexit SHARED ${VELDRA_SOURCE_ROOT}/tests/Interfaces/VELDRA/impl/slow_atexit.c)
set_target_properties(veldra_slow_atexit PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")
target_link_libraries(veldra_slow_atexit PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(client_runtime_tests veldra_slow_atexit)
target_compile_definitions(client_runtime_tests PRIVATE SLOW_ATEXIT_LIBRARY="$<TARGET_FILE:veldra_slow_atexit>")
